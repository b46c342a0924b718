// Figure 4: sysLogin and checkUserValid of a run-mode panel, called by name
// as the host calls them, against a bare crypto_pwhash_str_verify of the
// very hash that the store keeps for the user: the service's overhead over
// the hash itself. Success and wrong password, each beside its own baseline.
// Every call is a sample: the figures are medians over all of them, with the
// interquartile range beside, and the median of the ratio pair by pair.
//
//   bench_login --out FILE [--pg CONNECTION_FILE] [--benchmark_...]
#include "CBenchOptions.h"
#include "CBenchPlatform.h"
#include "CFigureFile.h"
#include "CMedianReporter.h"
#include "CPanelHost.h"
#include "CSampleStats.h"
#include "CStoreFixture.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <QApplication>
#include <QSqlQuery>
#include <QTextStream>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// 250 calls of each, in repetitions that random interleaving spreads over
// the run.
const int kIterations = 10;
const int kRepetitions = 25;

// Each call's milliseconds beside those of the baseline timed next to it.
struct SPairSamples
{
    std::vector<double> callMs;
    std::vector<double> baselineMs;
};

// One benchmark that times the call and its baseline in turn, call by
// call, so that drift on a shared machine meets both alike. Its counters are
// the mean milliseconds of each; every pair is kept in samples.
void registerPair(const std::string &name, const std::function<bool()> &baseline,
                  const std::function<bool()> &call, const std::shared_ptr<SPairSamples> &samples)
{
    benchmark::RegisterBenchmark(name.c_str(),
                                 [baseline, call, samples](benchmark::State &state) {
                                     using Clock = std::chrono::steady_clock;
                                     std::chrono::duration<double, std::milli> baselineMs{0};
                                     std::chrono::duration<double, std::milli> callMs{0};
                                     bool ok = true;
                                     bool callFirst = false;
                                     for (auto _ : state) {
                                         // Whichever runs second pays for the
                                         // first one's freed memory: take turns.
                                         const std::function<bool()> &first = callFirst ? call : baseline;
                                         const std::function<bool()> &second = callFirst ? baseline : call;
                                         const Clock::time_point start = Clock::now();
                                         ok = ok && first();
                                         const Clock::time_point middle = Clock::now();
                                         ok = ok && second();
                                         const Clock::time_point end = Clock::now();
                                         const auto firstMs = middle - start;
                                         const auto secondMs = end - middle;
                                         const auto thisCall = callFirst ? firstMs : secondMs;
                                         const auto thisBaseline = callFirst ? secondMs : firstMs;
                                         baselineMs += thisBaseline;
                                         callMs += thisCall;
                                         samples->callMs.push_back(
                                             std::chrono::duration<double, std::milli>(thisCall).count());
                                         samples->baselineMs.push_back(
                                             std::chrono::duration<double, std::milli>(thisBaseline).count());
                                         state.SetIterationTime(std::chrono::duration<double>(thisCall).count());
                                         callFirst = !callFirst;
                                     }
                                     if (!ok)
                                         state.SkipWithError("unexpected answer");
                                     const double n = static_cast<double>(state.iterations());
                                     state.counters["call_ms"] = callMs.count() / n;
                                     state.counters["baseline_ms"] = baselineMs.count() / n;
                                 })
        ->Iterations(kIterations)
        ->Repetitions(kRepetitions)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
}

QString range(const CSampleStats &stats)
{
    return QStringLiteral("%1-%2").arg(stats.quantile(0.25), 0, 'f', 3).arg(stats.quantile(0.75), 0, 'f', 3);
}

// Medians over every call, not over the repetitions' means: one slow call
// moves a mean, not a median, and the spread shows how far the noise goes.
SBenchFigure figure(const CMedianReporter &reporter, const QString &name, const std::string &benchmark,
                    const QString &backend, const SPairSamples &samples)
{
    SBenchFigure f = reporter.figure(benchmark, "call_ms", "baseline_ms");
    f.name = QStringLiteral("4 %1, %2").arg(name, backend);
    f.unit = QStringLiteral("ms");
    f.goal = 1.1;
    const CSampleStats call(samples.callMs);
    const CSampleStats baseline(samples.baselineMs);
    std::vector<double> pairRatios;
    for (std::size_t i = 0; i < samples.callMs.size() && i < samples.baselineMs.size(); ++i) {
        if (samples.baselineMs[i] > 0)
            pairRatios.push_back(samples.callMs[i] / samples.baselineMs[i]);
    }
    const CSampleStats ratio(pairRatios);
    if (!f.skipped.isEmpty() || call.isEmpty() || baseline.isEmpty())
        return f;
    f.value = call.median();
    f.baseline = baseline.median();
    f.note = QStringLiteral("median of %1 calls, each beside a bare verification; interquartile range %2 ms"
                            " (baseline %3 ms); ratio pair by pair: median %4, interquartile range %5")
                 .arg(call.count())
                 .arg(range(call), range(baseline))
                 .arg(ratio.median(), 0, 'f', 3)
                 .arg(range(ratio));
    QTextStream(stdout) << f.name << ": " << QString::number(f.value, 'f', 3) << " vs "
                        << QString::number(f.baseline, 'f', 3) << " ms, " << f.note << '\n';
    return f;
}

} // namespace

