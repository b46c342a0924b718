/*
 * Checks that a connected socket is served by the expected account, and words the reason when it
 * is not. serves compares the ids that idOf and read deliver, both written per platform.
 */
#include "CServerAccount.h"

namespace tqm_service {

bool CServerAccount::serves(qintptr descriptor, const QString &account, QString &error)
{
    QString expected;
    if (!idOf(account, expected)) {
        error = QStringLiteral("the system knows no account %1 (daemon_account)").arg(account);
        return false;
    }
    CServerAccount server;
    if (!read(descriptor, server, error))
        return false;
    // Ids are compared, not names, as one account's name may be spelt in several ways.
    if (server.id == expected)
        return true;
    error = QStringLiteral("it is served by %1, not by the daemon's account %2").arg(server.describe(), account);
    return false;
}

QString CServerAccount::describe() const
{
#ifdef Q_OS_WIN
    const QString kind = QStringLiteral("SID");
#else
    const QString kind = QStringLiteral("uid");
#endif
    QString out = QStringLiteral("%1 (%2 %3").arg(name, kind, id);
    if (processId >= 0)
        out += QStringLiteral(", pid %1").arg(processId);
    return out + QLatin1Char(')');
}

} // namespace tqm_service
