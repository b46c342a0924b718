#ifndef CFIGUREFILE_H
#define CFIGUREFILE_H

#include "SBenchFigure.h"

#include <QJsonObject>
#include <QString>
#include <QVector>

// The figures of one benchmark program, written as JSON for the report.
class CFigureFile
{
public:
    void add(const SBenchFigure &figure);
    void addSkipped(const QString &name, const QString &reason);

    // Writes {"figures": [...]} to path; false when it cannot be written.
    bool save(const QString &path) const;

    static QJsonObject toJson(const SBenchFigure &figure);

private:
    QVector<SBenchFigure> m_figures;
};

#endif
