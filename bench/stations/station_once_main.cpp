// One station of the stations-at-scale figure: a host process with a
// run-mode panel that, once told to go, logs USER in and checks a wrong
// password for VICTIM, CALLS times each. The password comes first on
// standard input; "ready" goes out when the panel stands, and the work
// starts on a line "go". Prints "elapsed errors latency..." in nanoseconds.
//
//   bench_station_once USER VICTIM CALLS
#include "CBenchPlatform.h"
#include "CPanelHost.h"
#include "CStoreFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    CBenchPlatform::chooseOffscreen();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int calls = args.size() == 4 ? args[3].toInt() : 0;
    if (calls < 1) {
        std::fprintf(stderr, "usage: bench_station_once USER VICTIM CALLS\n");
        return 2;
    }
    std::string passwordBytes;
    if (!std::getline(std::cin, passwordBytes) || passwordBytes.empty()) {
        std::fprintf(stderr, "bench_station_once: no password on standard input\n");
        return 2;
    }
    const QString user = args[1];
    const QString victim = args[2];
    const QString password = QString::fromStdString(passwordBytes);
    const QString wrong = password + QStringLiteral("x");
    const int group = CStoreFixture::kGroupId;

    CPanelHost host;
    QString error;
    if (!host.create(false, &error) || host.sysLogin(user, password, group) != QLatin1String("0")) {
        std::fprintf(stderr, "bench_station_once: %s\n", qPrintable(error.isEmpty() ? QStringLiteral("no login") : error));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    if (!std::getline(std::cin, go) || go != "go")
        return 1;

    std::vector<qint64> latencies;
    int errors = 0;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < calls; ++i) {
        QElapsedTimer call;
        call.start();
        errors += host.sysLogin(user, password, group) == QLatin1String("0") ? 0 : 1;
        latencies.push_back(call.nsecsElapsed());
        call.restart();
        errors += host.checkUserValid(victim, wrong) == -1011 ? 0 : 1;
        latencies.push_back(call.nsecsElapsed());
    }
    const qint64 elapsed = total.nsecsElapsed();

    QTextStream out(stdout);
    out << elapsed << ' ' << errors;
    for (qint64 latency : latencies)
        out << ' ' << latency;
    out << '\n';
    return 0;
}
