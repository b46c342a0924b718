#ifndef CFACETEMPLATEJSON_H
#define CFACETEMPLATEJSON_H

#include <QJsonArray>
#include <QVector>

namespace tqm_service {
struct SFaceTemplate;
}

// Face templates as `permctl face list --json` and `permctl show` give
// them; apart from the face verbs, as a build without the face engine still
// shows the templates a store holds.
class CFaceTemplateJson
{
public:
    static QJsonArray list(const QVector<tqm_service::SFaceTemplate> &templates);
};

#endif
