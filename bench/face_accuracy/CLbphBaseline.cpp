/*
 * Cuts detector boxes into equal grey squares, trains OpenCV's recogniser on them and asks it for
 * distances by label.
 */
#include "CLbphBaseline.h"

#include <opencv2/face/predict_collector.hpp>
#include <opencv2/imgproc.hpp>

cv::Mat CLbphBaseline::crop(const cv::Mat &bgr, const cv::Rect &box)
{
    // A box can reach past the photo's edge, and taking such a region would throw.
    const cv::Rect inside = box & cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (inside.empty())
        return cv::Mat();
    cv::Mat grey;
    cv::cvtColor(bgr(inside), grey, cv::COLOR_BGR2GRAY);
    cv::Mat sized;
    cv::resize(grey, sized, cv::Size(kCropSize, kCropSize), 0, 0, cv::INTER_AREA);
    return sized;
}

void CLbphBaseline::train(const std::vector<cv::Mat> &crops, const std::vector<int> &labels)
{
    m_model->train(crops, labels);
}

std::map<int, double> CLbphBaseline::distances(const cv::Mat &crop) const
{
    // With a collector, predict() reports its distances instead of just the best label.
    const cv::Ptr<cv::face::StandardCollector> collector = cv::face::StandardCollector::create();
    m_model->predict(crop, collector);
    return collector->getResultsMap();
}
