// A small in-process plug-in host for tests: loads a VST3 bundle through its module
// entry, creates the processor component from the module's factory, and provides
// our own event list, parameter changes, byte stream and process-data set-up.
// Everything the audio path touches is allocated up front, so a block can run
// under the real-time guard.
#pragma once

#include "vst3/LentUnknown.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vst3_test {

using namespace Steinberg;
using namespace Steinberg::Vst;
// The SDK's parameter value, also where the shell's own ParamValue is in view.
using Steinberg::Vst::ParamValue;

// Reference counting for objects the test owns on its stack or in a member: the
// plug-in may add and release references while the object is in use.
#define VST3_TEST_UNKNOWN(Interface) NORVAK_LENT_UNKNOWN(Interface)

// A module file opened with dlopen; its entry called once, its exit on close.
class Module {
public:
    explicit Module(const std::string& path)
    {
        handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            error_ = ::dlerror();
            return;
        }
        auto entry = reinterpret_cast<bool (*)(void*)>(::dlsym(handle_, "ModuleEntry"));
        getFactory_ = reinterpret_cast<IPluginFactory* (*)()>(::dlsym(handle_, "GetPluginFactory"));
        if (!entry || !getFactory_ || !entry(handle_)) {
            error_ = "module entry missing or refused";
            return;
        }
        entered_ = true;
    }
    ~Module()
    {
        if (entered_)
            if (auto exit = reinterpret_cast<bool (*)()>(::dlsym(handle_, "ModuleExit")))
                exit();
        // Kept mapped: a module with static objects of its own may not unload cleanly
        // under the leak checker.
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool Ok() const { return entered_; }
    const std::string& Error() const { return error_; }
    void* Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }
    // A new reference to the module's factory; the caller releases it.
    IPluginFactory* Factory() const { return getFactory_ ? getFactory_() : nullptr; }

private:
    void* handle_ = nullptr;
    bool entered_ = false;
    std::string error_;
    IPluginFactory* (*getFactory_)() = nullptr;
};

// A new instance of the module's class `classId` as interface `iid`, or null.
inline void* CreateFromFactory(const Module& module, const char* classId, FIDString iid)
{
    IPluginFactory* factory = module.Factory();
    if (!factory)
        return nullptr;
    void* obj = nullptr;
    factory->createInstance(classId, iid, &obj);
    factory->release();
    return obj;
}

