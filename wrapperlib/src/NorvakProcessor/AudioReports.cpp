/*
 * Passes reports from the audio thread to whoever calls Drain, through a ring of fixed-size
 * records. Post and PostText only fill a record and push it, leaving string building and logging
 * to Drain, which pops each record, has Format turn it into text, and delivers it to the sink or
 * the log. A failed push is counted twice: dropped_ is reported and cleared by Drain, while
 * droppedTotal_ keeps growing.
 */
#include "NorvakProcessor/AudioReports.h"

#include <cstring>
#include <sstream>

namespace Norvak::WrapperLib {

// Each thread has its own depth starting at 0, so a scope entered on one thread does not show on
// another.
thread_local int AudioThreadScope::depth_ = 0;

bool AudioReports::Post(AudioReportCode code, int64_t a, int64_t b) noexcept
{
    AudioReport report;
    report.code = code;
    report.a = a;
    report.b = b;
    if (ring_.Push(report))
        return true;
    // Relaxed order is enough because the counters publish no other data. The report itself is
    // lost; nothing waits or retries.
    dropped_.fetch_add(1, std::memory_order_relaxed);
    droppedTotal_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

bool AudioReports::PostText(const char* text, int32_t type) noexcept
{
    AudioReport report;
    report.code = AudioReportCode::kProcessorText;
    // The type travels in `a`, from which Format derives the log level.
    report.a = type;
    if (text) {
        // One byte is kept for the terminator. Longer text is cut by bytes, so a multi-byte
        // character may be split at the end. A null text still posts a record.
        const size_t length = strnlen(text, AudioReport::kTextSize - 1);
        std::memcpy(report.text, text, length);
        report.text[length] = '\0';
    }
    if (ring_.Push(report))
        return true;
    dropped_.fetch_add(1, std::memory_order_relaxed);
    droppedTotal_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

std::string AudioReports::Format(const AudioReport& r, const char** category, CLog::eLevel* level)
{
    std::ostringstream out;
    // These defaults hold unless a case replaces them, and only kProcessorText changes the level.
    // A code without a case yields an empty text at error level.
    const char* cat = "process";
    CLog::eLevel lvl = CLog::eError;
    switch (r.code) {
    case AudioReportCode::kProcessorText:
        cat = "external";
        // Type 1 is a warning and type 2 an error; other values, such as 0 or 3, become notices.
        lvl = r.a == 1 ? CLog::eWarning : r.a == 2 ? CLog::eError
                                                   : CLog::eNotice;
        out << r.text;
        break;
    case AudioReportCode::kOutputsMissing:
        cat = "external";
        out << "Ctor failed or no output channel";
        break;
    case AudioReportCode::kOutputChannelEmpty:
        cat = "external";
        out << "Output channel " << r.a << " empty (" << r.b << " should have been allocated)";
        break;
    case AudioReportCode::kInputsTooWide:
        out << "Data input (" << r.a << ") bigger than rebufferizer init (" << r.b << ")";
        break;
    case AudioReportCode::kOutputsTooWide:
        out << "Data output (" << r.a << ") bigger than rebufferizer init (" << r.b << ")";
        break;
    case AudioReportCode::kFeedbackMismatch:
        out << "Data feedback (" << r.a << ") not equal to rebufferizer init (" << r.b << ")";
        break;
    case AudioReportCode::kEnginePacketsDropped:
        out << "engine block full: " << r.a << " parameter or MIDI packets dropped";
        break;
    case AudioReportCode::kProcessWhileTerminating:
        out << "Trying to process while terminating processor";
        break;
    case AudioReportCode::kProcessorThrew:
        out << "processor threw out of its processing call";
        break;
    case AudioReportCode::kBlockTooLong:
        out << "PlugInsMixer : the requested buffer period is too high : " << r.a;
        break;
    case AudioReportCode::kInvalidSlot:
        out << "invalid processor slot id " << r.a;
        break;
    case AudioReportCode::kParamOverflow:
        out << "too many param messages in input, overflow, param " << r.a << " ignored";
        break;
    case AudioReportCode::kMidiOverflow:
        out << "too many midi messages in input, overflow, some message are ignored (" << r.a << ")";
        break;
    case AudioReportCode::kOutputMessagesDropped:
        out << "overflow too many output messages (" << r.a << " dropped)";
        break;
    case AudioReportCode::kOutputParamsFull:
        cat = "parameters";
        out << "No room left in the reported values' table for parameter " << r.a;
        break;
    case AudioReportCode::kFeedbackTooMany:
        cat = "param";
        out << "Too many feedback streams in the engine (" << r.a << " for " << r.b << ")";
        break;
    case AudioReportCode::kUnknownOutputParam:
        cat = "parameters";
        out << "Audio Engine parameter not found on processor (ProcessorParamId =" << r.a << ")";
        break;
    case AudioReportCode::kOutputNoteOutOfRange:
        cat = "parameters";
        out << "[Audio Engine output] midi event sending note " << r.a;
        break;
    case AudioReportCode::kHostValuesRefused:
        // The meaning of `a` and `b` depends on the code, so the posting side must match the case.
        // Here `a` is a count and `b` a parameter: 3 and 12 read as "3 in one block, the first for
        // param 12".
        cat = "parameters";
        out << "host parameter values refused (not a number): " << r.a << " in one block, the first for param " << r.b;
        break;
    case AudioReportCode::kHostNotesRefused:
        cat = "process";
        out << "host notes refused (pitch outside 0..127, velocity not a number or negative): " << r.a
            << " in one block, the first of pitch " << r.b;
        break;
    }
    // Either output pointer may be null. The category points to a string literal, so it remains
    // valid after the report is gone.
    if (category)
        *category = cat;
    if (level)
        *level = lvl;
    return out.str();
}

size_t AudioReports::Drain(const Sink& sink)
{
    // An empty sink sends the text to the log instead.
    auto deliver = [&](const char* category, CLog::eLevel level, const std::string& text) {
        if (sink)
            sink(category, level, text);
        else
            CLog::Log(category, level, text);
    };
    size_t delivered = 0;
    AudioReport report;
    // Runs until the ring is empty, so reports pushed while draining are delivered too.
    while (ring_.Pop(report)) {
        const char* category = nullptr;
        CLog::eLevel level = CLog::eError;
        const std::string text = Format(report, &category, &level);
        deliver(category, level, text);
        ++delivered;
    }
    // Reading and clearing in one atomic step keeps a drop counted at that moment from vanishing
    // between the two; it shows up now or at the next Drain. The notice counts as a delivery: five
    // reports popped and two lost return 6.
    if (const uint64_t lost = dropped_.exchange(0, std::memory_order_relaxed)) {
        deliver("process", CLog::eError, std::to_string(lost) + " audio-thread reports dropped: report ring full");
        ++delivered;
    }
    return delivered;
}

} // namespace Norvak::WrapperLib
