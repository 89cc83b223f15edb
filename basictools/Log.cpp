/*
 * Carries log lines from any thread to a file descriptor and an attached output without making the
 * logging thread write them itself. Submit formats a line in thread-local storage and Push copies
 * it into the thread's own ring, or into a shared one when none is free. A worker thread drains
 * the rings at intervals through FlushAll, which hands the text to SinkToDestinations. The
 * category thresholds behind IsEnabled sit in a fixed hash table that is read without a lock and
 * replaced as a whole by Publish. At shutdown the worker stops before the file closes, so that
 * queued lines still reach it.
 */
#include "Log.h"

#include "platform/Platform.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace Norvak {

// ---------------------------------------------------------------------------------
// Category table

namespace {

// The bytes are taken as unsigned: a negative char would be sign-extended and flip the upper bits
// of the hash as well.
uint64_t HashName(std::string_view name)
{
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (unsigned char c : name) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Bounds how long a logging thread waits for another one to finish naming a slot.
constexpr int kNamingSpins = 4096;

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

CLogLevels::CLogLevels() : slots_(new Slot[kSlots]) {}

// Finds the slot of a category by linear probing from its hash, and with `insert` claims the first
// empty one. Returns the slot's index, or -1 when the name is too long, absent, still being
// written after the wait, or the table is full. Slots are not emptied again here, so an empty slot
// proves that the name is not further along.
long CLogLevels::Locate(std::string_view category, bool insert, bool patient) noexcept
{
    // The length is stored in one byte, so kMaxNameLength must not exceed 255.
    if (category.size() > kMaxNameLength)
        return -1;
    const size_t start = HashName(category) % kSlots;
    for (size_t probe = 0; probe < kSlots; ++probe) {
        Slot& slot = slots_[(start + probe) % kSlots];
        uint8_t state = slot.state.load(std::memory_order_acquire);
        if (state == kEmpty) {
            if (!insert)
                return -1;
            uint8_t expected = kEmpty;
            if (slot.state.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) {
                // The slot belongs to this thread while it is kWriting. The release store of
                // kReady pairs with the acquire loads, so whoever sees kReady also sees the
                // complete name.
                std::memcpy(slot.name, category.data(), category.size());
                slot.length = static_cast<uint8_t>(category.size());
                slot.state.store(kReady, std::memory_order_release);
                return static_cast<long>((start + probe) % kSlots);
            }
            // Another thread won the slot and `expected` now holds its state. It may be entering
            // the same name, so this slot must be compared before probing on.
            state = expected;
        }
        // Another thread is naming this slot: wait for the few bytes it copies. A
        // logging thread gives up after a while; the configuration side waits.
        for (int spin = 0; state == kWriting && (patient || spin < kNamingSpins); ++spin) {
            if (spin < kNamingSpins)
                CpuRelax();
            else
                std::this_thread::yield();
            state = slot.state.load(std::memory_order_acquire);
        }
        // Probing on past an unfinished slot could enter the same name twice, so the search ends
        // here.
        if (state != kReady)
            return -1;
        if (slot.length == category.size() && std::memcmp(slot.name, category.data(), category.size()) == 0)
            return static_cast<long>((start + probe) % kSlots);
    }
    return -1;
}

long CLogLevels::LocateConst(std::string_view category) const noexcept
{
    // Dropping const is sound because without `insert` Locate only reads.
    return const_cast<CLogLevels*>(this)->Locate(category, false, false);
}

// Each slot holds two thresholds, and the lowest bit of the generation picks the one in force:
// generation 4 reads element 0, generation 5 element 1.
std::atomic<int32_t>& CLogLevels::Live(size_t index) const noexcept
{
    return slots_[index].threshold[generation_.load(std::memory_order_acquire) & 1];
}

// Asking for an unknown category also enters it. When the table cannot take the name, the default
// is returned and nothing is stored.
int32_t CLogLevels::ThresholdOf(std::string_view category) noexcept
{
    const long index = Locate(category, true, false);
    if (index < 0)
        return kDefaultThreshold;
    std::atomic<int32_t>& live = Live(static_cast<size_t>(index));
    int32_t threshold = live.load(std::memory_order_acquire);
    if (threshold == kNoEntry) {
        // Entered with the default, unless a threshold was published meanwhile.
        if (live.compare_exchange_strong(threshold, kDefaultThreshold, std::memory_order_acq_rel))
            threshold = kDefaultThreshold;
    }
    return threshold;
}

// Unlike ThresholdOf this enters nothing; -1 stands both for an unknown name and for a slot
// without a threshold.
int32_t CLogLevels::Find(std::string_view category) const noexcept
{
    const long index = LocateConst(category);
    if (index < 0)
        return -1;
    const int32_t threshold = Live(static_cast<size_t>(index)).load(std::memory_order_acquire);
    return threshold == kNoEntry ? -1 : threshold;
}

// Slots that kept their name but lost their threshold, as after Clear, are not counted.
size_t CLogLevels::Count() const noexcept
{
    size_t count = 0;
    for (size_t i = 0; i < kSlots; ++i)
        if (slots_[i].state.load(std::memory_order_acquire) == kReady &&
            Live(i).load(std::memory_order_acquire) != kNoEntry)
            ++count;
    return count;
}

// Replaces all thresholds in one step: the new set goes into the spare half and advancing the
// generation makes it live. With `keep` the current thresholds carry over, otherwise categories
// not listed lose theirs. The result is false if an entry found no slot, but the others are
// published all the same. When a category is listed twice, the last entry wins.
bool CLogLevels::Publish(std::span<const Entry> entries, bool keep) noexcept
{
    // Only a publication advances the generation, so the spare half is ours to write.
    std::lock_guard<std::mutex> lock(publishMutex_);
    const uint32_t generation = generation_.load(std::memory_order_relaxed);
    const size_t live = generation & 1, spare = live ^ 1;
    // Settle every slot's new threshold first so each spare value is written once: a
    // configured category is never seen without its threshold.
    int32_t next[kSlots];
    for (size_t i = 0; i < kSlots; ++i)
        next[i] = keep ? slots_[i].threshold[live].load(std::memory_order_acquire) : kNoEntry;
    bool allKept = true;
    for (const Entry& entry : entries) {
        const long index = Locate(entry.category, true, true);
        if (index < 0)
            allKept = false;
        else
            next[index] = entry.threshold;
    }
    for (size_t i = 0; i < kSlots; ++i)
        slots_[i].threshold[spare].store(next[i], std::memory_order_relaxed);
    // The release store comes after the spare half is complete, so a reader that sees the new
    // generation also sees the new thresholds.
    generation_.store(generation + 1, std::memory_order_release);
    return allKept;
}

bool CLogLevels::Set(std::string_view category, int32_t threshold) noexcept
{
    const Entry entry{category, threshold};
    return Publish({&entry, 1}, true);
}

void CLogLevels::Clear() noexcept
{
    // The names keep their slots; the next ThresholdOf enters the default again.
    Publish({}, false);
}

// ---------------------------------------------------------------------------------
// Rings

namespace {

// A ring goes from free to leased when a thread claims it, to released when that thread ends, and
// back to free once FlushAll has drained it.
enum : uint8_t { kRingFree = 0,
    kRingLeased = 1,
    kRingReleased = 2 };

// Entries are a 32-bit length followed by the line's bytes; positions only grow and
// are taken modulo the ring's size.
template <size_t Size>
struct Ring {
    std::atomic<uint8_t> state{kRingFree};
    std::atomic<uint64_t> readPos{0};
    std::atomic<uint64_t> writePos{0};
    char data[Size];
};

// Process-wide and never destroyed, so a thread that ends late can still hand its
// ring back. Threads that found no free ring share one more, under a mutex.
struct RingSet {
    Ring<CLogBuffers::kRingSize> rings[CLogBuffers::kRingCount];
    Ring<CLogBuffers::kSharedRingSize> shared;
};
// Constant initialisation makes the rings usable before any dynamic initialiser runs, so static
// constructors can log.
constinit RingSet g_rings{};
std::mutex g_sharedMutex;
constexpr int kShared = CLogBuffers::kRingCount;

constexpr int kNoLease = -1;
constexpr int kThreadEnding = -2; // the thread's lease was handed back: shared ring only

struct RingLease {
    int index = kNoLease;
    ~RingLease()
    {
        // Released, not free: FlushAll skips free rings, so the thread's last lines would
        // otherwise stay behind.
        if (index >= 0 && index < kShared)
            g_rings.rings[index].state.store(kRingReleased, std::memory_order_release);
        // Lines logged later in this thread's shutdown must not claim a ring again, since nobody
        // would hand it back.
        index = kThreadEnding;
    }
};
thread_local RingLease t_lease;

// Takes the first free ring for the calling thread. When all are taken it returns kShared, which
// is one past the last index of the array.
int ClaimRing() noexcept
{
    for (int i = 0; i < kShared; ++i) {
        uint8_t expected = kRingFree;
        if (g_rings.rings[i].state.compare_exchange_strong(expected, kRingLeased, std::memory_order_acq_rel))
            return i;
    }
    return kShared;
}

// Copies in up to two pieces, since an entry may run over the end of the array: with Size 16,
// position 14 and length 4, two bytes go to offset 14 and two to offset 0.
template <size_t Size>
void CopyIn(Ring<Size>& ring, uint64_t at, const char* text, size_t length) noexcept
{
    const size_t offset = static_cast<size_t>(at % Size);
    const size_t first = std::min(length, Size - offset);
    std::memcpy(ring.data + offset, text, first);
    std::memcpy(ring.data, text + first, length - first);
}

template <size_t Size>
void CopyOut(const Ring<Size>& ring, uint64_t at, char* out, size_t length) noexcept
{
    const size_t offset = static_cast<size_t>(at % Size);
    const size_t first = std::min(length, Size - offset);
    std::memcpy(out, ring.data + offset, first);
    std::memcpy(out + first, ring.data, length - first);
}

// Returns the bytes still pending after the write, or 0 when the entry did not fit.
template <size_t Size>
uint64_t WriteRing(Ring<Size>& ring, const char* text, size_t length) noexcept
{
    // A ring has one writer at a time: the leasing thread, or the holder of g_sharedMutex. Its own
    // position can therefore be read relaxed, while acquiring readPos ensures that the reader has
    // finished with the space about to be reused.
    const uint64_t w = ring.writePos.load(std::memory_order_relaxed);
    const uint64_t r = ring.readPos.load(std::memory_order_acquire);
    const uint32_t header = static_cast<uint32_t>(length);
    // Positions never wrap back, so w - r is the number of bytes in use. An entry must fit whole,
    // header included.
    if (Size - (w - r) < sizeof(header) + length)
        return 0;
    CopyIn(ring, w, reinterpret_cast<const char*>(&header), sizeof(header));
    CopyIn(ring, w + sizeof(header), text, length);
    // Published only after both copies, so the reader never meets half an entry. The header makes
    // the returned count nonzero even for an empty text, which keeps 0 free to mean failure.
    ring.writePos.store(w + sizeof(header) + length, std::memory_order_release);
    return w + sizeof(header) + length - r;
}

// Moves the pending entries to `out` as plain text, records where each line ends and
// returns the number of lines.
template <size_t Size>
size_t DrainRing(Ring<Size>& ring, char* out, uint32_t* lineEnds, size_t* textLength) noexcept
{
    // The end is read once: entries written during the drain wait for the next pass.
    const uint64_t w = ring.writePos.load(std::memory_order_acquire);
    uint64_t r = ring.readPos.load(std::memory_order_relaxed);
    size_t count = 0;
    size_t used = 0;
    while (r < w) {
        uint32_t length = 0;
        CopyOut(ring, r, reinterpret_cast<char*>(&length), sizeof(length));
        CopyOut(ring, r + sizeof(length), out + used, length);
        used += length;
        // Ends are running totals: lines of 10 and 5 bytes give 10 and 15.
        lineEnds[count++] = static_cast<uint32_t>(used);
        r += sizeof(length) + length;
    }
    // The space is given back only now, after everything has been copied out.
    ring.readPos.store(w, std::memory_order_release);
    *textLength = used;
    return count;
}

// Only its address matters: the constructor of CLogBuffers passes it to plat::ModulePathOf.
int LogModuleAnchor() { return 0; }

// Switches the engine's own start and stop messages. Nothing else depends on its order, so relaxed
// access is enough.
std::atomic<bool> g_wrapperMessages{false};

void PrintLine(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

void CLog::SetWrapperMessages(bool on)
{
    g_wrapperMessages.store(on, std::memory_order_relaxed);
}

bool CLog::WrapperMessages()
{
    return g_wrapperMessages.load(std::memory_order_relaxed);
}

// Each entry has a header of four bytes, so the shared ring cannot hold more lines than lineEnds_
// has room for.
CLogBuffers::CLogBuffers(Sink sink, void* context)
    : modulePath_(plat::ModulePathOf(reinterpret_cast<const void*>(&LogModuleAnchor))),
      sink_(sink), context_(context), scratch_(new char[kSharedRingSize]),
      lineEnds_(new uint32_t[kSharedRingSize / sizeof(uint32_t)])
{
}

CLogBuffers::~CLogBuffers()
{
    StopFlushThread();
}

// Does nothing while a worker exists. After StopFlushThread it can start a new one, which is why
// the stop flag is reset first.
void CLogBuffers::StartFlushThread()
{
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (worker_.joinable())
        return;
    {
        std::lock_guard<std::mutex> wakeLock(wakeMutex_);
        stopRequested_ = false;
    }
    worker_ = std::thread([this] { FlushLoop(); });
    if (g_wrapperMessages.load(std::memory_order_relaxed))
        PrintLine("LOG - START THREAD " + modulePath_);
}

void CLogBuffers::StopFlushThread()
{
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (!worker_.joinable())
        return;
    {
        // Set under the mutex the worker waits with, so the request cannot slip in between its
        // test of the flag and its sleep. The lock must end before join, because the worker needs
        // it to leave its loop.
        std::lock_guard<std::mutex> wakeLock(wakeMutex_);
        stopRequested_ = true;
    }
    const bool verbose = g_wrapperMessages.load(std::memory_order_relaxed);
    if (verbose)
        PrintLine("LOG - STOP THREAD asked " + modulePath_);
    wake_.notify_all();
    worker_.join();
    if (verbose)
        PrintLine("LOG FLUSH DONE " + modulePath_);
}

bool CLogBuffers::IsFlushThreadRunning() const
{
    return worker_.joinable();
}

void CLogBuffers::FlushLoop()
{
    plat::SetCurrentThreadName("NorvakLogFlush");
    std::unique_lock<std::mutex> lock(wakeMutex_);
    while (!stopRequested_) {
        // Flushing may take long, so the mutex is free meanwhile and a stop request need not wait
        // for it.
        lock.unlock();
        FlushAll();
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(kFlushIntervalMs), [this] { return stopRequested_; });
    }
    lock.unlock();
    // One last pass for lines queued since the previous one.
    FlushAll();
}

// Drains every ring in use and then the shared one. flushMutex_ admits one caller at a time,
// because the scratch buffers are shared and a ring allows a single reader. Lines come out ring by
// ring, so those of different threads may not be in order of time.
void CLogBuffers::FlushAll()
{
    std::lock_guard<std::mutex> lock(flushMutex_);
    auto deliver = [this](auto& ring) {
        size_t length = 0;
        const size_t count = DrainRing(ring, scratch_.get(), lineEnds_.get(), &length);
        if (count && sink_)
            sink_(context_, scratch_.get(), lineEnds_.get(), count);
    };
    for (int i = 0; i < kShared; ++i) {
        auto& ring = g_rings.rings[i];
        // The state is read before draining: if the thread ends during the drain, the ring still
        // counts as leased here and is freed by the next pass, after its last lines are out.
        const uint8_t state = ring.state.load(std::memory_order_acquire);
        if (state == kRingFree)
            continue;
        deliver(ring);
        if (state == kRingReleased) // drained after its thread ended: free it
            ring.state.store(kRingFree, std::memory_order_release);
    }
    deliver(g_rings.shared);
    const uint64_t lost = lost_.load(std::memory_order_relaxed);
    // Reports only what was lost since the last note: with 5 lost in all and 3 already reported,
    // it says 2.
    if (lost != lostReported_) {
        char note[96];
        const int n = std::snprintf(note, sizeof(note), "#### %llu log lines lost (log buffers full)\n",
            static_cast<unsigned long long>(lost - lostReported_));
        lostReported_ = lost;
        const uint32_t end = n > 0 ? static_cast<uint32_t>(n) : 0;
        if (sink_ && end)
            sink_(context_, note, &end, 1);
    }
}

// Queues one formatted line for the worker. It returns false when the ring has no room; the line
// is then dropped and counted, so a full ring never blocks the caller.
bool CLogBuffers::Push(const char* text, size_t length) noexcept
{
    if (length == 0)
        return true;
    RingLease& lease = t_lease;
    // A thread on the shared ring moves to a ring of its own only once the shared one
    // is drained, so its lines keep their order.
    if (lease.index == kNoLease || (lease.index == kShared && g_rings.shared.readPos.load(std::memory_order_acquire) == g_rings.shared.writePos.load(std::memory_order_acquire)))
        lease.index = ClaimRing();
    uint64_t pending = 0;
    size_t size = kRingSize;
    // A thread that is ending has a negative index and also takes the shared ring.
    if (lease.index >= 0 && lease.index != kShared) {
        pending = WriteRing(g_rings.rings[lease.index], text, length);
    } else {
        // Only threads beyond the leased rings get here (the audio thread claims a
        // ring of its own early); they wait for each other for the length of a copy.
        size = kSharedRingSize;
        // Locking a mutex can throw, and this function is noexcept; the line then counts as lost.
        try {
            std::lock_guard<std::mutex> lock(g_sharedMutex);
            pending = WriteRing(g_rings.shared, text, length);
        } catch (...) {
            pending = 0;
        }
    }
    if (pending == 0) {
        lost_.fetch_add(1, std::memory_order_relaxed);
        wake_.notify_one();
        return false;
    }
    if (pending > size / 2)
        wake_.notify_one();
    return true;
}

// ---------------------------------------------------------------------------------
// Log engine

namespace {

const char* const kLevelNames[] = {"debug", "info", "notice", "warning", "error", "except", "assert"};

// The system call is made once per thread and its result cached.
uint32_t CurrentThreadId() noexcept
{
    thread_local uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
    return id;
}

// Writes the line into `out` (capacity at least 64) and returns its length. The line
// always ends with a newline; an over-long message is cut.
size_t FormatInto(char* out, size_t capacity, uint32_t elapsedMs, uint32_t threadId, std::string_view category,
    int32_t level, std::string_view message) noexcept
{
    char levelText[16];
    const char* levelName = levelText;
    if (level >= 0 && level <= 6)
        levelName = kLevelNames[level];
    else
        std::snprintf(levelText, sizeof(levelText), "%d", static_cast<int>(level));
    // The category may fill at most half of the line. The precision also keeps snprintf from
    // reading past the view, which need not be zero-terminated.
    const int cat = static_cast<int>(std::min<size_t>(category.size(), capacity / 2));
    int n = std::snprintf(out, capacity, "[LOG] %-6u | %-5u | %-15.*s | %-6s | ", elapsedMs, threadId, cat,
        category.data(), levelName);
    // snprintf returns the length it wanted, not what it wrote. With capacity 64 and a result of
    // 70, `used` becomes 63, no room is left for the message, and the newline replaces the final
    // zero.
    size_t used = n < 0 ? 0 : std::min(static_cast<size_t>(n), capacity - 1);
    const size_t room = capacity - 1 - used;
    const size_t copied = std::min(room, message.size());
    std::memcpy(out + used, message.data(), copied);
    used += copied;
    out[used++] = '\n';
    return used;
}

// Writes all of the text to the descriptor (nothing when it is closed), retrying
// interrupted and partial writes.
void WriteAll(int fd, const char* text, size_t length) noexcept
{
    size_t done = 0;
    while (fd >= 0 && done < length) {
        const ssize_t n = ::write(fd, text + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

} // namespace

CLog::LineBuffer::LineBuffer()
{
    Reset();
}

void CLog::LineBuffer::Reset()
{
    // Rewinds to the start of the array, so the next message overwrites the last.
    setp(storage_, storage_ + sizeof(storage_));
}

// Each thread has its own stream, made at first use, so composing a message needs no lock.
CLog::ThreadStream& CLog::LocalStream()
{
    thread_local ThreadStream stream;
    return stream;
}

CLog::CLog()
    : buffers(&CLog::SinkToDestinations, this), startTime(NowTicks())
{
    std::clearerr(stdout);
    if (WrapperMessages())
        PrintLine("#### Log engine initialization.");
    // Started in the body, when all members exist, because the worker passes this object to the
    // sink.
    buffers.StartFlushThread();
}

CLog::~CLog()
{
    if (WrapperMessages()) {
        Console("#### Log engine destruction.");
        std::lock_guard<std::mutex> lock(outputMutex);
        if (output) {
            try {
                output->Write("#### Log engine destruction.\n");
            } catch (...) {
            }
        }
    }
    // Stopped before the file closes, since the worker's last pass still writes to it.
    buffers.StopFlushThread();
    CloseOutputFile();
    levels.Clear();
}

// Wall-clock time in units of 100 nanoseconds.
int64_t CLog::NowTicks() noexcept
{
    using namespace std::chrono;
    return duration_cast<duration<int64_t, std::ratio<1, 10000000>>>(system_clock::now().time_since_epoch())
        .count();
}

uint32_t CLog::ElapsedMilliseconds(int64_t startTicks, int64_t nowTicks) noexcept
{
    // 10000 ticks make a millisecond, and fractions are dropped: 25000 ticks give 2. The 32-bit
    // result starts over after about 49.7 days.
    return static_cast<uint32_t>(static_cast<uint64_t>((nowTicks - startTicks) / 10000));
}

std::string CLog::LevelName(int32_t level)
{
    if (level >= 0 && level <= 6)
        return kLevelNames[level];
    return std::to_string(level);
}

// A level passes when it reaches the category's threshold: at threshold 3, level 3 passes and
// level 2 does not. If the engine cannot be created, the default threshold decides.
bool CLog::IsEnabled(std::string_view category, eLevel level) noexcept
{
    try {
        return level >= GetInstance()->levels.ThresholdOf(category);
    } catch (...) {
        return level >= CLogLevels::kDefaultThreshold;
    }
}

std::string CLog::FormatLineFields(uint32_t elapsedMs, uint32_t threadId, std::string_view category, eLevel level,
    std::string_view message)
{
    // The fixed fields need less than the 96 extra bytes, so the message is not cut here; the
    // final resize drops what is left over.
    std::string line(96 + category.size() + message.size(), '\0');
    line.resize(FormatInto(line.data(), line.size(), elapsedMs, threadId, category, level, message));
    return line;
}

std::string CLog::FormatLine(std::string_view category, eLevel level, std::string_view message)
{
    return FormatLineFields(ElapsedMilliseconds(GetInstance()->startTime, NowTicks()), CurrentThreadId(),
        category, level, message);
}

bool CLog::HasDestination() const noexcept
{
    return fileDescriptor.load(std::memory_order_acquire) >= 0 || hasOutput.load(std::memory_order_acquire);
}

void CLog::Submit(std::string_view category, eLevel level, ThreadStream& ts) noexcept
{
    CLog* log = GetInstance();
    const size_t length = FormatInto(ts.line, sizeof(ts.line), ElapsedMilliseconds(log->startTime, NowTicks()),
        CurrentThreadId(), category, level,
        std::string_view(ts.buffer.Data(), ts.buffer.Size()));
    // Push copies the line, so the thread's buffers can be reused at once. A lost line is not
    // reported here; FlushAll writes a note about it.
    log->buffers.Push(ts.line, length);
}

// Receives at least one line, as it reads the last end to get the total length. The file gets the
// whole block, the output one call per line. Output::Write runs with outputMutex held and must not
// call SetOutput, AttachOutput, DetachOutput or Flush, which would wait for a mutex this thread
// already holds.
void CLog::SinkToDestinations(void* context, const char* text, const uint32_t* lineEnds, size_t count)
{
    CLog* log = static_cast<CLog*>(context);
    {
        std::lock_guard<std::mutex> lock(log->fileMutex);
        WriteAll(log->fileDescriptor.load(std::memory_order_relaxed), text, lineEnds[count - 1]);
    }
    std::lock_guard<std::mutex> lock(log->outputMutex);
    if (!log->output)
        return;
    uint32_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        // An output that throws loses that line but still gets the following ones.
        try {
            log->output->Write(std::string(text + start, lineEnds[i] - start));
        } catch (...) {
        }
        start = lineEnds[i];
    }
}

// Drops all attached outputs, not only the current one; null leaves none.
void CLog::SetOutput(Output* newOutput)
{
    CLog* log = GetInstance();
    std::lock_guard<std::mutex> lock(log->outputMutex);
    log->attachedOutputs.clear();
    if (newOutput) log->attachedOutputs.push_back(newOutput);
    log->PublishOutput();
}

void CLog::AttachOutput(Output* newOutput)
{
    CLog* log = GetInstance();
    std::lock_guard<std::mutex> lock(log->outputMutex);
    if (newOutput) log->attachedOutputs.push_back(newOutput);
    log->PublishOutput();
}

void CLog::DetachOutput(Output* gone)
{
    CLog* log = GetInstance();
    std::lock_guard<std::mutex> lock(log->outputMutex);
    // Removes every occurrence of the pointer. As the sink calls Write under the same mutex, it no
    // longer uses `gone` once this function returns.
    std::erase(log->attachedOutputs, gone);
    log->PublishOutput();
}

// The caller must hold outputMutex. The output attached last receives the lines: after attaching A
// and B it is B, and detaching B brings A back. hasOutput mirrors this for HasDestination, which
// takes no lock.
void CLog::PublishOutput()
{
    output = attachedOutputs.empty() ? nullptr : attachedOutputs.back();
    hasOutput.store(output != nullptr, std::memory_order_release);
}

void CLog::Flush()
{
    GetInstance()->buffers.FlushAll();
}

void CLog::LogImpossible(std::string_view category, const char* file, unsigned line)
{
    LogAssert(category, "false", file, line);
    // Flushed before the throw, so the line is out even if the exception ends the process.
    Flush();
    if (IsEnabled(category, eExcept))
        throw std::logic_error("false");
}

void CLog::Console(const std::string& text)
{
    if (HasFile()) {
        const std::string line = text + "\n";
        // Puts the queued lines ahead of this one. It must precede the lock, because the sink
        // takes fileMutex itself.
        buffers.FlushAll();
        std::lock_guard<std::mutex> lock(fileMutex);
        WriteAll(fileDescriptor.load(std::memory_order_relaxed), line.data(), line.size());
        return;
    }
    PrintLine(text);
}

void CLog::CloseOutputFile()
{
    // Flushed before locking for the same reason as in Console.
    buffers.FlushAll();
    std::lock_guard<std::mutex> lock(fileMutex);
    // Exchanged under the mutex, so no write is in progress on the descriptor when it is closed,
    // and a second call finds -1 and closes nothing.
    const int fd = fileDescriptor.exchange(-1, std::memory_order_acq_rel);
    if (fd >= 0)
        ::close(fd);
}

namespace {
// Each shared library built with this code has a log engine of its own, and its
// flush worker runs that library's code. A host may unload the library (a plug-in
// scanner, a host closing its last instance) while the process goes on: the worker
// is stopped and the queued lines written before the code goes away. Runs at unload
// and at process exit; the engine itself stays, for threads that log later.
struct FlushWorkerStopAtUnload {
    ~FlushWorkerStopAtUnload()
    {
        // Without this test GetInstance could create an engine, and its worker, during unload.
        if (!CSingleton<CLog>::Exists())
            return;
        CLog::GetInstance()->Buffers().StopFlushThread();
        // Picks up lines queued after the worker's last pass.
        CLog::Flush();
    }
};
FlushWorkerStopAtUnload g_stopAtUnload;
} // namespace

} // namespace Norvak
