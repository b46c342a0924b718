// Figure 1, load: what loading the panel plugin and creating its first
// widget costs the host, to createWidget and to the widget's first paint,
// against a plugin whose widget shows the same face picture in a label (the
// goal), and beside a trivial plugin that makes a bare label (no goal).
// A plugin is loaded once per host process, so every sample is a fresh
// process (bench_load_once times itself from before the load, leaving
// process start-up out); panel and baseline samples alternate so that a
// noisy machine slows both alike.
#ifdef BI_BENCH_DAEMON
#include "CBenchDaemon.h"
#endif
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

const int kWarmUpRuns = 2;

// The milliseconds of the steps that the runner prints.
struct SLoadSamples
{
    std::vector<double> total, load, instance, create, second, painted;

    bool add(const QString &line)
    {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() != 6)
            return false;
        total.push_back(fields[0].toDouble() / 1e6);
        load.push_back(fields[1].toDouble() / 1e6);
        instance.push_back(fields[2].toDouble() / 1e6);
        create.push_back(fields[3].toDouble() / 1e6);
        second.push_back(fields[4].toDouble() / 1e6);
        painted.push_back(fields[5].toDouble() / 1e6);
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

// What measure() gives: to createWidget, to the first paint, and the
// creation of a later widget in the same process.
struct SLoadFigures
{
    SBenchFigure created, painted, later;
};

// The panel against the baseline plugin, both in hosts of hostKind.
SLoadFigures measure(const QString &hostKind, const QString &mode, const QString &baselinePlugin, int runs)
{
    SLoadFigures figures;
    SBenchFigure &figure = figures.created;
    SBenchFigure &later = figures.later;
    const QString panel = CBenchHome::panelPlugin();
    if (panel.isEmpty() || baselinePlugin.isEmpty()) {
        figure.skipped = later.skipped = figures.painted.skipped = QStringLiteral("plugin files not found");
        return figures;
    }
    const QStringList panelArgs{panel, mode, hostKind};
    const QStringList trivialArgs{baselinePlugin, mode, hostKind};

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
        figure.skipped = later.skipped = figures.painted.skipped = error;
        return figures;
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
    SBenchFigure &painted = figures.painted;
    painted.value = CSampleStats(real.painted).median();
    painted.baseline = CSampleStats(bare.painted).median();
    painted.unit = figure.unit;
    painted.note = QStringLiteral("from before the load to the end of the widget's first paint, %1 fresh processes each; p90 %2 vs %3 ms")
                       .arg(runs)
                       .arg(CSampleStats(real.painted).quantile(0.9), 0, 'f', 2)
                       .arg(CSampleStats(bare.painted).quantile(0.9), 0, 'f', 2);
    return figures;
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
    // The goal: the panel against a plugin that shows the same picture.
    for (const QString &hostKind : {QStringLiteral("cold"), QStringLiteral("station")}) {
        SLoadFigures load = measure(hostKind, edit, CBenchHome::picturePlugin(), runs);
        load.created.name = QStringLiteral("1 load to createWidget, edit mode, %1 host, vs label with the picture (median)").arg(hostKind);
        load.created.goal = 1.3;
        load.painted.name = QStringLiteral("1 load to first paint, edit mode, %1 host, vs label with the picture (median)").arg(hostKind);
        load.painted.goal = 1.3;
        add(load.created);
        add(load.painted);
    }
    // Not a goal: what the panel costs beside a bare label without a picture.
    SLoadFigures trivial = measure(QStringLiteral("station"), edit, CBenchHome::trivialPlugin(), runs);
    trivial.created.name = QStringLiteral("1 load to createWidget, edit mode, station host, vs bare label (median)");
    trivial.painted.name = QStringLiteral("1 load to first paint, edit mode, station host, vs bare label (median)");
    add(trivial.created);
    add(trivial.painted);

    // Run mode: the first panel opens the store, later ones share the service.
    CStoreFixture store;
    QString error;
    if (!store.create(QString(), &error)) {
        SBenchFigure missing;
        missing.name = QStringLiteral("1 load, run mode, SQLite store");
        missing.skipped = error;
        add(missing);
    } else {
        SLoadFigures run = measure(QStringLiteral("station"), QStringLiteral("run"), CBenchHome::picturePlugin(), runs);
        run.created.name = QStringLiteral("1 load to createWidget, run mode, SQLite store, station host, vs label with the picture (median)");
        run.painted.name = QStringLiteral("1 load to first paint, run mode, SQLite store, station host, vs label with the picture (median)");
        run.later.name = QStringLiteral("1 later widget, run mode, SQLite store (median)");
        add(run.created);
        add(run.painted);
        add(run.later);
        // A cold host in run mode, once with the service in the process
        // (perm_mng_api loads the service library, Qt SQL and the store) and
        // once through the daemon (the client library alone). Not goals: the
        // picture plugin opens nothing.
        SLoadFigures coldEmbedded = measure(QStringLiteral("cold"), QStringLiteral("run"), CBenchHome::picturePlugin(), runs);
        coldEmbedded.created.name = QStringLiteral("1 load to createWidget, run mode, SQLite store, embedded, cold host, vs label with the picture (median)");
        coldEmbedded.painted.name = QStringLiteral("1 load to first paint, run mode, SQLite store, embedded, cold host, vs label with the picture (median)");
        add(coldEmbedded.created);
        add(coldEmbedded.painted);
#ifdef BI_BENCH_DAEMON
        CBenchDaemon daemon;
        SLoadFigures coldDaemon;
        if (daemon.start(store, QStringLiteral("base"), &error)) {
            coldDaemon = measure(QStringLiteral("cold"), QStringLiteral("run"), CBenchHome::picturePlugin(), runs);
        } else {
            coldDaemon.created.skipped = coldDaemon.painted.skipped = error;
        }
        coldDaemon.created.name = QStringLiteral("1 load to createWidget, run mode, through permd, cold host, vs label with the picture (median)");
        coldDaemon.painted.name = QStringLiteral("1 load to first paint, run mode, through permd, cold host, vs label with the picture (median)");
        add(coldDaemon.created);
        add(coldDaemon.painted);
#endif
    }
    return figures.save(outPath) && status == 0 ? 0 : 1;
}
