#ifndef CCHILDRUN_H
#define CCHILDRUN_H

#include <QString>
#include <QStringList>

// Runs a benchmark's helper program in a fresh process and hands back what
// it printed, so that each sample starts from a cold process.
class CChildRun
{
public:
    // Standard output of program; empty, with error set, when it fails.
    static QString output(const QString &program, const QStringList &args, QString *error);
};

#endif
