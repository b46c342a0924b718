#ifndef CLBPHBASELINE_H
#define CLBPHBASELINE_H

#include <opencv2/core.hpp>
#include <opencv2/face.hpp>

#include <map>
#include <vector>

// OpenCV's LBPH recogniser, the classic baseline: grey face crops of the
// detector's boxes, 100 pixels square, compared by local binary pattern
// histograms. Its distances are chi-square sums on a scale of their own.
class CLbphBaseline
{
public:
    static constexpr int kCropSize = 100;
    // The grey crop of box in a BGR photo; empty when box is empty.
    static cv::Mat crop(const cv::Mat &bgr, const cv::Rect &box);

    void train(const std::vector<cv::Mat> &crops, const std::vector<int> &labels);
    // The smallest distance to each trained label.
    std::map<int, double> distances(const cv::Mat &crop) const;

private:
    cv::Ptr<cv::face::LBPHFaceRecognizer> m_model = cv::face::LBPHFaceRecognizer::create();
};

#endif
