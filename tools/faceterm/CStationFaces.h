#ifndef CSTATIONFACES_H
#define CSTATIONFACES_H

#include "face_engine/CFaceMatcher.h"

#include <QHash>
#include <QString>

namespace tqm_service {
class CPermStore;
}

// The faces that take part in an identification at a station: the
// templates of one model of the users who may log in there (not disabled,
// not past their validity, the station among theirs). Read anew for each
// request, so that an enrolment or a removal counts from the next one.
class CStationFaces
{
public:
    CStationFaces(double threshold, double margin);

    // False when the store failed.
    bool load(tqm_service::CPermStore &store, const QString &station, const QString &model, qint64 now);

    const tqm_face::CFaceMatcher &matcher() const { return m_matcher; }
    QString loginName(qint64 userId) const { return m_names.value(userId); }

private:
    tqm_face::CFaceMatcher m_matcher;
    QHash<qint64, QString> m_names;
};

#endif
