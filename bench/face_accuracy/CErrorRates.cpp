/*
 * Turns two lists of distances into error rates: the single rates count the pairs on the wrong
 * side of a threshold, and the equal error rate searches the observed distances for the threshold
 * where the worse of the two is smallest.
 */
#include "CErrorRates.h"

#include <algorithm>
#include <cmath>

double CErrorRates::falseAcceptRate(double threshold) const
{
    if (m_impostor.empty())
        return 0.0;
    return double(std::count_if(m_impostor.begin(), m_impostor.end(), [=](double d) { return d <= threshold; }))
        / double(m_impostor.size());
}

double CErrorRates::falseRejectRate(double threshold) const
{
    if (m_genuine.empty())
        return 0.0;
    return double(std::count_if(m_genuine.begin(), m_genuine.end(), [=](double d) { return d > threshold; }))
        / double(m_genuine.size());
}

double CErrorRates::equalErrorRate(double *threshold) const
{
    // The rates change only at observed distances: one sweep over both
    // classes sorted, taking at each distance the larger of the two rates,
    // and among equal ones the middle of the widest gap to the next distance.
    std::vector<double> genuine = m_genuine, impostor = m_impostor;
    std::sort(genuine.begin(), genuine.end());
    std::sort(impostor.begin(), impostor.end());
    std::vector<double> candidates;
    // An infinite distance is no usable threshold and would spoil the midpoint below. It stays in
    // the sorted genuine list, so it still counts as rejected.
    for (double d : genuine)
        if (std::isfinite(d))
            candidates.push_back(d);
    candidates.insert(candidates.end(), impostor.begin(), impostor.end());
    std::sort(candidates.begin(), candidates.end());
    const double genuineCount = std::max<size_t>(1, genuine.size());
    const double impostorCount = std::max<size_t>(1, impostor.size());
    // Without candidates these stand: rate 1 at threshold 0.
    double best = 1.0, bestAt = 0.0, bestGap = -1.0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const double t = candidates[i];
        const double next = i + 1 < candidates.size() ? candidates[i + 1] : t;
        const double accepted = double(std::upper_bound(impostor.begin(), impostor.end(), t) - impostor.begin());
        const double kept = double(std::upper_bound(genuine.begin(), genuine.end(), t) - genuine.begin());
        const double eer = std::max(accepted / impostorCount, (double(genuine.size()) - kept) / genuineCount);
        // Genuine 0.3 and 0.5 with impostors 0.6 and 0.9: at 0.3 half the genuine pairs are
        // rejected, at 0.5 both rates are 0, so the result is 0 at the midpoint 0.55.
        if (eer < best || (eer == best && next - t > bestGap)) {
            best = eer;
            bestAt = (t + next) / 2.0;
            bestGap = next - t;
        }
    }
    if (threshold)
        *threshold = bestAt;
    return best;
}
