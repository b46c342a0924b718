// A face terminal's match per frame: in its own process over the station's
// faces read from the store (CStationFaces), against the same descriptor
// sent to the permission daemon, which matches it there (MatchFaces), call
// by call in turn on one store of made-up templates; then 1, 2 and up to
// --terminals terminals at once, each matching its own request, as the
// terminals of one station do (the daemon's workers, 4 by default, serve
// them side by side).
//
//   bench_facematch [--pg CONNECTION_FILE] [--users N] [--calls N] [--terminals N]
#include "CBenchDaemon.h"
#include "CFaceTemplates.h"
#include "CPermDaemonClient.h"
#include "CPermProfile.h"
#include "CPermStore.h"
#include "CPermTerminalClient.h"
#include "CSampleStats.h"
#include "CStationFaces.h"
#include "CStoreFixture.h"
#include "SFaceIdentity.h"

#include "face_engine/CFaceSettings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSettings>
#include <QTextStream>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include <grp.h>
#include <unistd.h>

namespace {

std::vector<float> randomFace(std::mt19937 &random)
{
    // Made-up descriptors lie far apart, as strangers' do.
    std::normal_distribution<float> value(0.0f, 0.1f);
    std::vector<float> face(128);
    for (float &v : face)
        v = value(random);
    return face;
}

double elapsedMs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int argument(const QStringList &args, const QString &name, int fallback)
{
    const int at = int(args.indexOf(name));
    return at > 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QStringList args = QCoreApplication::arguments();
    const int pg = int(args.indexOf(QStringLiteral("--pg")));
    const int users = argument(args, QStringLiteral("--users"), 1000);
    const int calls = argument(args, QStringLiteral("--calls"), 500);
    const int terminals = argument(args, QStringLiteral("--terminals"), 4);
    const auto fail = [&out](const QString &error) {
        out << "bench_facematch: " << error << "\n";
        return 1;
    };

    CStoreFixture fixture;
    QString error;
    if (!fixture.create(pg > 0 && pg + 1 < args.size() ? args.at(pg + 1) : QString(), &error)
        || !fixture.addProfile(QStringLiteral("daemon"), {{QStringLiteral("sqlite_file"), QStringLiteral("perm_mng.db")}},
                               &error))
        return fail(error);
    const QString model = QStringLiteral("bench-model");
    std::mt19937 random(7);
    std::vector<std::vector<float>> faces;
    {
        tqm_service::CPermStore store(QStringLiteral("base"), QStringLiteral("bench"));
        if (!store.open())
            return fail(store.lastError());
        for (int i = 0; i < users; ++i) {
            const QString login = QStringLiteral("face-user-%1").arg(i);
            bool found = false;
            tqm_service::SPermUser user;
            tqm_service::SFaceTemplate t;
            faces.push_back(randomFace(random));
            t.model = model;
            t.descriptor = QVector<float>(faces.back().begin(), faces.back().end());
            bool limit = false;
            if (!store.addUser(login, QString(), QDateTime::currentSecsSinceEpoch())
                || !store.userByLogin(login, found, user) || !found
                || !tqm_service::CFaceTemplates(store).enrol(user.id, login, {t}, 10,
                                                             QDateTime::currentSecsSinceEpoch(), limit))
                return fail(store.lastError());
        }
    }
    {
        // The benchmark is the daemon's terminal as well as its station.
        QSettings s(fixture.home() + QStringLiteral("/etc/settings.ini"), QSettings::IniFormat);
        const group *own = getgrgid(getgid());
        s.setValue(QStringLiteral("permd/terminal_group"),
                   own ? QString::fromLocal8Bit(own->gr_name) : QString::number(getgid()));
    }
    CBenchDaemon permd;
    if (!permd.start(fixture, QStringLiteral("daemon"), &error))
        return fail(error);

    tqm_service::CPermStore store(QStringLiteral("base"), QStringLiteral("bench-terminal"));
    const tqm_face::CFaceSettings settings = tqm_face::CFaceSettings::load();
    CStationFaces embedded(settings.threshold, settings.margin);
    tqm_service::CPermDaemonClient panel(QStringLiteral("daemon"));
    tqm_service::CPermTerminalClient terminal(QStringLiteral("daemon"));
    qint64 request = 0;
    auto start = std::chrono::steady_clock::now();
    if (!store.open() || !embedded.load(store, store.profile().station, model, QDateTime::currentSecsSinceEpoch()))
        return fail(QStringLiteral("the station's faces could not be read"));
    const double loadMs = elapsedMs(start);
    if (panel.startBIdentify() != 0 || !terminal.claimNext(request) || request == 0)
        return fail(QStringLiteral("no request to hold: ") + terminal.lastError());
    std::vector<tqm_service::SFaceIdentity> identities;
    start = std::chrono::steady_clock::now();
    if (!terminal.matchFaces(request, model, {faces.front()}, identities))
        return fail(terminal.lastError());
    const double firstDaemonMs = elapsedMs(start);

    // A probe near one user, another near nobody, in turn.
    std::vector<double> inProcess, daemon;
    bool same = true;
    for (int i = 0; i < calls; ++i) {
        std::vector<float> probe = i % 2 ? randomFace(random) : faces[std::size_t(i) % faces.size()];
        if (i % 2 == 0)
            probe[0] += 0.01f;
        start = std::chrono::steady_clock::now();
        const tqm_face::SFaceMatch here = embedded.match(tqm_face::CFaceDescriptor(probe));
        inProcess.push_back(elapsedMs(start));
        start = std::chrono::steady_clock::now();
        if (!terminal.matchFaces(request, model, {probe}, identities))
            return fail(terminal.lastError());
        daemon.push_back(elapsedMs(start));
        same = same && identities.front().userId == (here.verdict == tqm_face::SFaceMatch::Verdict::Accepted ? here.userId : 0);
    }
    terminal.release(request);
    panel.cancelBIdentify();
    if (!same)
        return fail(QStringLiteral("the daemon matched other users than the process did"));

    // Terminals at once: each its own connections and request, all started
    // together; matches a second over all of them.
    QStringList side;
    for (int n = 1; n <= terminals; n *= 2) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::atomic<int> failed{0};
        std::atomic<int> finished{0};
        QString why;
        std::mutex whyLock;
        std::vector<std::thread> running;
        for (int t = 0; t < n; ++t) {
            running.emplace_back([&, t] {
                tqm_service::CPermDaemonClient ownPanel(QStringLiteral("daemon"));
                tqm_service::CPermTerminalClient own(QStringLiteral("daemon"));
                qint64 held = 0;
                std::vector<tqm_service::SFaceIdentity> found;
                const bool holds = ownPanel.startBIdentify() == 0 && own.claimNext(held) && held != 0
                    && own.matchFaces(held, model, {faces.front()}, found);
                ++ready;
                while (!go)
                    std::this_thread::yield();
                for (int i = 0; holds && i < calls; ++i) {
                    if (!own.matchFaces(held, model, {faces[std::size_t(i + t) % faces.size()]}, found)) {
                        ++failed;
                        std::lock_guard<std::mutex> lock(whyLock);
                        why = own.lastError();
                    }
                }
                if (!holds)
                    ++failed;
                // Each terminal claims the next request of the station, which
                // may be another thread's panel's: no panel cancels its
                // request, which the daemon then rightly no longer matches
                // for, while a terminal may still match for it.
                ++finished;
                while (finished < n)
                    std::this_thread::yield();
                own.release(held);
                ownPanel.cancelBIdentify();
            });
        }
        while (ready < n)
            std::this_thread::yield();
        start = std::chrono::steady_clock::now();
        go = true;
        for (std::thread &thread : running)
            thread.join();
        const double ms = elapsedMs(start);
        // A -1 is counted and said, not hidden in the rate.
        side << QStringLiteral("%1: %2/s").arg(n).arg(qRound(n * calls / (ms / 1000.0)))
                    + (failed ? QStringLiteral(" (%1 answered -1: %2)").arg(int(failed)).arg(why) : QString());
    }
    const CSampleStats e(inProcess);
    const CSampleStats d(daemon);
    out << "bench_facematch on " << (fixture.isPostgres() ? "PostgreSQL" : "SQLite") << ", " << users
        << " users of one template each, " << calls << " probes\n"
        << "in-process match: median " << e.median() << " ms, p99 " << e.quantile(0.99) << " ms (faces read in "
        << loadMs << " ms)\n"
        << "through the daemon: median " << d.median() << " ms, p99 " << d.quantile(0.99)
        << " ms (its first call, which reads the faces: " << firstDaemonMs << " ms)\n"
        << "terminals at once, matches a second through the daemon: " << side.join(QStringLiteral(", ")) << "\n";
    return 0;
}
