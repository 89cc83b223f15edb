// The plug-in's two states as a host saves and restores them: the component and the
// controller of the fixture bundle, connected through a relay that records their
// messages, a host context with a run loop the test fires, and a component handler
// that hands the controller's edits to the component in the next block, as a host
// does.
#include "Preset/PresetData.h"
#include "bas/realtime.h"
#include "tests/support/ControllerHost.h"
#include "tests/support/RtGuard.h"
#include "tests/support/Vst3TestHost.h"
#include "tests/wrapperlib/Params/DescriptionFixture.h"
#include "tests/wrapperlib/vst3/FixtureBundle.h"
#include "vst2/Vst2Abi.h"
#include "vst2/Vst2Chunk.h"
#include "vst3/WrapperLibMessage.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace plugin_state_test {

using namespace vst3_test;

namespace {

constexpr ParamID kGain = 0;
constexpr ParamID kTone = 1;
// Internal ids: the six mandatory parameters, then "PresetLoading", then the
// synchronisation parameter when the description has it.
constexpr ParamID kStateSync = 0x80000007u;

// "Gain" and "Tone" for the host; with `synchronised` the description also has
// "StateSynchronisation", so the two halves of a restore wait for each other.
BundleFiles StateBundleFiles(bool synchronised)
{
    using Norvak::test::Doc;
    using Norvak::test::Param;
    const std::string dont = R"( processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE")";
    std::string internal = "<param name=\"PresetLoading\"" + dont + R"( savedinstate="0" savedinpreset="0" notsetmodified="1"/>)";
    if (synchronised)
        internal += "<param name=\"StateSynchronisation\"" + dont + R"( savedinstate="0" savedinpreset="0" notsetmodified="1"/>)";
    BundleFiles files;
    files.description = Doc(Param("Gain", R"(defaultvalnorm="0.25")") +
            R"(<param name="Tone" processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE" defaultvalnorm="0.5"/>)",
        internal, {}, R"(<processor instance="P" libname="fixture_proc_v3" libpath="." libpath64="."/>)");
    return files;
}

// The host context: the application's name and a run loop whose timers the test
// fires, in the order they were registered.
class HostContext : public IHostApplication, public Steinberg::Linux::IRunLoop {
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, IHostApplication_iid) || FUnknownPrivate::iidEqual(iid, FUnknown_iid))
            *obj = static_cast<IHostApplication*>(this);
        else if (offersRunLoop && FUnknownPrivate::iidEqual(iid, Steinberg::Linux::IRunLoop_iid))
            *obj = static_cast<Steinberg::Linux::IRunLoop*>(this);
        else {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    tresult PLUGIN_API getName(String128 name) override
    {
        Norvak::WrapperLib::CopyToString128(u"Norvak Test Host", name);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
    tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler*, Steinberg::Linux::FileDescriptor) override
    {
        return kNotImplemented;
    }
    tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler*) override { return kNotImplemented; }
    tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler, Steinberg::Linux::TimerInterval) override
    {
        timers.push_back(handler);
        return kResultOk;
    }
    tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override
    {
        const auto it = std::find(timers.begin(), timers.end(), handler);
        if (it == timers.end())
            return kInvalidArgument;
        timers.erase(it);
        return kResultOk;
    }
    // One 20 ms tick of every timer.
    void Tick()
    {
        for (Steinberg::Linux::ITimerHandler* timer : std::vector<Steinberg::Linux::ITimerHandler*>(timers))
            timer->onTimer();
    }
    std::vector<Steinberg::Linux::ITimerHandler*> timers;
    bool offersRunLoop = true;
};

// One end of the connection as the host wires it: forwards to the other end and
// records the "StateSynchronisation" values that pass, with their direction.
class Relay : public IConnectionPoint {
public:
    Relay(char direction, std::vector<std::pair<char, float>>& log) : direction_(direction), log_(log) {}
    tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
    tresult PLUGIN_API notify(IMessage* message) override
    {
        Norvak::WrapperLib::ReceivedParam received;
        if (Norvak::WrapperLib::ReadInternalParamMessage(message, received) == Norvak::WrapperLib::ReceiveResult::Ok &&
            received.id == kStateSync && received.size == sizeof(float)) {
            float value = 0.0f;
            std::memcpy(&value, received.payload, sizeof value);
            log_.emplace_back(direction_, value);
        }
        return target ? target->notify(message) : kResultFalse;
    }
    VST3_TEST_UNKNOWN(IConnectionPoint)
    IConnectionPoint* target = nullptr;

private:
    char direction_;
    std::vector<std::pair<char, float>>& log_;
};

