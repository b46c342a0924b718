#include "CPgConnectOptions.h"

#include "CPermProfile.h"

#include <QSqlDatabase>
#include <QStringList>

#include <utility>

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
    const std::pair<const char *, const QString *> tls[] = {{"sslmode", &profile.pgSslMode},
                                                           {"sslrootcert", &profile.pgSslRootCert},
                                                           {"sslcert", &profile.pgSslCert},
                                                           {"sslkey", &profile.pgSslKey}};
    for (const auto &option : tls) {
        if (!option.second->isEmpty())
            options << QLatin1String(option.first) + QLatin1Char('=') + quoted(*option.second);
    }
    // A server that stops answering is noticed within the store's bound: the
    // kernel gives up on unacknowledged data after tcp_user_timeout, and an
    // idle connection is probed by keepalives.
    const int ms = profile.storeTimeoutMs;
    options << QStringLiteral("keepalives=1") << QStringLiteral("keepalives_idle=%1").arg(qMax(1, ms / 1000))
            << QStringLiteral("keepalives_interval=1") << QStringLiteral("keepalives_count=3")
            << QStringLiteral("tcp_user_timeout=%1").arg(ms);
    // The server cuts a statement, or a wait for a lock, before the bound, so
    // that the call can still answer within it.
    QString serverSettings = QStringLiteral("-c statement_timeout=%1 -c lock_timeout=%1 -c client_min_messages=warning")
                                 .arg(ms - ms / 4);
    // Ended by the server, the session frees its slot even when the station
    // makes no further call; the next statement notices and opens anew.
    if (profile.pgIdleReleaseS > 0)
        serverSettings += QStringLiteral(" -c idle_session_timeout=%1s").arg(profile.pgIdleReleaseS);
    options << QStringLiteral("options=") + quoted(serverSettings);
    return options.join(QLatin1Char(' '));
}

} // namespace tqm_service
