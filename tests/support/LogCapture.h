// Collects the log lines of a test: attaches a collecting log view, opens the given
// categories down to level debug and detaches the view at the end.
#pragma once

#include "tests/basictools/LogTestSupport.h"

#include <initializer_list>
#include <string>

namespace Norvak::test {

class LogCapture : public NorvakTest::CollectingOutput {
public:
    explicit LogCapture(std::initializer_list<const char*> categories)
    {
        for (const char* category : categories)
            CLog::GetInstance()->Levels().Set(category, CLog::eDebug);
        // Lines still queued from before belong to no capture; a full queue would
        // also drop the first lines of this one.
        CLog::Flush();
        CLog::SetOutput(this);
    }
    ~LogCapture() override { CLog::SetOutput(nullptr); }

    // True when some line written so far holds `text`.
    bool Contains(const std::string& text)
    {
        for (const auto& line : Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
};

} // namespace Norvak::test
