/*
 * Reads the daemon's role groups and connection limits from the settings file into one value,
 * using a default for each absent key. The serve function in main.cpp then fills in keepaliveMs
 * and pushFirstMs from the transport's margin before the server gets the limits.
 */
#include "CPermdSettings.h"

#include "pub_utility_api/CBoundedSetting.h"
#include "pub_utility_api/CProductHome.h"

#include <QSettings>

CPermdSettings CPermdSettings::load()
{
    QSettings s(QString::fromStdString(tqm_public::CProductHome::settingsFile()), QSettings::IniFormat);
    s.beginGroup(QStringLiteral("permd"));
    CPermdSettings p;
    // One group, or a comma-separated list.
    const auto text = [&s](const char *key, const char *fallback) {
        QStringList groups = s.value(QLatin1String(key), QLatin1String(fallback)).toStringList();
        for (QString &group : groups)
            group = group.trimmed();
        // A null QString equals an empty one, so blanks left by trimming go too: "a, ,b" gives a
        // and b. A key present but blank gives an empty list, since the fallback serves only an
        // absent key.
        groups.removeAll(QString());
        return groups;
    };
    p.roleGroups.station = text("station_group", "biwidget-station");
    p.roleGroups.terminal = text("terminal_group", "biwidget-terminal");
    p.roleGroups.admin = text("admin_group", "biwidget-admin");
    constexpr auto bounded = &tqm_public::CBoundedSetting::read;
    // Set in KiB, kept in bytes: the default 64 becomes 65536.
    p.limits.maxCallBytes = int(bounded(s, "max_call_kib", 64, 1, 1024) * 1024);
    // A terminal's answer carries a picture of up to identify_picture_max_kib.
    p.limits.maxTerminalCallBytes = int(bounded(s, "max_terminal_call_kib", 4096 + 64, 64, 65536 + 64) * 1024);
    // An administrator's enrolment carries the photos it keeps.
    p.limits.maxAdminCallBytes = tqm_service::SPermDaemonLimits::adminCallBytes(s);
    p.limits.maxPending = int(bounded(s, "max_pending", 4, 1, 64));
    p.limits.partialCallMs = int(bounded(s, "partial_call_ms", 2000, 100, 60000));
    p.limits.workers = int(bounded(s, "workers", 4, 1, 64));
    p.limits.watchMs = int(bounded(s, "watch_ms", 200, 20, 5000));
    return p;
}
