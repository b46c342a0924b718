#ifndef CSTATIONFACES_H
#define CSTATIONFACES_H

#include "face_engine/CFaceMatcher.h"

#include <QHash>
#include <QString>

#include <limits>

namespace tqm_service {
class CPermStore;
struct SStationTemplate;
}

// The faces that take part in an identification at a station: the templates
// of one model of every active user (not disabled, not past their validity),
// each user marked whether the station is among theirs. Only those may be
// accepted; the others still count when the matcher judges whether a face is
// ambiguous. Kept in memory: the first load reads every template, each later
// one reads only the users the store's log of face changes names since the
// last (CFaceChanges), so that a change made by an administrator counts from
// the next request at a cost that does not grow with the store.
class CStationFaces
{
public:
    // More changed users than this are read again all at once.
    static constexpr int kMaxChangedUsers = 1000;

    CStationFaces(double threshold, double margin);

    // Brings the faces up to date for station and model; false when the
    // store failed, and the next load then reads everything again.
    bool load(tqm_service::CPermStore &store, const QString &station, const QString &model, qint64 now);

    tqm_face::SFaceMatch match(const tqm_face::CFaceDescriptor &probe) const;
    const tqm_face::CFaceMatcher &matcher() const { return m_matcher; }
    QString loginName(qint64 userId) const { return m_users.value(userId).loginName; }
    // How many loads read every template, for the checks and the benchmark.
    int fullLoads() const { return m_fullLoads; }

private:
    struct SUser
    {
        QString loginName;
        qint64 validUntil = 0;
    };

    bool loadAll(tqm_service::CPermStore &store, qint64 now);
    void put(const tqm_service::SStationTemplate &t, qint64 now);
    void dropExpired(qint64 now);

    tqm_face::CFaceMatcher m_matcher;
    QHash<qint64, SUser> m_users;
    QString m_station;
    QString m_model;
    bool m_loaded = false;
    qint64 m_seen = 0; // the newest change read
    qint64 m_nextExpiry = std::numeric_limits<qint64>::max();
    int m_fullLoads = 0;
};

#endif
