/*
 * Sorts the samples once on construction, so that the order statistics afterwards read straight
 * from positions in the sorted vector. With no samples the figures are NAN rather than an error.
 */
#include "CSampleStats.h"

#include <algorithm>
#include <cmath>
#include <numeric>

CSampleStats::CSampleStats(std::vector<double> samples)
    : m_sorted(std::move(samples))
{
    std::sort(m_sorted.begin(), m_sorted.end());
}

bool CSampleStats::isEmpty() const
{
    return m_sorted.empty();
}

int CSampleStats::count() const
{
    return static_cast<int>(m_sorted.size());
}

double CSampleStats::min() const
{
    return isEmpty() ? NAN : m_sorted.front();
}

double CSampleStats::max() const
{
    return isEmpty() ? NAN : m_sorted.back();
}

double CSampleStats::mean() const
{
    if (isEmpty())
        return NAN;
    return std::accumulate(m_sorted.begin(), m_sorted.end(), 0.0) / m_sorted.size();
}

double CSampleStats::median() const
{
    if (isEmpty())
        return NAN;
    const std::size_t n = m_sorted.size();
    // An even count has no middle element: for 4 samples it averages indexes 1 and 2.
    return n % 2 ? m_sorted[n / 2] : (m_sorted[n / 2 - 1] + m_sorted[n / 2]) / 2;
}

double CSampleStats::quantile(double q) const
{
    if (isEmpty())
        return NAN;
    // Nearest rank counts from 1, the index from 0. With 2000 samples and q 0.99 the rank is 1980
    // and the index 1979; q 0 gives rank 0, which is held at index 0.
    const double rank = std::ceil(q * m_sorted.size());
    const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
    return m_sorted[std::min(index, m_sorted.size() - 1)];
}
