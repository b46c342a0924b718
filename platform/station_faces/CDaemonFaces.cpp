#include "CDaemonFaces.h"

#include "CPermStore.h"
#include "SFaceIdentity.h"

#include <QDateTime>

#include <algorithm>
#include <mutex>

using tqm_service::SFaceIdentity;

CDaemonFaces::CDaemonFaces(double threshold, double margin, OnStore onStore)
    : m_onStore(std::move(onStore))
    , m_faces(threshold, margin)
{
}

bool CDaemonFaces::current(const QString &station, qint64 request, const QString &model) const
{
    // Brought up to date for a newer request, the faces serve an older one
    // too: they are at least as recent as its first match would have read.
    return m_request != 0 && request <= m_request && model == m_model && station == m_station;
}

bool CDaemonFaces::match(const QString &station, qint64 request, const QString &model,
                         const std::vector<std::vector<float>> &probes, std::vector<SFaceIdentity> &identities)
{
    identities.clear();
    bool passed = false;
    {
        std::shared_lock<std::shared_mutex> read(m_lock);
        if (current(station, request, model)) {
            pass(request, probes, identities);
            passed = true;
        }
    }
    if (!passed) {
        // A new request's first frame: the write side, once, then the pass.
        // The store thread takes no lock of ours: waiting for it here holds
        // no one in a circle.
        std::unique_lock<std::shared_mutex> write(m_lock);
        if (!current(station, request, model)) {
            m_request = 0;
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            if (!m_onStore([&](tqm_service::CPermStore &store) { return m_faces.load(store, station, model, now); }))
                return false;
            m_request = request;
            m_model = model;
            m_station = station;
        }
        pass(request, probes, identities);
    }
    return addDisplayNames(identities);
}

void CDaemonFaces::pass(qint64 request, const std::vector<std::vector<float>> &probes,
                        std::vector<SFaceIdentity> &identities) const
{
    if (m_passWatcher)
        m_passWatcher(request);
    for (const std::vector<float> &probe : probes) {
        const tqm_face::SFaceMatch match = m_faces.match(tqm_face::CFaceDescriptor(probe));
        SFaceIdentity identity;
        identity.verdict = match.verdict == tqm_face::SFaceMatch::Verdict::Accepted ? SFaceIdentity::Accepted
            : match.verdict == tqm_face::SFaceMatch::Verdict::Ambiguous          ? SFaceIdentity::Ambiguous
                                                                                  : SFaceIdentity::NoMatch;
        if (identity.verdict == SFaceIdentity::Accepted) {
            identity.userId = match.userId;
            identity.loginName = m_faces.loginName(match.userId);
            identity.distance = match.ranking.empty() ? 0.0 : match.ranking.front().distance;
        }
        identities.push_back(identity);
    }
}

bool CDaemonFaces::addDisplayNames(std::vector<SFaceIdentity> &identities) const
{
    const bool anyAccepted = std::any_of(identities.cbegin(), identities.cend(), [](const SFaceIdentity &identity) {
        return identity.verdict == SFaceIdentity::Accepted;
    });
    if (!anyAccepted)
        return true;
    // The screen greets the user by the name people know.
    return m_onStore([&identities](tqm_service::CPermStore &store) {
        for (SFaceIdentity &identity : identities) {
            if (identity.verdict != SFaceIdentity::Accepted)
                continue;
            bool found = false;
            tqm_service::SPermUser user;
            if (!store.userByLogin(identity.loginName, found, user))
                return false;
            identity.displayName = found ? user.displayName : QString();
        }
        return true;
    });
}