// The processor component of a module's class, released (after terminate) at the end.
struct Plugin {
    Plugin(const Module& module, const char* classId)
    {
        component = static_cast<IComponent*>(CreateFromFactory(module, classId, IComponent_iid));
        if (component)
            component->queryInterface(IAudioProcessor_iid, reinterpret_cast<void**>(&processor));
    }
    ~Plugin()
    {
        if (processor)
            processor->release();
        if (component) {
            component->terminate();
            component->release();
        }
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // initialize, then the set-up for 32-bit samples at `rate` in `mode`, active and processing.
    bool Start(double rate = 48000.0, int32 maxBlock = 8192, int32 mode = kRealtime)
    {
        if (!component || !processor || component->initialize(nullptr) != kResultOk)
            return false;
        ProcessSetup setup{mode, kSample32, maxBlock, rate};
        return processor->setupProcessing(setup) == kResultOk && component->setActive(true) == kResultOk && processor->setProcessing(true) == kResultOk;
    }

    IComponent* component = nullptr;
    IAudioProcessor* processor = nullptr;
};

// A fixed-capacity event list.
class EventList : public IEventList {
public:
    explicit EventList(size_t capacity = 4096) { events_.reserve(capacity); }
    VST3_TEST_UNKNOWN(IEventList)
    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(events_.size()); }
    tresult PLUGIN_API getEvent(int32 index, Event& e) override
    {
        if (index < 0 || index >= getEventCount())
            return kInvalidArgument;
        e = events_[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Event& e) override
    {
        if (events_.size() == events_.capacity())
            return kResultFalse;
        events_.push_back(e);
        return kResultOk;
    }
    void Clear() { events_.clear(); }
    void Note(bool on, int32 offset, int16 pitch, float velocity = 0.8f, int16 channel = 0)
    {
        Event e{};
        e.sampleOffset = offset;
        if (on) {
            e.type = Event::kNoteOnEvent;
            e.noteOn = {channel, pitch, 0.0f, velocity, 0, -1};
        } else {
            e.type = Event::kNoteOffEvent;
            e.noteOff = {channel, pitch, velocity, -1, 0.0f};
        }
        addEvent(e);
    }

private:
    std::vector<Event> events_;
};

// One parameter's points in a block.
class ParamQueue : public IParamValueQueue {
public:
    ParamQueue() { points_.reserve(kCapacity); }
    VST3_TEST_UNKNOWN(IParamValueQueue)
    ParamID PLUGIN_API getParameterId() override { return id_; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points_.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override
    {
        if (index < 0 || index >= getPointCount())
            return kInvalidArgument;
        offset = points_[static_cast<size_t>(index)].first;
        value = points_[static_cast<size_t>(index)].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32 offset, ParamValue value, int32& index) override
    {
        if (points_.size() == points_.capacity())
            return kResultFalse;
        index = getPointCount();
        points_.emplace_back(offset, value);
        return kResultOk;
    }
    void Reset(ParamID id)
    {
        id_ = id;
        points_.clear();
    }

private:
    static constexpr size_t kCapacity = 1024;
    ParamID id_ = 0;
    std::vector<std::pair<int32, ParamValue>> points_;
};

// Parameter changes of a block: up to `queues` queues (64 unless told).
class ParameterChanges : public IParameterChanges {
public:
    explicit ParameterChanges(size_t queues = 64) : queues_(queues) {}
    VST3_TEST_UNKNOWN(IParameterChanges)
    int32 PLUGIN_API getParameterCount() override { return used_; }
    IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return index >= 0 && index < used_ ? &queues_[static_cast<size_t>(index)] : nullptr;
    }
    IParamValueQueue* PLUGIN_API addParameterData(const ParamID& id, int32& index) override
    {
        for (int32 i = 0; i < used_; ++i)
            if (queues_[static_cast<size_t>(i)].getParameterId() == id) {
                index = i;
                return &queues_[static_cast<size_t>(i)];
            }
        if (used_ == static_cast<int32>(queues_.size()))
            return nullptr;
        index = used_;
        queues_[static_cast<size_t>(used_)].Reset(id);
        return &queues_[static_cast<size_t>(used_++)];
    }
    void Add(ParamID id, int32 offset, double value)
    {
        int32 index = 0;
        if (IParamValueQueue* queue = addParameterData(id, index))
            queue->addPoint(offset, value, index);
    }
    void Clear() { used_ = 0; }

private:
    std::vector<ParamQueue> queues_;
    int32 used_ = 0;
};

// A growable byte stream (IBStream) over memory.
class ByteStream : public IBStream {
public:
    ByteStream() = default;
    explicit ByteStream(std::string bytes) : bytes_(std::move(bytes)) {}
    VST3_TEST_UNKNOWN(IBStream)
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const int64 n = std::max<int64>(0, std::min<int64>(numBytes, static_cast<int64>(bytes_.size()) - pos_));
        if (n > 0)
            std::memcpy(buffer, bytes_.data() + pos_, static_cast<size_t>(n));
        pos_ += n;
        if (numBytesRead)
            *numBytesRead = static_cast<int32>(n);
        return kResultOk;
    }
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        if (static_cast<size_t>(pos_) + static_cast<size_t>(numBytes) > bytes_.size())
            bytes_.resize(static_cast<size_t>(pos_) + static_cast<size_t>(numBytes));
        std::memcpy(bytes_.data() + pos_, buffer, static_cast<size_t>(numBytes));
        pos_ += numBytes;
        if (numBytesWritten)
            *numBytesWritten = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? pos_
                                                                       : static_cast<int64>(bytes_.size());
        if (base + pos < 0)
            return kResultFalse;
        pos_ = base + pos;
        if (result)
            *result = pos_;
        return kResultOk;
    }
    tresult PLUGIN_API tell(int64* pos) override
    {
        if (pos)
            *pos = pos_;
        return kResultOk;
    }
    const std::string& Bytes() const { return bytes_; }
    void Rewind() { pos_ = 0; }

private:
    std::string bytes_;
    int64 pos_ = 0;
};

// A stereo-out block of up to `capacity` samples with its lists and context.
struct Block {
    explicit Block(int32 capacity, double rate = 48000.0, size_t parameterQueues = 64)
        : left(static_cast<size_t>(capacity)), right(static_cast<size_t>(capacity)), changes(parameterQueues)
    {
        channels[0] = left.data();
        channels[1] = right.data();
        out.numChannels = 2;
        out.channelBuffers32 = channels;
        context.sampleRate = rate;
        context.tempo = 120.0;
        context.state = ProcessContext::kTempoValid;
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numOutputs = 1;
        data.outputs = &out;
        data.inputParameterChanges = &changes;
        data.inputEvents = &events;
        data.processContext = &context;
    }
    // Points the channels at `offset` in the buffers and sets the sample count.
    ProcessData& At(int32 offset, int32 samples)
    {
        channels[0] = left.data() + offset;
        channels[1] = right.data() + offset;
        data.numSamples = samples;
        return data;
    }

