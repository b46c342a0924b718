#include "CEnrolledFaces.h"

#include "CFaceChanges.h"
#include "CFaceTemplates.h"
#include "CPermStore.h"

using tqm_face::CFaceDescriptor;
using tqm_face::CFaceMatcher;
using tqm_service::CFaceChanges;
using tqm_service::CFaceTemplates;
using tqm_service::SFaceTemplate;

bool CEnrolledFaces::refresh(tqm_service::CPermStore &store, const QString &model, double threshold, double margin)
{
    // The log first: a change that commits between the two reads is read
    // with the templates and once more at the next refresh, never missed.
    qint64 latest = 0;
    if (!CFaceChanges(store).latest(latest)) {
        m_seen = -1;
        return false;
    }
    if (m_seen >= 0 && latest == m_seen && model == m_model && threshold == m_threshold && margin == m_margin)
        return true;
    QVector<SFaceTemplate> all;
    m_seen = -1;
    if (!CFaceTemplates(store).templates(0, model, all))
        return false;
    m_matcher = CFaceMatcher(threshold, margin);
    m_matcher.reserve(std::size_t(all.size()));
    m_names.clear();
    for (const SFaceTemplate &t : all) {
        m_matcher.add(t.userId, CFaceDescriptor(std::vector<float>(t.descriptor.begin(), t.descriptor.end())));
        m_names.insert(t.userId, t.loginName);
    }
    m_model = model;
    m_threshold = threshold;
    m_margin = margin;
    m_seen = latest;
    ++m_reads;
    return true;
}
