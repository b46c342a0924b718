// Figure 5, memory: resident bytes per panel for 1, 10, 100 and 1000 panels
// in one host, against as many bare widgets of the same make-up. Each count
// runs in fresh processes, panel and bare alternating, and the median of a
// few runs is kept, since one reading moves by whole pages.
#include "CBenchHome.h"
#include "CChildRun.h"
#include "CFigureFile.h"
#include "CSampleStats.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <vector>

namespace {

const int kCounts[] = {1, 10, 100, 1000};

// Resident bytes per widget of one run; negative when the run failed.
double perWidget(const QString &kind, int count, const QString &mode, QString *error)
{
    const QString out = CChildRun::output(CBenchHome::program(QStringLiteral("bench_memory_once")),
                                          {kind, QString::number(count), mode}, error);
    const QStringList fields = out.simplified().split(QLatin1Char(' '));
    if (fields.size() != 2) {
        if (error->isEmpty())
            *error = QStringLiteral("unreadable sample: %1").arg(out);
        return -1;
    }
    return (fields[1].toDouble() - fields[0].toDouble()) / count;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString outPath = QStringLiteral("memory.json");
    int runs = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--out"))
            outPath = args[i + 1];
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
    }

    CFigureFile figures;
    int status = 0;
    const QString mode = QStringLiteral("edit");
    for (int count : kCounts) {
        const QString name = QStringLiteral("5 memory per widget, %1 mode, %2").arg(mode).arg(count);
        std::vector<double> panel;
        std::vector<double> bare;
        QString error;
        for (int i = 0; i < runs && error.isEmpty(); ++i) {
            panel.push_back(perWidget(QStringLiteral("panel"), count, mode, &error));
            bare.push_back(perWidget(QStringLiteral("bare"), count, mode, &error));
        }
        if (!error.isEmpty()) {
            QTextStream(stderr) << "bench_memory: " << error << '\n';
            figures.addSkipped(name, error);
            status = 1;
            continue;
        }
        SBenchFigure figure;
        figure.name = name;
        figure.value = CSampleStats(panel).median() / 1024;
        figure.baseline = CSampleStats(bare).median() / 1024;
        figure.unit = QStringLiteral("KiB");
        figure.goal = 1.2;
        figure.note = QStringLiteral("median of %1 processes each").arg(runs);
        figures.add(figure);
    }
    figures.addSkipped(QStringLiteral("5 memory per widget, run mode"),
                       QStringLiteral("needs the permission service's store"));
    return figures.save(outPath) && status == 0 ? 0 : 1;
}
