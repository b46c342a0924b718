#ifndef CDAEMONFACES_H
#define CDAEMONFACES_H

#include "CStationFaces.h"

#include <QString>

#include <functional>
#include <shared_mutex>
#include <vector>

namespace tqm_service {
class CPermStore;
struct SFaceIdentity;
}

// The station's faces as the permission daemon holds them for its face
// terminals: one set in memory for every worker. It is brought up to date
// when a request newer than any it was brought up to date for is matched,
// so that a change an administrator makes counts from the next request, as
// it does for a terminal that reads the store itself. Matches run side by
// side on the calling workers under a read lock; only bringing the faces up
// to date takes the write lock. Every read of the store goes through onStore
// (the daemon's one store thread), never during a pass over the faces. The
// threshold and margin are the daemon's own [face] settings.
class CDaemonFaces
{
public:
    // Runs work on the store, where the daemon's store work runs; false
    // when the store is not available or work failed.
    using OnStore = std::function<bool(const std::function<bool(tqm_service::CPermStore &store)> &work)>;

    CDaemonFaces(double threshold, double margin, OnStore onStore);

    // One identity per probe; false when the store failed.
    bool match(const QString &station, qint64 request, const QString &model,
               const std::vector<std::vector<float>> &probes, std::vector<tqm_service::SFaceIdentity> &identities);

    // For the tests: called with the request during each pass over the
    // faces, the read lock held.
    void setPassWatcher(std::function<void(qint64 request)> watcher) { m_passWatcher = std::move(watcher); }

private:
    // Whether the faces held serve request of model at station; the lock
    // held, either side.
    bool current(const QString &station, qint64 request, const QString &model) const;
    // The pass over the faces; the lock held, either side.
    void pass(qint64 request, const std::vector<std::vector<float>> &probes,
              std::vector<tqm_service::SFaceIdentity> &identities) const;
    // The accepted users' display names, read from the store.
    bool addDisplayNames(std::vector<tqm_service::SFaceIdentity> &identities) const;

    const OnStore m_onStore;
    mutable std::shared_mutex m_lock;
    CStationFaces m_faces;
    // What the faces were last brought up to date for: the newest request.
    qint64 m_request = 0;
    QString m_model;
    QString m_station;
    std::function<void(qint64)> m_passWatcher;
};

#endif
