// bench_recovery: how long a station takes to be back after a fault of its
// PostgreSQL store, and how many of its calls answered -1 meanwhile. Each
// fault gets a primary and a synchronous standby of its own
// (tools/pgtest.sh, as deployed: fsync on); the station names both
// (pg_host=primary,standby) with the settings' defaults (store_timeout_ms
// 2000, store_retry_ms 5000) and checks a password every 10 ms, as the
// panel's poll would call, on a thread of its own; the last fault has three
// such stations with the same user. The faults:
//   backend killed     pg_terminate_backend of the station's connection
//   server restart     the primary killed (immediate stop), started again 300 ms later
//   40 ms blip         the primary's processes stopped (SIGSTOP) for 40 ms
//   failover           the primary killed, the standby promoted at once
//   late failover      the same, the promotion 6 s after the kill
//   standby outage     the standby killed, started again 3 s later
// "back" is from the fault's end (the kill, the resume, the restart, the
// promotion) to the first call answered 0, of the last station back.
#include "CBenchOptions.h"
#include "CFigureFile.h"
#include "CPgPair.h"
#include "CStoreFixture.h"
#include "SBenchFigure.h"

#include "CPermMngService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

struct SFault
{
    QString name;
    // Runs on a thread of its own; false when the fault could not be made.
    std::function<bool(CPgPair &pair, const QString &database)> make;
    double goalMs; // 0: none
    int stations;  // each on a thread of its own, all with the same user
};

struct SOutcome
{
    qint64 backMs = -1;       // from the fault's end to the last station's first 0
    qint64 sinceStartMs = -1; // from the fault's start
    int refused = 0;          // calls answered -1, all stations
    int held = 0;             // calls that took a second or more
    qint64 longestCallMs = 0;
    QString error;
};

// One station polling until it is back after the fault: what it saw.
struct SStationRun
{
    qint64 backAt = -1; // on the shared clock
    int refused = 0;
    int held = 0;
    qint64 longestCallMs = 0;
};

void poll(const QString &profile, const std::string &user, const std::string &password, const QElapsedTimer &clock,
          const std::atomic<qint64> &endedAt, SStationRun &run)
{
    tqm_service::CPermMngService service(profile);
    while (clock.elapsed() < 120000) {
        const bool over = endedAt >= 0;
        QElapsedTimer call;
        call.start();
        const int code = service.checkUserPwd(user, password);
        const qint64 took = call.elapsed();
        run.longestCallMs = qMax(run.longestCallMs, took);
        run.held += took >= 1000 ? 1 : 0;
        if (code == 0 && over) {
            run.backAt = clock.elapsed();
            return;
        }
        run.refused += code == -1 ? 1 : 0;
        QThread::msleep(10);
    }
}

