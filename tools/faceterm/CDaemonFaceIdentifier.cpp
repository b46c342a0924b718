/*
 * Answers whose face a descriptor is by asking the permission daemon, under the request number
 * that prepare() stored. The names that come with an accepted user are kept until the next
 * prepare(), so both name lookups work without another call.
 */
#include "CDaemonFaceIdentifier.h"

#include "SFaceIdentity.h"

#include <vector>

using tqm_service::SFaceIdentity;

CDaemonFaceIdentifier::CDaemonFaceIdentifier(const QString &profile, const QString &model)
    : m_client(profile)
    , m_model(model)
{
}

bool CDaemonFaceIdentifier::prepare(qint64 request)
{
    m_request = request;
    m_names.clear();
    return true;
}

bool CDaemonFaceIdentifier::identify(const tqm_face::CFaceDescriptor &probe, tqm_face::SFaceMatch &match)
{
    match = tqm_face::SFaceMatch();
    std::vector<SFaceIdentity> identities;
    if (!m_client.matchFaces(m_request, m_model, {probe.toVector()}, identities))
        return false;
    // One probe was sent, so the first identity is its answer; front() relies on a successful call
    // having filled the vector.
    const SFaceIdentity &identity = identities.front();
    if (identity.verdict == SFaceIdentity::Ambiguous)
        match.verdict = tqm_face::SFaceMatch::Verdict::Ambiguous;
    // Nobody accepted is still a verdict, hence true; an accepted identity with user id 0 is
    // treated the same way.
    if (identity.verdict != SFaceIdentity::Accepted || identity.userId == 0)
        return true;
    match.verdict = tqm_face::SFaceMatch::Verdict::Accepted;
    match.userId = identity.userId;
    match.ranking.push_back({identity.userId, identity.distance});
    m_names.insert(identity.userId, {identity.loginName, identity.displayName});
    return true;
}

QString CDaemonFaceIdentifier::loginName(qint64 userId) const
{
    return m_names.value(userId).login;
}

QString CDaemonFaceIdentifier::displayName(const QString &login)
{
    for (const SNames &names : qAsConst(m_names)) {
        if (names.login == login)
            return names.display;
    }
    return QString();
}
