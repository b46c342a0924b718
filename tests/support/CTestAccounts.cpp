/*
 * Makes accounts and groups with the system's own command line tools and keeps the names of those
 * that were made, so that the destructor removes just these. Programs are run as such an account
 * through setpriv, and a check of the folder permissions tells beforehand whether the account can
 * get to the program.
 */
#include "CTestAccounts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

QString ownName(const QString &prefix)
{
    return prefix + QString::number(QCoreApplication::applicationPid());
}

} // namespace

CTestAccounts::~CTestAccounts()
{
    // Accounts go first because groupdel refuses a group that is still some account's primary
    // group.
    for (const QString &account : qAsConst(m_accounts))
        QProcess::execute(QStringLiteral("userdel"), {account});
    for (const QString &group : qAsConst(m_groups))
        QProcess::execute(QStringLiteral("groupdel"), {group});
}

QString CTestAccounts::addGroup(const QString &prefix)
{
    const QString name = ownName(prefix);
    if (QProcess::execute(QStringLiteral("groupadd"), {name}) != 0)
        return QString();
    m_groups << name;
    return name;
}

QString CTestAccounts::addAccount(const QString &prefix, const QStringList &groups)
{
    const QString name = ownName(prefix);
    QStringList args{QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                     QStringLiteral("/usr/sbin/nologin")};
    if (!groups.isEmpty())
        args << QStringLiteral("--groups") << groups.join(QLatin1Char(','));
    // The name goes last, behind the options. An account that could not be made is not noted, so
    // the destructor leaves an existing one of that name alone.
    if (QProcess::execute(QStringLiteral("useradd"), args << name) != 0)
        return QString();
    m_accounts << name;
    return name;
}

QString CTestAccounts::unreachable(const QString &path)
{
    // For /root/build/prog this looks at /root/build and then /root; the root folder itself is not
    // looked at.
    for (QDir dir(QFileInfo(path).absolutePath()); !dir.isRoot(); dir.cdUp()) {
        if (!(QFileInfo(dir.absolutePath()).permissions() & QFileDevice::ExeOther))
            return QStringLiteral("%1 is closed to other accounts: the test's accounts cannot run %2")
                .arg(dir.absolutePath(), QFileInfo(path).fileName());
    }
    return QString();
}

void CTestAccounts::start(QProcess &process, const QString &account, const QString &program,
                          const QStringList &arguments)
{
    // The group is given by the account's name too, so a group of that name must exist. The --
    // keeps setpriv from reading the program's arguments as its own options.
    process.start(QStringLiteral("setpriv"), QStringList{QStringLiteral("--reuid=") + account,
                                                         QStringLiteral("--regid=") + account,
                                                         QStringLiteral("--init-groups"), QStringLiteral("--"), program}
                                                 + arguments);
}
