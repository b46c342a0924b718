#include "face_engine/CFaceMatcher.h"

#include <algorithm>
#include <unordered_map>

namespace tqm_face {

CFaceMatcher::CFaceMatcher(double threshold, double margin)
    : m_threshold(threshold)
    , m_margin(margin)
{
}

void CFaceMatcher::add(long long userId, const CFaceDescriptor &descriptor)
{
    if (descriptor.isValid())
        m_templates.push_back({userId, descriptor});
}

void CFaceMatcher::clear()
{
    m_templates.clear();
}

SFaceMatch CFaceMatcher::match(const CFaceDescriptor &probe) const
{
    SFaceMatch match;
    if (!probe.isValid())
        return match;
    std::unordered_map<long long, double> nearest;
    for (const STemplate &t : m_templates) {
        const double distance = probe.distance(t.descriptor);
        auto it = nearest.find(t.userId);
        if (it == nearest.end())
            nearest.emplace(t.userId, distance);
        else
            it->second = std::min(it->second, distance);
    }
    for (const auto &user : nearest)
        match.ranking.push_back({user.first, user.second});
    // Ties by user id, so that one probe always ranks the same.
    std::sort(match.ranking.begin(), match.ranking.end(), [](const SFaceCandidate &a, const SFaceCandidate &b) {
        return a.distance != b.distance ? a.distance < b.distance : a.userId < b.userId;
    });
    if (match.ranking.empty() || match.ranking.front().distance > m_threshold)
        return match;
    if (match.ranking.size() > 1 && match.ranking[1].distance - match.ranking.front().distance < m_margin) {
        match.verdict = SFaceMatch::Verdict::Ambiguous;
        return match;
    }
    match.verdict = SFaceMatch::Verdict::Accepted;
    match.userId = match.ranking.front().userId;
    return match;
}

} // namespace tqm_face
