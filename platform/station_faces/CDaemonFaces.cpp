#include "CDaemonFaces.h"

#include "CPermStore.h"
#include "SFaceIdentity.h"

#include <QDateTime>

using tqm_service::SFaceIdentity;

CDaemonFaces::CDaemonFaces(double threshold, double margin)
    : m_faces(threshold, margin)
{
}

bool CDaemonFaces::match(tqm_service::CPermStore &store, const QString &station, qint64 request,
                         const QString &model, const std::vector<std::vector<float>> &probes,
                         std::vector<SFaceIdentity> &identities)
{
    identities.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (request != m_request || model != m_model || station != m_station) {
        m_request = 0;
        if (!m_faces.load(store, station, model, QDateTime::currentSecsSinceEpoch()))
            return false;
        m_request = request;
        m_model = model;
        m_station = station;
    }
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
            // The screen greets the user by the name people know.
            bool found = false;
            tqm_service::SPermUser user;
            if (!store.userByLogin(identity.loginName, found, user))
                return false;
            identity.displayName = found ? user.displayName : QString();
        }
        identities.push_back(identity);
    }
    return true;
}
