// The process-wide log engine. Every part of the product's code reports through
// CLog::Log(category, level, parts...): a line is produced only when the level reaches
// the threshold of its category, and it reaches the log file (when "log.conf" named
// one) and the editor's log view (when one is attached).
//
// CLog::Log is called from every thread, the audio thread included. It takes no lock,
// does no file I/O, never throws and, after the first call on a thread, allocates
// nothing: the line is formatted into a per-thread buffer and queued in a per-thread
// ring; the flush worker (CLogBuffers) writes the rings to the file and the view.
#pragma once

#include "Singleton.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace Norvak {

// Category thresholds, safe to read and extend from any thread without a lock.
// A fixed open-addressed table: a slot, once named, keeps its name for the table's
// life, so readers never see a name change. Each slot holds its threshold twice: the
// live half, which readers use, and a spare half. The configuration side writes a
// whole new configuration into the spare halves and publishes it by advancing one
// generation counter, so a reader sees the former configuration or the new one,
// never a table half cleared or half filled, and a reader entering a category never
// overwrites a configured threshold. (A reader held up across two publications may
// read a threshold of the newer one early: some configuration's value, never a torn
// one.)
class CLogLevels {
public:
    static constexpr size_t kSlots = 256;
    static constexpr size_t kMaxNameLength = 255;
    static constexpr int32_t kDefaultThreshold = 3; // warning

    struct Entry {
        std::string_view category;
        int32_t threshold;
    };

    CLogLevels();

    // The category's threshold; an absent category is entered with the default.
    // A name longer than kMaxNameLength, or a full table, gets the default without
    // an entry.
    int32_t ThresholdOf(std::string_view category) noexcept;
    // The stored threshold, or -1 when the category has no entry. Does not insert.
    int32_t Find(std::string_view category) const noexcept;
    size_t Count() const noexcept;

    // Configuration side (any thread but the audio thread; publications take a lock
    // of their own). Makes `entries` the configuration in one step, a later entry for
    // the same category winning. With `keep`, categories not in `entries` keep their
    // thresholds; without, they lose their entries. False when some entry found no
    // slot (name too long or table full); the others are published all the same.
    bool Publish(std::span<const Entry> entries, bool keep) noexcept;
    // One category, the others kept.
    bool Set(std::string_view category, int32_t threshold) noexcept;
    // Every category loses its entry.
    void Clear() noexcept;

private:
    enum : uint8_t { kEmpty = 0,
        kWriting = 1,
        kReady = 2 };
    static constexpr int32_t kNoEntry = INT32_MIN;
    struct Slot {
        std::atomic<uint8_t> state{kEmpty};
        std::atomic<int32_t> threshold[2] = {kNoEntry, kNoEntry}; // indexed by generation parity
        uint8_t length = 0;
        char name[kMaxNameLength + 1] = {};
    };
    // Index of the slot holding `category`, claiming an empty one when `insert`;
    // -1 when none. Only a `patient` caller waits out a slot another thread is naming.
    long Locate(std::string_view category, bool insert, bool patient) noexcept;
    long LocateConst(std::string_view category) const noexcept;
    // The threshold readers use now.
    std::atomic<int32_t>& Live(size_t index) const noexcept;

    std::unique_ptr<Slot[]> slots_;
    std::atomic<uint32_t> generation_{0};
    std::mutex publishMutex_; // one publication at a time; readers never take it
};

// The per-thread rings and the flush worker that empties them into the log's sinks.
class CLogBuffers {
public:
    static constexpr int kRingCount = 64; // rings leased to one thread each
    static constexpr size_t kRingSize = 64 * 1024; // bytes per leased ring
    static constexpr size_t kSharedRingSize = 1024 * 1024; // ring of threads that found none free
    static constexpr int kFlushIntervalMs = 200;

    // Receives flushed lines: `text` holds `count` lines back to back, line i ending
    // at offset lineEnds[i] (a line may hold newlines of its own).
    using Sink = void (*)(void* context, const char* text, const uint32_t* lineEnds, size_t count);

    CLogBuffers(Sink sink, void* context);
    ~CLogBuffers();
    CLogBuffers(const CLogBuffers&) = delete;
    CLogBuffers& operator=(const CLogBuffers&) = delete;

    // Starts the worker unless one is running.
    void StartFlushThread();
    // Asks the worker to stop and waits for its last pass; nothing when none runs.
    void StopFlushThread();
    bool IsFlushThreadRunning() const;
    // Empties every ring into the sink now (any thread but the audio thread).
    void FlushAll();

    // Queues text from the calling thread. Never blocks, never allocates after the
    // thread's first call; false (and the line is counted as lost) when no room.
    bool Push(const char* text, size_t length) noexcept;

