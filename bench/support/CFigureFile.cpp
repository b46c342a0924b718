/*
 * Collects figures in the order they are added and writes them as one JSON document. Callers
 * supply only the measured numbers and goals; toJson() derives the ratio and the verdict while
 * saving, so both follow the same rules for all benchmark programs.
 */
#include "CFigureFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

void CFigureFile::add(const SBenchFigure &figure)
{
    m_figures.append(figure);
}

void CFigureFile::addSkipped(const QString &name, const QString &reason)
{
    SBenchFigure figure;
    figure.name = name;
    figure.skipped = reason;
    m_figures.append(figure);
}

bool CFigureFile::save(const QString &path) const
{
    QJsonArray figures;
    for (const SBenchFigure &figure : m_figures)
        figures.append(toJson(figure));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray json = QJsonDocument(QJsonObject{{QStringLiteral("figures"), figures}}).toJson();
    // A short write counts as a failure too.
    return file.write(json) == json.size();
}

QJsonObject CFigureFile::toJson(const SBenchFigure &figure)
{
    QJsonObject object{{QStringLiteral("figure"), figure.name}};
    // A non-empty reason is what marks a figure as skipped; it then carries no numbers and no
    // verdict.
    if (!figure.skipped.isEmpty()) {
        object.insert(QStringLiteral("skipped"), figure.skipped);
        return object;
    }
    object.insert(QStringLiteral("value"), figure.value);
    object.insert(QStringLiteral("baseline"), figure.baseline);
    object.insert(QStringLiteral("unit"), figure.unit);
    // JSON has no NaN, so without a positive baseline the ratio is left out.
    const double ratio = figure.baseline > 0 ? figure.value / figure.baseline : NAN;
    if (std::isfinite(ratio))
        object.insert(QStringLiteral("ratio"), ratio);
    if (figure.goal > 0)
        object.insert(QStringLiteral("goal"), figure.goal);
    if (figure.goalAtLeast > 0)
        object.insert(QStringLiteral("goal_at_least"), figure.goalAtLeast);
    if (figure.limit > 0)
        object.insert(QStringLiteral("limit"), figure.limit);
    // Goals and limits of 0 or less count as not set and pass. The two goals bound the ratio, the
    // limit bounds the value itself. With value 6, baseline 4 and goal 2 the ratio 1.5 is met;
    // with no ratio a goal is missed, but a limit can still be met.
    if (figure.goal > 0 || figure.goalAtLeast > 0 || figure.limit > 0) {
        const bool known = std::isfinite(ratio);
        const bool below = figure.goal <= 0 || (known && ratio <= figure.goal);
        const bool above = figure.goalAtLeast <= 0 || (known && ratio >= figure.goalAtLeast);
        const bool within = figure.limit <= 0 || figure.value <= figure.limit;
        object.insert(QStringLiteral("met"), below && above && within);
    }
    if (!figure.note.isEmpty())
        object.insert(QStringLiteral("note"), figure.note);
    return object;
}
