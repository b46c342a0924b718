// perm_hammer PROFILE LOGIN COUNT [check|login|threads|store]: a station
// process for the concurrency tests. Reads the password from the first line
// of standard input, opens the store, prints "ready", then reads a start
// moment (milliseconds since the epoch) from the second line and sleeps until
// it, so that a test releases all its workers at once. Then it tries the
// password COUNT times and prints each code on a line of its own:
//   check    checkUserPwd, one after another (the default)
//   login    userLogin, one after another
//   threads  checkUserPwd from COUNT threads at once
//   store    charges COUNT attempts straight through the store, each with
//            its audit row, without hashing, so that the processes meet in
//            the store as often as they can; each charge prints -1011, each
//            refused one -1013
#include "CPasswordAttempts.h"
#include "CPermStore.h"
#include "perm_mng_api/CPermMngApi.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <QThread>

#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

void waitForStart()
{
    std::string line;
    std::getline(std::cin, line);
    const qint64 start = std::stoll(line);
    const qint64 wait = start - QDateTime::currentMSecsSinceEpoch();
    if (wait > 0)
        QThread::msleep(static_cast<unsigned long>(wait));
}

int chargeInStore(const QString &profile, const QString &login, int count)
{
    tqm_service::CPermStore store(profile, QStringLiteral("hammer"));
    bool found = false;
    tqm_service::SPermUser user;
    if (!store.open() || !store.userByLogin(login, found, user) || !found) {
        std::cerr << "perm_hammer: " << store.lastError().toStdString() << '\n';
        return 1;
    }
    std::cout << "ready" << std::endl;
    waitForStart();
    for (int i = 0; i < count; ++i) {
        tqm_service::SAuditEntry entry;
        entry.atMs = QDateTime::currentMSecsSinceEpoch();
        entry.station = store.profile().station;
        entry.action = QStringLiteral("check");
        tqm_service::SAttemptStart start;
        const bool counted = tqm_service::CPasswordAttempts(store).start(
            login, QByteArray(), QDateTime::currentSecsSinceEpoch(), entry, start);
        std::cout << (!counted ? -1 : start.charged && start.charge.allowed ? -1011 : -1013) << '\n';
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
    const QString mode = args.value(4, QStringLiteral("check"));
    if ((args.size() != 4 && args.size() != 5)
        || !QStringList({QStringLiteral("check"), QStringLiteral("login"), QStringLiteral("threads"),
                         QStringLiteral("store")})
                .contains(mode)) {
        std::cerr << "usage: perm_hammer PROFILE LOGIN COUNT [check|login|threads|store]\n";
        return 2;
    }
    const int count = args.at(3).toInt();
    std::string password;
    std::getline(std::cin, password);
    if (mode == QLatin1String("store"))
        return chargeInStore(args.at(1), args.at(2), count);
    const boost::shared_ptr<tqm_service::CPermMngApi> service =
        tqm_service::getPermMngInstance(args.at(1).toStdString(), true);
    if (!service || service->init() != 0) {
        std::cerr << "perm_hammer: no store for profile " << args.at(1).toStdString() << '\n';
        return 1;
    }
    const std::string login = args.at(2).toStdString();
    std::cout << "ready" << std::endl;
    waitForStart();
    if (mode == QLatin1String("threads")) {
        std::mutex printing;
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&] {
                const int code = service->checkUserPwd(login, password);
                std::lock_guard<std::mutex> lock(printing);
                std::cout << code << '\n';
            });
        }
        for (std::thread &t : threads)
            t.join();
        std::cout.flush();
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const int code = mode == QLatin1String("login")
            ? service->userLogin(login, password, 0, 0, std::string(), false)
            : service->checkUserPwd(login, password);
        std::cout << code << std::endl;
    }
    return 0;
}