    const std::string& ModulePath() const { return modulePath_; }
    uint64_t LostLines() const { return lost_.load(std::memory_order_relaxed); }

private:
    void FlushLoop();

    std::string modulePath_;
    Sink sink_;
    void* context_;
    std::mutex threadMutex_; // guards starting and stopping the worker
    std::mutex flushMutex_; // one flusher at a time
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stopRequested_ = true; // guarded by wakeMutex_
    std::thread worker_;
    std::unique_ptr<char[]> scratch_;
    std::unique_ptr<uint32_t[]> lineEnds_;
    std::atomic<uint64_t> lost_{0};
    uint64_t lostReported_ = 0; // guarded by flushMutex_
};

class CLog : public CSingleton<CLog> {
public:
    enum eLevel : int32_t {
        eDebug = 0,
        eInfo = 1,
        eNotice = 2,
        eWarning = 3,
        eError = 4,
        eExcept = 5,
        eAssert = 6,
    };

    // Receives each finished line (with its newline). Lines are delivered by the
    // flush worker, not by the thread that logged them; Write must not wait for the
    // editor's thread. After SetOutput(nullptr) returns the old output is not called.
    class Output {
    public:
        virtual ~Output() = default;
        virtual void Write(const std::string& line) = 0;
    };

    static constexpr size_t kMaxLineLength = 8192;

    CLog();
    ~CLog() override;

    // Formats the parts with an output stream's default formatting, one after the
    // other, and queues the line when the category admits the level.
    template <class... Parts>
    static void Log(std::string_view category, eLevel level, const Parts&... parts) noexcept;

    // level >= the category's threshold; an unknown category is entered with
    // threshold warning.
    static bool IsEnabled(std::string_view category, eLevel level) noexcept;

    // The finished line: "[LOG] " elapsed-ms(6) " | " thread(5) " | " category(15)
    // " | " level(6) " | " message "\n"; fields left-aligned, longer values whole.
    static std::string FormatLine(std::string_view category, eLevel level, std::string_view message);
    static std::string FormatLineFields(uint32_t elapsedMs, uint32_t threadId, std::string_view category,
        eLevel level, std::string_view message);
    // Milliseconds between two 100-ns tick counts, as the unsigned 32-bit value the
    // line shows (it wraps after about 49.7 days).
    static uint32_t ElapsedMilliseconds(int64_t startTicks, int64_t nowTicks) noexcept;
    // 100-ns ticks of the system clock since 1970-01-01 UTC.
    static int64_t NowTicks() noexcept;
    // The level's name ("debug" .. "assert"); a level outside the table gets its number.
    static std::string LevelName(int32_t level);

    // Reports a failed check at level error in `category`; only reports.
    template <class... Parts>
    static void LogAssert(std::string_view category, const char* expression, const char* file, unsigned line,
        const Parts&... parts) noexcept;
    // Reports a reached impossible branch (expression "false"), writes out what is
    // queued and, when the category is enabled for level except, throws
    // std::logic_error("false").
    static void LogImpossible(std::string_view category, const char* file, unsigned line);

    // Lines go to one output, the one attached last. SetOutput makes `output` the
    // only one (nullptr: none). The editor's log view attaches itself over the
    // output before it and detaches when it goes, which gives that one back;
    // detaching an output that is not the last one attached only takes it off the
    // list. After either returns, a detached output is not called.
    static void SetOutput(Output* output);
    static void AttachOutput(Output* output);
    static void DetachOutput(Output* output);

    // Configuration ("log.conf") and the registration of plug-in instances.
    void ReadConfiguration(const std::string& configurationPath, const std::string& outputNameOverride);
    void ParseConfigurationFile(const std::string& configurationPath);
    static eLevel LevelFromName(const std::string& name);
    static void RegisterInstance();
    static void UnregisterInstance(const std::string& name);

    // The folder every log file is written in: $XDG_DATA_HOME/Norvak/logs.
    static std::string LogFolder();
    // Where a configured output name is written, or empty when it is refused because
    // it would leave `folder` (`why` then says so). `stamp` is appended when not empty.
    static std::string ResolveOutputFile(const std::string& configured, const std::string& folder,
        const std::string& stamp, std::string* why = nullptr);
    // "2024_Jan__5_09-03-07" for 5 January 2024, 09:03:07.
    static std::string FormatFileStamp(const std::tm& local);
    // The leading decimal integer of a text; 0 when there is none or it does not fit
    // in 32 bits.
    static int32_t LeadingInteger(const std::string& text);

    // Writes a message of the configuration and registration code: into the log file
    // when one is open, else to standard output.
    void Console(const std::string& text);

    // Writes out everything queued so far.
    static void Flush();

