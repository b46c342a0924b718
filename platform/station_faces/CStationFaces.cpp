#include "CStationFaces.h"

#include "CFaceChanges.h"
#include "CFaceTemplates.h"
#include "CPermStore.h"

#include <vector>

using tqm_service::CFaceChanges;
using tqm_service::CFaceTemplates;
using tqm_service::SStationTemplate;

CStationFaces::CStationFaces(double threshold, double margin)
    : m_matcher(threshold, margin)
{
}

bool CStationFaces::load(tqm_service::CPermStore &store, const QString &station, const QString &model, qint64 now)
{
    if (!m_loaded || station != m_station || model != m_model) {
        m_station = station;
        m_model = model;
        return loadAll(store, now);
    }
    QVector<qint64> changed;
    qint64 newest = 0;
    bool complete = false;
    if (!CFaceChanges(store).since(m_seen, changed, newest, complete)) {
        m_loaded = false;
        return false;
    }
    if (!complete || changed.size() > kMaxChangedUsers)
        return loadAll(store, now);
    for (qint64 user : changed) {
        m_matcher.remove(user);
        m_users.remove(user);
        if (!CFaceTemplates(store).stationTemplates(m_station, m_model, user,
                                                    [&](const SStationTemplate &t) { put(t, now); })) {
            m_loaded = false;
            return false;
        }
    }
    m_seen = newest;
    dropExpired(now);
    return true;
}

bool CStationFaces::loadAll(tqm_service::CPermStore &store, qint64 now)
{
    m_matcher.clear();
    m_users.clear();
    m_nextExpiry = std::numeric_limits<qint64>::max();
    m_loaded = false;
    // The number first: a change that commits meanwhile is read again next
    // time, never missed. Each row goes into the matrix as it is read, so
    // that the load holds no second copy of the templates.
    qint64 count = 0;
    if (!CFaceChanges(store).latest(m_seen) || !CFaceTemplates(store).count(m_model, count))
        return false;
    m_matcher.reserve(std::size_t(count));
    if (!CFaceTemplates(store).stationTemplates(m_station, m_model, 0,
                                                [&](const SStationTemplate &t) { put(t, now); }))
        return false;
    m_loaded = true;
    ++m_fullLoads;
    return true;
}

void CStationFaces::put(const SStationTemplate &t, qint64 now)
{
    if (t.disabled || (t.validUntil != 0 && t.validUntil <= now))
        return;
    m_matcher.add(t.userId, tqm_face::CFaceDescriptor(std::vector<float>(t.descriptor.begin(), t.descriptor.end())),
                  t.atStation);
    if (!m_users.contains(t.userId)) {
        m_users.insert(t.userId, {t.loginName, t.validUntil});
        if (t.validUntil != 0 && t.validUntil < m_nextExpiry)
            m_nextExpiry = t.validUntil;
    }
}

void CStationFaces::dropExpired(qint64 now)
{
    // A validity ends without a change in the store: the users it ends for go
    // when the earliest end has passed.
    if (now < m_nextExpiry)
        return;
    m_nextExpiry = std::numeric_limits<qint64>::max();
    for (auto it = m_users.begin(); it != m_users.end();) {
        const qint64 until = it.value().validUntil;
        if (until != 0 && until <= now) {
            m_matcher.remove(it.key());
            it = m_users.erase(it);
            continue;
        }
        if (until != 0 && until < m_nextExpiry)
            m_nextExpiry = until;
        ++it;
    }
}

tqm_face::SFaceMatch CStationFaces::match(const tqm_face::CFaceDescriptor &probe) const
{
    // The verdict needs the two nearest users only.
    return m_matcher.match(probe, 2);
}
