/*
 * Adapts the engine library's single entry point to the processor interface. The calls build on
 * each other: BindEngine loads and starts the library, CreateEngineInstance obtains the handle
 * that later operations carry, and SetSampleRate prepares that instance for the blocks Process
 * renders. When a step fails, the entry or the handle stays null, and callEngine then answers -1
 * instead of calling out. Log messages take a separate path: engineLog queues them in a
 * process-wide ring, and the control worker or a destructor writes them out.
 */
#include "processor/brisant/tessane_abstract_processor.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unistd.h>

#include "Log.h"
#include "bas/report_ring.h"
#include "processor/brisant/param_table.h"

namespace Norvak::Processor {

namespace {

// Adapters alive in this process: the last one tears the shared logger down.
std::atomic<int> gLiveAdapters{0};

// The engine's log messages wait here until a control worker writes them out.
kelm::ReportRing& engineLogRing() noexcept
{
    // Built on first use and shared by the adapters of the process, so whichever of them drains
    // the ring also writes the others' messages.
    static kelm::ReportRing ring;
    return ring;
}

void pushLog(int level, const char* tag, const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    engineLogRing().push(level, tag, format, args);
    va_end(args);
}

std::string defaultEnginePath()
{
    // The function's own address identifies the module it was linked into, so the search starts at
    // this library and not at the host's executable. The cut keeps the slash: "/a/b/x.so" becomes
    // "/a/b/". Without a slash the prefix is empty and both candidates are relative paths.
    std::string self = plat::ModulePathOf(reinterpret_cast<const void*>(&defaultEnginePath));
    const std::size_t slash = self.find_last_of('/');
    self = slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
    // In the plug-in's bundle the engine sits beside this library.
    const std::string beside = self + "kaldera64.so";
    if (::access(beside.c_str(), F_OK) == 0) return beside;
    // Returned without a check that it exists; a missing file shows up when BindEngine opens it.
    return self + "x86_64-linux/kaldera64.so";
}

} // namespace

TessaneAbstractProcessor::TessaneAbstractProcessor(std::string enginePath)
    : enginePath_(std::move(enginePath))
{
    gLiveAdapters.fetch_add(1);
    // The thread mark's key is made here, not by the audio thread's first mark.
    kelm::setRealTimeThread(kelm::isRealTimeThread());
    sem_init(&controlWake_, 0, 0);
    mInfo = {0, 2, 0, 0, 32, 3};
    // The qualified name states what C++ does here anyway: during base construction a derived
    // override does not run. A derived class that wants its own table has to build it in its own
    // constructor.
    TessaneAbstractProcessor::BuildParameterMappings();
}

TessaneAbstractProcessor::~TessaneAbstractProcessor()
{
    // The worker goes first because it uses this object. The derived part is already destroyed
    // here, so a class whose ControlWork touches its own members must stop the worker in its own
    // destructor.
    stopControlWorker();
    // The instance is released before the engine itself is shut down with '+', and both need the
    // library still loaded.
    if (instance_.engine) callEngine('.', true);
    instance_ = {};
    if (engineStarted_ && binding_.entry) binding_.entry('+', nullptr, nullptr);
    engineStarted_ = false;
    // Drained after the shutdown, so that messages sent during it are still written, and before
    // the logger can be torn down.
    drainEngineLog();
    // fetch_sub returns the count before the subtraction, so 1 means this was the last adapter.
    if (gLiveAdapters.fetch_sub(1) == 1) CLog::Kill();
    binding_.entry = nullptr;
    binding_.library.Close();
    sem_destroy(&controlWake_);
}

void TessaneAbstractProcessor::engineLog(int type, const char* tag, const char* text)
{
    // Any engine thread, its audio thread included: copy, never format or write.
    static constexpr int kLevels[3] = {CLog::eDebug, CLog::eWarning, CLog::eError};
    // The type indexes kLevels, so values outside 0..2 are dropped before the lookup.
    if (type < 0 || type > 2) return;
    // The text travels as an argument of "%s", so a percent sign in an engine message is not taken
    // for a conversion.
    pushLog(kLevels[type], tag ? tag : "", "%s", text ? text : "");
}

void TessaneAbstractProcessor::drainEngineLog()
{
    static std::mutex consumer; // one control thread at a time
    std::lock_guard<std::mutex> hold(consumer);
    kelm::ReportRing::Entry entry;
    while (engineLogRing().pop(entry)) {
        const char* kind = entry.level == CLog::eDebug ? "TRACE" : entry.level == CLog::eWarning ? "WARNING"
                                                                                                 : "FATAL ERROR";
        CLog::Log("engine", CLog::eLevel(entry.level), kind, " MSG FROM THE ENGINE: ID ", entry.tag, "    MSG ", entry.text);
    }
    // Taken after the ring is empty, so the loss is reported behind the messages that did fit.
    if (const std::uint64_t lost = engineLogRing().takeDropped())
        CLog::Log("engine", CLog::eWarning, lost, " engine messages lost: the log ring was full");
}

// Leaves binding_.entry set only when the library opened, the symbol was found and the engine
// started. Each failure stores its reason for engineError() and returns without throwing.
void TessaneAbstractProcessor::BindEngine()
{
    CLog::Log("Info", CLog::eDebug, "CTOR TessaneAbstractProcessor ", static_cast<const void*>(this));
    const std::string path = enginePath_.empty() ? defaultEnginePath() : enginePath_;
    if (!binding_.library.Open(path)) {
        binding_.error = binding_.library.LastError();
        CLog::Log("process", CLog::eNotice, "Library not found - Path = ", path);
        return;
    }
    CLog::Log("process", CLog::eNotice, "Loaded.");
    binding_.entry = reinterpret_cast<KalEntry>(binding_.library.Symbol("kal_callback"));
    if (!binding_.entry) {
        binding_.error = "the engine library has no entry point kal_callback";
        CLog::Log("process", CLog::eError, "FAILED TO LOAD AUDIO ENGINE DLL_ENTRY_POINT_NAME");
        return;
    }
    CLog::Log("Info", CLog::eDebug, "Initialization of the engine");
    // Sent without an instance, since none exists yet. The log callback goes along with the start
    // request, so it has to be a static function that needs no adapter.
    const EngineResult started = callEngine('*', false, [](KalRequest& r) {
        r.data.set(const_cast<char*>("Norvak"));
        r.text1.set("TessaneProcessor");
        r.text2.set("1.0.0");
        r.a = 5, r.b = 50, r.c = 60;
        r.logCallback.set(&TessaneAbstractProcessor::engineLog);
    });
    // The start answers with the number of instances, so success is a positive result here and
    // ok(), which expects 0, does not apply.
    if (started.result <= 0) {
        binding_.error = "the engine refused to start";
        CLog::Log("process", CLog::eError, "The engine refused to start (", started.result, ")");
        binding_.entry = nullptr; // nothing goes to an engine that did not start
        return;
    }
    engineStarted_ = true;
    instance_.entry = binding_.entry;
    CLog::Log("Info", CLog::eDebug, "Number of instances of the engine: ", started.result);
}

// Needs a successful BindEngine. The engine hands the new instance back in the request's data
// field, so both a zero result and a non-null pointer are required before the handle is kept.
bool TessaneAbstractProcessor::CreateEngineInstance()
{
    if (!binding_.entry) return false;
    const EngineResult made = callEngine('-', false);
    auto* engine = reinterpret_cast<KEPlugEngine*>(made.request.data.get());
    if (!made.ok() || !engine) {
        binding_.error = "the engine refused to create an instance";
        CLog::Log("process", CLog::eError, "The engine could not create an instance (", made.result, ")");
        return false;
    }
    instance_.engine = engine;
    return true;
}

void TessaneAbstractProcessor::BuildParameterMappings()
{
    mappings_ = Params::buildMappings(kEngineParamCount, false);
}

// Gives 0 when the engine is absent or refuses the read, the same as for a parameter that really
// is 0.
float TessaneAbstractProcessor::readEngine(int engineIndex) noexcept
{
    const EngineResult r = callEngine('1', true, [&](KalRequest& q) { q.a = engineIndex; });
    return r.ok() ? r.request.value : 0.0f;
}

int TessaneAbstractProcessor::SetEngineParameter(int engineIndex, float value)
{
    // Without an engine the read gives 0, and writing 0 would look like no change. The hasEngine()
    // test lets that case go on to callEngine, which answers -1.
    if (readEngine(engineIndex) == value && hasEngine()) return 0;
    return callEngine('2', true, [&](KalRequest& q) {
        q.a = engineIndex;
        q.value = value;
    }).result;
}

float TessaneAbstractProcessor::GetEnginePlain(int index) noexcept
{
    // The engine holds a voice count, not the index the parameter uses, so the index is answered
    // from the adapter's own copy.
    if (index == Params::kMaximumPolyphony) return float(polyphonyIndex_);
    return readEngine(Params::engineIndex(index));
}

bool TessaneAbstractProcessor::SetEnginePlain(int index, float plain) noexcept
{
    // NaN is turned away first because converting it to an integer below would be undefined.
    if (index < 0 || index >= kEngineParamCount || std::isnan(plain)) return false;
    if (index == Params::kMaximumPolyphony) {
        // With 12 voice counts the index ends up in 0..11, fractions cut off: 3.9 selects 3 and 20
        // selects 11.
        polyphonyIndex_ = std::uint64_t(std::clamp(plain, 0.0f, float(Params::kVoiceCounts - 1)));
        return SetEngineParameter(Params::engineIndex(index), float(Params::voiceCount(int(polyphonyIndex_)))) >= 0;
    }
    return SetEngineParameter(Params::engineIndex(index), plain) >= 0;
}

float TessaneAbstractProcessor::NormalizedToPlain(int index, float x)
{
    // The limit is the virtual count, so a derived class that reports more parameters opens more
    // rows here and in PlainToNormalized.
    if (index < 0 || index >= GetParameterCount()) return 0.0f;
    return Params::toPlain(mappings_, index, x);
}

float TessaneAbstractProcessor::PlainToNormalized(int index, float v)
{
    if (index < 0 || index >= GetParameterCount()) return 0.0f;
    return Params::toNormalized(mappings_, index, v);
}

void TessaneAbstractProcessor::GetParameterName(int index, char* name)
{
    // Any other index leaves the buffer untouched, so the caller has to initialise it.
    if (index >= 0 && index < kEngineParamCount) Params::name(index, name);
}

bool TessaneAbstractProcessor::GetParam(std::uint32_t id, float* value)
{
    // The id is unsigned, so a negative number cast to it becomes huge and fails this one
    // comparison.
    if (!value || id >= std::uint32_t(kEngineParamCount)) return false;
    *value = GetEnginePlain(int(id));
    return true;
}

bool TessaneAbstractProcessor::SetParam(std::uint32_t id, float value)
{
    if (id >= std::uint32_t(kEngineParamCount)) return false;
    return SetEnginePlain(int(id), value);
}

bool TessaneAbstractProcessor::GetParameterInfoByIndex(std::int32_t index, ParamInfo* info)
{
    if (!info || index < 0 || index >= GetParameterCount()) return false;
    // Zeroed so that an index GetParameterName does not handle yields an empty name.
    char name[Params::kNameSize] = {};
    GetParameterName(index, name);
    std::memcpy(info->mName, name, sizeof name);
    info->mType = kType_Float;
    return true;
}

bool TessaneAbstractProcessor::GetParameterInfo(std::int32_t index, std::uint32_t* id, ParamInfo* info)
{
    // The first 45 indexes must also lie below the count that Init stores in mInfo.
    if (!id || index < 0 || (index < kEngineParamCount && index >= mInfo.mParameterNumber)) return false;
    if (!GetParameterInfoByIndex(index, info)) return false;
    *id = std::uint32_t(index);
    return true;
}

bool TessaneAbstractProcessor::GetOutputMessages(ParameterDataEntry** list, std::uint32_t* count)
{
    if (list) *list = nullptr;
    if (count) *count = 0;
    return true;
}

bool TessaneAbstractProcessor::Init(IProcessorHandler* handler, bool)
{
    try {
        mHandler = handler;
        mInfo.mParameterNumber = GetParameterCount();
        // Kept in a variable so that the effects are reset even when there is no engine; inside
        // the return expression, && would skip the call.
        const bool effects = ResetEffects();
        return hasEngine() && effects;
    } catch (...) {
        CLog::Log("process", CLog::eError, "Init failed");
        return false;
    }
}

bool TessaneAbstractProcessor::SetSampleRate(float* rate)
{
    try {
        if (!rate || std::isnan(*rate)) return false;
        // Only whole rates from 11025 to 192000 survive the round trip: 44100.5 is cut to 44100
        // and 8000 is raised to 11025, and both then differ from the request and are refused.
        const int r = int(std::clamp(*rate, 11025.0f, 192000.0f));
        if (*rate != float(r)) {
            CLog::Log("dsp", CLog::eError, "Invalid sample rate: ", r);
            return false;
        }
        // prepared_ and the delay are cleared before the new rate is tried, so a refusal leaves
        // the adapter unprepared with delay 0, and the next call tries again.
        if (prepared_ && r != preparedRate_) {
            callEngine('0', true);
            prepared_ = false;
            outputDelay_.store(0, std::memory_order_release);
        }
        if (!prepared_ && hasEngine()) {
            const EngineResult set = callEngine('/', true, [&](KalRequest& q) {
                q.a = r;
                q.b = engineChannels_;
                q.d = GetBlockSize(float(r));
            });
            if (!set.ok()) {
                CLog::Log("dsp", CLog::eError, "The engine refused the sample rate ", r);
                return false;
            }
            preparedRate_ = r;
            prepared_ = true;
            // An engine that does not know the value adds no delay of its own.
            const EngineResult delay =
                callEngine('1', true, [](KalRequest& q) { q.a = kEngineOutputDelayIndex; });
            // NaN fails both comparisons and becomes 0, and the upper bound keeps the conversion
            // to int in range.
            outputDelay_.store(delay.ok() && delay.request.value >= 0.0f && delay.request.value < 65536.0f
                    ? int(delay.request.value)
                    : 0,
                std::memory_order_release);
        }
        // Runs for every accepted rate, even an unchanged one or without an engine, and supplies
        // the answer.
        return UpdateSampleRate(float(r));
    } catch (...) {
        CLog::Log("dsp", CLog::eError, "Setting the sample rate failed");
        return false;
    }
}

bool TessaneAbstractProcessor::GetParameterData(std::uint32_t id, void* data, std::int32_t size)
{
    // The size must match exactly, as the four bytes are copied into the caller's buffer
    // unchecked.
    if (id != kOutputDelayDataId || !data || size != std::int32_t(sizeof(std::int32_t))) return false;
    const std::int32_t frames = outputDelay();
    std::memcpy(data, &frames, sizeof frames);
    return true;
}

bool TessaneAbstractProcessor::UpdateSampleRate(float rate)
{
    // Written as a negated comparison so that NaN is refused too.
    if (!(rate > 0.0f)) return false;
    SetEngineParameter(47, rate);
    SetEngineParameter(49, float(GetBlockSize(rate)));
    return true;
}

bool TessaneAbstractProcessor::Process(const ProcessData_V3& data)
{
    // The minimum is taken on the unsigned count, so a huge value cannot turn negative. Each
    // output buffer must hold n frames, 2048 at most.
    const int n = int(std::min<std::uint32_t>(data.mNumSamples, 2048));
    // Cleared beforehand because callEngine may skip the call, and the block must then be silent.
    for (int c = 0; c < engineChannels_; ++c)
        if (engineOutputs_[c]) std::fill_n(engineOutputs_[c], n, 0.0f);
    callEngine(';', true, [&](KalRequest& q) {
        q.data.set(engineOutputs_);
        q.a = n;
        q.b = data.mTimeInfoV3.mOffline == 0 ? 1 : 0;
    });
    return true;
}

std::int32_t TessaneAbstractProcessor::AllNotesOff() { return callEngine('8', true).result; }

void TessaneAbstractProcessor::controlEntry(void* self)
{
    auto* me = static_cast<TessaneAbstractProcessor*>(self);
    plat::SetCurrentThreadName("proc-control");
    while (!me->controlStop_.load()) {
        if (me->controlLagMs_ > 0) {
            // Split because tv_nsec must stay below one second: 1500 ms gives 1 s and 500,000,000
            // ns.
            const timespec lag{me->controlLagMs_ / 1000, (me->controlLagMs_ % 1000) * 1'000'000L};
            nanosleep(&lag, nullptr);
        }
        drainEngineLog();
        me->ControlWork();
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += 20'000'000;
        // sem_timedwait takes an absolute time and rejects nanoseconds of a full second or more:
        // 990,000,000 plus 20,000,000 carries to one more second and 10,000,000.
        if (until.tv_nsec >= 1'000'000'000) until.tv_sec += 1, until.tv_nsec -= 1'000'000'000;
        // A signal restarts the wait with the same deadline, so the pass is not delayed by it. A
        // timeout and a wake-up both end it.
        while (sem_timedwait(&me->controlWake_, &until) != 0 && errno == EINTR) {}
    }
    drainEngineLog();
}

void TessaneAbstractProcessor::startControlWorker()
{
    if (control_.valid) return;
    // Cleared before the thread starts, so a worker can be started again after a stop.
    controlStop_.store(false);
    // A stand-in for a machine too loaded to run the worker on time (tests): every
    // pass starts this many milliseconds late.
    if (const char* lag = std::getenv("NORVAK_PROCESSOR_CONTROL_LAG_MS"))
        controlLagMs_ = int(std::clamp(std::strtol(lag, nullptr, 10), 0L, 10'000L));
    if (!plat::StartThread(control_, &TessaneAbstractProcessor::controlEntry, this))
        CLog::Log("process", CLog::eError, "The processor's control thread cannot start");
}

void TessaneAbstractProcessor::stopControlWorker()
{
    if (!control_.valid) return;
    // The flag is set before the post, so the woken worker finds it and leaves without waiting out
    // its 20 ms.
    controlStop_.store(true);
    sem_post(&controlWake_);
    plat::JoinThread(control_);
}

} // namespace Norvak::Processor
