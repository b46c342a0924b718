/*
 * Finds the user nearest to a probe and decides whether that is a match, using two copies of every
 * descriptor: exact floats and a coarse one of a byte per value. For short rankings match scans
 * the coarse copy first, possibly on two threads, and measures exactly only the users that could
 * still be among the two nearest. Longer rankings measure everyone. The float rows, coarse rows
 * and row owners run in parallel, and m_coarseError must never be below the error of any stored
 * row, or the shortcut could drop the true nearest user.
 */
#include "face_engine/CFaceMatcher.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace tqm_face {

namespace {

constexpr int kDims = CFaceDescriptor::kDimensions;
// Must divide kDims, or the last block of the float distance loop would read past the row.
constexpr int kLanes = 8;
// The step of the coarse copy: descriptors' values lie well within +-0.49,
// and a value beyond is clamped, its error counted like any other.
constexpr float kStep = 1.0f / 256.0f;
// Below this many rows one thread is quicker than starting others.
constexpr std::size_t kRowsPerThread = 50000;
// An upper limit for the coarse scan, counting the calling thread.
constexpr unsigned kMostThreads = 2;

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

// Coarse values lie in -127..127, so a difference is at most 254 and its square 64,516; a 32-bit
// sum has room for over 33,000 of them. The result is in squared steps, not in the unit of the
// floats.
inline std::int32_t squaredDistance(const std::int8_t *a, const std::int8_t *b)
{
    std::int32_t sum = 0;
    for (int i = 0; i < kDims; ++i) {
        const std::int32_t d = std::int32_t(a[i]) - std::int32_t(b[i]);
        sum += d * d;
    }
    return sum;
}

// The coarse copy of values, and how far it is from them.
float quantise(const float *values, std::int8_t *out)
{
    double error = 0.0;
    for (int i = 0; i < kDims; ++i) {
        // The value 0.1 is 25.6 steps and is stored as 26, which stands for 0.1015625, an error of
        // about 0.0016. Clamping keeps the cast to int8 within range.
        const float q = std::max(-127.0f, std::min(127.0f, std::nearbyint(values[i] / kStep)));
        out[i] = std::int8_t(q);
        const double e = double(values[i]) - double(q) * double(kStep);
        error += e * e;
    }
    // The length of the whole error vector, which is what the triangle inequality in match needs.
    return float(std::sqrt(error));
}

} // namespace

CFaceMatcher::CFaceMatcher(double threshold, double margin)
    : m_threshold(threshold)
    , m_margin(margin)
{
}

// Takes a number of rows, not of users, and saves regrowing the three row arrays during a bulk
// load.
void CFaceMatcher::reserve(std::size_t templates)
{
    m_matrix.reserve(templates * kDims);
    m_coarse.reserve(templates * kDims);
    m_rowUser.reserve(templates);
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
        // The latest add decides eligibility for all of the user's descriptors.
        m_users[it->second].eligible = eligible;
    }
    m_matrix.insert(m_matrix.end(), descriptor.data(), descriptor.data() + kDims);
    // The coarse row must exist before quantise writes into it. The worst error so far is kept, as
    // one figure has to cover every row.
    m_coarse.resize(m_coarse.size() + kDims);
    m_coarseError = std::max(m_coarseError, quantise(descriptor.data(), &m_coarse[m_coarse.size() - kDims]));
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
        // Rows behind this one belong to other users, because the walk is backwards, so the last
        // row is always one to keep. Both copies must move together, or the coarse scan would
        // judge a different descriptor than the exact one. m_coarseError is left as it is: perhaps
        // larger than needed, but still an upper bound.
        const std::size_t last = m_rowUser.size() - 1;
        if (row != last) {
            std::copy_n(m_matrix.begin() + std::ptrdiff_t(last * kDims), kDims,
                        m_matrix.begin() + std::ptrdiff_t(row * kDims));
            std::copy_n(m_coarse.begin() + std::ptrdiff_t(last * kDims), kDims,
                        m_coarse.begin() + std::ptrdiff_t(row * kDims));
            m_rowUser[row] = m_rowUser[last];
        }
        m_rowUser.pop_back();
        m_matrix.resize(m_rowUser.size() * kDims);
        m_coarse.resize(m_rowUser.size() * kDims);
    }
    // The last user takes the freed place in the side table.
    const std::uint32_t moved = std::uint32_t(m_users.size() - 1);
    // The moved user's position changes, so the table, the index and the row owners must all
    // follow.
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
    m_coarse.clear();
    m_rowUser.clear();
    m_users.clear();
    m_userIndex.clear();
    // With no rows left the error may start again from zero; this is the only place where it
    // shrinks.
    m_coarseError = 0.0f;
}

