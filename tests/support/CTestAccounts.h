#ifndef CTESTACCOUNTS_H
#define CTESTACCOUNTS_H

#include <QString>
#include <QStringList>

class QProcess;

// System accounts and groups that a test makes for itself, as root where
// CTestAccount::accountsUnavailable() is empty, and removes again when it
// ends; and programs run as one of them. Names end with the test process's
// id, so that tests running side by side never share one.
class CTestAccounts
{
public:
    CTestAccounts() = default;
    // Removes the accounts, then the groups.
    ~CTestAccounts();
    CTestAccounts(const CTestAccounts &) = delete;
    CTestAccounts &operator=(const CTestAccounts &) = delete;

    // A new group, prefix and the process id; its name, empty when it
    // could not be made.
    QString addGroup(const QString &prefix);
    // A new system account in groups, without home or login shell; its
    // name, empty when it could not be made.
    QString addAccount(const QString &prefix, const QStringList &groups = QStringList());

    // Why the accounts cannot run the program at path: a folder above it
    // that others may not pass (a checkout under root's 0700 home); empty
    // when they can.
    static QString unreachable(const QString &path);
    // Starts program with arguments in process as account: its user, its
    // own group and the groups it is in, as the system has them.
    static void start(QProcess &process, const QString &account, const QString &program,
                      const QStringList &arguments = QStringList());

private:
    QStringList m_accounts;
    QStringList m_groups;
};

#endif
