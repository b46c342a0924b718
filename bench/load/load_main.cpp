// Figure 1, load: what loading the panel plugin and creating its first
// widget costs the host, against a trivial plugin that makes a bare label.
// A plugin is loaded once per host process, so every sample is a fresh
// process (bench_load_once times itself from before the load to after
// createWidget, leaving process start-up out); real and trivial samples
// alternate so that a noisy machine slows both alike.
#include "CBenchHome.h"
#include "CBenchOptions.h"
#include "CChildRun.h"
#include "CFigureFile.h"
#include "CSampleStats.h"
#include "CStoreFixture.h"

#include <QCoreApplication>
#include <QPair>
#include <QStringList>
#include <QTextStream>

#include <vector>

namespace {

const int kWarmUpRuns = 2;

// The milliseconds of the steps that the runner prints.
struct SLoadSamples
{
    std::vector<double> total, load, instance, create, second;

    bool add(const QString &line)
    {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() != 5)
            return false;
        total.push_back(fields[0].toDouble() / 1e6);
        load.push_back(fields[1].toDouble() / 1e6);
        instance.push_back(fields[2].toDouble() / 1e6);
        create.push_back(fields[3].toDouble() / 1e6);
        second.push_back(fields[4].toDouble() / 1e6);
        return true;
    }

    QString summary() const
    {
        const CSampleStats stats(total);
        return QStringLiteral("load %1 + instance %2 + createWidget %3 ms (min %4, p90 %5)")
            .arg(CSampleStats(load).median(), 0, 'f', 2)
            .arg(CSampleStats(instance).median(), 0, 'f', 3)
            .arg(CSampleStats(create).median(), 0, 'f', 2)
            .arg(stats.min(), 0, 'f', 2)
            .arg(stats.quantile(0.9), 0, 'f', 2);
    }
};

bool sample(const QStringList &args, SLoadSamples *samples, QString *error)
{
    const QString out =
        CChildRun::output(CBenchHome::program(QStringLiteral("bench_load_once")), args, error);
    if (out.isEmpty())
        return false;
    if (!samples || samples->add(out))
        return true;
    *error = QStringLiteral("unreadable sample: %1").arg(out);
    return false;
}

// The panel against the baseline plugin, both in hosts of hostKind; the
// second figure is the creation of a later widget in the same process.
QPair<SBenchFigure, SBenchFigure> measure(const QString &hostKind, const QString &mode,
                                          const QString &trivial, int runs)
{
    SBenchFigure figure;
    SBenchFigure later;
    const QString panel = CBenchHome::panelPlugin();
    if (panel.isEmpty() || trivial.isEmpty()) {
        figure.skipped = later.skipped = QStringLiteral("plugin files not found");
        return {figure, later};
    }
    const QStringList panelArgs{panel, mode, hostKind};
    const QStringList trivialArgs{trivial, mode, hostKind};

    QString error;
    SLoadSamples real;
    SLoadSamples bare;
    bool ok = true;
    for (int i = 0; ok && i < kWarmUpRuns; ++i)
        ok = sample(panelArgs, nullptr, &error) && sample(trivialArgs, nullptr, &error);
    for (int i = 0; ok && i < runs; ++i) {
        // Alternating the order keeps either plugin from always running
        // right after the other.
        if (i % 2)
            ok = sample(panelArgs, &real, &error) && sample(trivialArgs, &bare, &error);
        else
            ok = sample(trivialArgs, &bare, &error) && sample(panelArgs, &real, &error);
    }
    if (!ok) {
        figure.skipped = later.skipped = error;
        return {figure, later};
    }
    figure.value = CSampleStats(real.total).median();
    figure.baseline = CSampleStats(bare.total).median();
    figure.unit = QStringLiteral("ms");
    figure.note = QStringLiteral("%1 fresh processes each; panel: %2; baseline: %3")
                      .arg(runs)
                      .arg(real.summary(), bare.summary());
    later.value = CSampleStats(real.second).median();
    later.baseline = CSampleStats(bare.second).median();
    later.unit = figure.unit;
    later.note = QStringLiteral("createWidget once more in the same process, %1 fresh processes each").arg(runs);
    return {figure, later};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const CBenchOptions options(app.arguments(), QStringLiteral("load.json"), {QStringLiteral("--runs")});
    const QString outPath = options.outPath();
    const int runs = options.number(QStringLiteral("--runs"), 30);

    CFigureFile figures;
    int status = 0;
    const auto add = [&figures, &status](const SBenchFigure &figure) {
        if (!figure.skipped.isEmpty()) {
            QTextStream(stderr) << "bench_load: " << figure.name << ": " << figure.skipped << '\n';
            status = 1;
        }
        figures.add(figure);
    };
    const QString edit = QStringLiteral("edit");
    for (const QString &hostKind : {QStringLiteral("cold"), QStringLiteral("station")}) {
        SBenchFigure figure = measure(hostKind, edit, CBenchHome::trivialPlugin(), runs).first;
        figure.name = QStringLiteral("1 load, edit mode, %1 host (median)").arg(hostKind);
        figure.goal = 1.3;
        add(figure);
    }
    // Not a goal: tells how much of the gap the face picture alone makes.
    SBenchFigure picture = measure(QStringLiteral("station"), edit, CBenchHome::picturePlugin(), runs).first;
    picture.name = QStringLiteral("1 load, edit mode, station host, vs label with the picture");
    add(picture);

    // Run mode: the first panel opens the store, later ones share the service.
    CStoreFixture store;
    QString error;
    if (!store.create(QString(), &error)) {
        SBenchFigure missing;
        missing.name = QStringLiteral("1 load, run mode, SQLite store");
        missing.skipped = error;
        add(missing);
    } else {
        QPair<SBenchFigure, SBenchFigure> run =
            measure(QStringLiteral("station"), QStringLiteral("run"), CBenchHome::trivialPlugin(), runs);
        run.first.name = QStringLiteral("1 load, run mode, SQLite store, station host (median)");
        run.second.name = QStringLiteral("1 later widget, run mode, SQLite store (median)");
        add(run.first);
        add(run.second);
    }
    return figures.save(outPath) && status == 0 ? 0 : 1;
}
