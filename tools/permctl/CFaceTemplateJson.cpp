/*
 * Turns each stored face template into one JSON object, in the order given, with its creation time
 * rendered by jsonTime.
 */
#include "CFaceTemplateJson.h"

#include "CFaceTemplates.h"
#include "CPermCtl.h"

#include <QJsonObject>

using tqm_service::SFaceTemplate;

// The descriptor and the user's numeric id are left out; no templates give an empty array.
QJsonArray CFaceTemplateJson::list(const QVector<SFaceTemplate> &templates)
{
    QJsonArray list;
    for (const SFaceTemplate &t : templates)
        list.append(QJsonObject{{QStringLiteral("id"), t.id},
                                {QStringLiteral("user"), t.loginName},
                                {QStringLiteral("model"), t.model},
                                {QStringLiteral("quality"), t.quality},
                                {QStringLiteral("created"), jsonTime(t.createdAt)},
                                {QStringLiteral("source"), t.source}});
    return list;
}
