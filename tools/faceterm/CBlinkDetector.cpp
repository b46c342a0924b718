#include "CBlinkDetector.h"

#include "CEyeMeasure.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

template<typename Field>
double median(const std::deque<SEyeSample> &samples, Field field)
{
    std::vector<double> values;
    values.reserve(samples.size());
    for (const SEyeSample &s : samples)
        values.push_back(s.*field);
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// How alike two regions of the same size look: their normalised
// correlation, 1 for the same picture up to brightness and contrast.
double likeness(const cv::Mat &a, const cv::Mat &b)
{
    cv::Mat result;
    cv::matchTemplate(a, b, result, cv::TM_CCOEFF_NORMED);
    return double(result.at<float>(0, 0));
}

// Each pixel's median over the open frames' standard faces.
cv::Mat medianFace(const std::deque<SEyeSample> &samples)
{
    const cv::Mat &first = samples.front().face;
    cv::Mat median(first.size(), CV_8UC1);
    std::vector<unsigned char> values(samples.size());
    for (int y = 0; y < first.rows; ++y) {
        for (int x = 0; x < first.cols; ++x) {
            for (size_t i = 0; i < samples.size(); ++i)
                values[i] = samples[i].face.at<unsigned char>(y, x);
            std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
            median.at<unsigned char>(y, x) = values[values.size() / 2];
        }
    }
    return median;
}

} // namespace

CBlinkDetector::CBlinkDetector(bool prompted)
    : m_prompted(prompted)
    , m_armed(!prompted)
{
}

void CBlinkDetector::add(const SEyeSample &given)
{
    if (!given.valid) {
        m_closed = false;
        return;
    }
    SEyeSample sample = given;
    // A face whose nose, mouth and cheeks no longer look like its open
    // frames' changed as a whole (a bent or warped photo, a reflection);
    // the brow is left out, as a closing lid moves the skin below it.
    bool faceChanged = false;
    // The eyes' openness: how alike each eye region looks to the open
    // frames'.
    if (int(m_open.size()) >= kMinBaseline) {
        const cv::Mat open = medianFace(m_open);
        sample.left = likeness(sample.face(CEyeMeasure::leftEye()), open(CEyeMeasure::leftEye()));
        sample.right = likeness(sample.face(CEyeMeasure::rightEye()), open(CEyeMeasure::rightEye()));
        // Blurred, so that a landmark off by a pixel does not count as a
        // change of the skin's texture.
        cv::Mat now;
        cv::Mat before;
        cv::GaussianBlur(sample.face, now, cv::Size(5, 5), 0);
        cv::GaussianBlur(open, before, cv::Size(5, 5), 0);
        faceChanged = likeness(now(CEyeMeasure::lowerFace()), before(CEyeMeasure::lowerFace())) < kSteadyFace;
    } else {
        sample.left = sample.right = 1.0;
    }
    if (int(m_open.size()) >= kMinBaseline) {
        const SEyeSample base = baseline();
        if (sample.glare || faceChanged || moved(sample, base)) {
            m_closed = false;
        } else {
            const double open = (sample.left + sample.right) / 2.0;
            const double baseOpen = (base.left + base.right) / 2.0;
            if (open < kClosedRatio * baseOpen && sample.left < kEyeClosedRatio * base.left
                && sample.right < kEyeClosedRatio * base.right) {
                // Closed eyes before the prompt are no answer to it.
                m_closed = m_armed;
                return;
            }
            // Half open: neither the blink's end nor part of the baseline.
            if (open < kOpenRatio * baseOpen)
                return;
            if (m_closed)
                m_blinked = true;
            m_closed = false;
        }
    }
    m_open.push_back(sample);
    if (int(m_open.size()) > kBaselineFrames)
        m_open.pop_front();
}

void CBlinkDetector::arm()
{
    m_armed = true;
}

void CBlinkDetector::reset()
{
    m_armed = !m_prompted;
    m_open.clear();
    m_closed = false;
    m_blinked = false;
}

bool CBlinkDetector::moved(const SEyeSample &s, const SEyeSample &b)
{
    const double pi = std::acos(-1.0);
    double roll = std::fabs(s.roll - b.roll);
    if (roll > pi)
        roll = 2 * pi - roll;
    return std::fabs(s.scale / b.scale - 1.0) > kScaleTolerance || roll > kRollTolerance
        || std::fabs(s.drop - b.drop) > kShapeTolerance || std::fabs(s.offset - b.offset) > kShapeTolerance
        || std::fabs(s.leftWidth - b.leftWidth) > kShapeTolerance
        || std::fabs(s.rightWidth - b.rightWidth) > kShapeTolerance;
}

SEyeSample CBlinkDetector::baseline() const
{
    SEyeSample b;
    b.valid = true;
    b.left = median(m_open, &SEyeSample::left);
    b.right = median(m_open, &SEyeSample::right);
    b.scale = median(m_open, &SEyeSample::scale);
    b.roll = median(m_open, &SEyeSample::roll);
    b.drop = median(m_open, &SEyeSample::drop);
    b.offset = median(m_open, &SEyeSample::offset);
    b.leftWidth = median(m_open, &SEyeSample::leftWidth);
    b.rightWidth = median(m_open, &SEyeSample::rightWidth);
    return b;
}
