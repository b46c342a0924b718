/*
 * Opens a named Qt connection on the first run and gives each result row as a list of values in
 * column order. A failed open or query gives no rows, so only error tells it from an empty result.
 */
#include "CSqlRows.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

CSqlRows::CSqlRows(const QString &driver, const QString &connection)
    : m_connection(connection)
    , m_db(QSqlDatabase::addDatabase(driver, connection))
{
}

CSqlRows::~CSqlRows()
{
    // Qt removes a connection cleanly only once no handle to it is left.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

QVector<QVariantList> CSqlRows::run(const QString &sql, const QVariantList &values, QString *error)
{
    QVector<QVariantList> rows;
    // Opening waits until here so that the caller can set up the connection through database()
    // first.
    if (!m_db.isOpen() && !m_db.open()) {
        if (error)
            *error = QStringLiteral("connection: ") + m_db.lastError().text();
        return rows;
    }
    QSqlQuery q(m_db);
    bool done = false;
    if (values.isEmpty()) {
        done = q.exec(sql);
    } else {
        q.prepare(sql);
        for (const QVariant &v : values)
            q.addBindValue(v);
        done = q.exec();
    }
    if (!done && error)
        *error = QStringLiteral("query: ") + q.lastError().text();
    // After a failed query, or a statement without a result set, next() is false at once.
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << q.value(i);
        rows << row;
    }
    return rows;
}
