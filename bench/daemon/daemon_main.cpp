// A login and the panel's identification poll through the permission
// daemon, beside the same calls of the embedded service on the same store,
// call by call in turn: the cost of the crossing. Then, with --hosts, many
// host processes at once, each identifying and ticking every 20 ms as a
// panel would and logging its own user in once a second: the tick's and the
// login's p50 and p99 over all of them, for each count, first with the
// embedded service in each host, then on the one daemon.
//
//   bench_daemon [--pg CONNECTION_FILE] [--calls N] [--hosts 1,10,50] [--seconds S]
#include "CBenchDaemon.h"
#include "CPermDaemonClient.h"
#include "CPermMngService.h"
#include "CSampleStats.h"
#include "CStoreFixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTextStream>
#include <QThread>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

double timedMs(const std::function<int()> &call, int expected, bool &ok)
{
    const auto start = std::chrono::steady_clock::now();
    const int code = call();
    const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
    ok = ok && code == expected;
    return ms.count();
}

void report(QTextStream &out, const char *what, const std::vector<double> &embedded, const std::vector<double> &daemon)
{
    const CSampleStats e(embedded);
    const CSampleStats d(daemon);
    out << what << ": embedded median " << e.median() << " ms, p99 " << e.quantile(0.99) << " ms; daemon median "
        << d.median() << " ms, p99 " << d.quantile(0.99) << " ms; ratio of medians " << d.median() / e.median()
        << ", of p99 " << d.quantile(0.99) / e.quantile(0.99) << " (" << e.count() << " calls each)\n";
}

const int kTickMs = 20;
const int kLoginMs = 1000;

// One host process (--host USER SECONDS MODE, the password on standard
// input), its calls through the daemon or (MODE embedded) the service in the
// process: prints "t MICROSECONDS" per tick and "l MICROSECONDS" per login,
// "e" per call that answered other than expected.
int runHost(const std::string &user, int seconds, bool embedded)
{
    std::string password;
    std::getline(std::cin, password);
    std::unique_ptr<tqm_service::CPermMngApi> service;
    if (embedded)
        service.reset(new tqm_service::CPermMngService(QStringLiteral("base")));
    else
        service.reset(new tqm_service::CPermDaemonClient(QStringLiteral("daemon")));
    tqm_service::CPermMngApi &panel = *service;
    if (panel.init() != 0 || panel.startBIdentify() != 0)
        return 1;
    std::string name, oneTime, device, picture, text;
    const auto begin = std::chrono::steady_clock::now();
    // Logins spread over the second, by the user's name.
    auto nextLogin = begin + std::chrono::milliseconds(std::hash<std::string>()(user) % kLoginMs);
    while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(seconds)) {
        QThread::msleep(kTickMs);
        bool tickOk = true;
        const double tick =
            timedMs([&] { return panel.getBIdentifyResult(name, oneTime, device, picture, text); }, 2, tickOk);
        std::cout << (tickOk ? "t " : "e ") << tick * 1000 << '\n';
        if (std::chrono::steady_clock::now() >= nextLogin) {
            nextLogin += std::chrono::milliseconds(kLoginMs);
            bool loginOk = true;
            const double login = timedMs(
                [&] {
                    const int code = panel.userLogin(user, password, CStoreFixture::kGroupId, 0, std::string(), false);
                    return code == 2 ? 0 : code;
                },
                0, loginOk);
            std::cout << (loginOk ? "l " : "e ") << login * 1000 << '\n';
        }
    }
    panel.cancelBIdentify();
    std::cout.flush();
    return 0;
}