int main(int argc, char *argv[])
{
    CBenchPlatform::chooseOffscreen();
    QApplication app(argc, argv);
    const CBenchOptions options(app.arguments(), QStringLiteral("login.json"));
    const QString outPath = options.outPath();
    const QString backend = options.backend();

    CFigureFile figures;
    CStoreFixture store;
    QString error;
    CPanelHost host;
    QByteArray hash;
    bool ready = false;
    if (sodium_init() < 0)
        error = QStringLiteral("libsodium cannot start");
    else if (store.create(options.pgConnection(), &error) && !(hash = store.storedHash(&error)).isEmpty())
        ready = host.create(false, &error);
    if (!ready) {
        QTextStream(stderr) << "bench_login: " << error << '\n';
        figures.addSkipped(QStringLiteral("4 sysLogin and checkUserValid, %1").arg(backend), error);
        figures.save(outPath);
        return 1;
    }

    const QString user = store.userName();
    const int group = CStoreFixture::kGroupId;
    const std::string rightBytes = store.password();
    const std::string wrongBytes = std::string(rightBytes.rbegin(), rightBytes.rend()) + "x";
    const QString right = QString::fromStdString(rightBytes);
    const QString wrong = QString::fromStdString(wrongBytes);
    const QString wrongText = host.sysLogin(user, wrong, group);
    const std::string storedHash = hash.toStdString();
    const auto verify = [storedHash](const std::string &password) {
        return crypto_pwhash_str_verify(storedHash.c_str(), password.data(), password.size()) == 0;
    };
    const auto verifyRight = [=] { return verify(rightBytes); };
    const auto verifyWrong = [=] { return !verify(wrongBytes); };
    CPanelHost *panel = &host;
    std::map<std::string, std::shared_ptr<SPairSamples>> samples;
    const auto pair = [&samples](const std::string &name, const std::function<bool()> &baseline,
                                 const std::function<bool()> &call) {
        samples[name] = std::make_shared<SPairSamples>();
        registerPair(name, baseline, call, samples[name]);
    };
    pair("sysLogin_right", verifyRight, [=] { return panel->sysLogin(user, right, group) == QLatin1String("0"); });
    pair("sysLogin_wrong", verifyWrong, [=] { return panel->sysLogin(user, wrong, group) == wrongText; });
    pair("checkUserValid_right", verifyRight, [=] { return panel->checkUserValid(user, right) == 0; });
    pair("checkUserValid_wrong", verifyWrong, [=] { return panel->checkUserValid(user, wrong) == -1011; });

    // Without a hash to verify, what is left is the service's own work.
    QSqlQuery pointQuery(store.connection(&error));
    pointQuery.prepare(QStringLiteral("SELECT id, password_hash, failures FROM users WHERE login_name = ?"));
    QSqlQuery *query = &pointQuery;
    const auto queryUser = [query, user] {
        query->addBindValue(user);
        const bool found = query->exec() && query->next();
        query->finish();
        return found;
    };
    const QString unknown = user + QStringLiteral("_unknown");
    const QString unknownText = host.sysLogin(unknown, right, group);
    pair("sysLogin_unknown_user", queryUser, [=] { return panel->sysLogin(unknown, right, group) == unknownText; });

    CMedianReporter reporter;
    reporter.runAll(argc, argv);

    const auto add = [&](const QString &name, const std::string &benchmark) {
        return figure(reporter, name, benchmark, backend, *samples[benchmark]);
    };
    figures.add(add(QStringLiteral("sysLogin, success"), "sysLogin_right"));
    figures.add(add(QStringLiteral("sysLogin, wrong password"), "sysLogin_wrong"));
    figures.add(add(QStringLiteral("checkUserValid, success"), "checkUserValid_right"));
    figures.add(add(QStringLiteral("checkUserValid, wrong password"), "checkUserValid_wrong"));
    SBenchFigure own = add(QStringLiteral("sysLogin, unknown user, vs point query"), "sysLogin_unknown_user");
    own.goal = 0;
    own.note = QStringLiteral("no hash to verify: the service's own work, beside a bare prepared query of the"
                              " user's row; %1 calls; ").arg(samples["sysLogin_unknown_user"]->callMs.size())
        + own.note.section(QStringLiteral("; "), 1);
    figures.add(own);
    return figures.save(outPath) && reporter.error().empty() ? 0 : 1;
}
