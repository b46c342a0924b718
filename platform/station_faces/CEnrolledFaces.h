#ifndef CENROLLEDFACES_H
#define CENROLLEDFACES_H

#include "face_engine/CFaceMatcher.h"

#include <QHash>
#include <QString>

namespace tqm_service {
class CPermStore;
}

// Every user's templates of one model, as a face test matches a face against
// them. Read whole, and read again only when the store's log of face changes
// (CFaceChanges) has moved on, or another model or other thresholds are asked
// for: the frames of a face test cost a look at the log each, not a read of
// every template.
class CEnrolledFaces
{
public:
    // Brings the faces up to date; false when the store failed, and the next
    // refresh then reads everything again.
    bool refresh(tqm_service::CPermStore &store, const QString &model, double threshold, double margin);

    const tqm_face::CFaceMatcher &matcher() const { return m_matcher; }
    QString loginName(qint64 userId) const { return m_names.value(userId); }
    int templates() const { return int(m_matcher.templateCount()); }
    int users() const { return int(m_matcher.userCount()); }
    // How many refreshes read every template, for the checks.
    int reads() const { return m_reads; }

private:
    tqm_face::CFaceMatcher m_matcher{0.0, 0.0};
    QHash<qint64, QString> m_names;
    QString m_model;
    double m_threshold = 0.0;
    double m_margin = 0.0;
    // The newest change the faces include; -1 before the first read.
    qint64 m_seen = -1;
    int m_reads = 0;
};

#endif // CENROLLEDFACES_H
