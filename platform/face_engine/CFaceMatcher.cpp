/*
 * Finds the user whose stored descriptors lie nearest to a probe and decides whether that is a
 * match. Descriptors are rows of one flat float matrix; a parallel array names each row's user by
 * position in the user table, and an index leads from user id to that position. add and remove
 * must keep all four in step, since match trusts them without checks.
 */
#include "face_engine/CFaceMatcher.h"

#include <algorithm>
#include <cmath>

namespace tqm_face {

namespace {

constexpr int kDims = CFaceDescriptor::kDimensions;
// Must divide kDims, or the last block of the distance loop would read past the row.
constexpr int kLanes = 8;

// Squared distance of two rows; the lanes let the compiler keep eight
// partial sums in one vector register.
inline float squaredDistance(const float *a, const float *b)
{
    float sums[kLanes] = {};
    for (int i = 0; i < kDims; i += kLanes) {
        for (int j = 0; j < kLanes; ++j) {
            const float d = a[i + j] - b[i + j];
            sums[j] += d * d;
        }
    }
    float sum = 0.0f;
    for (float s : sums)
        sum += s;
    return sum;
}

} // namespace

CFaceMatcher::CFaceMatcher(double threshold, double margin)
    : m_threshold(threshold)
    , m_margin(margin)
{
}

void CFaceMatcher::add(long long userId, const CFaceDescriptor &descriptor, bool eligible)
{
    // Returning before the user is entered keeps the rule that every user has at least one row.
    if (!descriptor.isValid())
        return;
    auto it = m_userIndex.find(userId);
    if (it == m_userIndex.end()) {
        it = m_userIndex.emplace(userId, std::uint32_t(m_users.size())).first;
        m_users.push_back({userId, eligible});
    } else {
        // Eligibility belongs to the user, not to the row: the latest add decides for all of the
        // user's descriptors.
        m_users[it->second].eligible = eligible;
    }
    m_matrix.insert(m_matrix.end(), descriptor.data(), descriptor.data() + kDims);
    m_rowUser.push_back(it->second);
}

void CFaceMatcher::remove(long long userId)
{
    const auto it = m_userIndex.find(userId);
    if (it == m_userIndex.end())
        return;
    const std::uint32_t gone = it->second;
    m_userIndex.erase(it);
    // The user's rows are filled from the end of the matrix.
    for (std::size_t row = m_rowUser.size(); row-- > 0;) {
        if (m_rowUser[row] != gone)
            continue;
        // Walking backwards means the rows behind this one belong to other users, so the last row
        // is always one to keep. Removing A from rows A B A C moves C to row 2, then to row 0, and
        // leaves C B.
        const std::size_t last = m_rowUser.size() - 1;
        if (row != last) {
            std::copy_n(m_matrix.begin() + std::ptrdiff_t(last * kDims), kDims,
                        m_matrix.begin() + std::ptrdiff_t(row * kDims));
            m_rowUser[row] = m_rowUser[last];
        }
        m_rowUser.pop_back();
        m_matrix.resize(m_rowUser.size() * kDims);
    }
    // The last user takes the freed place in the side table.
    const std::uint32_t moved = std::uint32_t(m_users.size() - 1);
    // The moved user's position changes, so the table, the index and the row owners must all
    // follow. If the last of three users replaces user 0, every 2 in m_rowUser becomes 0.
    if (gone != moved) {
        m_users[gone] = m_users[moved];
        m_userIndex[m_users[gone].id] = gone;
        std::replace(m_rowUser.begin(), m_rowUser.end(), moved, gone);
    }
    m_users.pop_back();
}

void CFaceMatcher::clear()
{
    m_matrix.clear();
    m_rowUser.clear();
    m_users.clear();
    m_userIndex.clear();
}

// An estimate: each index entry is counted as its key, its value and two pointers.
std::size_t CFaceMatcher::memoryBytes() const
{
    return m_matrix.capacity() * sizeof(float) + m_rowUser.capacity() * sizeof(std::uint32_t)
        + m_users.capacity() * sizeof(SUser)
        + m_userIndex.size() * (sizeof(long long) + sizeof(std::uint32_t) + 2 * sizeof(void *));
}

SFaceMatch CFaceMatcher::match(const CFaceDescriptor &probe, std::size_t ranked) const
{
    SFaceMatch match;
    if (!probe.isValid() || m_users.empty())
        return match;
    // Squared distances are enough for ranking, because the root keeps their order; it is taken
    // only for the listed users.
    std::vector<float> nearestOf(m_users.size(), std::numeric_limits<float>::infinity());
    const float *p = probe.data();
    const float *row = m_matrix.data();
    for (std::size_t i = 0; i < m_rowUser.size(); ++i, row += kDims) {
        const float d = squaredDistance(p, row);
        float &nearest = nearestOf[m_rowUser[i]];
        if (d < nearest)
            nearest = d;
    }
    std::vector<std::uint32_t> order(m_users.size());
    for (std::uint32_t u = 0; u < order.size(); ++u)
        order[u] = u;
    // Ties by user id, so that one probe always ranks the same.
    const auto nearer = [&](std::uint32_t a, std::uint32_t b) {
        return nearestOf[a] != nearestOf[b] ? nearestOf[a] < nearestOf[b] : m_users[a].id < m_users[b].id;
    };
    // At least two users are ranked when there are two, even for a smaller request, because the
    // margin test needs the runner-up.
    const std::size_t listed = std::min(order.size(), std::max<std::size_t>(ranked, 2));
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(listed), order.end(), nearer);
    for (std::size_t k = 0; k < listed; ++k)
        match.ranking.push_back({m_users[order[k]].id, std::sqrt(double(nearestOf[order[k]]))});
    if (match.ranking.front().distance > m_threshold)
        return match;
    // With a margin of 0.05, distances 0.40 and 0.43 are ambiguous. This comes before the
    // eligibility test, so a near tie is ambiguous whoever leads.
    if (match.ranking.size() > 1 && match.ranking[1].distance - match.ranking.front().distance < m_margin) {
        match.verdict = SFaceMatch::Verdict::Ambiguous;
        return match;
    }
    // An ineligible nearest user ends the search; the next user is not accepted instead.
    if (!m_users[order.front()].eligible)
        return match;
    match.verdict = SFaceMatch::Verdict::Accepted;
    match.userId = match.ranking.front().userId;
    return match;
}

} // namespace tqm_face
