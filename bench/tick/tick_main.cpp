// Figure 2: what one poll tick of a run-mode panel costs the GUI thread,
// median and p99, idle and while an identification waits for a terminal,
// against a bare prepared QtSql point query of the same request's row in the
// same store. Tick and query take turns call by call, so that drift meets
// both alike.
//
//   bench_tick --out FILE [--pg CONNECTION_FILE] [--daemon 1] [--benchmark_...]
//
// With --daemon 1 (POSIX) the panel's calls go through a permission daemon
// on the same store.
#ifdef BI_BENCH_DAEMON
#include "CBenchDaemon.h"
#endif
#include "CBenchOptions.h"
#include "CBenchPlatform.h"
#include "CFigureFile.h"
#include "CMedianReporter.h"
#include "CPanelHost.h"
#include "CSampleStats.h"
#include "CStoreFixture.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The fixed iteration count of each run. The p99 of 2000 samples is the 1980th smallest, so 20
// samples lie above it and a single outlier does not decide the figure.
const int kSamples = 2000;

// Times tick and query in turn, after setUp has put the panel in the state
// to measure.
void registerTick(const std::string &name, const std::function<void()> &setUp,
                  const std::function<void()> &tick, const std::function<bool()> &query)
{
    // Only registers the benchmark; the body runs later, from runAll(). The lambda therefore
    // captures the three functions by copy, as the references passed in may be gone by then.
    benchmark::RegisterBenchmark(name.c_str(),
                                 [setUp, tick, query](benchmark::State &state) {
                                     // Runs once per run, ahead of the timed loop, so its cost is
                                     // in no sample.
                                     setUp();
                                     using Clock = std::chrono::steady_clock;
                                     std::vector<double> tickUs;
                                     std::vector<double> queryUs;
                                     // Turns false at the first failing query and stays so.
                                     // query() stands before && so that it still runs after a
                                     // failure and the timing pattern does not change.
                                     bool ok = true;
                                     bool tickFirst = false;
                                     for (auto _ : state) {
                                         // Three clock readings bound two adjacent calls, so the
                                         // end of the first is the start of the second. Which call
                                         // goes first swaps with each iteration: of 2000 pairs,
                                         // 1000 start with the query and 1000 with the tick.
                                         const Clock::time_point start = Clock::now();
                                         if (tickFirst)
                                             tick();
                                         else
                                             ok = query() && ok;
                                         const Clock::time_point middle = Clock::now();
                                         if (tickFirst)
                                             ok = query() && ok;
                                         else
                                             tick();
                                         const Clock::time_point end = Clock::now();
                                         const std::chrono::duration<double, std::micro> first = middle - start;
                                         const std::chrono::duration<double, std::micro> second = end - middle;
                                         // first and second are positions in the pair; tickFirst
                                         // sorts them back to the call they belong to, so it may
                                         // be flipped only after both lines.
                                         tickUs.push_back(tickFirst ? first.count() : second.count());
                                         queryUs.push_back(tickFirst ? second.count() : first.count());
                                         // Manual time is in seconds: a tick of 250 us is passed
                                         // as 0.00025. The benchmark's own time thus covers the
                                         // tick alone, without the query.
                                         state.SetIterationTime(tickUs.back() / 1e6);
                                         tickFirst = !tickFirst;
                                     }
                                     // Reported after the loop, so one failed query marks the
                                     // whole run as failed.
                                     if (!ok)
                                         state.SkipWithError("the point query failed");
                                     const CSampleStats ticks(tickUs);
                                     const CSampleStats queries(queryUs);
                                     // figure() looks these counters up by name, so a rename has
                                     // to be made in both places.
                                     state.counters["tick_p50_us"] = ticks.median();
                                     state.counters["tick_p99_us"] = ticks.quantile(0.99);
                                     state.counters["query_p50_us"] = queries.median();
                                     state.counters["query_p99_us"] = queries.quantile(0.99);
                                 })
        ->Iterations(kSamples)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
}

// Turns one benchmark's counters into a figure with the tick's p99 set against the query's p99.
// The medians go only into the note, so they are shown but do not decide whether the goal is met.
SBenchFigure figure(const CMedianReporter &reporter, const std::string &benchmark, const QString &name,
                    const QString &backend, double goal, const QString &what)
{
    SBenchFigure f = reporter.figure(benchmark, "tick_p99_us", "query_p99_us");
    f.name = QStringLiteral("2 tick p99, %1, %2").arg(name, backend);
    f.unit = QStringLiteral("us");
    f.goal = goal;
    f.note = QStringLiteral("%1; median %2 vs %3 us; %4 ticks, each beside a prepared query of the request's row")
                 .arg(what)
                 .arg(reporter.median(benchmark, "tick_p50_us"), 0, 'f', 2)
                 .arg(reporter.median(benchmark, "query_p50_us"), 0, 'f', 2)
                 .arg(kSamples);
    return f;
}

} // namespace

