// Stations of the stations-at-scale figure: COUNT stations in one process,
// a thread each, on the service profiles FIRST to FIRST+COUNT-1 (station
// profiles "stNNN", each naming a station of its own). Each station, CYCLES
// times: idles for a random 8 to 16 s, starts an identification, polls it
// three times 500 ms apart (no terminal answers), cancels it and logs USER
// in with the password, then verifies the password against the stored hash
// right after, the baseline of the login. One more thread runs a bare
// prepared point query of a request row, the baseline of the poll, on a
// connection of its own, as often as the polls come.
//
// Standard input: the password, then the stored hash, a line each; "ready"
// goes out when every station's service object stands, and the stations
// start on a line "go". Prints a line per kind of sample, the kind followed
// by the times in microseconds: "start", "tick", "login", "hash", "bare";
// then "errors N" for every answer that was not the expected one.
//
//   bench_station_once USER FIRST COUNT CYCLES
#include "CPermMngService.h"
#include "CPermProfile.h"
#include "CPgConnectOptions.h"

#include <sodium.h>

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTextStream>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kPolls = 3;
const std::chrono::milliseconds kPollInterval(500);
const int kIdleMinMs = 8000;
const int kIdleMaxMs = 16000;
// A cycle on average: the idle time, the polls and the login.
const qint64 kCycleMs = (kIdleMinMs + kIdleMaxMs) / 2 + kPolls * kPollInterval.count();
const int kGroup = 1;

double microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct SSamples
{
    std::vector<double> start, tick, login, hash, bare;
    int errors = 0;

    void add(const SSamples &other)
    {
        start.insert(start.end(), other.start.begin(), other.start.end());
        tick.insert(tick.end(), other.tick.begin(), other.tick.end());
        login.insert(login.end(), other.login.begin(), other.login.end());
        hash.insert(hash.end(), other.hash.begin(), other.hash.end());
        bare.insert(bare.end(), other.bare.begin(), other.bare.end());
        errors += other.errors;
    }
};

struct SStationRun
{
    std::string user;
    std::string password;
    std::string storedHash;
    int cycles = 0;
    std::atomic<bool> go{false};
    std::atomic<int> running{0};
};

void station(const QString &profile, SStationRun &run, SSamples &out)
{
    tqm_service::CPermMngService service(profile);
    QRandomGenerator random(QRandomGenerator::system()->generate());
    while (!run.go)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Stations come to work at any moment of a cycle, not all at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(random.bounded(int(kCycleMs))));
    for (int cycle = 0; cycle < run.cycles; ++cycle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(random.bounded(kIdleMinMs, kIdleMaxMs)));
        Clock::time_point at = Clock::now();
        out.errors += service.startBIdentify() == 0 ? 0 : 1;
        out.start.push_back(microsecondsSince(at));
        for (int i = 0; i < kPolls; ++i) {
            at += kPollInterval;
            std::this_thread::sleep_until(at);
            std::string user, otp, device, image, error;
            const Clock::time_point tick = Clock::now();
            out.errors += service.getBIdentifyResult(user, otp, device, image, error) == 2 ? 0 : 1;
            out.tick.push_back(microsecondsSince(tick));
        }
        out.errors += service.cancelBIdentify() == 0 ? 0 : 1;
        Clock::time_point login = Clock::now();
        const int answer = service.userLogin(run.user, run.password, kGroup, 30, std::string(), false);
        out.login.push_back(microsecondsSince(login));
        out.errors += answer == 0 || answer == 2 ? 0 : 1;
        login = Clock::now();
        out.errors += crypto_pwhash_str_verify(run.storedHash.c_str(), run.password.data(), run.password.size()) == 0
            ? 0 : 1;
        out.hash.push_back(microsecondsSince(login));
    }
    service.closeStores();
    --run.running;
}

// The bare query of the poll, on the newest requests, one every interval.
void bareQueries(const QString &profile, std::chrono::microseconds interval, SStationRun &run, SSamples &out)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bare"));
        tqm_service::CPgConnectOptions::apply(db, tqm_service::CPermProfile::load(profile));
        if (!db.open()) {
            std::cerr << "bench_station_once: " << db.lastError().text().toStdString() << '\n';
            ++out.errors;
            return;
        }
        QSqlQuery newest(db);
        QSqlQuery row(db);
        if (!row.prepare(QStringLiteral("SELECT state, expires_at FROM identify_requests WHERE id = ?"))) {
            ++out.errors;
            return;
        }
        QRandomGenerator random(QRandomGenerator::system()->generate());
        std::vector<qint64> ids;
        Clock::time_point at = Clock::now();
        Clock::time_point refreshed;
        while (run.running > 0) {
            at += interval;
            std::this_thread::sleep_until(at);
            if (ids.empty() || Clock::now() - refreshed > std::chrono::seconds(1)) {
                ids.clear();
                if (newest.exec(QStringLiteral("SELECT id FROM identify_requests ORDER BY id DESC LIMIT 300"))) {
                    while (newest.next())
                        ids.push_back(newest.value(0).toLongLong());
                }
                newest.finish();
                refreshed = Clock::now();
                if (ids.empty())
                    continue;
            }
            row.bindValue(0, ids[random.bounded(int(ids.size()))]);
            const Clock::time_point start = Clock::now();
            const bool ok = row.exec() && row.next();
            row.finish();
            out.bare.push_back(microsecondsSince(start));
            out.errors += ok ? 0 : 1;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
}

void print(QTextStream &out, const char *kind, const std::vector<double> &values)
{
    out << kind;
    for (double value : values)
        out << ' ' << qRound64(value);
    out << '\n';
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int first = args.size() == 5 ? args[2].toInt() : -1;
    const int count = args.size() == 5 ? args[3].toInt() : 0;
    SStationRun run;
    run.cycles = args.size() == 5 ? args[4].toInt() : 0;
    if (first < 0 || count < 1 || run.cycles < 1) {
        std::fprintf(stderr, "usage: bench_station_once USER FIRST COUNT CYCLES\n");
        return 2;
    }
    if (sodium_init() < 0 || !std::getline(std::cin, run.password) || !std::getline(std::cin, run.storedHash)) {
        std::fprintf(stderr, "bench_station_once: no password and hash on standard input\n");
        return 2;
    }
    run.user = args[1].toStdString();

    std::vector<SSamples> samples(count + 1);
    std::vector<std::thread> threads;
    run.running = count;
    for (int i = 0; i < count; ++i)
        threads.emplace_back(station, QStringLiteral("st%1").arg(first + i, 3, 10, QLatin1Char('0')), std::ref(run),
                             std::ref(samples[i]));
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    if (!std::getline(std::cin, go) || go != "go") {
        run.running = 0;
        run.cycles = 0;
        run.go = true;
        for (std::thread &t : threads)
            t.join();
        return 1;
    }
    run.go = true;
    // As often as this process's stations poll, on average.
    const std::chrono::microseconds interval(kCycleMs * 1000 / (kPolls * count));
    bareQueries(QStringLiteral("st%1").arg(first, 3, 10, QLatin1Char('0')), interval, run, samples[count]);
    for (std::thread &t : threads)
        t.join();

    SSamples all;
    for (const SSamples &s : samples)
        all.add(s);
    QTextStream out(stdout);
    print(out, "start", all.start);
    print(out, "tick", all.tick);
    print(out, "login", all.login);
    print(out, "hash", all.hash);
    print(out, "bare", all.bare);
    out << "errors " << all.errors << '\n';
    return 0;
}