    std::vector<float> left, right;
    float* channels[2] = {};
    AudioBusBuffers out{};
    EventList events;
    ParameterChanges changes;
    ProcessContext context{};
    ProcessData data{};
};

// The host's Linux run loop over poll(): descriptor handlers are called when their
// descriptor is readable, timers when due. Run and RunUntil drive it on the
// calling thread (the host's user-interface thread). Handlers may register and
// unregister while they are called.
class RunLoop : public Linux::IRunLoop {
public:
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (!handler) return kInvalidArgument;
        handlers_.push_back({handler, fd});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override
    {
        const auto before = handlers_.size();
        handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(), [&](const Fd& f) { return f.handler == handler; }),
            handlers_.end());
        return handlers_.size() < before ? kResultOk : kResultFalse;
    }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        if (!handler || ms == 0) return kInvalidArgument;
        timers_.push_back({handler, std::chrono::milliseconds(ms), Clock::now() + std::chrono::milliseconds(ms)});
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        const auto before = timers_.size();
        timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.handler == handler; }),
            timers_.end());
        return timers_.size() < before ? kResultOk : kResultFalse;
    }
    VST3_TEST_UNKNOWN(Linux::IRunLoop)

    // One round: waits (at most `maxWaitMs`) for a descriptor or the next timer,
    // then calls the ready handlers and the due timers.
    void RunOnce(int maxWaitMs = 10)
    {
        const auto now = Clock::now();
        int wait = maxWaitMs;
        // Rounded up: a wait rounded down ends before the timer is due, and the
        // loop would spin through the last fraction of a millisecond.
        for (const Timer& t : timers_)
            wait = std::min(wait, static_cast<int>(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(t.next - now).count())));
        std::vector<pollfd> fds;
        for (const Fd& f : handlers_) fds.push_back({f.fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), wait);
        const std::vector<Fd> called = handlers_;
        for (size_t i = 0; i < fds.size(); ++i)
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && Registered(called[i])) {
                ++fdCalls_;
                called[i].handler->onFDIsSet(called[i].fd);
            }
        const std::vector<Timer> due = timers_;
        for (const Timer& t : due) {
            if (Clock::now() < t.next) continue;
            auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& x) { return x.handler == t.handler; });
            if (it == timers_.end()) continue;
            it->next = Clock::now() + it->interval;
            ++timerCalls_;
            t.handler->onTimer();
        }
    }
    // Runs for `ms` milliseconds.
    void Run(int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) RunOnce();
    }
    // Runs until `done` answers true (true) or `ms` milliseconds passed (false).
    bool RunUntil(const std::function<bool()>& done, int ms = 5000)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (Clock::now() >= end) return false;
            RunOnce();
        }
        return true;
    }

    size_t HandlerCount() const { return handlers_.size(); }
    size_t TimerCount() const { return timers_.size(); }
    // How many descriptor and timer callbacks the loop has made so far.
    size_t FdCalls() const { return fdCalls_; }
    size_t TimerCalls() const { return timerCalls_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Fd {
        Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer {
        Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        Clock::time_point next;
    };
    size_t fdCalls_ = 0, timerCalls_ = 0;
    bool Registered(const Fd& f) const
    {
        return std::any_of(handlers_.begin(), handlers_.end(),
            [&](const Fd& x) { return x.handler == f.handler && x.fd == f.fd; });
    }
    std::vector<Fd> handlers_;
    std::vector<Timer> timers_;
};

// The host's frame around a plug-in view: records every resizeView (and applies
// it to the view with onSize), and offers the run loop.
class PlugFrame : public IPlugFrame {
public:
    explicit PlugFrame(RunLoop* loop = nullptr) : loop_(loop) {}
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override
    {
        if (!view || !newSize) return kInvalidArgument;
        resizes.push_back(*newSize);
        view->onSize(newSize);
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, IPlugFrame_iid) || FUnknownPrivate::iidEqual(iid, FUnknown_iid)) {
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        if (loop_ && FUnknownPrivate::iidEqual(iid, Linux::IRunLoop_iid)) {
            *obj = static_cast<Linux::IRunLoop*>(loop_);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    std::vector<ViewRect> resizes;

private:
    RunLoop* loop_;
};

} // namespace vst3_test
