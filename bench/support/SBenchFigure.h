#ifndef SBENCHFIGURE_H
#define SBENCHFIGURE_H

#include <QString>

// One measured figure beside the baseline measured in the same run.
struct SBenchFigure
{
    QString name;
    double value = 0;
    double baseline = 0;
    QString unit;
    // Largest value/baseline ratio that meets the goal; 0: no upper bound.
    double goal = 0;
    // Smallest ratio that meets the goal; 0: no lower bound.
    double goalAtLeast = 0;
    // Largest value, in the figure's unit, that meets the goal; 0: none.
    double limit = 0;
    // How it was measured, or what it adds; shown beside the figure.
    QString note;
    // Why it could not be measured; a figure with a reason has no value.
    QString skipped;
};

#endif
