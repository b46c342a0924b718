// Figure 6, stations at scale: 300 stations, each with a station name and a
// connection of its own, on one PostgreSQL server with its default
// connection limit and durability as deployed (the server's own fsync and
// max_connections are read and shown beside the figures). The stations run
// as threads in four processes (bench_station_once): each identifies with a
// 500 ms poll and logs in, over and over, and releases its connection after
// a second of idling; each starts at a random moment of its first cycle.
// Judged: no refused or failed call, the poll tick's p99
// against a bare point query of the same table in the same load, the login's
// p99 against a bare verification of the same hash, and the most server
// connections seen beside the limit.
//
//   bench_stations --out FILE --pg CONNECTION_FILE
#include "CBenchHome.h"
#include "CBenchOptions.h"
#include "CFigureFile.h"
#include "CSampleStats.h"
#include "CStoreFixture.h"

#include <QCoreApplication>
#include <QMap>
#include <QProcess>
#include <QSqlQuery>
#include <QTextStream>
#include <QVariant>

#include <memory>
#include <vector>

namespace {

// Four processes of 75 make the 300 stations. Process i is handed the first index i * 75 and a
// count of 75, so process 2 gets 150 and 75, which spans indexes 150 to 224.
const int kProcesses = 4;
const int kStationsPerProcess = 75;
const int kCycles = 4;
// Written into each station's profile and quoted in the figure's note, so the two cannot drift
// apart.
const int kIdleReleaseS = 1;
// Bounds one wait for output before the start signal, 10 minutes in ms; the time starts over with
// each wait.
const int kTimeoutMs = 600000;

// Pads the index with zeros to three digits: 7 gives "st007" and 299 gives "st299".
QString stationProfile(int i)
{
    return QStringLiteral("st%1").arg(i, 3, 10, QLatin1Char('0'));
}

// SHOW takes no bound parameters, so the setting's name is joined into the statement; the callers
// here pass literals. A failed query gives "?", which main's toInt() turns into a limit of 0.
QString show(QSqlDatabase &db, const QString &setting)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SHOW ") + setting) && q.next() ? q.value(0).toString() : QStringLiteral("?");
}

// The filter leaves out the server's own background processes. The count covers the whole server
// and includes the connection that asks. A failed query gives -1, which cannot raise a peak that
// starts from 0.
int clientConnections(QSqlDatabase &db)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE backend_type = 'client backend'"))
            && q.next()
        ? q.value(0).toInt()
        : -1;
}

// Starts the station processes, lets them go at once and, while they run,
// counts the server's client connections. Gives each kind of sample.
bool runStations(const CStoreFixture &store, const QByteArray &storedHash, QSqlDatabase &db,
                 QMap<QString, std::vector<double>> *samples, int *errors, int *peak, QString *error)
{
    // QProcess can be neither copied nor moved, hence the pointers. An early return destroys them,
    // which kills the processes still running.
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < kProcesses; ++i) {
        processes.emplace_back(new QProcess);
        QProcess &p = *processes.back();
        // Warnings of the children go straight to this program's stderr, so that stdout holds only
        // the lines parsed below.
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(CBenchHome::program(QStringLiteral("bench_station_once")),
                {store.userName(), QString::number(i * kStationsPerProcess), QString::number(kStationsPerProcess),
                 QString::number(kCycles)});
        // The password and the hash travel over stdin, one per line, because arguments show up in
        // the system's process list.
        p.write(QByteArray::fromStdString(store.password()) + '\n' + storedHash + '\n');
        // No event loop runs in this program; the blocking waits are what moves data to and from
        // the children.
        p.waitForBytesWritten();
    }
    // Waits until every process has printed its first line before any is told to go. Otherwise the
    // early ones would put load on the server while the others are still starting.
    for (auto &p : processes) {
        while (!p->canReadLine()) {
            if (!p->waitForReadyRead(kTimeoutMs)) {
                *error = QStringLiteral("a station process did not start");
                return false;
            }
        }
        // Takes the ready line out of the buffer, so that it is not parsed as samples later.
        p->readLine();
    }
    for (auto &p : processes) {
        p->write("go\n");
        p->waitForBytesWritten();
    }
    *peak = 0;
    for (auto &p : processes) {
        // Each wait that runs out after 100 ms gives one count of the connections. The wait also
        // returns false for a process that has already ended, so the state check is needed to
        // leave the loop. While this loop waits for one process the others go on running, and
        // their connections are counted too.
        while (!p->waitForFinished(100)) {
            if (p->state() == QProcess::NotRunning)
                break;
            *peak = qMax(*peak, clientConnections(db));
        }
        if (p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0) {
            *error = QStringLiteral("a station process failed");
            return false;
        }
        const QStringList lines = QString::fromLatin1(p->readAllStandardOutput()).split(QLatin1Char('\n'));
        // A line is a kind followed by its numbers. "errors 2" adds 2 to the error count; "tick
        // 812 640" adds 0.812 and 0.64 to the tick samples, in the ms of the figures. Lines of the
        // same kind from different processes end up in one vector, so the quantiles are taken over
        // all stations.
        for (const QString &line : lines) {
            QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (fields.isEmpty())
                continue;
            const QString kind = fields.takeFirst();
            if (kind == QLatin1String("errors")) {
                *errors += fields.value(0).toInt();
                continue;
            }
            std::vector<double> &into = (*samples)[kind];
            for (const QString &field : fields)
                into.push_back(field.toDouble() / 1000.0);
        }
    }
    return true;
}

