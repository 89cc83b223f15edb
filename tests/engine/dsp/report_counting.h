// Runs code with the engine's reports captured and counts what it reported.
#pragma once

#include <string>
#include <utility>

#include "bas/error.h"

namespace dsptest {

struct ReportCounts {
    size_t internalErrors = 0; // internal errors whose tag starts with the source
    size_t fatalErrors = 0;
    size_t warnings = 0;
    std::string lastTag;
};

template <class F>
ReportCounts reportsOf(const std::string& source, F&& f)
{
    kelm::ScopedReportCapture capture;
    std::forward<F>(f)();
    ReportCounts counts;
    for (const kelm::CapturedReport& r : capture.reports()) {
        if (r.level == kelm::kReportInternalError && r.tag.rfind(source, 0) == 0) ++counts.internalErrors;
        if (r.level == kelm::kReportFatalError) ++counts.fatalErrors;
        if (r.level == kelm::kReportWarning) ++counts.warnings;
        counts.lastTag = r.tag;
    }
    return counts;
}

template <class F>
size_t internalErrorsFrom(const std::string& source, F&& f)
{
    return reportsOf(source, std::forward<F>(f)).internalErrors;
}

} // namespace dsptest
