// Helpers shared by the logger tests: a log view that collects lines, a fresh engine
// per test and a scratch folder.
#pragma once

#include "Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace NorvakTest {

class CollectingOutput : public Norvak::CLog::Output {
public:
    void Write(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    // The lines so far, after writing out what is queued.
    std::vector<std::string> Lines()
    {
        Norvak::CLog::Flush();
        return Snapshot();
    }
    std::vector<std::string> Snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Each test starts with a new engine whose lines go to `view`.
class FreshLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        CSingleton<Norvak::CLog>::Kill();
        Norvak::CLog::SetOutput(&view);
    }
    void TearDown() override
    {
        Norvak::CLog::SetOutput(nullptr);
        CSingleton<Norvak::CLog>::Kill();
    }
    CollectingOutput view;
};

// The message part of a log line (after the fifth field separator), without newline.
inline std::string MessageOf(const std::string& line)
{
    size_t at = 0;
    for (int i = 0; i < 4 && at != std::string::npos; ++i)
        at = line.find(" | ", at == 0 ? 0 : at + 3);
    if (at == std::string::npos)
        return {};
    std::string message = line.substr(at + 3);
    if (!message.empty() && message.back() == '\n')
        message.pop_back();
    return message;
}

using ::ScopedEnv;

inline void WriteFile(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

inline std::string ReadFile(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
            text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

// A fresh folder under the test scratch area.
using ::MakeScratchFolder;

} // namespace NorvakTest
