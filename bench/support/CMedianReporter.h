#ifndef CMEDIANREPORTER_H
#define CMEDIANREPORTER_H

#include "SBenchFigure.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>

// Prints the runs as Google Benchmark's console does and keeps the median,
// over the repetitions, of each benchmark's counters (a benchmark without
// repetitions: its counters), for the figure files.
class CMedianReporter : public benchmark::ConsoleReporter
{
public:
    CMedianReporter();

    // Runs every registered benchmark with this reporter. Repetitions are
    // interleaved at random; --benchmark_... arguments pass through.
    void runAll(int argc, char *argv[]);

    void ReportRuns(const std::vector<Run> &runs) override;

    // Median of the counter over the repetitions; negative when it did not run.
    double median(const std::string &benchmark, const std::string &counter) const;
    // A figure of two of the benchmark's counters; skipped, with the first
    // error, when either did not run.
    SBenchFigure figure(const std::string &benchmark, const std::string &valueCounter,
                        const std::string &baselineCounter) const;
    // The first error a benchmark reported, if any.
    std::string error() const;

private:
    std::map<std::string, std::map<std::string, double>> m_medians;
    std::string m_error;
};

#endif
