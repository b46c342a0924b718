#include "CBlinkDetector.h"

#include <algorithm>
#include <vector>

void CBlinkDetector::add(double eyeAspectRatio)
{
    if (int(m_open.size()) >= kMinBaseline) {
        const double base = baseline();
        if (eyeAspectRatio < kClosedRatio * base) {
            m_closed = true;
            return;
        }
        // Half open: neither the blink's end nor part of the baseline.
        if (eyeAspectRatio < kOpenRatio * base)
            return;
        if (m_closed)
            m_blinked = true;
        m_closed = false;
    }
    m_open.push_back(eyeAspectRatio);
    if (int(m_open.size()) > kBaselineFrames)
        m_open.pop_front();
}

void CBlinkDetector::reset()
{
    m_open.clear();
    m_closed = false;
    m_blinked = false;
}

double CBlinkDetector::baseline() const
{
    std::vector<double> sorted(m_open.begin(), m_open.end());
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
}
