#ifndef CERRORRATES_H
#define CERRORRATES_H

#include <limits>
#include <vector>

// Verification error rates from distances: a pair is accepted when its
// distance is at most the threshold. A genuine pair whose probe had no face
// counts with an infinite distance, so it is always a false rejection.
class CErrorRates
{
public:
    static constexpr double kNoFace = std::numeric_limits<double>::infinity();

    void addGenuine(double distance) { m_genuine.push_back(distance); }
    void addImpostor(double distance) { m_impostor.push_back(distance); }

    // Shares of impostor pairs accepted and genuine pairs rejected at threshold.
    double falseAcceptRate(double threshold) const;
    double falseRejectRate(double threshold) const;
    // The equal error rate and the threshold it is met at.
    double equalErrorRate(double *threshold = nullptr) const;

    const std::vector<double> &genuine() const { return m_genuine; }
    const std::vector<double> &impostor() const { return m_impostor; }

private:
    std::vector<double> m_genuine;
    std::vector<double> m_impostor;
};

#endif
