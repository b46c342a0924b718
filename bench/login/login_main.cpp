// Figure 4: sysLogin and checkUserValid of a run-mode panel, called by name
// as the host calls them, against a bare crypto_pwhash_str_verify of the
// very hash that the store keeps for the user: the service's overhead over
// the hash itself. Success and wrong password, each beside its own baseline.
//
//   bench_login --out FILE [--pg CONNECTION_FILE] [--benchmark_...]
#include "CBenchOptions.h"
#include "CBenchPlatform.h"
#include "CFigureFile.h"
#include "CMedianReporter.h"
#include "CPanelHost.h"
#include "CStoreFixture.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <QApplication>
#include <QSqlQuery>
#include <QTextStream>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

const int kIterations = 4;
const int kRepetitions = 15;

// One benchmark that times the call and its baseline in turn, call by
// call, so that drift on a shared machine meets both alike. Its counters are
// the mean milliseconds of each.
void registerPair(const std::string &name, const std::function<bool()> &baseline,
                  const std::function<bool()> &call)
{
    benchmark::RegisterBenchmark(name.c_str(),
                                 [baseline, call](benchmark::State &state) {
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
                                         baselineMs += callFirst ? secondMs : firstMs;
                                         callMs += thisCall;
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

SBenchFigure figure(const CMedianReporter &reporter, const QString &name, const std::string &benchmark,
                    const QString &backend)
{
    SBenchFigure f = reporter.figure(benchmark, "call_ms", "baseline_ms");
    f.name = QStringLiteral("4 %1, %2").arg(name, backend);
    f.unit = QStringLiteral("ms");
    f.goal = 1.1;
    f.note = QStringLiteral("median of %1 repetitions of %2 calls, each beside a bare verification")
                 .arg(kRepetitions)
                 .arg(kIterations);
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
    registerPair("sysLogin_right", verifyRight,
                 [=] { return panel->sysLogin(user, right, group) == QLatin1String("0"); });
    registerPair("sysLogin_wrong", verifyWrong, [=] { return panel->sysLogin(user, wrong, group) == wrongText; });
    registerPair("checkUserValid_right", verifyRight, [=] { return panel->checkUserValid(user, right) == 0; });
    registerPair("checkUserValid_wrong", verifyWrong,
                 [=] { return panel->checkUserValid(user, wrong) == -1011; });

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
    registerPair("sysLogin_unknown_user", queryUser,
                 [=] { return panel->sysLogin(unknown, right, group) == unknownText; });

    CMedianReporter reporter;
    reporter.runAll(argc, argv);

    figures.add(figure(reporter, QStringLiteral("sysLogin, success"), "sysLogin_right", backend));
    figures.add(figure(reporter, QStringLiteral("sysLogin, wrong password"), "sysLogin_wrong", backend));
    figures.add(figure(reporter, QStringLiteral("checkUserValid, success"), "checkUserValid_right", backend));
    figures.add(figure(reporter, QStringLiteral("checkUserValid, wrong password"), "checkUserValid_wrong", backend));
    SBenchFigure own = figure(reporter, QStringLiteral("sysLogin, unknown user, vs point query"),
                              "sysLogin_unknown_user", backend);
    own.goal = 0;
    own.note = QStringLiteral("no hash to verify: the service's own work, beside a bare prepared query of the user's row");
    figures.add(own);
    return figures.save(outPath) && reporter.error().empty() ? 0 : 1;
}
