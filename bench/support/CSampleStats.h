#ifndef CSAMPLESTATS_H
#define CSAMPLESTATS_H

#include <vector>

// Order statistics of a set of timings or sizes.
class CSampleStats
{
public:
    explicit CSampleStats(std::vector<double> samples);

    bool isEmpty() const;
    int count() const;
    double min() const;
    double max() const;
    double mean() const;
    double median() const;
    // The q-quantile (0..1), nearest rank.
    double quantile(double q) const;

private:
    std::vector<double> m_sorted;
};

#endif
