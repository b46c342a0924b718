/*
 * Feeds Google Benchmark's results into the figures. runAll() starts the benchmarks, the library
 * calls ReportRuns() with their results, and that fills the medians and the first error, which
 * median() and figure() read. Those two are therefore useful only after runAll().
 */
#include "CMedianReporter.h"

#include <vector>

CMedianReporter::CMedianReporter()
    : benchmark::ConsoleReporter(OO_Tabular)
{
}

void CMedianReporter::runAll(int argc, char *argv[])
{
    // The defaults come first, so that the same flag given on the command line is parsed later and
    // wins.
    std::vector<char *> args{argv[0], const_cast<char *>("--benchmark_enable_random_interleaving=true"),
                             const_cast<char *>("--benchmark_display_aggregates_only=true")};
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--benchmark_", 0) == 0)
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks(this);
}

void CMedianReporter::ReportRuns(const std::vector<Run> &runs)
{
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        if (run.error_occurred && m_error.empty())
            m_error = run.benchmark_name() + ": " + run.error_message;
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        // With 5 repetitions the single runs are passed over and the aggregate named "median" is
        // kept; a benchmark run once has no aggregates, so its only run counts.
        const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
        if (run.error_occurred || !(median || single))
            continue;
        for (const auto &counter : run.counters)
            m_medians[run.run_name.function_name][counter.first] = counter.second.value;
    }
}

double CMedianReporter::median(const std::string &benchmark, const std::string &counter) const
{
    const auto found = m_medians.find(benchmark);
    if (found == m_medians.end())
        return -1;
    const auto value = found->second.find(counter);
    return value == found->second.end() ? -1 : value->second;
}

SBenchFigure CMedianReporter::figure(const std::string &benchmark, const std::string &valueCounter,
                                     const std::string &baselineCounter) const
{
    SBenchFigure f;
    f.value = median(benchmark, valueCounter);
    f.baseline = median(benchmark, baselineCounter);
    // A negative number stands for "did not run", so counters used in figures must not be
    // negative.
    if (f.value < 0 || f.baseline < 0)
        f.skipped = QString::fromStdString(m_error);
    return f;
}

std::string CMedianReporter::error() const
{
    return m_error;
}
