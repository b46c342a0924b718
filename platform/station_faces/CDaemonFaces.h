#ifndef CDAEMONFACES_H
#define CDAEMONFACES_H

#include "CStationFaces.h"

#include <QString>

#include <mutex>
#include <vector>

namespace tqm_service {
class CPermStore;
struct SFaceIdentity;
}

// The station's faces as the permission daemon holds them for its face
// terminals: one set in memory for every worker, matched under a lock. It is
// brought up to date when a request is matched for the first time, so that a
// change an administrator makes counts from the next request, as it does for
// a terminal that reads the store itself. The threshold and margin are the
// daemon's own [face] settings.
class CDaemonFaces
{
public:
    CDaemonFaces(double threshold, double margin);

    // One identity per probe; false when the store failed.
    bool match(tqm_service::CPermStore &store, const QString &station, qint64 request, const QString &model,
               const std::vector<std::vector<float>> &probes, std::vector<tqm_service::SFaceIdentity> &identities);

private:
    std::mutex m_mutex;
    CStationFaces m_faces;
    // What the faces were last brought up to date for.
    qint64 m_request = 0;
    QString m_model;
    QString m_station;
};

#endif
