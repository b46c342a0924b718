/*
 * Gathers the figures of a folder's JSON files into one array, then prints them as a text table or
 * saves them as one file with the date and the machine. readFolder() appends to m_figures, so it
 * runs before print() and save(), which only read it. Ratios and verdicts are taken from the files
 * as they stand; nothing is worked out again here.
 */
#include "CFigureTable.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTextStream>
#include <QThread>

#include <algorithm>

bool CFigureTable::readFolder(const QString &folder, QString *error)
{
    const QDir dir(folder);
    // Sorting by name keeps the order of the table the same from run to run.
    for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(dir.absoluteFilePath(name));
        QJsonParseError parseError;
        // A file that cannot be opened yields an empty document and so ends in the same error as
        // one that does not parse.
        const QJsonDocument doc = file.open(QIODevice::ReadOnly)
            ? QJsonDocument::fromJson(file.readAll(), &parseError)
            : QJsonDocument();
        if (!doc.isObject()) {
            *error = QStringLiteral("%1: not a figure file").arg(file.fileName());
            // Figures of the files read before this one stay in m_figures.
            return false;
        }
        // An object without a "figures" array adds nothing and is no error.
        for (const QJsonValue &figure : doc.object().value(QStringLiteral("figures")).toArray())
            m_figures.append(figure);
    }
    return true;
}

QString CFigureTable::number(double value)
{
    const double magnitude = std::abs(value);
    // Keeps about three significant digits: 123.4 gives 123, 12.34 gives 12.3, 1.234 gives 1.23
    // and 0.1234 gives 0.123. The magnitude makes negative values follow the same steps.
    return QString::number(value, 'f', magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : magnitude >= 1 ? 2 : 3);
}

void CFigureTable::print(QTextStream &out) const
{
    // The heading "figure" has 6 letters, so the column is never narrower than that.
    int width = 6;
    for (const QJsonValue &value : m_figures)
        width = std::max(width, value.toObject().value(QStringLiteral("figure")).toString().size());

    out << QStringLiteral("%1 | %2 | %3 | %4 | %5\n")
               .arg(QStringLiteral("figure"), -width)
               .arg(QStringLiteral("value"), 14)
               .arg(QStringLiteral("baseline"), 14)
               .arg(QStringLiteral("ratio"), 6)
               .arg(QStringLiteral("goal"));
    // Beyond the name column come four separators of 3, columns of 14, 14 and 6, and 6 more under
    // the goal: 12 + 34 + 6 = 52.
    out << QString(width + 52, QLatin1Char('-')) << '\n';
    QStringList notes;
    QString lastNote;
    for (const QJsonValue &value : m_figures) {
        const QJsonObject figure = value.toObject();
        const QString name = figure.value(QStringLiteral("figure")).toString();
        if (figure.contains(QStringLiteral("skipped"))) {
            out << QStringLiteral("%1 | not measured: %2\n")
                       .arg(name, -width)
                       .arg(figure.value(QStringLiteral("skipped")).toString());
            // lastNote is left alone, so the next measured figure is compared with the one before
            // the skipped one.
            continue;
        }
        const QString unit = QLatin1Char(' ') + figure.value(QStringLiteral("unit")).toString();
        QStringList bounds;
        if (figure.contains(QStringLiteral("goal_at_least")))
            bounds << QStringLiteral(">= %1x").arg(figure.value(QStringLiteral("goal_at_least")).toDouble());
        if (figure.contains(QStringLiteral("goal")))
            bounds << QStringLiteral("<= %1x").arg(figure.value(QStringLiteral("goal")).toDouble());
        if (figure.contains(QStringLiteral("limit")))
            bounds << QStringLiteral("<= %1%2").arg(figure.value(QStringLiteral("limit")).toDouble()).arg(unit);
        QString goal = QStringLiteral("-");
        if (!bounds.isEmpty()) {
            // One verdict covers all the bounds together, as in ">= 2x <= 50 ms met". A figure
            // with bounds but no "met" entry reads as MISSED.
            goal = bounds.join(QLatin1Char(' ')) + QLatin1Char(' ')
                + (figure.value(QStringLiteral("met")).toBool() ? QStringLiteral("met") : QStringLiteral("MISSED"));
        }
        const QString ratio = figure.contains(QStringLiteral("ratio"))
            ? number(figure.value(QStringLiteral("ratio")).toDouble()) + QLatin1Char('x')
            : QStringLiteral("-");
        // A baseline missing from the file prints as 0.000 with the unit.
        out << QStringLiteral("%1 | %2 | %3 | %4 | %5\n")
                   .arg(name, -width)
                   .arg(number(figure.value(QStringLiteral("value")).toDouble()) + unit, 14)
                   .arg(number(figure.value(QStringLiteral("baseline")).toDouble()) + unit, 14)
                   .arg(ratio, 6)
                   .arg(goal);
        // A note that only repeats the one before says nothing new.
        const QString note = figure.value(QStringLiteral("note")).toString();
        if (!note.isEmpty() && note != lastNote)
            notes << name + QStringLiteral(": ") + note;
        // An empty note is remembered too, so the same text on either side of it is listed twice.
        lastNote = note;
    }
    out << '\n';
    for (const QString &note : notes)
        out << "  " << note << '\n';
    out << QStringLiteral("\n%1 logical cores, %2\n")
               .arg(QThread::idealThreadCount())
               .arg(QSysInfo::prettyProductName());
}

bool CFigureTable::save(const QString &path) const
{
    const QJsonObject machine{
        {QStringLiteral("cores"), QThread::idealThreadCount()},
        {QStringLiteral("system"), QSysInfo::prettyProductName()},
        {QStringLiteral("cpu"), QSysInfo::currentCpuArchitecture()},
    };
    const QJsonObject root{
        {QStringLiteral("date"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("machine"), machine},
        {QStringLiteral("figures"), m_figures},
    };
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray json = QJsonDocument(root).toJson();
    // A short write counts as a failure, just as a file that cannot be opened does.
    return file.write(json) == json.size();
}
