// A login and the panel's identification poll through the permission
// daemon, beside the same calls of the embedded service on the same store,
// call by call in turn: the cost of the crossing.
//
//   bench_daemon [--pg CONNECTION_FILE] [--calls N]
#include "CBenchDaemon.h"
#include "CPermDaemonClient.h"
#include "CPermMngService.h"
#include "CSampleStats.h"
#include "CStoreFixture.h"

#include <QCoreApplication>
#include <QTextStream>

#include <chrono>
#include <functional>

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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = QCoreApplication::arguments();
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
    embedded.closeStores();
    daemon.closeConnections();
    return 0;
}
