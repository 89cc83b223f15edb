// Collects the log lines of a test: attaches itself as the log's output, opens the
// given categories down to level debug and hands back what was written.
#pragma once

#include "Log.h"

#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

namespace Norvak::test {

class LogCapture : public CLog::Output {
public:
    explicit LogCapture(std::initializer_list<const char*> categories)
    {
        for (const char* category : categories)
            CLog::GetInstance()->Levels().Set(category, CLog::eDebug);
        CLog::SetOutput(this);
    }
    ~LogCapture() override { CLog::SetOutput(nullptr); }

    void Write(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }

    // Every line written so far (queued lines are flushed first).
    std::vector<std::string> Lines()
    {
        CLog::Flush();
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    // True when some line holds `text`.
    bool Contains(const std::string& text)
    {
        for (const auto& line : Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace Norvak::test