// The goal is the highest allowed ratio of the two p99 values: 6 ms against 4 ms is 1.5 and meets
// a goal of 2. A goal of 0 reports the ratio without a verdict. The note must hold no %2 to %5,
// since the later arg() calls would fill them in.
SBenchFigure p99Figure(const QString &name, const std::vector<double> &value, const std::vector<double> &baseline,
                       double goal, const QString &note)
{
    const CSampleStats v(value);
    const CSampleStats b(baseline);
    SBenchFigure f;
    f.name = name;
    f.value = v.quantile(0.99);
    f.baseline = b.quantile(0.99);
    f.unit = QStringLiteral("ms");
    f.goal = goal;
    f.note = QStringLiteral("%1; medians %2 vs %3 ms, %4 and %5 samples")
                 .arg(note)
                 .arg(v.median(), 0, 'f', 3)
                 .arg(b.median(), 0, 'f', 3)
                 .arg(v.count())
                 .arg(b.count());
    return f;
}

} // namespace

// The exit code tells whether the benchmark ran and its file was written, not whether the goals
// were met. Without a PostgreSQL connection it records a skipped figure and still exits with 0; a
// failed setup or run records the error and exits with 1.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const CBenchOptions options(app.arguments(), QStringLiteral("stations.json"));
    const QString outPath = options.outPath();
    const int stations = kProcesses * kStationsPerProcess;

    CFigureFile figures;
    if (!options.isPostgres()) {
        figures.addSkipped(QStringLiteral("6 stations at scale"), QStringLiteral("needs a PostgreSQL server"));
        return figures.save(outPath) ? 0 : 1;
    }
    CStoreFixture store;
    QString error;
    // From here on ok carries the outcome: each step runs only if the ones before it succeeded,
    // and error keeps the message of the one that failed.
    bool ok = store.create(options.pgConnection(), &error);
    for (int i = 0; ok && i < stations; ++i)
        ok = store.addProfile(stationProfile(i),
                              {{QStringLiteral("station"), QStringLiteral("bench-") + stationProfile(i)},
                               {QStringLiteral("pg_idle_release_s"), kIdleReleaseS}},
                              &error);
    const QByteArray storedHash = ok ? store.storedHash(&error) : QByteArray();
    QSqlDatabase db = ok ? store.connection(&error) : QSqlDatabase();
    ok = ok && !storedHash.isEmpty() && db.isOpen();

    QMap<QString, std::vector<double>> samples;
    int errors = 0;
    int peak = 0;
    const QString server = ok ? QStringLiteral("server: fsync %1, synchronous_commit %2, max_connections %3")
                                    .arg(show(db, QStringLiteral("fsync")), show(db, QStringLiteral("synchronous_commit")),
                                         show(db, QStringLiteral("max_connections")))
                              : QString();
    const int limit = ok ? show(db, QStringLiteral("max_connections")).toInt() : 0;
    // The single = is meant: ok takes the result of the run, so that the next block records the
    // failure.
    if (ok && !(ok = runStations(store, storedHash, db, &samples, &errors, &peak, &error)))
        QTextStream(stderr) << "bench_stations: " << error << '\n';
    if (!ok) {
        figures.addSkipped(QStringLiteral("6 stations at scale"), error);
        figures.save(outPath);
        return 1;
    }

    // A cancel has no samples of its own, so each start counts twice. 1200 starts, 3600 ticks and
    // 1200 logins make 2400 + 3600 + 1200 = 7200 calls. The "bare" and "hash" samples are
    // baselines and stay out.
    const int calls = int(samples.value(QStringLiteral("start")).size() * 2 // start and cancel
                          + samples.value(QStringLiteral("tick")).size() + samples.value(QStringLiteral("login")).size());
    const QString load = QStringLiteral("%1 stations in %2 processes, %3 cycles each of an 8-16 s idle, three 500 ms polls,"
                                        " a login; pg_idle_release_s %4; %5")
                             .arg(stations)
                             .arg(kProcesses)
                             .arg(kCycles)
                             .arg(kIdleReleaseS)
                             .arg(server);
    SBenchFigure answered;
    answered.name = QStringLiteral("6 stations, calls answered as expected");
    answered.value = calls - errors;
    answered.baseline = calls;
    // The ratio must reach 1, so a single error is enough to miss it: 7199 of 7200 is about
    // 0.9999.
    answered.goalAtLeast = 1;
    answered.note = QStringLiteral("a refused connection answers -1; ") + load;
    figures.add(answered);

    SBenchFigure connections;
    connections.name = QStringLiteral("6 stations, most server connections seen");
    connections.value = peak;
    connections.baseline = limit;
    // A ratio of at most 1 means that the peak stayed within the limit; 90 connections of 100 give
    // 0.9.
    connections.goal = 1;
    connections.note = QStringLiteral("client backends every 100 ms, beside max_connections");
    figures.add(connections);

    figures.add(p99Figure(QStringLiteral("6 stations, poll tick p99"), samples.value(QStringLiteral("tick")),
                          samples.value(QStringLiteral("bare")), 2,
                          QStringLiteral("baseline: a bare prepared point query of a request row, same processes and load")));
    figures.add(p99Figure(QStringLiteral("6 stations, login p99"), samples.value(QStringLiteral("login")),
                          samples.value(QStringLiteral("hash")), 1.2,
                          QStringLiteral("baseline: the verification of the same hash right after each login")));
    // A goal of 0 leaves the verdict out: the ratio to the tick is shown for information.
    figures.add(p99Figure(QStringLiteral("6 stations, start of an identification p99"),
                          samples.value(QStringLiteral("start")), samples.value(QStringLiteral("tick")), 0,
                          QStringLiteral("the first call after idling, which opens a new connection; baseline: the tick")));
    return figures.save(outPath) ? 0 : 1;
}
