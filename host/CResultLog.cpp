/*
 * Keeps events in order as a list model, with a display line made for each on arrival. append
 * stamps the event, adds it to both vectors and then tells listeners; the view reads back through
 * rowCount and data.
 */
#include "CResultLog.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

CResultLog::CResultLog(QObject *parent)
    : QAbstractListModel(parent)
{
}

void CResultLog::append(QJsonObject event)
{
    // Taken once, so the stored stamp and the displayed time agree.
    const QDateTime now = QDateTime::currentDateTime();
    event.insert(QStringLiteral("time"), now.toString(Qt::ISODateWithMs));
    const int row = m_events.size();
    // Both vectors must grow between begin and end, so that row n always means the same event in
    // each.
    beginInsertRows(QModelIndex(), row, row);
    m_events.append(event);
    // Made once here: the view asks for it on every repaint.
    m_lines.append(QStringLiteral("%1  %2").arg(now.toString(QStringLiteral("HH:mm:ss.zzz")),
                                                describe(event)));
    endInsertRows();
    // Sent after the insertion is closed, so a listener finds the new row in the model.
    emit appended(event);
}

int CResultLog::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_events.size();
}

QVariant CResultLog::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_events.size())
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
        return m_lines.at(index.row());
    case Qt::ToolTipRole:
        return QString::fromUtf8(
            QJsonDocument(m_events.at(index.row())).toJson(QJsonDocument::Compact));
    default:
        return QVariant();
    }
}

const QVector<QJsonObject> &CResultLog::events() const
{
    return m_events;
}

QString CResultLog::describe(const QJsonObject &event)
{
    QStringList fields;
    for (auto it = event.begin(); it != event.end(); ++it) {
        if (it.key() == QLatin1String("event") || it.key() == QLatin1String("time"))
            continue;
        const QJsonValue value = it.value();
        QString text;
        if (value.isString())
            text = value.toString();
        else if (value.isArray())
            text = QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        else if (value.isObject())
            text = QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        else
            text = value.toVariant().toString();
        fields << QStringLiteral("%1=%2").arg(it.key(), text);
    }
    return QStringLiteral("%1 %2").arg(event.value(QStringLiteral("event")).toString(),
                                       fields.join(QLatin1Char(' ')));
}
