#include "CPgConnectOptions.h"

#include "CPermProfile.h"

#include <QSqlDatabase>
#include <QStringList>

namespace tqm_service {

namespace {

// A libpq keyword value in quotes, so that a setting cannot add keywords.
QString quoted(QString value)
{
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

} // namespace

void CPgConnectOptions::apply(QSqlDatabase &db, const CPermProfile &profile)
{
    // QPSQL quotes the host list as one value, which libpq splits at the
    // commas; its port is a single number, so the port list goes with the
    // options instead.
    db.setHostName(profile.pgHost);
    db.setDatabaseName(profile.pgDatabase);
    db.setUserName(profile.pgUser);
    db.setPassword(profile.pgPassword);
    db.setConnectOptions(options(profile));
}

QString CPgConnectOptions::options(const CPermProfile &profile)
{
    QStringList options;
    options << QStringLiteral("port=") + quoted(profile.pgPort)
            << QStringLiteral("connect_timeout=%1").arg(profile.pgConnectTimeoutS)
            // A station counts failures and opens sessions: a standby that
            // only reads is passed over for the next host.
            << QStringLiteral("target_session_attrs=read-write");
    // Ended by the server, the session frees its slot even when the station
    // makes no further call; the next statement notices and opens anew.
    if (profile.pgIdleReleaseS > 0)
        options << QStringLiteral("options=") + quoted(QStringLiteral("-c idle_session_timeout=%1s").arg(profile.pgIdleReleaseS));
    return options.join(QLatin1Char(' '));
}

} // namespace tqm_service