std::size_t CFaceMatcher::memoryBytes() const
{
    return m_matrix.capacity() * sizeof(float) + m_coarse.capacity() + m_rowUser.capacity() * sizeof(std::uint32_t)
        + m_users.capacity() * sizeof(SUser)
        + m_userIndex.size() * (sizeof(long long) + sizeof(std::uint32_t) + 2 * sizeof(void *));
}

// Gives each user the squared distance of their nearest row. only holds one flag per user
// position, and null means everyone; users left out stay at infinity, which match uses to
// recognise them.
void CFaceMatcher::exactNearest(const float *probe, const std::vector<char> *only, std::vector<float> &nearest) const
{
    nearest.assign(m_users.size(), std::numeric_limits<float>::infinity());
    const float *row = m_matrix.data();
    for (std::size_t i = 0; i < m_rowUser.size(); ++i, row += kDims) {
        const std::uint32_t user = m_rowUser[i];
        if (only && !(*only)[user])
            continue;
        const float d = squaredDistance(probe, row);
        if (d < nearest[user])
            nearest[user] = d;
    }
}

// Scans all coarse rows, then reduces them to one squared distance per user.
void CFaceMatcher::coarseNearest(const std::int8_t *probe, std::vector<std::int32_t> &nearest) const
{
    const std::size_t rows = m_rowUser.size();
    std::vector<std::int32_t> distances(rows);
    // Each thread writes only its own range of distances, so no lock is needed.
    const auto pass = [&](std::size_t from, std::size_t to) {
        const std::int8_t *row = m_coarse.data() + from * kDims;
        for (std::size_t i = from; i < to; ++i, row += kDims)
            distances[i] = squaredDistance(probe, row);
    };
    // 60,000 rows give 60,000 / 50,000 + 1 = 2 threads, and 49,999 give one. hardware_concurrency
    // may return 0 when it does not know, hence the inner max.
    const unsigned threads =
        unsigned(std::min<std::size_t>({rows / kRowsPerThread + 1, kMostThreads,
                                        std::max(1u, std::thread::hardware_concurrency())}));
    std::vector<std::thread> helpers;
    // The added 1 covers the remainder of the division: 60,001 rows on two threads give shares of
    // 30,001, and the min calls cut the last one short at the end.
    const std::size_t share = rows / threads + 1;
    for (unsigned t = 1; t < threads; ++t)
        helpers.emplace_back(pass, std::min(rows, t * share), std::min(rows, (t + 1) * share));
    pass(0, std::min(rows, share));
    for (std::thread &helper : helpers)
        helper.join();
    // Reduced on one thread after the joins, since rows of one user may lie in different shares.
    nearest.assign(m_users.size(), std::numeric_limits<std::int32_t>::max());
    for (std::size_t i = 0; i < rows; ++i)
        nearest[m_rowUser[i]] = std::min(nearest[m_rowUser[i]], distances[i]);
}

