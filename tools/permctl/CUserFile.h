#ifndef CUSERFILE_H
#define CUSERFILE_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

// A group as a file names it: by id, by name, or both.
struct SGroupRef
{
    int id = 0; // 0: by name only
    QString name; // empty: by id only
};

// One user as a file of users describes it, with the line it starts on.
struct SUserRow
{
    int line = 0;
    QString login;
    QString display;
    bool disabled = false;
    qint64 validUntil = 0; // 0: no limit
    bool lockedByAdmin = false;
    bool anyStation = true;
    QStringList stations; // sorted
    QVector<SGroupRef> groups;
    QStringList given; // the fields the row gives; the others keep an existing user's values
};

// Reads a file of users: the JSON array that `permctl users --json` writes,
// or CSV with a header line naming the same fields. Fields that the store
// derives or that belong to running logins (active, expired, hasPassword,
// failures, lockedUntil) are read past. Every row is checked as a whole: the
// first one that is wrong fails the file, named with its line.
class CUserFile
{
public:
    // bytes: the file's contents; false with error set when a row is wrong.
    static bool read(const QByteArray &bytes, QVector<SUserRow> &rows, QString &error);

private:
    static bool readJson(const QByteArray &bytes, QVector<SUserRow> &rows, QString &error);
    static bool readCsv(const QByteArray &bytes, QVector<SUserRow> &rows, QString &error);
};

#endif
