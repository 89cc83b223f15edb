// A small plug-in host for the edit controller's tests: a host application whose
// name a test sets, a component handler that records every call, a processor-side
// connection point that records the messages it receives (and sends its own), and
// an in-memory state stream that can be made to fail its size queries, reads or
// writes. Single-threaded apart from what a test does itself.
#pragma once

#include "vst3/HostClasses.h"
#include "vst3/LentUnknown.h"
#include "vst3/VstParam.h"
#include "vst3/WrapperLibMessage.h"

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace Norvak::test {

// Reference counting for objects that live on a test's stack: counts, never frees.
#define NORVAK_TEST_UNKNOWN(Interface, InterfaceIid)                                                         \
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override             \
    {                                                                                                        \
        if (Steinberg::FUnknownPrivate::iidEqual(iid, InterfaceIid) ||                                       \
            Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::FUnknown_iid)) {                            \
            addRef();                                                                                        \
            *obj = static_cast<Interface*>(this);                                                            \
            return Steinberg::kResultOk;                                                                     \
        }                                                                                                    \
        *obj = nullptr;                                                                                      \
        return Steinberg::kNoInterface;                                                                      \
    }                                                                                                        \
    Steinberg::uint32 PLUGIN_API addRef() override { return static_cast<Steinberg::uint32>(++references); }  \
    Steinberg::uint32 PLUGIN_API release() override { return static_cast<Steinberg::uint32>(--references); } \
    std::atomic<int32_t> references { 1 }

// Made to live on a test's stack: releasing it never deletes it, so the test has to keep it alive
// for as long as the plug-in holds a pointer to it.
class TestHostApplication : public Steinberg::Vst::IHostApplication {
public:
    explicit TestHostApplication(std::string hostName = "Norvak Test Host") : name(std::move(hostName)) {}
    Steinberg::tresult PLUGIN_API getName(Steinberg::Vst::String128 out) override
    {
        WrapperLib::CopyToString128(WrapperLib::Utf8ToUtf16(name), out);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID iid, void** obj) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;
        // Both ids have to name IMessage, so a message is the one thing this host can create.
        // Another pair gets a null pointer and kResultFalse. The host keeps no pointer to the
        // message it makes, so ending its life is up to the caller.
        if (iidEqual(cid, Steinberg::Vst::IMessage_iid) && iidEqual(iid, Steinberg::Vst::IMessage_iid)) {
            *obj = static_cast<Steinberg::Vst::IMessage*>(new WrapperLib::HostMessage());
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kResultFalse;
    }
    // Written out by hand instead of through the macro above, because one of the answers is
    // another object, the run loop.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;
        // With runLoop null this falls through to kNoInterface, so one class plays both a host
        // that offers a run loop and one that does not.
        if (runLoop && iidEqual(iid, Steinberg::Linux::IRunLoop_iid)) {
            // The reference is counted on the run loop and not on this host, since the caller will
            // release it through the pointer it receives.
            runLoop->addRef();
            *obj = runLoop;
            return Steinberg::kResultOk;
        }
        if (iidEqual(iid, Steinberg::Vst::IHostApplication_iid) || iidEqual(iid, Steinberg::FUnknown_iid)) {
            addRef();
            *obj = static_cast<Steinberg::Vst::IHostApplication*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return static_cast<Steinberg::uint32>(++references); }
    Steinberg::uint32 PLUGIN_API release() override { return static_cast<Steinberg::uint32>(--references); }
    // Starts at 1 for the test's own hold. It reads 1 again once each reference taken has been
    // given back, which lets a test look for leaks.
    std::atomic<int32_t> references{1};
    std::string name;
    // Offered as the host's run loop when set (as some hosts offer theirs beside the
    // editor's frame).
    Steinberg::Linux::IRunLoop* runLoop = nullptr;
};

