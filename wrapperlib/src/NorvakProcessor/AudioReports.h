// Messages raised on the audio thread, carried to the message thread's timer, which
// formats and logs them.
//
// The audio thread only fills a fixed record (a message code, two numbers and, for
// a processor's own text, a bounded copy of it) and pushes it onto a
// single-producer ring: no formatting, allocation, lock or file access happens
// there. A full ring drops the record and counts it. One audio thread produces, the
// timer consumes (Drain); everything a plug-in instance runs on its audio thread
// shares that instance's ring.
#pragma once

#include "NorvakProcessor/SpscRing.h"

#include "Log.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace Norvak::WrapperLib {

enum class AudioReportCode : uint16_t {
    kProcessorText, // a processor's own log text (text, a = its type)
    kOutputsMissing, // the block has no output channel table
    kOutputChannelEmpty, // a = the first null channel, b = the channel count
    kInputsTooWide, // a = the block's inputs, b = the inputs the rebufferizer was made for
    kOutputsTooWide, // a, b as above for outputs
    kFeedbackMismatch, // a, b as above for feedback streams
    kEnginePacketsDropped, // a = packets that found no room in an engine block
    kProcessWhileTerminating, // a handler's slot was being torn down
    kProcessorThrew, // a processor threw out of its processing call
    kBlockTooLong, // a = the host block's samples
    kInvalidSlot, // a = the slot
    kParamOverflow, // a = the plug-in parameter id that found no room
    kMidiOverflow, // a = events dropped
    kOutputMessagesDropped, // a = output messages dropped (ring or pool full)
    kOutputParamsFull, // a = the parameter the reported values' table had no room for
    kFeedbackTooMany, // a = streams the block reports, b = streams the slot has
    kUnknownOutputParam, // a = the processor parameter id
    kOutputNoteOutOfRange, // a = the note number
    kHostValuesRefused, // a = parameter values of a block that were not numbers, b = the first one's id
    kHostNotesRefused, // a = notes of a block refused (pitch or velocity), b = the first one's pitch
};

struct AudioReport {
    static constexpr size_t kTextSize = 160;
    AudioReportCode code = AudioReportCode::kProcessorText;
    int64_t a = 0;
    int64_t b = 0;
    char text[kTextSize] = {};
};

// Marks the calling thread as being inside an audio block for the scope's life
// (nested scopes allowed). Code that may be called from either side (a processor's
// log and dump calls) asks Active() to choose the audio-safe way.
class AudioThreadScope {
public:
    AudioThreadScope() noexcept { ++depth_; }
    ~AudioThreadScope() { --depth_; }
    AudioThreadScope(const AudioThreadScope&) = delete;
    AudioThreadScope& operator=(const AudioThreadScope&) = delete;
    static bool Active() noexcept { return depth_ > 0; }

private:
    static thread_local int depth_;
};

class AudioReports {
public:
    static constexpr size_t kCapacity = 256;

    AudioReports()
        : ring_(kCapacity)
    {
    }

    // Audio thread. False (and counted) when the ring is full.
    bool Post(AudioReportCode code, int64_t a = 0, int64_t b = 0) noexcept;
    // A processor's text, cut to AudioReport::kTextSize - 1 bytes.
    bool PostText(const char* text, int32_t type) noexcept;

    // Message thread: takes every waiting record, oldest first, and gives it to
    // `sink` as (category, level, text); then, when records were dropped since the
    // last drain, one line saying how many. Without a sink the lines go to the log.
    using Sink = std::function<void(const char* category, CLog::eLevel level, const std::string& text)>;
    size_t Drain(const Sink& sink = {});

    // The line a record becomes, with its category and level.
    static std::string Format(const AudioReport& report, const char** category, CLog::eLevel* level);

    uint64_t DroppedTotal() const noexcept { return droppedTotal_.load(std::memory_order_relaxed); }

private:
    SpscRing<AudioReport> ring_;
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> droppedTotal_{0};
};

} // namespace Norvak::WrapperLib
