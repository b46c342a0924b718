/*
 * Builds the matcher and the login names together, in one pass over the store. load() first
 * collects the ids of the users admitted at the station at the given time, then takes only the
 * templates whose user is among them, so a descriptor and its name come from the same row.
 */
#include "CStationFaces.h"

#include "CFaceTemplates.h"
#include "CPermStore.h"

#include <QSet>
#include <QVector>

#include <vector>

using tqm_service::CFaceTemplates;
using tqm_service::SFaceTemplate;
using tqm_service::SPermUser;

CStationFaces::CStationFaces(double threshold, double margin)
    : m_matcher(threshold, margin)
{
}

bool CStationFaces::load(tqm_service::CPermStore &store, const QString &station, const QString &model, qint64 now)
{
    // Emptied before the store is read: after a failed load no name of the previous request is
    // left.
    m_matcher.clear();
    m_names.clear();
    QVector<SPermUser> users;
    QVector<SFaceTemplate> templates;
    if (!store.users(users) || !CFaceTemplates(store).templates(0, model, templates))
        return false;
    QSet<qint64> allowed;
    for (const SPermUser &u : users) {
        if (u.isActive(now) && (u.anyStation || u.stations.contains(station)))
            allowed.insert(u.id);
    }
    for (const SFaceTemplate &t : templates) {
        if (!allowed.contains(t.userId))
            continue;
        m_matcher.add(t.userId,
                      tqm_face::CFaceDescriptor(std::vector<float>(t.descriptor.begin(), t.descriptor.end())));
        m_names.insert(t.userId, t.loginName);
    }
    return true;
}
