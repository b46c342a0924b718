/*
 * Works out from the settings file how a client reaches the permission service of a profile.
 * section maps the profile to its INI group, and load reads that group, filling in defaults for
 * what is unset. load does not call profileExists: an unknown profile simply yields the defaults,
 * so a caller that must tell the difference asks first.
 */
#include "CPermTransport.h"

#include "pub_utility_api/CBoundedSetting.h"
#include "pub_utility_api/CProductHome.h"

#include <QSettings>

namespace tqm_service {

namespace {

QString settingsPath()
{
    return QString::fromStdString(tqm_public::CProductHome::settingsFile());
}

} // namespace

QString CPermTransport::section(const QString &profile)
{
    // "base" gives perm_mng, and a profile "line2" gives perm_mng.line2.
    return profile == QLatin1String("base") ? QStringLiteral("perm_mng") : QStringLiteral("perm_mng.") + profile;
}

bool CPermTransport::profileExists(const QString &profile)
{
    if (profile == QLatin1String("base"))
        return true;
    // A profile name must stay one INI section name.
    if (profile.isEmpty() || profile.contains(QLatin1Char('/')) || profile.contains(QLatin1Char('\\')))
        return false;
    const QSettings settings(settingsPath(), QSettings::IniFormat);
    return settings.childGroups().contains(section(profile));
}

QString CPermTransport::defaultSocket(const QString &profile)
{
    // The suffix keeps the profiles' sockets apart: "line2" gets /run/biwidget/permd-line2.sock,
    // or biwidget-permd-line2 on Windows.
    const QString suffix = profile == QLatin1String("base") ? QString() : QLatin1Char('-') + profile;
#ifdef Q_OS_WIN
    return QStringLiteral("biwidget-permd") + suffix;
#else
    return QStringLiteral("/run/biwidget/permd%1.sock").arg(suffix);
#endif
}

QString CPermTransport::defaultAccount()
{
#ifdef Q_OS_WIN
    return QStringLiteral("NT SERVICE\\biwidget-permd");
#else
    return QStringLiteral("biwidget");
#endif
}

CPermTransport CPermTransport::load(const QString &profile)
{
    QSettings s(settingsPath(), QSettings::IniFormat);
    s.beginGroup(section(profile));
    CPermTransport t;
    // Only the exact lower-case word daemon selects the daemon; a missing or misspelt value means
    // Embedded.
    t.kind = s.value(QStringLiteral("transport")).toString().trimmed() == QLatin1String("daemon") ? Kind::Daemon
                                                                                                   : Kind::Embedded;
    t.socket = s.value(QStringLiteral("daemon_socket")).toString().trimmed();
    // Tested after trimming, so a value of blanks counts as unset.
    if (t.socket.isEmpty())
        t.socket = defaultSocket(profile);
    t.account = s.value(QStringLiteral("daemon_account")).toString().trimmed();
    if (t.account.isEmpty())
        t.account = defaultAccount();
    // The same bound as the daemon's store reads (CPermProfile).
    t.storeTimeoutMs = int(tqm_public::CBoundedSetting::read(s, "store_timeout_ms", 2000, 100, 60000));
    t.marginMs = int(tqm_public::CBoundedSetting::read(s, "daemon_margin_ms", 1000, 100, 60000));
    // The client waits longer than the store may take: 2000 + 1000 = 3000 ms by default.
    t.callTimeoutMs = t.storeTimeoutMs + t.marginMs;
    return t;
}

} // namespace tqm_service