SOutcome measure(const SFault &fault)
{
    SOutcome outcome;
    CPgPair pair;
    if (!pair.start()) {
        outcome.error = pair.lastError();
        return outcome;
    }
    CStoreFixture fixture;
    QString error;
    const QString profile = QStringLiteral("recovery");
    if (!fixture.create(pair.primaryConnection(), &error)
        || !fixture.addProfile(profile,
                               {{QStringLiteral("pg_host"), QStringLiteral("127.0.0.1,127.0.0.1")},
                                {QStringLiteral("pg_port"), QStringList{QString::number(pair.primaryPort()),
                                                                        QString::number(pair.standbyPort())}}},
                               &error)) {
        outcome.error = error;
        return outcome;
    }
    const QString database = QSettings(fixture.home() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat)
                                 .value(QStringLiteral("perm_mng/pg_database"))
                                 .toString();
    const std::string user = fixture.userName().toStdString();
    if (tqm_service::CPermMngService(profile).checkUserPwd(user, fixture.password()) != 0) {
        outcome.error = QStringLiteral("the station did not log in before the fault");
        return outcome;
    }
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> endedAt{-1};
    std::vector<SStationRun> runs(std::size_t(fault.stations));
    std::vector<std::thread> stations;
    for (SStationRun &run : runs)
        stations.emplace_back([&] { poll(profile, user, fixture.password(), clock, endedAt, run); });
    // The stations are polling when the fault comes.
    QThread::msleep(200);
    const qint64 startedAt = clock.elapsed();
    const bool made = fault.make(pair, database);
    endedAt = clock.elapsed();
    for (std::thread &t : stations)
        t.join();
    if (!made) {
        outcome.error = pair.lastError();
        return outcome;
    }
    qint64 lastBack = 0;
    for (const SStationRun &run : runs) {
        if (run.backAt < 0) {
            outcome.error = QStringLiteral("a station was not back within two minutes");
            return outcome;
        }
        lastBack = qMax(lastBack, run.backAt);
        outcome.refused += run.refused;
        outcome.held += run.held;
        outcome.longestCallMs = qMax(outcome.longestCallMs, run.longestCallMs);
    }
    outcome.backMs = lastBack - endedAt;
    outcome.sinceStartMs = lastBack - startedAt;
    return outcome;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const CBenchOptions options(app.arguments(), QStringLiteral("recovery.json"));
    const auto standbyOutage = [](CPgPair &pair, const QString &) {
        const bool killed = pair.killStandby();
        QThread::sleep(3);
        return pair.restartStandby() && killed;
    };
    const QVector<SFault> faults = {
        {QStringLiteral("backend killed"),
         [](CPgPair &pair, const QString &database) { return pair.terminateBackends(database); }, 0, 1},
        {QStringLiteral("server restart"),
         [](CPgPair &pair, const QString &) {
             const bool killed = pair.killPrimary();
             QThread::msleep(300);
             return pair.restartPrimary() && killed;
         },
         0, 1},
        {QStringLiteral("40 ms blip"),
         [](CPgPair &pair, const QString &) {
             const bool paused = pair.pausePrimary(true);
             QThread::msleep(40);
             return pair.pausePrimary(false) && paused;
         },
         1000, 1},
        {QStringLiteral("failover"),
         [](CPgPair &pair, const QString &) { return pair.killPrimary() && pair.promoteStandby(); }, 1000, 1},
        {QStringLiteral("failover, promotion 6 s after the kill"),
         [](CPgPair &pair, const QString &) {
             const bool killed = pair.killPrimary();
             QThread::sleep(6);
             return pair.promoteStandby() && killed;
         },
         1000, 1},
        {QStringLiteral("standby outage of 3 s"), standbyOutage, 1000, 1},
        {QStringLiteral("standby outage of 3 s, 3 stations"), standbyOutage, 1000, 3},
    };
    CFigureFile figures;
    std::printf("%-40s %10s %12s %6s %6s %14s\n", "fault", "back (ms)", "from start", "-1", ">= 1 s",
                "longest call");
    for (const SFault &fault : faults) {
        const SOutcome outcome = measure(fault);
        const QString name = QStringLiteral("recovery: ") + fault.name;
        if (!outcome.error.isEmpty()) {
            std::printf("%-40s not measured: %s\n", qPrintable(fault.name), qPrintable(outcome.error));
            figures.addSkipped(name, outcome.error);
            continue;
        }
        std::printf("%-40s %10lld %12lld %6d %6d %14lld\n", qPrintable(fault.name), outcome.backMs,
                    outcome.sinceStartMs, outcome.refused, outcome.held, outcome.longestCallMs);
        std::fflush(stdout);
        SBenchFigure figure;
        figure.name = name;
        figure.value = double(outcome.backMs);
        figure.unit = QStringLiteral("ms");
        figure.limit = fault.goalMs;
        figure.note = QStringLiteral("back %1 ms after the fault ended, %2 ms after it began; %3 calls answered -1,"
                                     " %4 took a second or more, the longest %5 ms")
                          .arg(outcome.backMs)
                          .arg(outcome.sinceStartMs)
                          .arg(outcome.refused)
                          .arg(outcome.held)
                          .arg(outcome.longestCallMs);
        figures.add(figure);
    }
    return figures.save(options.outPath()) ? 0 : 1;
}
