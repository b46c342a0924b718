// perm_hammer PROFILE LOGIN COUNT [store]: a station process for the
// concurrency tests. Checks LOGIN with the password read from the first line
// of standard input COUNT times through the service of PROFILE and prints each
// code on a line of its own. With "store" it counts COUNT failures straight
// through the store instead, without hashing, so that the processes meet in
// the store as often as they can; each counted failure prints -1011.
#include "CPermStore.h"
#include "perm_mng_api/CPermMngApi.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>

#include <iostream>
#include <string>

namespace {

int countInStore(const QString &profile, const QString &login, int count)
{
    tqm_service::CPermStore store(profile, QStringLiteral("hammer"));
    bool found = false;
    tqm_service::SPermUser user;
    if (!store.open() || !store.userByLogin(login, found, user) || !found) {
        std::cerr << "perm_hammer: " << store.lastError().toStdString() << '\n';
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        int failures = 0;
        qint64 lockedUntil = 0;
        const bool counted =
            store.recordFailure(user.id, QDateTime::currentSecsSinceEpoch(), failures, lockedUntil);
        std::cout << (counted ? -1011 : -1) << '\n';
        if (!counted)
            store.open();
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4 && !(args.size() == 5 && args.at(4) == QLatin1String("store"))) {
        std::cerr << "usage: perm_hammer PROFILE LOGIN COUNT [store]\n";
        return 2;
    }
    const int count = args.at(3).toInt();
    if (args.size() == 5)
        return countInStore(args.at(1), args.at(2), count);
    std::string password;
    std::getline(std::cin, password);
    const boost::shared_ptr<tqm_service::CPermMngApi> service =
        tqm_service::getPermMngInstance(args.at(1).toStdString(), true);
    if (!service) {
        std::cerr << "perm_hammer: no profile " << args.at(1).toStdString() << '\n';
        return 1;
    }
    for (int i = 0; i < count; ++i)
        std::cout << service->checkUserPwd(args.at(2).toStdString(), password) << std::endl;
    return 0;
}