int main(int argc, char *argv[])
{
    // Stands before QApplication, which picks its platform plugin while it is constructed.
    CBenchPlatform::chooseOffscreen();
    QApplication app(argc, argv);
    const CBenchOptions options(app.arguments(), QStringLiteral("tick.json"), {QStringLiteral("--daemon")});
    const QString outPath = options.outPath();
    const bool throughDaemon = options.number(QStringLiteral("--daemon"), 0) != 0;
    const QString backend = throughDaemon ? options.backend() + QStringLiteral(" through permd") : options.backend();
    // The largest tick to query ratio that passes. With a query p99 of 40 us, a tick p99 of up to
    // 200 us meets a goal of 5, and up to 80 us a goal of 2.
    const double goal = options.isPostgres() ? 2 : 5;

    CFigureFile figures;
    // Declared before the host and the queries, so it is destroyed after them. Its destructor
    // removes the named connection, which the queries must have let go of by then.
    CStoreFixture store;
    CPanelHost host;
    QString error;
    QSqlQuery pointQuery;
    QSqlQuery latestRequest;
    bool ready = store.create(options.pgConnection(), &error);
#ifdef BI_BENCH_DAEMON
    CBenchDaemon daemon;
    // The daemon starts between store and panel: it needs the finished store, and the panel's
    // calls are to go through it.
    ready = ready && (!throughDaemon || daemon.start(store, QStringLiteral("base"), &error));
#else
    if (throughDaemon) {
        error = QStringLiteral("--daemon is for POSIX systems");
        ready = false;
    }
#endif
    // A step that failed before leaves ready false, so no panel is created and the error text
    // stays as it is.
    ready = ready && host.create(false, &error);
    if (ready) {
        // The local handle ends with this block. Both statements name a table of the store, so
        // they can be prepared only after create() has succeeded.
        const QSqlDatabase db = store.connection(&error);
        pointQuery = QSqlQuery(db);
        latestRequest = QSqlQuery(db);
        ready = pointQuery.prepare(QStringLiteral("SELECT state, expires_at FROM identify_requests WHERE id = ?"))
            && latestRequest.prepare(QStringLiteral("SELECT MAX(id) FROM identify_requests"));
        if (!ready)
            error = pointQuery.lastError().text();
    }
    if (!ready) {
        QTextStream(stderr) << "bench_tick: " << error << '\n';
        // The reason is saved as a skipped figure, so the output file tells why there are no
        // numbers, and the exit code is 1.
        figures.addSkipped(QStringLiteral("2 tick, %1").arg(backend), error);
        figures.save(outPath);
        return 1;
    }

    // The lambdas copy these pointers. The objects are locals of main() and outlive runAll(),
    // where the lambdas are called.
    CPanelHost *panel = &host;
    QSqlQuery *query = &pointQuery;
    QSqlQuery *latest = &latestRequest;
    // startWaiting writes the id and queryRequest reads it. Both are copied into std::function
    // objects, and the shared pointer lets the copies see the same number.
    auto requestId = std::make_shared<qint64>(0);
    const auto queryRequest = [query, requestId] {
        query->addBindValue(*requestId);
        const bool found = query->exec() && query->next();
        // Ends the result set but keeps the statement prepared, so no open read on the store
        // reaches into the tick that follows.
        query->finish();
        return found;
    };
    // A started identification whose request no terminal serves: each tick
    // polls the request and finds it still waiting.
    const auto startWaiting = [panel, latest, requestId] {
        // The highest id read next is taken as the request that this call has just made, so the
        // two must stay in this order.
        panel->startIdentify();
        if (latest->exec() && latest->next())
            *requestId = latest->value(0).toLongLong();
        latest->finish();
    };
    // Idle also starts an identification, then cancels it: the point query gets the id of a real
    // request while none is running during the ticks.
    registerTick("tick_idle",
                 [panel, startWaiting] {
                     startWaiting();
                     panel->cancelIdentify();
                 },
                 [panel] { panel->tick(); }, queryRequest);
    registerTick("tick_waiting", startWaiting, [panel] { panel->tick(); }, queryRequest);

    CMedianReporter reporter;
    // The figures below read the results that the reporter collects here, so they can be built
    // only afterwards.
    reporter.runAll(argc, argv);

    figures.add(figure(reporter, "tick_idle", QStringLiteral("idle"), backend, goal,
                       QStringLiteral("no identification running")));
    figures.add(figure(reporter, "tick_waiting", QStringLiteral("identifying"), backend, goal,
                       QStringLiteral("the request waits for a terminal; %1 ticks ended it").arg(host.results())));
    // save() comes first in the condition, so the file is written even when the reporter holds an
    // error; either failure gives exit code 1.
    return figures.save(outPath) && reporter.error().empty() ? 0 : 1;
}
