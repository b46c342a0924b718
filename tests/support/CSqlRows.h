#ifndef CSQLROWS_H
#define CSQLROWS_H

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>
#include <QVector>

// A connection of its own for a test that reads a database behind the code
// under test; it is removed again when this goes.
class CSqlRows
{
public:
    CSqlRows(const QString &driver, const QString &connection);
    ~CSqlRows();
    CSqlRows(const CSqlRows &) = delete;
    CSqlRows &operator=(const CSqlRows &) = delete;

    // Where the connection goes; set up before the first run().
    QSqlDatabase &database() { return m_db; }

    // Runs sql, with values bound in order when there are any (PostgreSQL
    // cannot prepare a schema change), and gives every row. On failure error
    // says why and is left alone otherwise.
    QVector<QVariantList> run(const QString &sql, const QVariantList &values = QVariantList(),
                              QString *error = nullptr);

private:
    QString m_connection;
    QSqlDatabase m_db;
};

#endif
