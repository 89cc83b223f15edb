// Helpers for the processor host tests: where the fixture processor libraries are,
// a journal attached to one of them, and the lines of the audio-report ring.
#pragma once

#include "HostChannels.h"
#include "NorvakProcessor/AudioReports.h"
#include "fixture_processor.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>
#include <vector>

namespace hostio_test {

inline std::string FixtureFolder() { return NORVAK_FIXTURE_PROCESSOR_DIR; }
inline std::string FixtureFile(const std::string& variant) { return "fixture_proc_" + variant + ".so"; }
inline std::string FixturePath(const std::string& variant) { return FixtureFolder() + "/" + FixtureFile(variant); }

// Keeps the library loaded and its records going to `journal` while it lives, so
// that the factories and processors the host makes from it record there too.
class AttachedJournal {
public:
    explicit AttachedJournal(const std::string& variant)
        : journal(std::make_unique<fixture::Journal>())
    {
        handle_ = ::dlopen(FixturePath(variant).c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(handle_, nullptr) << ::dlerror();
        if (!handle_)
            return;
        auto attach = reinterpret_cast<void (*)(fixture::Journal*)>(::dlsym(handle_, "fixture_attach"));
        EXPECT_NE(attach, nullptr);
        if (attach)
            attach(journal.get());
    }
    ~AttachedJournal() { Release(); }
    AttachedJournal(const AttachedJournal&) = delete;
    AttachedJournal& operator=(const AttachedJournal&) = delete;

    // Drops this object's hold on the library (the host's own hold remains).
    void Release()
    {
        if (handle_)
            ::dlclose(handle_);
        handle_ = nullptr;
    }
    // Events of one kind, in order.
    std::vector<fixture::Event> Events(uint32_t kind) const
    {
        std::vector<fixture::Event> out;
        for (uint32_t i = 0; i < journal->eventCount; ++i)
            if (journal->events[i].kind == kind)
                out.push_back(journal->events[i]);
        return out;
    }

    std::unique_ptr<fixture::Journal> journal;

private:
    void* handle_ = nullptr;
};

inline std::vector<std::string> Drain(Norvak::WrapperLib::AudioReports& reports)
{
    std::vector<std::string> lines;
    reports.Drain([&](const char*, Norvak::CLog::eLevel, const std::string& text) { lines.push_back(text); });
    return lines;
}

} // namespace hostio_test