SFaceMatch CFaceMatcher::match(const CFaceDescriptor &probe, std::size_t ranked) const
{
    SFaceMatch match;
    if (!probe.isValid() || m_users.empty())
        return match;
    std::vector<float> nearestOf;
    // The bound below covers only the two nearest users, so a longer ranking needs every user
    // measured.
    if (ranked > 2) {
        exactNearest(probe.data(), nullptr, nearestOf);
    } else {
        // One pass over the coarse copy bounds every user's distance within
        // the copy's error; only the users that can still be among the two
        // nearest are measured exactly.
        std::int8_t coarseProbe[kDims];
        // By the triangle inequality, the exact distance of probe and row differs from the coarse
        // one by at most the two rounding errors together.
        const double bound = double(m_coarseError) + double(quantise(probe.data(), coarseProbe));
        std::vector<std::int32_t> coarse;
        coarseNearest(coarseProbe, coarse);
        // The second smallest coarse distance gives the bound that the two
        // nearest users' exact distances cannot exceed.
        std::int32_t first = std::numeric_limits<std::int32_t>::max();
        std::int32_t second = first;
        // After the loop second is the runner-up's distance, and equal to first when two users
        // tie.
        for (std::int32_t c : coarse) {
            if (c < first) {
                second = first;
                first = c;
            } else if (c < second) {
                second = c;
            }
        }
        // bound is added twice: once because the second user may really be farther than it looks,
        // once because a candidate may really be nearer. With second = 1600 (40 steps, 0.15625)
        // and bound = 0.01, reach is 0.17625 * 256 = 45.12 steps and most is about 2036, so a user
        // at 2000 is measured and one at 2100 is not. A single user has no runner-up, and the
        // infinite limit lets them through.
        const double secondUpper = coarse.size() > 1 ? std::sqrt(double(second)) * double(kStep) + bound
                                                     : std::numeric_limits<double>::infinity();
        const double reach = (secondUpper + bound) / double(kStep);
        const double most = reach * reach;
        std::vector<char> candidate(coarse.size());
        for (std::size_t u = 0; u < coarse.size(); ++u)
            candidate[u] = double(coarse[u]) <= most;
        exactNearest(probe.data(), &candidate, nearestOf);
    }
    // Users not measured are farther than any measured one.
    std::vector<std::uint32_t> order;
    order.reserve(ranked > 2 ? m_users.size() : 16);
    for (std::uint32_t u = 0; u < m_users.size(); ++u) {
        if (ranked > 2 || nearestOf[u] != std::numeric_limits<float>::infinity())
            order.push_back(u);
    }
    // Ties by user id, so that one probe always ranks the same.
    const auto nearer = [&](std::uint32_t a, std::uint32_t b) {
        return nearestOf[a] != nearestOf[b] ? nearestOf[a] < nearestOf[b] : m_users[a].id < m_users[b].id;
    };
    // A request for fewer than two still ranks two when there are two, because the margin test
    // needs the runner-up.
    const std::size_t listed = std::min(order.size(), std::max<std::size_t>(ranked, 2));
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(listed), order.end(), nearer);
    for (std::size_t k = 0; k < listed; ++k)
        match.ranking.push_back({m_users[order[k]].id, std::sqrt(double(nearestOf[order[k]]))});
    // A distance equal to the threshold still passes. The ranking stays filled on every refusal
    // from here on, while userId is set only on acceptance.
    if (match.ranking.front().distance > m_threshold)
        return match;
    // With a margin of 0.05, distances 0.40 and 0.43 are ambiguous, whether or not the nearest
    // user is eligible.
    if (match.ranking.size() > 1 && match.ranking[1].distance - match.ranking.front().distance < m_margin) {
        match.verdict = SFaceMatch::Verdict::Ambiguous;
        return match;
    }
    // An ineligible nearest user is not passed over in favour of the next one.
    if (!m_users[order.front()].eligible)
        return match;
    match.verdict = SFaceMatch::Verdict::Accepted;
    match.userId = match.ranking.front().userId;
    return match;
}

} // namespace tqm_face
