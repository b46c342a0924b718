#include "CMedianReporter.h"

CMedianReporter::CMedianReporter()
    : benchmark::ConsoleReporter(OO_Tabular)
{
}

void CMedianReporter::ReportRuns(const std::vector<Run> &runs)
{
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        if (run.error_occurred && m_error.empty())
            m_error = run.benchmark_name() + ": " + run.error_message;
        if (run.error_occurred || run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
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

std::string CMedianReporter::error() const
{
    return m_error;
}
