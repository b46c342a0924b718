// Figure 5, memory: private bytes per panel for 1, 10, 100 and 1000 panels
// in one host, in edit and in run mode, against as many bare widgets of the
// same make-up, with resident and proportional memory beside. Resident
// memory counts every shared library page a widget touches in full, and the
// proportional share moves with whatever other processes of the machine map
// the same libraries; private memory is what the panels alone cost. Each
// count runs in fresh processes, panel and bare alternating, and the median
// of a few runs is kept, since one reading moves by whole pages. In run mode
// the store is open before the first reading on both sides.
#include "CBenchHome.h"
#include "CBenchOptions.h"
#include "CChildRun.h"
#include "CFigureFile.h"
#include "CSampleStats.h"
#include "CStoreFixture.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <vector>

namespace {

const int kCounts[] = {1, 10, 100, 1000};

// Bytes per widget of one run: resident, proportional, private.
struct SPerWidget
{
    double resident = 0;
    double proportional = 0;
    double privately = 0;
};

bool perWidget(const QString &kind, int count, const QString &mode, SPerWidget *out, QString *error)
{
    const QString text = CChildRun::output(CBenchHome::program(QStringLiteral("bench_memory_once")),
                                           {kind, QString::number(count), mode}, error);
    const QStringList fields = text.simplified().split(QLatin1Char(' '));
    if (fields.size() != 6) {
        if (error->isEmpty())
            *error = QStringLiteral("unreadable sample: %1").arg(text);
        return false;
    }
    const auto added = [&](int i) { return (fields[i + 1].toDouble() - fields[i].toDouble()) / count; };
    out->resident = added(0);
    out->proportional = added(2);
    out->privately = added(4);
    return true;
}

double medianKiB(const std::vector<SPerWidget> &runs, double SPerWidget::*field)
{
    std::vector<double> values;
    for (const SPerWidget &run : runs)
        values.push_back(run.*field);
    return CSampleStats(values).median() / 1024;
}

SBenchFigure measure(const QString &mode, int count, int runs)
{
    SBenchFigure figure;
    figure.name = QStringLiteral("5 memory per widget, %1 mode, %2").arg(mode).arg(count);
    std::vector<SPerWidget> panel(runs);
    std::vector<SPerWidget> bare(runs);
    QString error;
    bool ok = true;
    for (int i = 0; ok && i < runs; ++i)
        ok = perWidget(QStringLiteral("panel"), count, mode, &panel[i], &error)
            && perWidget(QStringLiteral("bare"), count, mode, &bare[i], &error);
    if (!ok) {
        figure.skipped = error;
        return figure;
    }
    figure.value = medianKiB(panel, &SPerWidget::privately);
    figure.baseline = medianKiB(bare, &SPerWidget::privately);
    figure.unit = QStringLiteral("KiB");
    figure.goal = 1.2;
    figure.note = QStringLiteral("private; resident %1 vs %2 KiB, proportional %3 vs %4 KiB; median of %5 processes each")
                      .arg(medianKiB(panel, &SPerWidget::resident), 0, 'f', 1)
                      .arg(medianKiB(bare, &SPerWidget::resident), 0, 'f', 1)
                      .arg(medianKiB(panel, &SPerWidget::proportional), 0, 'f', 1)
                      .arg(medianKiB(bare, &SPerWidget::proportional), 0, 'f', 1)
                      .arg(runs);
    return figure;
}

// What each widget beyond the first adds, from the 1 and the largest count:
// the one-time cost of the first widget drops out.
SBenchFigure marginal(const QString &mode, const SBenchFigure &first, const SBenchFigure &last)
{
    const int lastCount = kCounts[sizeof(kCounts) / sizeof(kCounts[0]) - 1];
    const double span = lastCount - kCounts[0];
    SBenchFigure figure;
    figure.name = QStringLiteral("5 memory per added widget, %1 mode, %2 to %3").arg(mode).arg(kCounts[0]).arg(lastCount);
    figure.value = (last.value * lastCount - first.value * kCounts[0]) / span;
    figure.baseline = (last.baseline * lastCount - first.baseline * kCounts[0]) / span;
    figure.unit = last.unit;
    figure.goal = 1.2;
    figure.note = QStringLiteral("private; one-time cost of the first widget: %1 KiB, bare %2 KiB")
                      .arg(first.value - figure.value, 0, 'f', 0)
                      .arg(first.baseline - figure.baseline, 0, 'f', 0);
    return figure;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const CBenchOptions options(app.arguments(), QStringLiteral("memory.json"), {QStringLiteral("--runs")});
    const QString outPath = options.outPath();
    const int runs = options.number(QStringLiteral("--runs"), 3);

    CFigureFile figures;
    int status = 0;
    CStoreFixture store;
    for (const QString &mode : {QStringLiteral("edit"), QStringLiteral("run")}) {
        // Run-mode panels open the store of this product home.
        QString error;
        if (mode == QLatin1String("run") && !store.create(QString(), &error)) {
            figures.addSkipped(QStringLiteral("5 memory per widget, run mode"), error);
            status = 1;
            continue;
        }
        SBenchFigure first;
        SBenchFigure last;
        for (int count : kCounts) {
            SBenchFigure figure = measure(mode, count, runs);
            if (!figure.skipped.isEmpty()) {
                QTextStream(stderr) << "bench_memory: " << figure.skipped << '\n';
                status = 1;
            }
            figures.add(figure);
            (count == kCounts[0] ? first : last) = figure;
        }
        if (first.skipped.isEmpty() && last.skipped.isEmpty())
            figures.add(marginal(mode, first, last));
    }
    return figures.save(outPath) && status == 0 ? 0 : 1;
}
