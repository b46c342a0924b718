#ifndef CRESULTLOG_H
#define CRESULTLOG_H

#include <QAbstractListModel>
#include <QJsonObject>
#include <QString>
#include <QVector>

// The host's record of what happened: one event per signal of the panel and
// per answer of its slots, each stamped with its time. Rows read as text for
// the results panel; events go out whole to the JSON transcript.
// Callers hand in events that hold no password: this log shows all it gets.
class CResultLog : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit CResultLog(QObject *parent = nullptr);

    // Stamps event with "time" (local, ISO 8601 with milliseconds) and adds it.
    void append(QJsonObject event);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const QVector<QJsonObject> &events() const;

    // One line for a person: the event name, then its fields.
    static QString describe(const QJsonObject &event);

signals:
    void appended(const QJsonObject &event);

private:
    QVector<QJsonObject> m_events;
    // The display text of each event, row for row.
    QVector<QString> m_lines;
};

#endif
