#ifndef CFIGURETABLE_H
#define CFIGURETABLE_H

#include <QJsonArray>
#include <QString>

class QTextStream;

// All figures of one benchmark run, gathered from the programs' JSON files
// into one table and one JSON document.
class CFigureTable
{
public:
    // Reads every *.json file of folder, in name order; false if one is unreadable.
    bool readFolder(const QString &folder, QString *error);

    void print(QTextStream &out) const;
    bool save(const QString &path) const;

private:
    static QString number(double value);

    QJsonArray m_figures;
};

#endif
