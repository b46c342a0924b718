// Figure 6, stations at scale: 1, 2, 4 and 8 station processes logging in
// and checking passwords at once against one PostgreSQL server. Each level
// beside the one before: the calls per second should grow with the
// processes up to the cores. Every station also fails a password check for
// one shared user; afterwards the store must hold exactly that many
// failures, however the updates met.
//
//   bench_stations --out FILE --pg CONNECTION_FILE
#include "CBenchHome.h"
#include "CBenchOptions.h"
#include "CFigureFile.h"
#include "CSampleStats.h"
#include "CStoreFixture.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTextStream>
#include <QThread>

#include <memory>
#include <vector>

namespace {

const int kLevels[] = {1, 2, 4, 8};
const int kCallsPerStation = 12;
const int kTimeoutMs = 120000;

struct SLevel
{
    double callsPerSecond = 0;
    std::vector<double> latenciesMs;
    int calls = 0;
};

// Starts the stations, lets them all go at once and gathers what they print.
bool runLevel(int stations, const CStoreFixture &store, const QString &victim, SLevel *level,
              QString *error)
{
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < stations; ++i) {
        processes.emplace_back(new QProcess);
        QProcess &p = *processes.back();
        p.start(CBenchHome::program(QStringLiteral("bench_station_once")),
                {store.userName() + QStringLiteral("_%1").arg(i), victim, QString::number(kCallsPerStation)});
        p.write(QByteArray::fromStdString(store.password()) + '\n');
    }
    for (auto &p : processes) {
        while (!p->canReadLine()) {
            if (!p->waitForReadyRead(kTimeoutMs)) {
                *error = QStringLiteral("a station did not start: %1").arg(QString::fromLocal8Bit(p->readAllStandardError()));
                return false;
            }
        }
        p->readLine();
    }
    for (auto &p : processes)
        p->write("go\n");

    double slowest = 0;
    for (auto &p : processes) {
        if (!p->waitForFinished(kTimeoutMs) || p->exitCode() != 0) {
            *error = QStringLiteral("a station failed: %1").arg(QString::fromLocal8Bit(p->readAllStandardError()));
            return false;
        }
        const QStringList fields = QString::fromLocal8Bit(p->readAllStandardOutput()).simplified().split(QLatin1Char(' '));
        if (fields.size() != 2 + 2 * kCallsPerStation || fields[1] != QLatin1String("0")) {
            *error = QStringLiteral("a station answered wrongly: %1 unexpected answers").arg(fields.value(1));
            return false;
        }
        slowest = qMax(slowest, fields[0].toDouble() / 1e9);
        for (int i = 2; i < fields.size(); ++i)
            level->latenciesMs.push_back(fields[i].toDouble() / 1e6);
    }
    level->calls = stations * 2 * kCallsPerStation;
    level->callsPerSecond = level->calls / slowest;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const CBenchOptions options(app.arguments(), QStringLiteral("stations.json"));
    const QString outPath = options.outPath();

    CFigureFile figures;
    if (!options.isPostgres()) {
        figures.addSkipped(QStringLiteral("6 stations at scale"), QStringLiteral("needs a PostgreSQL server"));
        return figures.save(outPath) ? 0 : 1;
    }
    CStoreFixture store;
    QString error;
    const QString victim = QStringLiteral("bench_victim");
    const int maxStations = kLevels[sizeof(kLevels) / sizeof(kLevels[0]) - 1];
    bool ok = store.create(options.pgConnection(), &error) && store.addUser(victim, &error);
    for (int i = 0; ok && i < maxStations; ++i)
        ok = store.addUser(store.userName() + QStringLiteral("_%1").arg(i), &error);

    const int cores = QThread::idealThreadCount();
    int expectedFailures = 0;
    SLevel previous;
    for (int stations : kLevels) {
        SLevel level;
        if (ok && !(ok = runLevel(stations, store, victim, &level, &error)))
            QTextStream(stderr) << "bench_stations: " << error << '\n';
        if (!ok) {
            figures.addSkipped(QStringLiteral("6 stations, %1 processes").arg(stations), error);
            continue;
        }
        expectedFailures += level.calls / 2;
        SBenchFigure rate;
        rate.name = QStringLiteral("6 stations, %1 processes, calls per second").arg(stations);
        rate.value = level.callsPerSecond;
        rate.baseline = stations == kLevels[0] ? level.callsPerSecond : previous.callsPerSecond;
        rate.unit = QStringLiteral("/s");
        if (stations != kLevels[0] && stations <= cores)
            rate.goalAtLeast = 1.1;
        rate.note = QStringLiteral("baseline: the level before; %1 calls (logins and failed checks), %2 cores")
                        .arg(level.calls)
                        .arg(cores);
        figures.add(rate);
        SBenchFigure latency;
        latency.name = QStringLiteral("6 stations, %1 processes, p99 latency").arg(stations);
        latency.value = CSampleStats(level.latenciesMs).quantile(0.99);
        latency.baseline = stations == kLevels[0] ? latency.value : CSampleStats(previous.latenciesMs).quantile(0.99);
        latency.unit = QStringLiteral("ms");
        figures.add(latency);
        previous = level;
    }
    if (ok) {
        SBenchFigure exact;
        exact.name = QStringLiteral("6 stations, failures counted of failures made");
        exact.value = store.failures(victim, &error);
        exact.baseline = expectedFailures;
        exact.goal = 1;
        exact.goalAtLeast = 1;
        exact.note = QStringLiteral("one shared user's failure count after all levels");
        figures.add(exact);
    }
    return figures.save(outPath) && ok ? 0 : 1;
}