    // The AAX wrapper's build reports more on standard output: the engine's creation
    // and destruction, the worker's start and stop, the configuration file and every
    // category it sets. Off unless the wrapper turns it on at load.
    static void SetWrapperMessages(bool on);
    static bool WrapperMessages();

    CLogBuffers& Buffers() { return buffers; }
    CLogLevels& Levels() { return levels; }
    const std::string& OutputFileName() const { return outputFileName; }
    bool ExtendedFileName() const { return extendedFileName; }
    bool HasFile() const { return fileDescriptor.load(std::memory_order_acquire) >= 0; }
    int64_t StartTime() const { return startTime; }

private:
    // Per-thread formatting buffer, reused by every call on its thread.
    class LineBuffer : public std::streambuf {
    public:
        LineBuffer();
        void Reset();
        size_t Size() const { return static_cast<size_t>(pptr() - pbase()); }
        const char* Data() const { return pbase(); }

    protected:
        int_type overflow(int_type) override { return traits_type::eof(); }

    private:
        char storage_[kMaxLineLength];
    };
    struct ThreadStream {
        LineBuffer buffer;
        std::ostream stream{&buffer};
        bool busy = false;
        char line[kMaxLineLength + 256];
    };
    static ThreadStream& LocalStream();
    static void Submit(std::string_view category, eLevel level, ThreadStream& ts) noexcept;
    static void SinkToDestinations(void* context, const char* text, const uint32_t* lineEnds, size_t count);
    bool HasDestination() const noexcept;
    // The category thresholds of a configuration, in the order they appear.
    using Thresholds = std::vector<std::pair<std::string, int32_t>>;
    // Reads the lines of a configuration, applying its settings and returning its
    // thresholds; the caller holds configurationMutex.
    Thresholds ParseStream(std::istream& in);
    // Publishes parsed thresholds in one step, over the current ones when `keep`.
    void PublishThresholds(const Thresholds& thresholds, bool keep);
    // Makes the last attached output the one written to; the caller holds outputMutex.
    void PublishOutput();
    bool OpenOutputFile(const std::string& path);
    void CloseOutputFile();

    CLogBuffers buffers;
    std::mutex outputMutex;
    Output* output = nullptr; // guarded by outputMutex: the last of attachedOutputs
    std::vector<Output*> attachedOutputs; // guarded by outputMutex, in the order attached
    std::atomic<bool> hasOutput{false};
    CLogLevels levels;
    std::mutex configurationMutex;
    std::string outputFileName;
    bool extendedFileName = true;
    std::mutex fileMutex;
    std::atomic<int> fileDescriptor{-1};
    int64_t startTime;
};

template <class... Parts>
void CLog::Log(std::string_view category, eLevel level, const Parts&... parts) noexcept
{
    try {
        CLog* log = GetInstance();
        if (log->levels.ThresholdOf(category) > level || !log->HasDestination())
            return;
        ThreadStream& ts = LocalStream();
        if (ts.busy) // a part's formatting logged in turn: drop the inner line
            return;
        ts.busy = true;
        ts.buffer.Reset();
        ts.stream.clear();
        ts.stream.flags(std::ios_base::dec | std::ios_base::skipws);
        ts.stream.precision(6);
        ts.stream.fill(' ');
        ts.stream.width(0);
        try {
            (ts.stream << ... << parts);
        } catch (...) {
        }
        Submit(category, level, ts);
        ts.busy = false;
    } catch (...) {
    }
}

template <class... Parts>
void CLog::LogAssert(std::string_view category, const char* expression, const char* file, unsigned line,
    const Parts&... parts) noexcept
{
    Log(category, eError, "assert fail  => ", expression, "\n", "at file : ", file, " +", line, "\n", parts...);
}

// Streams "\n[LOG] ## name = value", the form in which messages report values.
template <class T>
struct LogValue {
    const char* name;
    const T& value;
};
template <class T>
LogValue<T> LogVar(const char* name, const T& value) { return {name, value}; }
template <class T>
std::ostream& operator<<(std::ostream& os, const LogValue<T>& v)
{
    return os << "\n[LOG] ## " << v.name << " = " << v.value;
}

} // namespace Norvak

using Norvak::CLog;

// Reports a failed check (only reports) / a reached impossible branch.
#define NORVAK_LOG_ASSERT(category, expression, ...)                                                                                 \
    do {                                                                                                                             \
        if (!(expression)) ::Norvak::CLog::LogAssert((category), #expression, NORVAK_LOG_FILE, __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)
#define NORVAK_LOG_IMPOSSIBLE(category) ::Norvak::CLog::LogImpossible((category), NORVAK_LOG_FILE, __LINE__)
#if defined(__FILE_NAME__)
#define NORVAK_LOG_FILE __FILE_NAME__
#else
#define NORVAK_LOG_FILE __FILE__
#endif