// count hosts at once, on the fixture's daemon or each with the embedded
// service; false when one failed.
bool runHosts(QTextStream &out, CStoreFixture &fixture, int count, int seconds, bool embedded)
{
    // Each host logs its own user in: host0, host1, ...
    static int users = 0;
    for (QString error; users < count; ++users) {
        if (!fixture.addUser(QStringLiteral("host%1").arg(users), &error)) {
            out << "bench_daemon: " << error << "\n";
            return false;
        }
    }
    std::vector<std::unique_ptr<QProcess>> hosts;
    for (int i = 0; i < count; ++i) {
        const QString user = QStringLiteral("host%1").arg(i);
        hosts.emplace_back(new QProcess);
        hosts.back()->start(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("--host"), user, QString::number(seconds),
                             embedded ? QStringLiteral("embedded") : QStringLiteral("daemon")});
        // Written now: the wait below serves one process's channels at a time.
        if (!hosts.back()->waitForStarted(10000))
            return false;
        hosts.back()->write(QByteArray::fromStdString(fixture.password() + "\n"));
        hosts.back()->waitForBytesWritten(10000);
        hosts.back()->closeWriteChannel();
    }
    std::vector<double> ticks, logins;
    int errors = 0;
    bool ok = true;
    for (auto &host : hosts) {
        ok = host->waitForFinished(seconds * 1000 + 60000) && host->exitCode() == 0 && ok;
        for (const QByteArray &line : host->readAllStandardOutput().split('\n')) {
            if (line.startsWith("t "))
                ticks.push_back(line.mid(2).toDouble());
            else if (line.startsWith("l "))
                logins.push_back(line.mid(2).toDouble() / 1000);
            else if (line.startsWith("e "))
                ++errors;
        }
    }
    if (!ok || ticks.empty() || logins.empty()) {
        out << "bench_daemon: a host process failed\n";
        return false;
    }
    const CSampleStats t(ticks);
    const CSampleStats l(logins);
    out << count << (embedded ? " embedded" : " daemon") << " hosts: tick median " << t.median() << " us, p99 " << t.quantile(0.99) << " us ("
        << t.count() << " ticks); login median " << l.median() << " ms, p99 " << l.quantile(0.99) << " ms ("
        << l.count() << " logins); " << errors << " calls answered otherwise\n";
    out.flush();
    return errors == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = QCoreApplication::arguments();
    const int hostAt = int(args.indexOf(QStringLiteral("--host")));
    if (hostAt > 0 && hostAt + 3 < args.size())
        return runHost(args.at(hostAt + 1).toStdString(), args.at(hostAt + 2).toInt(),
                       args.at(hostAt + 3) == QLatin1String("embedded"));
    const int pg = int(args.indexOf(QStringLiteral("--pg")));
    const int callsAt = int(args.indexOf(QStringLiteral("--calls")));
    const int calls = callsAt > 0 && callsAt + 1 < args.size() ? args.at(callsAt + 1).toInt() : 200;

    CStoreFixture fixture;
    QString error;
    if (!fixture.create(pg > 0 && pg + 1 < args.size() ? args.at(pg + 1) : QString(), &error)) {
        out << "bench_daemon: " << error << "\n";
        return 1;
    }
    if (!fixture.addProfile(QStringLiteral("daemon"), {{QStringLiteral("sqlite_file"), QStringLiteral("perm_mng.db")}},
                            &error)) {
        out << "bench_daemon: " << error << "\n";
        return 1;
    }
    CBenchDaemon permd;
    if (!permd.start(fixture, QStringLiteral("daemon"), &error)) {
        out << "bench_daemon: " << error << "\n";
        return 1;
    }

    tqm_service::CPermMngService embedded(QStringLiteral("base"));
    tqm_service::CPermDaemonClient daemon(QStringLiteral("daemon"));
    const std::string user = fixture.userName().toStdString();
    const std::string password = fixture.password();
    bool ok = embedded.init() == 0 && daemon.init() == 0;
    std::vector<double> loginEmbedded, loginDaemon, pollEmbedded, pollDaemon;
    // A right password's login opens the session (0), then renews it (2).
    for (int i = 0; ok && i < calls; ++i) {
        const auto login = [&](tqm_service::CPermMngApi &s) {
            return [&] {
                const int code = s.userLogin(user, password, CStoreFixture::kGroupId, 0, std::string(), false);
                return code == 2 ? 0 : code;
            };
        };
        if (i % 2) {
            loginDaemon.push_back(timedMs(login(daemon), 0, ok));
            loginEmbedded.push_back(timedMs(login(embedded), 0, ok));
        } else {
            loginEmbedded.push_back(timedMs(login(embedded), 0, ok));
            loginDaemon.push_back(timedMs(login(daemon), 0, ok));
        }
    }
    // The panel's tick while an identification waits for a terminal.
    ok = ok && embedded.startBIdentify() == 0 && daemon.startBIdentify() == 0;
    std::string name, oneTime, device, picture, text;
    for (int i = 0; ok && i < calls * 5; ++i) {
        pollEmbedded.push_back(
            timedMs([&] { return embedded.getBIdentifyResult(name, oneTime, device, picture, text); }, 2, ok));
        pollDaemon.push_back(
            timedMs([&] { return daemon.getBIdentifyResult(name, oneTime, device, picture, text); }, 2, ok));
    }
    embedded.cancelBIdentify();
    daemon.cancelBIdentify();
    if (!ok) {
        out << "bench_daemon: a call answered other than expected\n";
        return 1;
    }
    out << "bench_daemon on " << (fixture.isPostgres() ? "PostgreSQL" : "SQLite") << "\n";
    report(out, "login", loginEmbedded, loginDaemon);
    report(out, "identification poll (tick)", pollEmbedded, pollDaemon);
    out.flush();
    embedded.closeStores();
    daemon.closeConnections();

    const int hostsAt = int(args.indexOf(QStringLiteral("--hosts")));
    const int secondsAt = int(args.indexOf(QStringLiteral("--seconds")));
    const int seconds = secondsAt > 0 && secondsAt + 1 < args.size() ? args.at(secondsAt + 1).toInt() : 10;
    if (hostsAt > 0 && hostsAt + 1 < args.size()) {
        for (const QString &count : args.at(hostsAt + 1).split(QLatin1Char(','))) {
            if (!runHosts(out, fixture, count.toInt(), seconds, true)
                || !runHosts(out, fixture, count.toInt(), seconds, false))
                return 1;
        }
    }
    return 0;
}