// Begin, perform and end calls share one list, so a test can check their order across parameters
// as well as their values.
class RecordingComponentHandler : public Steinberg::Vst::IComponentHandler {
public:
    // A move of parameter 5 to 0.25 leaves {'b', 5, 0.0}, {'p', 5, 0.25}, {'e', 5, 0.0}; the value
    // means something for 'p' alone.
    struct Edit {
        char kind; // 'b' begin, 'p' perform, 'e' end
        Steinberg::Vst::ParamID id;
        double value;
    };
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override
    {
        edits.push_back({'b', id, 0.0});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override
    {
        // Recorded before `refuse` is looked at, so a refused edit still appears in the list and
        // in Performed().
        edits.push_back({'p', id, value});
        return refuse ? Steinberg::kResultFalse : Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override
    {
        edits.push_back({'e', id, 0.0});
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override
    {
        // Each call keeps its own entry and flags are not merged, so two restarts with different
        // bits stay distinguishable.
        restarts.push_back(flags);
        return Steinberg::kResultOk;
    }
    // Counts over the whole record, which nothing here clears. To count the edits of one step, a
    // test clears `edits` first or compares the counts before and after.
    size_t Performed(Steinberg::Vst::ParamID id) const
    {
        return static_cast<size_t>(std::count_if(
            edits.begin(), edits.end(), [id](const Edit& e) { return e.kind == 'p' && e.id == id; }));
    }
    // The macro ends in the declaration of `references` without its semicolon, so the one here is
    // needed.
    NORVAK_TEST_UNKNOWN(Steinberg::Vst::IComponentHandler, Steinberg::Vst::IComponentHandler_iid);
    std::vector<Edit> edits;
    std::vector<Steinberg::int32> restarts;
    // Affects the result of performEdit only; beginEdit and endEdit go on succeeding.
    bool refuse = false;
};

// The processor side of the connection, as far as the controller can see it.
class ProbeProcessor : public Steinberg::Vst::IConnectionPoint {
public:
    struct Received {
        uint32_t id;
        std::vector<uint8_t> payload;
        // Gives 0.0 for a payload under four bytes, so a test that expects zero should check the
        // payload's size too. A longer payload is read from its first four bytes. The memcpy
        // avoids reading a float through a byte pointer.
        float AsFloat() const
        {
            float v = 0.0f;
            if (payload.size() >= 4) std::memcpy(&v, payload.data(), 4);
            return v;
        }
    };
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override
    {
        // Keeps a plain pointer without adding a reference, and a second connect replaces the
        // first. The peer has to outlive the connection or be disconnected before it goes.
        peer = other;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint*) override
    {
        // Drops the current peer whichever one the caller names; from then on Send returns
        // kResultFalse.
        peer = nullptr;
        return Steinberg::kResultOk;
    }
    // Ticks are answered with success but kept out of `received`, so tests can count and index
    // parameter messages without allowing for them. A message that cannot be read as a parameter
    // is not recorded either, and returns kResultFalse.
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override
    {
        // The controller's ticks: a probe has no tick of its own to run.
        if (message && message->getMessageID() && std::strcmp(message->getMessageID(), WrapperLib::kTickMessageId) == 0)
            return Steinberg::kResultOk;
        WrapperLib::ReceivedParam r;
        if (WrapperLib::ReadInternalParamMessage(message, r) != WrapperLib::ReceiveResult::Ok)
            return Steinberg::kResultFalse;
        // The bytes are copied because `r` holds just a pointer and a size, and the record has to
        // last beyond this call.
        received.push_back({r.id, std::vector<uint8_t>(r.payload, r.payload + r.size)});
        return Steinberg::kResultOk;
    }
    // Sends a "setInternalParam" message with `n` payload bytes to the peer.
    Steinberg::tresult Send(uint32_t id, const void* payload, uint32_t n)
    {
        // Lives only until Send returns, so the peer has to take what it needs from it within
        // notify.
        WrapperLib::HostMessage message;
        WrapperLib::SendInternalParamMessage(id, payload, n, &message);
        return peer ? peer->notify(&message) : Steinberg::kResultFalse;
    }
    Steinberg::tresult SendFloat(uint32_t id, float value) { return Send(id, &value, sizeof value); }
    NORVAK_TEST_UNKNOWN(Steinberg::Vst::IConnectionPoint, Steinberg::Vst::IConnectionPoint_iid);
    Steinberg::Vst::IConnectionPoint* peer = nullptr;
    std::vector<Received> received;
};

// A state stream in memory.
class MemoryStream : public Steinberg::IBStream {
public:
    MemoryStream() = default;
    // The position starts at 0 even with content, so a first write overwrites from the front
    // instead of appending.
    explicit MemoryStream(std::string content) : bytes(std::move(content)) {}
    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 n, Steinberg::int32* done) override
    {
        if (n < 0) return Steinberg::kInvalidArgument;
        // With 10 bytes stored and the position at 8, a request for 4 delivers 2.
        int64_t count = std::min<int64_t>(n, static_cast<int64_t>(bytes.size()) - position);
        // A seek may have put the position past the data, which makes the remainder negative; that
        // counts as nothing left.
        count = std::max<int64_t>(count, 0);
        if (readLimit >= 0) count = std::min<int64_t>(count, readLimit);
        std::memcpy(buffer, bytes.data() + position, static_cast<size_t>(count));
        position += count;
        if (done) *done = static_cast<Steinberg::int32>(count);
        // A short or empty read is still kResultOk, so the caller can only notice it through
        // `done`.
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API write(void* buffer, Steinberg::int32 n, Steinberg::int32* done) override
    {
        if (n < 0) return Steinberg::kInvalidArgument;
        // The limit applies to each call, not to the total: with a limit of 3, two writes of 5
        // store 6 bytes. The result stays kResultOk and `done` tells the shortfall.
        const int64_t count = writeLimit >= 0 ? std::min<int64_t>(n, writeLimit) : n;
        // Only ever grows: 4 bytes with the position at 3 and 2 to write become 5, while a write
        // in the middle keeps the tail. If the position lies past the end, the gap is filled with
        // zeros.
        if (bytes.size() < static_cast<size_t>(position + count)) bytes.resize(static_cast<size_t>(position + count));
        std::memcpy(bytes.data() + position, buffer, static_cast<size_t>(count));
        position += count;
        if (done) *done = static_cast<Steinberg::int32>(count);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        // Shifts only seeks from the end. With 100 bytes and an extra 50, seeking to the end lands
        // on 150, so a size measured that way promises more than read will deliver.
        const int64_t end = static_cast<int64_t>(bytes.size()) + extraReportedSize;
        const int64_t base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position
                                                                         : end;
        // A refused seek leaves the position where it was. Targets before the start are refused,
        // those past the end are accepted.
        if (failSeek || base + pos < 0) return Steinberg::kResultFalse;
        position = base + pos;
        if (result) *result = position;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override
    {
        if (failTell || tellsLeft == 0 || !pos) return Steinberg::kResultFalse;
        // With tellsLeft at 2, two calls succeed and the third finds 0 and fails, so a test can
        // choose which tell of a sequence breaks. A negative value is never counted down, and
        // failed calls use nothing up.
        if (tellsLeft > 0) --tellsLeft;
        *pos = position;
        return Steinberg::kResultOk;
    }
    NORVAK_TEST_UNKNOWN(Steinberg::IBStream, Steinberg::IBStream_iid);

    // Public so that a test can inspect what was written or alter it between calls.
    std::string bytes;
    int64_t position = 0;
    int64_t readLimit = -1; // bytes a read delivers at most (-1: all)
    int64_t writeLimit = -1;
    int64_t extraReportedSize = 0; // the end seems this much further than the data
    bool failTell = false;
    int32_t tellsLeft = -1; // tell answers this many times, then fails (-1: always answers)
    bool failSeek = false;
};

// A host's run loop as the plug-in sees it: keeps the one timer registered and
// fires it when the test says so.
class ManualRunLoop : public Steinberg::Linux::IRunLoop {
public:
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler*, Steinberg::Linux::FileDescriptor) override
    {
        // Timers are all this loop supports; file descriptor handlers are turned down.
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler*) override
    {
        return Steinberg::kNotImplemented;
    }
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval ms) override
    {
        // There is a single slot: a later registration replaces the earlier one. The handler gets
        // no added reference, so it must unregister before it is destroyed.
        timer = handler;
        interval = ms;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override
    {
        // A handler that is not the current one is refused and the registered timer stays in
        // place.
        if (handler != timer) return Steinberg::kInvalidArgument;
        timer = nullptr;
        return Steinberg::kResultOk;
    }
    void Fire()
    {
        // Runs the handler on the calling thread without regard to `interval`, and does nothing
        // when no timer is registered. `timer` is not touched after the call, so the handler may
        // unregister itself from onTimer.
        if (timer) timer->onTimer();
    }
    NORVAK_LENT_UNKNOWN(Steinberg::Linux::IRunLoop)

    Steinberg::Linux::ITimerHandler* timer = nullptr;
    // The period last asked for, kept for tests to check; it stays set after unregisterTimer.
    Steinberg::Linux::TimerInterval interval = 0;
};

#undef NORVAK_TEST_UNKNOWN

} // namespace Norvak::test
