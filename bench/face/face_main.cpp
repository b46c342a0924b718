// Figure 3, face to signal: from the moment a face terminal stores its
// answer to the panel's BIdentifyResult, in a running host event loop, over
// many cycles, beside the floor that the 500 ms poll interval sets. The
// terminal (permctl terminal) answers each request after a random delay, so
// that answers fall anywhere between two polls, as faces do.
//
//   bench_face --out FILE [--cycles N] [--pg CONNECTION_FILE]
#include "CBenchHome.h"
#include "CBenchOptions.h"
#include "CBenchPlatform.h"
#include "CFaceCycles.h"
#include "CFigureFile.h"
#include "CPanelHost.h"
#include "CSampleStats.h"
#include "CStoreFixture.h"

#include <QApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTextStream>

#include <vector>

namespace {

const int kMaxDelayMs = 500;

// One identified answer per cycle, each after its own random delay.
bool writeScript(const QString &path, const QString &user, const QString &picture, int cycles)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    for (int i = 0; i < cycles; ++i)
        out << "user delay=" << QRandomGenerator::global()->bounded(kMaxDelayMs) << " picture=" << picture
            << ' ' << user << '\n';
    return out.status() == QTextStream::Ok;
}

SBenchFigure figure(const QString &name, double value, double floor, double limit, const QString &backend)
{
    SBenchFigure f;
    f.name = QStringLiteral("3 face to signal, %1, %2").arg(name, backend);
    f.value = value;
    f.baseline = floor;
    f.unit = QStringLiteral("ms");
    f.limit = limit;
    return f;
}

} // namespace

int main(int argc, char *argv[])
{
    CBenchPlatform::chooseOffscreen();
    QApplication app(argc, argv);
    const CBenchOptions options(app.arguments(), QStringLiteral("face.json"), {QStringLiteral("--cycles")});
    const QString outPath = options.outPath();
    const int cycles = options.number(QStringLiteral("--cycles"), 200);
    const QString backend = options.backend();

    CFigureFile figures;
    CStoreFixture store;
    CPanelHost host;
    QString error;
    const QString script = store.home() + QStringLiteral("/face-answers.txt");
    const QString picture = store.home() + QStringLiteral("/resource/product/common/gui/icon/bi/face_dark.png");
    bool ok = store.create(options.pgConnection(), &error);
    if (ok && !(ok = writeScript(script, store.userName(), picture, cycles)))
        error = QStringLiteral("cannot write the terminal's answers");
    CFaceCycles run(cycles);
    ok = ok && host.create(false, &error);
    if (ok) {
        ok = run.run(&host, CBenchHome::program(QStringLiteral("permctl")),
                     {QStringLiteral("terminal"), QStringLiteral("--script"), script, QStringLiteral("--interval"),
                      QStringLiteral("20")},
                     &error);
        if (ok) {
            const CSampleStats latency(run.latenciesMs());
            const CSampleStats floor(run.floorMs());
            // The whole wait sits on the floor that the poll interval sets:
            // shown, not judged.
            SBenchFigure mean = figure(QStringLiteral("mean"), latency.mean(), floor.mean(), 0, backend);
            mean.note = QStringLiteral("%1 cycles; baseline: the start of the panel's next poll tick; min %2 ms")
                            .arg(latency.count())
                            .arg(latency.min(), 0, 'f', 1);
            figures.add(mean);
            figures.add(figure(QStringLiteral("p99"), latency.quantile(0.99), floor.quantile(0.99), 0, backend));
            figures.add(figure(QStringLiteral("max"), latency.max(), floor.max(), 0, backend));
            // What the panel adds to the wait that the poll interval sets,
            // cycle by cycle: the goal is on this, not on the floor.
            std::vector<double> added;
            for (std::size_t i = 0; i < run.latenciesMs().size() && i < run.floorMs().size(); ++i)
                added.push_back(run.latenciesMs()[i] - run.floorMs()[i]);
            const CSampleStats panel(added);
            for (const double q : {0.5, 0.99}) {
                SBenchFigure f = figure(q == 0.5 ? QStringLiteral("added over the poll floor, median")
                                                 : QStringLiteral("added over the poll floor, p99"),
                                        panel.quantile(q), floor.quantile(q), 5, backend);
                f.note = QStringLiteral("from the start of the tick after the answer to the signal; baseline: the floor's own quantile");
                figures.add(f);
            }
        }
    }
    if (!ok) {
        QTextStream(stderr) << "bench_face: " << error << '\n';
        figures.addSkipped(QStringLiteral("3 face to signal, %1").arg(backend), error);
    }
    return figures.save(outPath) && ok ? 0 : 1;
}