Norvak::JuceNorvakLib::PresetData Parse(const std::string& bytes)
{
    Norvak::JuceNorvakLib::PresetData preset;
    std::istringstream in(bytes);
    Norvak::JuceNorvakLib::DeserializePresetData(preset, in);
    return preset;
}

// The controller's state `bytes` as saved with preset `name` of pack "Pack" current.
std::string NamedState(const std::string& bytes, const std::string& name, const std::string& pack = "Pack")
{
    Norvak::JuceNorvakLib::PresetData state = Parse(bytes);
    state.id.name = name;
    state.id.pack = pack;
    std::ostringstream out;
    Norvak::JuceNorvakLib::SerializePresetData(out, state);
    return out.str();
}

// One plug-in instance in the host: component and controller initialised with the
// host context (with or without its run loop), connected through relays, the
// component active and processing.
struct Instance {
    explicit Instance(Module& module, bool runLoop = true)
        : c(module), controller(static_cast<IEditController*>(CreateFromFactory(module, "vroNVASIOsn2Ctrl", IEditController_iid)))
    {
        host.offersRunLoop = runLoop;
        FUnknown* context = static_cast<IHostApplication*>(&host);
        ok = controller && c.component && c.component->initialize(context) == kResultOk &&
            controller->initialize(context) == kResultOk && controller->setComponentHandler(&handler) == kResultOk;
        ProcessSetup setup{kRealtime, kSample32, 8192, 48000.0};
        ok = ok && c.processor->setupProcessing(setup) == kResultOk && c.component->setActive(true) == kResultOk &&
            c.processor->setProcessing(true) == kResultOk;
        if (!ok)
            return;
        c.component->queryInterface(IConnectionPoint_iid, reinterpret_cast<void**>(&componentPoint));
        controller->queryInterface(IConnectionPoint_iid, reinterpret_cast<void**>(&controllerPoint));
        toController.target = controllerPoint;
        toComponent.target = componentPoint;
        ok = componentPoint && controllerPoint && componentPoint->connect(&toController) == kResultOk &&
            controllerPoint->connect(&toComponent) == kResultOk;
    }
    ~Instance()
    {
        if (componentPoint) {
            componentPoint->disconnect(&toController);
            componentPoint->release();
        }
        if (controllerPoint) {
            controllerPoint->disconnect(&toComponent);
            controllerPoint->release();
        }
        if (controller) {
            controller->terminate();
            controller->release();
        }
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Host automation: the controller is told on the host's own thread, the
    // component gets the point in the next block.
    void Automate(ParamID id, double value)
    {
        std::thread([&] { controller->setParamNormalized(id, value); }).join();
        block.changes.Add(id, 0, value);
    }
    // One block of 512 with a note at its start; the controller's edits since the
    // last block go with it. True when anything is heard.
    bool Block()
    {
        for (const auto& edit : handler.edits)
            if (edit.kind == 'p')
                block.changes.Add(edit.id, 0, edit.value);
        handler.edits.clear();
        block.events.Clear();
        block.events.Note(true, 0, 60);
        c.processor->process(block.At(0, 512));
        block.changes.Clear();
        for (float s : block.left)
            if (s != 0.0f)
                return true;
        return false;
    }
    std::string ComponentState() { return c.State(); }
    std::string ControllerState()
    {
        ByteStream stream;
        EXPECT_EQ(controller->getState(&stream), kResultOk);
        return stream.Bytes();
    }
    tresult SetComponentState(const std::string& bytes)
    {
        ByteStream stream(bytes);
        return c.component->setState(&stream);
    }
    tresult SetControllerComponentState(const std::string& bytes)
    {
        ByteStream stream(bytes);
        return controller->setComponentState(&stream);
    }
    tresult SetControllerState(const std::string& bytes)
    {
        ByteStream stream(bytes);
        return controller->setState(&stream);
    }

    HostContext host;
    Norvak::test::RecordingComponentHandler handler;
    std::vector<std::pair<char, float>> messages; // 'C' to the controller, 'P' to the component
    Relay toController{'C', messages};
    Relay toComponent{'P', messages};
    Component c;
    IEditController* controller = nullptr;
    IConnectionPoint* componentPoint = nullptr;
    IConnectionPoint* controllerPoint = nullptr;
    vst3_test::Block block{512};
    bool ok = false;
};

// Values a host set on its own threads are the controller's values at once and in
// its state, without a lock or an allocation on the setting thread; the message
// thread's next tick applies them, which marks the preset modified.
TEST(PluginState, HostValuesFromAnyThreadAreInTheControllersState)
{
    FixtureBundle bundle(StateBundleFiles(false));
    Instance a(bundle.module());
    ASSERT_TRUE(a.ok);
    const std::string before = a.ControllerState();

    rtguard::Counts counts;
    std::thread([&] { counts = rtguard::measure([&] { a.controller->setParamNormalized(kGain, 0.75); }); }).join();
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_DOUBLE_EQ(a.controller->getParamNormalized(kGain), 0.75);
    double seenElsewhere = 0.0;
    std::thread([&] { seenElsewhere = a.controller->getParamNormalized(kGain); }).join();
    EXPECT_DOUBLE_EQ(seenElsewhere, 0.75);

    const Norvak::JuceNorvakLib::PresetData held = Parse(a.ControllerState());
    EXPECT_EQ(held.values.at("Gain"), 0.75f);
    EXPECT_EQ(held.dataValues.at("__STATE__RESERVED__MODIFIED"), "1");
    EXPECT_EQ(Parse(before).dataValues.at("__STATE__RESERVED__MODIFIED"), "0");

    // A later value wins; the run loop's tick applies it.
    std::thread([&] { a.controller->setParamNormalized(kGain, 0.5); }).join();
    a.host.Tick();
    EXPECT_DOUBLE_EQ(a.controller->getParamNormalized(kGain), 0.5);
}

// A session saved after host automation and editor edits comes back exactly, in
// the order hosts restore (component, then the controller's component state and
// its own state) and in the reverse one: every value, and both states byte for
// byte, also the preset the session was saved with (the processor's state, which
// names none, leaves it current).
TEST(PluginState, ARestoredSessionIsTheSavedOneInEitherOrder)
{
    FixtureBundle bundle(StateBundleFiles(false));
    std::string component, controller, named;
    double gain = 0.0, tone = 0.0;
    {
        Instance a(bundle.module());
        ASSERT_TRUE(a.ok);
        a.Automate(kGain, 0.75);
        a.Automate(kTone, 0.125);
        a.Block();
        gain = a.controller->getParamNormalized(kGain);
        tone = a.controller->getParamNormalized(kTone);
        component = a.ComponentState();
        controller = a.ControllerState();
        // The same session saved with preset "X" current (which the controller
        // stamps as it makes it current).
        EXPECT_EQ(a.SetControllerState(NamedState(controller, "X")), kResultOk);
        a.host.Tick();
        named = a.ControllerState();
        ASSERT_EQ(Parse(named).id.name, "X");
    }
    for (const auto& [usual, saved] : {std::make_pair(true, &controller), std::make_pair(false, &controller),
             std::make_pair(true, &named), std::make_pair(false, &named)}) {
        SCOPED_TRACE(::testing::Message() << (usual ? "component first" : "controller first") << " "
                                          << Parse(*saved).id.name);
        Instance b(bundle.module());
        ASSERT_TRUE(b.ok);
        if (usual) {
            EXPECT_EQ(b.SetComponentState(component), kResultOk);
            EXPECT_EQ(b.SetControllerComponentState(component), kResultOk);
            EXPECT_EQ(b.SetControllerState(*saved), kResultOk);
        } else {
            EXPECT_EQ(b.SetControllerState(*saved), kResultOk);
            EXPECT_EQ(b.SetComponentState(component), kResultOk);
            EXPECT_EQ(b.SetControllerComponentState(component), kResultOk);
        }
        b.host.Tick();
        b.Block(); // the controller's edits reach the component, as in a host
        EXPECT_DOUBLE_EQ(b.controller->getParamNormalized(kGain), gain);
        EXPECT_DOUBLE_EQ(b.controller->getParamNormalized(kTone), tone);
        EXPECT_EQ(b.ComponentState(), component);
        EXPECT_EQ(b.ControllerState(), *saved);
    }
}

// A saved session of the synchronised description: the values and both states.
struct Session {
    std::string component, controller;
    double gain = 0.0;
};

Session SaveAutomatedSession(Module& module)
{
    Instance a(module);
    EXPECT_TRUE(a.ok);
    a.Automate(kGain, 0.75);
    a.Block();
    return {a.ComponentState(), a.ControllerState(), a.controller->getParamNormalized(kGain)};
}

// With "StateSynchronisation" the two halves of a restore wait for each other: the
// component, its state applied, tells the controller (0.4) at every tick; the
// controller opens its restore with 0.1 and, applied and told 0.4, ends it with
// 0.2. A 0.4 that comes before the controller's state does not end it, and the
// output is silent until the end.
TEST(PluginState, TheHalvesOfASynchronisedRestoreWaitForEachOther)
{
    FixtureBundle bundle(StateBundleFiles(true));
    const Session saved = SaveAutomatedSession(bundle.module());
    Instance b(bundle.module());
    ASSERT_TRUE(b.ok);
    ASSERT_TRUE(b.Block());

    EXPECT_EQ(b.SetComponentState(saved.component), kResultOk);
    EXPECT_FALSE(b.Block());
    b.host.Tick(); // the controller has not begun: this 0.4 ends nothing
    EXPECT_FALSE(b.Block());
    EXPECT_EQ(b.SetControllerComponentState(saved.component), kResultOk);
    EXPECT_EQ(b.SetControllerState(saved.controller), kResultOk);
    EXPECT_FALSE(b.Block());
    b.host.Tick();
    EXPECT_TRUE(b.Block());
    b.host.Tick(); // done: no more 0.4

    const std::vector<std::pair<char, float>> expected{{'C', 0.4f}, {'P', 0.1f}, {'C', 0.4f}, {'P', 0.2f}};
    EXPECT_EQ(b.messages, expected);
    EXPECT_DOUBLE_EQ(b.controller->getParamNormalized(kGain), saved.gain);
    EXPECT_EQ(b.ComponentState(), saved.component);
    EXPECT_EQ(b.ControllerState(), saved.controller);
}

// Half a restore does not silence the component for good: with a run loop it waits
// 5 s (250 ticks) for the other half, telling the controller at every tick once
// its own state is applied; without one (nothing could end the wait) it does not
// wait at all.
TEST(PluginState, HalfARestoreDoesNotSilenceTheComponentForGood)
{
    FixtureBundle bundle(StateBundleFiles(true));
    struct Case {
        const char* name;
        bool runLoop;
        bool component; // the component's state alone, else the controller's
        long toldDone; // how often the controller hears 0.4
    };
    const Case cases[] = {
        {"component state alone", true, true, 250},
        {"controller state alone", true, false, 0},
        {"component state, no run loop", false, true, 0},
        {"controller state, no run loop", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance b(bundle.module(), c.runLoop);
        ASSERT_TRUE(b.ok);
        ASSERT_EQ(c.component ? b.SetComponentState(b.ComponentState()) : b.SetControllerState(b.ControllerState()),
            kResultOk);
        if (c.runLoop) {
            for (int tick = 0; tick < 250; ++tick)
                b.host.Tick();
            EXPECT_FALSE(b.Block());
            b.host.Tick();
        }
        EXPECT_TRUE(b.Block());
        EXPECT_EQ(std::count(b.messages.begin(), b.messages.end(), std::make_pair('C', 0.4f)), c.toldDone);
    }
}

// The component's blocks neither allocate nor wait while a synchronised restore
// runs on the message thread.
TEST(PluginState, BlocksStayRealTimeSafeDuringASynchronisedRestore)
{
    FixtureBundle bundle(StateBundleFiles(true));
    const Session saved = SaveAutomatedSession(bundle.module());
    Instance b(bundle.module());
    ASSERT_TRUE(b.ok);
    vst3_test::Block block(256);
    auto run = [&] {
        block.events.Clear();
        block.events.Note(true, 10, 60);
        b.c.processor->process(block.At(0, 256));
    };
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    rtguard::Counts counts;
    std::thread audio([&] {
        run(); // the thread's first block sets up what it keeps
        const rtguard::Counts before = rtguard::counts();
        {
            kelm::RealTimeThreadScope realTime;
            while (!stop.load()) {
                run();
                blocks.fetch_add(1);
            }
        }
        counts = rtguard::counts() - before;
    });
    auto someBlocks = [&] {
        for (const int from = blocks.load(); blocks.load() < from + 3;)
            std::this_thread::yield();
    };
    someBlocks();
    EXPECT_EQ(b.SetComponentState(saved.component), kResultOk);
    someBlocks();
    b.host.Tick();
    EXPECT_EQ(b.SetControllerComponentState(saved.component), kResultOk);
    EXPECT_EQ(b.SetControllerState(saved.controller), kResultOk);
    someBlocks();
    b.host.Tick();
    someBlocks();
    stop.store(true);
    audio.join();
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_EQ(b.messages.back(), std::make_pair('P', 0.2f));
}

// One instance as a host of one of the module's entries holds it: a session saved
// as the host keeps it (for VST3 the component's and the controller's states,
// framed as the VST2 chunk frames them), restored the way that host restores one.
class EntryHost {
public:
    virtual ~EntryHost() = default;
    virtual bool ok() const = 0;
    virtual std::vector<uint8_t> Save() = 0;
    virtual bool Restore(const std::vector<uint8_t>& session) = 0;
    // Host automation of "Gain", as a user moving it in the host.
    virtual void Automate(double value) = 0;
};

class Vst3EntryHost : public EntryHost {
public:
    explicit Vst3EntryHost(Module& module) : a_(module) {}
    bool ok() const override { return a_.ok; }
    std::vector<uint8_t> Save() override
    {
        const std::string component = a_.ComponentState(), controller = a_.ControllerState();
        std::vector<uint8_t> session;
        Norvak::WrapperLib::vst2chunk::Join(std::vector<uint8_t>(component.begin(), component.end()),
            std::vector<uint8_t>(controller.begin(), controller.end()), session);
        return session;
    }
    bool Restore(const std::vector<uint8_t>& session) override
    {
        Norvak::WrapperLib::vst2chunk::Parts parts;
        if (!Norvak::WrapperLib::vst2chunk::Split(session.data(), session.size(), parts))
            return false;
        const std::string component(reinterpret_cast<const char*>(parts.component), parts.componentSize);
        const std::string controller(reinterpret_cast<const char*>(parts.controller), parts.controllerSize);
        const bool taken = a_.SetComponentState(component) == kResultOk &&
            a_.SetControllerComponentState(component) == kResultOk && a_.SetControllerState(controller) == kResultOk;
        a_.host.Tick();
        a_.Block();
        return taken;
    }
    void Automate(double value) override
    {
        a_.Automate(kGain, value);
        a_.host.Tick(); // the controller takes the host's value, which marks the preset modified
        a_.Block();
    }

private:
    Instance a_;
};

Norvak::WrapperLib::vst2::IntPtr Vst2Host(Norvak::WrapperLib::vst2::Effect*, int32_t opcode, int32_t,
    Norvak::WrapperLib::vst2::IntPtr, void*, float)
{
    return opcode == Norvak::WrapperLib::vst2::host::kVersion ? Norvak::WrapperLib::vst2::kVersion : 0;
}

// The effect of the bundle's VST2 entry, opened, resumed and closed as a host does.
class Vst2EntryHost : public EntryHost {
public:
    explicit Vst2EntryHost(const FixtureBundle& bundle)
    {
        namespace vst2 = Norvak::WrapperLib::vst2;
        // The module stays loaded, as the VST2 entry's own tests leave it.
        void* handle = ::dlopen(bundle.Vst2EntryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        using Entry = vst2::Effect* (*)(vst2::HostCallback);
        const auto entry = handle ? reinterpret_cast<Entry>(::dlsym(handle, "VSTPluginMain")) : nullptr;
        e_ = entry ? entry(&Vst2Host) : nullptr;
        if (!e_)
            return;
        Call(vst2::request::kOpen);
        Call(vst2::request::kSetSampleRate, 0, nullptr, 48000.0f);
        Call(vst2::request::kSetBlockSize, 512);
        Call(vst2::request::kMainsChanged, 1);
    }
    ~Vst2EntryHost() override
    {
        if (e_)
            Call(Norvak::WrapperLib::vst2::request::kClose);
    }
    bool ok() const override { return e_ != nullptr; }
    std::vector<uint8_t> Save() override
    {
        void* data = nullptr;
        const auto n = Call(Norvak::WrapperLib::vst2::request::kGetChunk, 0, &data);
        return n > 0 && data ? std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n)
                             : std::vector<uint8_t>();
    }
    bool Restore(const std::vector<uint8_t>& session) override
    {
        std::vector<uint8_t> bytes = session;
        return Call(Norvak::WrapperLib::vst2::request::kSetChunk, static_cast<Norvak::WrapperLib::vst2::IntPtr>(bytes.size()),
                   bytes.data()) == 1;
    }
    void Automate(double value) override { e_->setParameter(e_, 0, static_cast<float>(value)); }

private:
    Norvak::WrapperLib::vst2::IntPtr Call(int32_t opcode, Norvak::WrapperLib::vst2::IntPtr value = 0, void* ptr = nullptr,
        float opt = 0.0f)
    {
        return e_->dispatcher(e_, opcode, 0, value, ptr, opt);
    }
    Norvak::WrapperLib::vst2::Effect* e_ = nullptr;
};

// The modified mark in the controller's part of a session.
std::string ModifiedMark(const std::vector<uint8_t>& session)
{
    Norvak::WrapperLib::vst2chunk::Parts parts;
    if (!Norvak::WrapperLib::vst2chunk::Split(session.data(), session.size(), parts))
        return "(no session)";
    const auto values = Parse(std::string(reinterpret_cast<const char*>(parts.controller), parts.controllerSize)).dataValues;
    const auto mark = values.find("__STATE__RESERVED__MODIFIED");
    return mark == values.end() ? "(none)" : mark->second;
}

// The session with the controller's part named as preset `name` of `pack`.
std::vector<uint8_t> NamedSession(const std::vector<uint8_t>& session, const std::string& name,
    const std::string& pack = "Pack")
{
    Norvak::WrapperLib::vst2chunk::Parts parts;
    if (!Norvak::WrapperLib::vst2chunk::Split(session.data(), session.size(), parts))
        return {};
    const std::string bytes =
        NamedState(std::string(reinterpret_cast<const char*>(parts.controller), parts.controllerSize), name, pack);
    std::vector<uint8_t> named;
    Norvak::WrapperLib::vst2chunk::Join(std::vector<uint8_t>(parts.component, parts.component + parts.componentSize),
        std::vector<uint8_t>(bytes.begin(), bytes.end()), named);
    return named;
}

// The preset name in the controller's part of a session.
std::string PresetName(const std::vector<uint8_t>& session)
{
    Norvak::WrapperLib::vst2chunk::Parts parts;
    if (!Norvak::WrapperLib::vst2chunk::Split(session.data(), session.size(), parts))
        return "(no session)";
    return Parse(std::string(reinterpret_cast<const char*>(parts.controller), parts.controllerSize)).id.name;
}

// A restored session keeps the modified mark it was saved with, through either
// entry: an instance's own untouched session, restored after one saved modified
// or after an edit of the host's, saves again byte for byte with its mark clear.
// A session without a preset name leaves none current: restored over a preset,
// it saves again as it was, not under that preset's name.
TEST(PluginState, ARestoredSessionKeepsItsModifiedMark)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<EntryHost>(FixtureBundle&)> make;
    };
    const Case cases[] = {
        {"VST3", [](FixtureBundle& b) { return std::make_unique<Vst3EntryHost>(b.module()); }},
        {"VST2", [](FixtureBundle& b) { return std::make_unique<Vst2EntryHost>(b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureBundle bundle(StateBundleFiles(false));
        std::vector<uint8_t> edited;
        {
            const std::unique_ptr<EntryHost> a = c.make(bundle);
            ASSERT_TRUE(a->ok());
            a->Automate(0.75);
            edited = a->Save();
        }
        ASSERT_EQ(ModifiedMark(edited), "1");

        const std::unique_ptr<EntryHost> b = c.make(bundle);
        ASSERT_TRUE(b->ok());
        const std::vector<uint8_t> own = b->Save();
        ASSERT_EQ(ModifiedMark(own), "0");
        ASSERT_TRUE(b->Restore(edited));
        EXPECT_EQ(b->Save(), edited);
        ASSERT_TRUE(b->Restore(own));
        EXPECT_EQ(ModifiedMark(b->Save()), "0");
        EXPECT_EQ(b->Save(), own);

        b->Automate(0.5);
        ASSERT_EQ(ModifiedMark(b->Save()), "1");
        ASSERT_TRUE(b->Restore(own));
        EXPECT_EQ(b->Save(), own);

        // A new instance's own session names the preset it starts from; these name none.
        const std::vector<uint8_t> named = NamedSession(own, "X");
        ASSERT_FALSE(named.empty());
        for (const std::vector<uint8_t>& unnamed : {NamedSession(own, "", ""), NamedSession(edited, "", "")}) {
            SCOPED_TRACE(ModifiedMark(unnamed));
            ASSERT_TRUE(b->Restore(named));
            ASSERT_EQ(PresetName(b->Save()), "X");
            ASSERT_TRUE(b->Restore(unnamed));
            EXPECT_EQ(PresetName(b->Save()), "");
            EXPECT_EQ(b->Save(), unnamed);
        }
    }
}

} // namespace

} // namespace plugin_state_test
