/*
 * Turns faults met on the real-time path into log lines that another thread writes later.
 * NoteParamFault stores two numbers and raises the counter of the kind; ReportParamFaults compares
 * each counter with the total it last reported and logs the difference. The enumerator's value
 * indexes both the counters and the texts, so the rows of kTexts must stay in the order of the
 * enum.
 */
#include "Params/ParamFaults.h"

#include "Log.h"

#include <array>
#include <atomic>
#include <mutex>

namespace Norvak {
namespace WrapperLib {

namespace {

// Count comes last in the enum and so equals the number of kinds. A new enumerator needs a row at
// the same place in kTexts; a row left out would leave null texts at the end of the array.
constexpr size_t kKinds = static_cast<size_t>(ParamFault::Count);

struct FaultText {
    const char* category;
    const char* text;
    const char* nameA;
    const char* nameB;
};

// The texts of the log lines, with the names of the two numbers (null: not shown).
constexpr std::array<FaultText, kKinds> kTexts = {{
    {"internal", "datasize should be 4", "inDataSize", nullptr},
    {"internal", "param value : data copied but buffer not initialized ", nullptr, nullptr},
    {"internal", "param value : data copied is bigger than the buffer size ", "mDataByteSize", "inDataSize"},
    {"internal", "param value : invalid kind", "mType", nullptr},
    {"parameters", "not internal param id", "inParamId", nullptr},
    {"parameters", "internal param index out of range", "inParamId", "size"},
    {"parameters", "negative data size", "inParamId", "inDataByteSize"},
    {"parameters", "nbad size", "value.GetDataSize()", "inDataByteSize"},
    {"parameters", "nbad size: inData == nullptr", "inParamId", nullptr},
    {"parameters", "InstrumentParamDescProxy: out of range vst param index ", "inSlotParamIdx", "inSlotId"},
    {"parameters", "InstrumentParamDescProxy: out of range internal param index ", "inSlotParamIdx", "inSlotId"},
    {"parameters", "out of range slot id ", "inSlotId", nullptr},
}};

// One per kind: a and b describe the last occurrence, while count only grows and reported catches
// up with it at each report.
struct Counter {
    std::atomic<uint64_t> count{0};
    std::atomic<int64_t> a{0};
    std::atomic<int64_t> b{0};
    uint64_t reported = 0; // guarded by reportMutex
};

std::array<Counter, kKinds> g_counters;
std::mutex g_reportMutex;

} // namespace

void NoteParamFault(ParamFault fault, int64_t a, int64_t b) noexcept
{
    const size_t i = static_cast<size_t>(fault);
    if (i >= kKinds) return;
    g_counters[i].a.store(a, std::memory_order_relaxed);
    g_counters[i].b.store(b, std::memory_order_relaxed);
    // Raised last, with release order, so that a reader that acquires this count also sees numbers
    // at least as recent as the fault it counts.
    g_counters[i].count.fetch_add(1, std::memory_order_release);
}

uint64_t ParamFaultCount(ParamFault fault) noexcept
{
    const size_t i = static_cast<size_t>(fault);
    return i < kKinds ? g_counters[i].count.load(std::memory_order_acquire) : 0;
}

uint64_t ReportParamFaults()
{
    // Held for the whole loop so that two reports at once cannot log the same faults twice;
    // NoteParamFault does not take it and so never waits.
    std::lock_guard<std::mutex> lock(g_reportMutex);
    uint64_t total = 0;
    for (size_t i = 0; i < kKinds; ++i) {
        Counter& c = g_counters[i];
        const uint64_t now = c.count.load(std::memory_order_acquire);
        if (now == c.reported) continue;
        // With 5 counted and 2 already reported, 3 are fresh and the line says (times: 3); a
        // single one says (once).
        const uint64_t fresh = now - c.reported;
        c.reported = now;
        total += fresh;
        const FaultText& t = kTexts[i];
        const int64_t a = c.a.load(std::memory_order_relaxed);
        const int64_t b = c.b.load(std::memory_order_relaxed);
        const char* timesText = fresh == 1 ? " (once)" : " (times: ";
        if (t.nameA && t.nameB)
            CLog::Log(t.category, CLog::eError, t.text, timesText, fresh == 1 ? "" : std::to_string(fresh) + ")",
                LogVar(t.nameA, a), LogVar(t.nameB, b));
        else if (t.nameA)
            CLog::Log(t.category, CLog::eError, t.text, timesText, fresh == 1 ? "" : std::to_string(fresh) + ")",
                LogVar(t.nameA, a));
        else
            CLog::Log(t.category, CLog::eError, t.text, timesText, fresh == 1 ? "" : std::to_string(fresh) + ")");
    }
    return total;
}

} // namespace WrapperLib
} // namespace Norvak
