// Gathers the figure files of one benchmark run into one table on standard
// output and one JSON file: bench_report FIGURE_FOLDER RESULTS_JSON.
#include "CFigureTable.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() != 3) {
        err << "usage: bench_report FIGURE_FOLDER RESULTS_JSON\n";
        return 2;
    }
    CFigureTable table;
    QString error;
    if (!table.readFolder(args[1], &error)) {
        err << "bench_report: " << error << '\n';
        return 1;
    }
    QTextStream out(stdout);
    table.print(out);
    out.flush();
    if (!table.save(args[2])) {
        err << "bench_report: cannot write " << args[2] << '\n';
        return 1;
    }
    out << "JSON: " << args[2] << '\n';
    return 0;
}
