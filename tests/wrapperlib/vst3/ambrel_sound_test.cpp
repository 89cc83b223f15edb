// What the product's bundle plays depends only on the values it holds, as a host
// drives it: a small step of any parameter makes a small change, a state restored
// on an instance that has played something else plays as saved, the tuning comes
// back with its state, a model chosen by automation is saved with its own values,
// an open editor changes nothing heard, the reported latency after rate changes is
// a fresh instance's, and the MIDI controller helpers' defaults change nothing,
// also after a restore.
// Before the X11 headers, whose macros its names would meet.
#include "NorvakProcessor/PlugInsManager.h"
#include "NorvakProcessor/ProcessDataManager.h"
#include "vst3/BaseController.h"
#include "vst3/BaseProcessor.h"

#include "Preset/PresetArchive.h"
#include "tests/support/ControllerHost.h"
#include "tests/support/RtGuard.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SpectralPeak.h"
#include "tests/support/TempDir.h"
#include "tests/support/Vst3TestHost.h"
#include "tests/support/X11HostWindow.h"
#include "tests/wrapperlib/vst3/FixtureBundle.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ambrel_sound_test {

using namespace vst3_test;

namespace {

constexpr char kControllerCid[] = "vroNVASIOsn2Ctrl";
constexpr double kRate = 48000.0;
constexpr int32 kBlock = 512;

std::string ProductModulePath() { return std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux/ambrel.so"; }

struct HostParam {
    ParamID id = 0;
    std::string title;
    std::string units;
    double defaultValue = 0.0;
    double current = 0.0; // a new instance's value: its initial preset's
    int32 steps = 0;
    int32 flags = 0;
};

std::string Text(const char16* s)
{
    std::string text;
    for (; *s; ++s)
        text += char(*s);
    return text;
}

// The parameters the product's edit controller lists for a host.
std::vector<HostParam> HostParams(const Module& module)
{
    std::vector<HostParam> params;
    auto* controller = static_cast<IEditController*>(CreateFromFactory(module, kControllerCid, IEditController_iid));
    if (!controller)
        return params;
    if (controller->initialize(nullptr) == kResultOk)
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            ParameterInfo info{};
            if (controller->getParameterInfo(i, info) != kResultOk)
                continue;
            params.push_back({info.id, Text(info.title), Text(info.units), info.defaultNormalizedValue,
                controller->getParamNormalized(info.id), info.stepCount, info.flags});
        }
    controller->terminate();
    controller->release();
    return params;
}

const HostParam* Find(const std::vector<HostParam>& params, const std::string& title)
{
    for (const HostParam& p : params)
        if (p.title == title)
            return &p;
    return nullptr;
}

// The host's side of an instance with its edit controller: the context both halves
// are given (its run loop offered when set: none, a host that runs no loop for the
// plug-in) and the controller's component handler.
struct Host {
    explicit Host(Linux::IRunLoop* loop = nullptr) { application.runLoop = loop; }
    Norvak::test::TestHostApplication application;
    Norvak::test::RecordingComponentHandler handler;
};

// The product's edit controller made, initialized in `context` with `handler` and
// connected to `component` as a host connects them; false when a step fails.
bool MakeController(Module& module, FUnknown* context, IComponentHandler* handler, IComponent* component,
    IEditController*& controller, std::unique_ptr<Connection>& connection)
{
    controller = static_cast<IEditController*>(CreateFromFactory(module, kControllerCid, IEditController_iid));
    if (!controller || controller->initialize(context) != kResultOk || controller->setComponentHandler(handler) != kResultOk)
        return false;
    connection = std::make_unique<Connection>(component, controller);
    return connection->connected;
}

// Disconnects and ends what MakeController made.
void EndController(IEditController*& controller, std::unique_ptr<Connection>& connection)
{
    connection.reset();
    if (controller) {
        controller->terminate();
        controller->release();
        controller = nullptr;
    }
}

// A component set up offline (or in real time) at 48 kHz and started; `state`, when
// given, restored before the set-up. With `host` the product's edit controller too,
// initialized in the host's context and connected to the component as a host
// connects them; the component's state is then also the controller's component
// state, and `controllerState` (when given) its own.
struct Instance {
    Instance(Module& module, const std::string* state = nullptr, int32 mode = kOffline, Host* host = nullptr,
        const std::string* controllerState = nullptr)
        : c(module), mode(mode)
    {
        FUnknown* context = host ? &host->application : nullptr;
        ok = c.component && c.processor && c.component->initialize(context) == kResultOk;
        if (ok && host)
            ok = MakeController(module, context, &host->handler, c.component, controller, connection);
        if (ok && state)
            ok = Restore(*state);
        if (ok && controller && controllerState) {
            ByteStream own(*controllerState);
            ok = controller->setState(&own) == kResultOk;
        }
        ProcessSetup setup{mode, kSample32, kBlock, kRate};
        ok = ok && c.processor->setupProcessing(setup) == kResultOk && c.component->setActive(true) == kResultOk &&
            c.processor->setProcessing(true) == kResultOk;
    }
    ~Instance() { EndController(controller, connection); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    bool Restore(const std::string& state)
    {
        ByteStream stream(state);
        if (c.component->setState(&stream) != kResultOk)
            return false;
        ByteStream forController(state);
        return !controller || controller->setComponentState(&forController) == kResultOk;
    }
    std::string ControllerState()
    {
        ByteStream stream;
        EXPECT_EQ(controller->getState(&stream), kResultOk);
        return stream.Bytes();
    }
    // `blocks` blocks: the values of `changes` in the first, a chord C4-E4-G4 struck
    // in the second and released in the twelfth; both channels, one after the other.
    // The blocks after the first are measured by the real-time guard.
    std::vector<float> Chord(const std::vector<std::pair<ParamID, double>>& changes = {}, int32 blocks = 24,
        rtguard::Counts* counts = nullptr)
    {
        Block b(kBlock * blocks, kRate, std::max<size_t>(64, changes.size()));
        b.data.processMode = mode;
        auto block = [&](int32 k) {
            b.events.Clear();
            b.changes.Clear();
            if (k == 0)
                for (const auto& [id, value] : changes)
                    b.changes.Add(id, 0, value);
            for (int16 pitch : {60, 64, 67}) {
                if (k == 1)
                    b.events.Note(true, 17, pitch, 0.8f);
                if (k == 11)
                    b.events.Note(false, 17, pitch, 0.0f);
            }
            b.context.projectTimeSamples = k * kBlock;
            EXPECT_EQ(c.processor->process(b.At(k * kBlock, kBlock)), kResultOk);
        };
        block(0);
        // The host tells the controller the values it automates.
        if (controller)
            for (const auto& [id, value] : changes)
                controller->setParamNormalized(id, value);
        const rtguard::Counts used = rtguard::measure([&] {
            for (int32 k = 1; k < blocks; ++k)
                block(k);
        });
        if (counts)
            *counts = used;
        std::vector<float> out = b.left;
        out.insert(out.end(), b.right.begin(), b.right.end());
        return out;
    }
    // Silence long enough for every note and tail to end.
    // `counts` (when given) takes what the process calls did under the real-time guard.
    void Silence(int32 blocks, rtguard::Counts* counts = nullptr)
    {
        Block b(kBlock, kRate);
        b.data.processMode = mode;
        int32 failed = 0;
        const rtguard::Counts used = rtguard::measure([&] {
            for (int32 k = 0; k < blocks; ++k)
                failed += c.processor->process(b.At(0, kBlock)) != kResultOk;
        });
        EXPECT_EQ(failed, 0);
        if (counts)
            *counts = used;
    }

    Component c;
    int32 mode;
    IEditController* controller = nullptr;
    std::unique_ptr<Connection> connection;
    bool ok = false;
};

// What the real-time guard allows blocks of a process mode: none allocates or frees,
// and a real-time block never waits. An offline block waits for the engine by
// design (its worker synchronises the settings changed before the block, and the
// block takes the settings' locks, so that it hears every change in its own block);
// the guard counts those waits in the plain build only.
testing::AssertionResult KeptTheRules(const rtguard::Counts& counts, int32 mode)
{
    if (counts.allocations == 0 && counts.frees == 0 && (mode == kOffline || counts.blockingWaits == 0))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << (mode == kOffline ? "offline" : "real-time") << " blocks: " << counts;
}

double Rms(const std::vector<float>& v)
{
    double sum = 0.0;
    for (float x : v)
        sum += double(x) * double(x);
    return v.empty() ? 0.0 : std::sqrt(sum / double(v.size()));
}

float Peak(const std::vector<float>& v)
{
    float peak = 0;
    for (float x : v)
        peak = std::max(peak, std::fabs(x));
    return peak;
}

// The largest difference of two renders relative to the first's peak, in dB.
double DifferenceDb(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return INFINITY;
    float d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d = std::max(d, std::fabs(a[i] - b[i]));
    return 20.0 * std::log10(std::max(double(d), 1e-30) / std::max(double(Peak(a)), 1e-30));
}

// `blocks` blocks of a host that hands the edits the controller performed back
// with its next block and runs its loop after each: `changes` in the first (also
// told to the controller with `tell`); with `notes` a chord C4-E4-G4 struck in the
// second and released in the twelfth; both channels, one after the other.
// `delivered` counts the edits handed back so far; `counts` adds what the process
// calls did under the real-time guard.
std::vector<float> PlayHandingBack(IAudioProcessor& processor, IEditController& controller,
    const Norvak::test::RecordingComponentHandler& handler, size_t& delivered, vst3_test::RunLoop& loop,
    const std::vector<std::pair<ParamID, double>>& changes, bool tell, int32 blocks = 24, bool notes = true,
    rtguard::Counts* counts = nullptr)
{
    Block b(kBlock * blocks, kRate, 256);
    b.data.processMode = kOffline;
    if (tell)
        for (const auto& [id, value] : changes)
            controller.setParamNormalized(id, value);
    for (int32 k = 0; k < blocks; ++k) {
        b.events.Clear();
        b.changes.Clear();
        if (k == 0)
            for (const auto& [id, value] : changes)
                b.changes.Add(id, 0, value);
        std::vector<std::pair<ParamID, double>> performed;
        for (; delivered < handler.edits.size(); ++delivered)
            if (handler.edits[delivered].kind == 'p') {
                performed.emplace_back(handler.edits[delivered].id, handler.edits[delivered].value);
                b.changes.Add(performed.back().first, 0, performed.back().second);
            }
        for (int16 pitch : {60, 64, 67}) {
            if (notes && k == 1)
                b.events.Note(true, 17, pitch, 0.8f);
            if (notes && k == 11)
                b.events.Note(false, 17, pitch, 0.0f);
        }
        b.context.projectTimeSamples = k * kBlock;
        tresult result = kResultFalse;
        const rtguard::Counts used = rtguard::measure([&] { result = processor.process(b.At(k * kBlock, kBlock)); });
        EXPECT_EQ(result, kResultOk);
        for (const auto& [id, value] : performed)
            controller.setParamNormalized(id, value);
        if (counts)
            *counts = {counts->allocations + used.allocations, counts->frees + used.frees,
                counts->blockingWaits + used.blockingWaits};
        loop.RunOnce(0);
    }
    std::vector<float> out = b.left;
    out.insert(out.end(), b.right.begin(), b.right.end());
    return out;
}

// An instance with its controller in a host that runs its loop (the component's
// and the controller's states restored first when given), offered with the context
// or, without `offerLoop`, only through an editor's frame (as Ardour 7.3 offers it
// once it made a window for the plug-in): every block carries the edits the
// controller performed since the last one (the host's own automation first, also
// told to the controller), the host hands those edits back to the controller as
// its own values once the block ran, and the loop runs after each block (the
// timers that are due, and the editor's display events).
struct LoopHost {
    explicit LoopHost(Module& module, const std::string* state = nullptr, const std::string* controllerState = nullptr,
        bool offerLoop = true)
        : host(offerLoop ? &loop : nullptr), instance(module, state, kOffline, &host, controllerState)
    {
    }
    // `blocks` blocks, `changes` in the first; with `notes` a chord C4-E4-G4 struck
    // in the second and released in the twelfth; both channels, one after the other.
    // `counts` adds what the process calls did under the real-time guard.
    std::vector<float> Chord(const std::vector<std::pair<ParamID, double>>& changes = {}, int32 blocks = 24,
        bool notes = true, rtguard::Counts* counts = nullptr)
    {
        return PlayHandingBack(*instance.c.processor, *instance.controller, host.handler, delivered, loop, changes,
            tellController, blocks, notes, counts);
    }
    void Rest(int32 blocks) { Chord({}, blocks, false); }

    vst3_test::RunLoop loop;
    Host host;
    Instance instance;
    size_t delivered = 0;
    // Whether Chord's changes also go to the controller. Ardour 7 hands a MIDI
    // controller's helper parameter, which it does not list, to the processor alone.
    bool tellController = true;
};

// The product in a host that lends its run loop, with the product's own MIDI
// assignments as a new user has them (user data in a folder of its own), and the
// ids of Volume and of channel 1's CC 7 helper. Open fails the test when any is
// missing.
struct Cc7Host {
    bool Open()
    {
        if (!module.Ok()) {
            ADD_FAILURE() << module.Error();
            return false;
        }
        params = HostParams(module);
        volume = Find(params, "Volume");
        host = std::make_unique<LoopHost>(module);
        if (volume && host->instance.ok)
            cc7 = MidiControllerParam(*host->instance.controller, 0, 7);
        EXPECT_TRUE(volume && host->instance.ok && cc7 != kNoParamId) << "no Volume, no instance or no CC 7 helper";
        return volume && host->instance.ok && cc7 != kNoParamId;
    }

    Norvak::test::TempDir data;
    ScopedEnv dataHome{"XDG_DATA_HOME", data.Path()};
    Module module{ProductModulePath()};
    std::vector<HostParam> params;
    const HostParam* volume = nullptr;
    std::unique_ptr<LoopHost> host;
    ParamID cc7 = kNoParamId;
};

// The product's editor as a host opens it: the controller's view given the host's
// frame (which offers the host's run loop) and attached to the host's X window.
struct OpenEditor {
    OpenEditor(IEditController& controller, vst3_test::RunLoop& runLoop) : loop(runLoop), frame(&runLoop)
    {
        view = controller.createView(ViewType::kEditor);
        ok = window.Ok() && view && view->isPlatformTypeSupported("X11EmbedWindowID") == kResultOk &&
            view->setFrame(&frame) == kResultOk && view->attached(window.Parent(), "X11EmbedWindowID") == kResultOk;
        // Shown once the editor's window is in the host's and has drawn (the first
        // paint of a process loads the fonts: seconds on a loaded machine).
        shown = ok && loop.RunUntil([&] { return window.ChildCount() == 1 && window.RgbAt(200, 200) != 0; }, 60000);
    }
    ~OpenEditor()
    {
        if (!view)
            return;
        if (ok)
            view->removed();
        view->setFrame(nullptr);
        view->release();
    }
    OpenEditor(const OpenEditor&) = delete;
    OpenEditor& operator=(const OpenEditor&) = delete;

    vst3_test::RunLoop& loop;
    Norvak::test::X11HostWindow window{1280, 900};
    vst3_test::PlugFrame frame;
    IPlugView* view = nullptr;
    bool ok = false, shown = false;
};

} // namespace

// Every continuous parameter a host may automate, one small step (1 % of its range)
// from a new instance's value, one after the other on one instance (the one before
// back at its value): the chord keeps its level within 2 dB, and a step down of a volume
// or gain does not raise it. A host's value and the engine's are one from the first block
// on, so no step lets a value held elsewhere through.
TEST(AmbrelSound, ASmallStepOfAnyParameterMakesASmallChange)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const std::vector<HostParam> params = HostParams(module);
    ASSERT_GT(params.size(), 100u);
    Instance one(module);
    ASSERT_TRUE(one.ok);
    one.Chord(); // each chord follows another's tail
    const std::vector<float> reference = one.Chord();
    const double level = Rms(reference);
    ASSERT_GT(Peak(reference), 1e-3f);
    const HostParam* previous = nullptr;
    int stepped = 0;
    for (const HostParam& p : params) {
        const bool automatable = (p.flags & ParameterInfo::kCanAutomate) && !(p.flags & ParameterInfo::kIsReadOnly) &&
            !(p.flags & ParameterInfo::kIsHidden) && !(p.flags & ParameterInfo::kIsProgramChange);
        if (!automatable || p.steps != 0 || p.title.rfind("VST_", 0) == 0)
            continue;
        const double step = p.current >= 0.01 ? -0.01 : 0.01;
        std::vector<std::pair<ParamID, double>> changes = {{p.id, p.current + step}};
        if (previous)
            changes.emplace_back(previous->id, previous->current);
        previous = &p;
        const std::vector<float> moved = one.Chord(changes);
        const double db = 20.0 * std::log10(std::max(Rms(moved), 1e-30) / level);
        ++stepped;
        EXPECT_LT(std::fabs(db), 2.0) << p.title << " " << p.current << " -> " << p.current + step << ": peak "
                                      << Peak(reference) << " -> " << Peak(moved);
        const bool levelLike = p.title.find("Volume") != std::string::npos || p.title.find("Gain") != std::string::npos;
        // (Renders one after the other vary by about 0.2 dB where a step changes nothing.)
        if (levelLike && p.units == "dB" && step < 0) {
            EXPECT_LT(db, 0.3) << p.title << " stepped down made the chord louder";
        }
    }
    std::printf("%d parameters stepped, chord peak %.4f\n", stepped, Peak(reference));
}

// A state is its sound: a chord rendered after random edits and the state saved;
// the state restored on an instance that played another state first (restored
// while it runs) plays what the saved instance plays once it has rested. A new
// instance given the state before its set-up, as a host opening a session, offline
// and in real time with no pause, plays the saved instance's first chord and, once
// it too has played and rested, its second: the same samples. A state that holds a
// piano model plays the state's values over the model's own. (Edits that choose a
// model are heard with the model's own values, which the host learns later: with
// them the saved instance plays its own state restored.) No block allocates, and
// no real-time block waits.
TEST(AmbrelSound, AStateSoundsTheSameWhateverCameBefore)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const std::vector<HostParam> params = HostParams(module);
    // The values that shape a piano's sound, each moved at random within its middle.
    const char* const shaping[] = {"Volume", "Dynamics", "Tuning", "Octave Stretching", "Unison", "Impedance",
        "Hammer Hardness", "Hammer Hardness Piano", "Hammer Hardness Mezzo", "Hammer Hardness Forte", "Hammer Noise",
        "Hammer Position", "Lid Position", "Key Noise", "Damper Position", "Pitch Center", "Pitch Transpose",
        "Mic 1 Gain", "Mic 2 Gain", "Mic 3 Pan", "Mic 4 Left/Right Delay", "Master Volume", "Sympathetic Res",
        "Pickup Distance"};
    const HostParam* model = Find(params, "Piano Model");
    const HostParam* setup = Find(params, "Mic Setup Grand");
    ASSERT_NE(model, nullptr);
    ASSERT_NE(setup, nullptr);
    auto edits = [&](unsigned seed, bool withModel) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> middle(0.3, 0.7);
        std::vector<std::pair<ParamID, double>> out;
        for (const char* title : shaping) {
            const HostParam* p = Find(params, title);
            EXPECT_NE(p, nullptr) << title;
            if (p && random() % 3 != 0)
                out.emplace_back(p->id, middle(random));
        }
        if (withModel) {
            out.emplace_back(model->id, double(seed % 10) / 19.0);
            out.emplace_back(setup->id, double(seed % 4) / 9.0);
        }
        return out;
    };
    struct Case {
        unsigned seed, other;
        bool withModel;
    };
    for (const Case k : {Case{1, 2, false}, Case{3, 4, false}, Case{5, 6, true}, Case{7, 8, true}}) {
        SCOPED_TRACE(testing::Message() << "edits " << k.seed << ", played after " << k.other);
        std::string state, other;
        std::vector<float> saved, first;
        {
            Instance source(module);
            ASSERT_TRUE(source.ok);
            first = source.Chord(edits(k.seed, k.withModel));
            state = source.c.State();
            if (k.withModel)
                ASSERT_TRUE(source.Restore(state));
            source.Silence(200);
            saved = source.Chord();
        }
        {
            Instance source(module);
            source.Chord(edits(k.other, k.withModel));
            other = source.c.State();
        }
        ASSERT_GT(Peak(saved), 1e-3f);
        // A new instance given the state before its set-up, rested (a load fades the
        // output in) and played.
        std::vector<float> restored;
        {
            Instance fresh(module, &state);
            ASSERT_TRUE(fresh.ok);
            fresh.Silence(200);
            restored = fresh.Chord();
        }
        Instance played(module, &other);
        ASSERT_TRUE(played.ok);
        played.Chord();
        ASSERT_TRUE(played.Restore(state));
        played.Silence(200);
        rtguard::Counts counts;
        const std::vector<float> after = played.Chord({}, 24, &counts);
        EXPECT_TRUE(KeptTheRules(counts, played.mode));
        const double afterDb = DifferenceDb(restored, after);
        std::printf("edits %u: peak restored in a new instance %.4f, after another %.4f (%.1f dB)\n", k.seed, Peak(restored),
            Peak(after), afterDb);
        // A restore starts the piano's history over: nothing of the state played
        // before is heard, to rounding (a value or a load astray moves the level by dBs).
        EXPECT_LT(afterDb, -100.0) << "restored after another state played";
        if (k.withModel)
            EXPECT_LT(DifferenceDb(restored, saved), -100.0) << "the saved instance, its own state restored";
        for (const int32 mode : {kOffline, kRealtime}) {
            SCOPED_TRACE(mode == kOffline ? "a new instance, offline" : "a new instance, in real time");
            Instance fresh(module, &state, mode);
            ASSERT_TRUE(fresh.ok);
            if (k.withModel)
                fresh.Silence(200);
            const std::vector<float> chord = fresh.Chord({}, 24, &counts);
            EXPECT_TRUE(KeptTheRules(counts, mode));
            fresh.Silence(200);
            const std::vector<float> again = fresh.Chord({}, 24, &counts);
            EXPECT_TRUE(KeptTheRules(counts, mode));
            const double chordDb = DifferenceDb(k.withModel ? restored : first, chord), againDb = DifferenceDb(saved, again);
            std::printf("  new instance (%s): peak %.4f (%.1f dB), then %.4f (%.1f dB)\n",
                mode == kOffline ? "offline" : "real time", Peak(chord), chordDb, Peak(again), againDb);
            // With the same history the engine renders the same samples. (The saved
            // instance of a model choice restored its state after its first chord, as
            // a load starts the history over: it plays the rested new instance's first.)
            EXPECT_LT(chordDb, -100.0) << "the first chord of a new instance given the state";
            if (!k.withModel)
                EXPECT_LT(againDb, -100.0) << "a new instance given the state, after a chord and a rest";
        }
    }
}

// A piano model or a set-up chosen by the host's automation (no editor open, in a
// host that runs no loop for the plug-in) and both states saved as soon as the
// processor has played the change (the block after the one that carried it, no
// tick in between); restored into a fresh instance in a host that runs its loop
// and passes the controller's edits on to the processor, they play what the saved
// instance plays: the model's own tuning and voicing, the set-up's microphones.
// The same states come back saved right after the block that carried the change,
// before the processor has reported the model's values (in real time before its
// own worker has even loaded the model), or a block after it while that worker
// runs 150 ms late, with the controller's state saved last or first. The saved
// instance's blocks in real time neither allocate nor wait, and the restored
// instance's (offline) blocks do not allocate.
TEST(AmbrelSound, AModelOrSetupChosenByAutomationIsSavedWithItsOwnValues)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const std::vector<HostParam> params = HostParams(module);
    // The normalised value of item `item` of choice `title`.
    auto item = [&](const char* title, int index) -> std::pair<ParamID, double> {
        const HostParam* p = Find(params, title);
        EXPECT_TRUE(p && p->steps > 0) << title;
        return p && p->steps > 0 ? std::pair{p->id, double(index) / double(p->steps)} : std::pair{ParamID(0), 0.0};
    };
    const std::vector<std::pair<ParamID, double>> grand = {item("Piano Model", 6)}, setUp = {item("Mic Setup Grand", 2)},
                                                  upright = {item("Piano Model", 17), item("Mic Setup Upright", 1)};
    struct Case {
        const char* what;
        std::vector<std::pair<ParamID, double>> changes;
        int32 mode = kOffline;
        int32 blocksBeforeSave = 1; // after the one that carried the change
        const char* workerLagMs = "0";
        bool controllerFirst = false; // the controller's state saved before the component's
        int sameAs = -1; // the row whose states these are (else restored and played)
    };
    const Case cases[] = {
        {"a grand model at A 415", grand},
        {"a grand set-up", setUp},
        {"an upright model at A 435 and an upright set-up", upright},
        {"the grand model saved right after its block", grand, kOffline, 0, "0", false, 0},
        {"the grand model in real time, saved right after its block", grand, kRealtime, 0, "0", false, 0},
        {"the upright model and set-up in real time, saved right after their block", upright, kRealtime, 0, "0", false, 2},
        {"the grand model in real time, the controller's state saved first", grand, kRealtime, 0, "0", true, 0},
        {"the grand set-up in real time, the worker 150 ms late", setUp, kRealtime, 1, "150", false, 1},
    };
    std::vector<std::pair<std::string, std::string>> states;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string component, controller;
        std::vector<float> saved;
        {
            ScopedEnv late("NORVAK_PROCESSOR_CONTROL_LAG_MS", k.workerLagMs);
            Host host;
            Instance source(module, nullptr, k.mode, &host);
            ASSERT_TRUE(source.ok);
            source.Chord(k.changes, 1);
            source.Silence(k.blocksBeforeSave); // no tick in between
            if (k.controllerFirst)
                controller = source.ControllerState();
            component = source.c.State();
            if (!k.controllerFirst)
                controller = source.ControllerState();
            states.emplace_back(component, controller);
            if (k.mode == kRealtime) {
                rtguard::Counts counts;
                source.Silence(2, &counts); // the blocks that report the model's values
                EXPECT_TRUE(KeptTheRules(counts, k.mode));
            }
            if (k.sameAs >= 0) {
                // Byte for byte: the same states play the same samples.
                EXPECT_TRUE(component == states[size_t(k.sameAs)].first) << "the component's state differs from " << cases[k.sameAs].what << "'s";
                EXPECT_TRUE(controller == states[size_t(k.sameAs)].second) << "the controller's state differs from " << cases[k.sameAs].what << "'s";
                continue;
            }
            source.Silence(200);
            saved = source.Chord();
        }
        ASSERT_GT(Peak(saved), 1e-3f);
        LoopHost restored(module, &component, &controller);
        ASSERT_TRUE(restored.instance.ok);
        restored.loop.Run(200);
        restored.Rest(200);
        rtguard::Counts counts;
        const std::vector<float> after = restored.Chord({}, 24, true, &counts);
        EXPECT_TRUE(KeptTheRules(counts, restored.instance.mode));
        const double db = DifferenceDb(saved, after);
        std::printf("%s: peak saved %.4f, restored %.4f (%.1f dB)\n", k.what, Peak(saved), Peak(after), db);
        // The same samples: a value that went astray (the model's tuning, the
        // microphones' gains and pans) moves the level by dBs.
        EXPECT_LT(db, -100.0) << "restored from the states saved after the change";
    }
}

// A user's values restored into an instance that plays another model stay the
// user's: a state saved on the first model with Dynamics and Hammer Noise moved,
// restored (component, controller's component state, controller's own state) into
// an instance that chose another model by automation and played it, reads back
// byte for byte as saved, both halves, plays as a new instance given the states,
// and, saved again and reopened, plays the same again. Played in a host that runs
// its loop and one that runs none.
TEST(AmbrelSound, AStateRestoredOverAnotherModelIsSavedAsRestored)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const std::vector<HostParam> params = HostParams(module);
    const HostParam* model = Find(params, "Piano Model");
    const HostParam* dynamics = Find(params, "Dynamics");
    const HostParam* noise = Find(params, "Hammer Noise");
    ASSERT_TRUE(model && dynamics && noise);
    ASSERT_GT(model->steps, 7);
    const std::vector<std::pair<ParamID, double>> user = {{dynamics->id, 0.3}, {noise->id, 0.9}};
    const std::vector<std::pair<ParamID, double>> other = {{model->id, 7.0 / double(model->steps)}};
    std::string component, controller;
    {
        Host host;
        Instance source(module, nullptr, kOffline, &host);
        ASSERT_TRUE(source.ok);
        source.Chord(user, 20);
        component = source.c.State();
        controller = source.ControllerState();
    }
    // A new instance given the states before its set-up: what the states play.
    std::vector<float> reference;
    {
        LoopHost fresh(module, &component, &controller);
        ASSERT_TRUE(fresh.instance.ok);
        fresh.loop.Run(200);
        fresh.Rest(200);
        reference = fresh.Chord();
    }
    ASSERT_GT(Peak(reference), 1e-3f);
    // The component's state alone, as a host without the controller's restores it.
    const auto alone = [&](const std::string& state) {
        Instance i(module, &state);
        EXPECT_TRUE(i.ok);
        i.Silence(200);
        return i.Chord();
    };
    const std::vector<float> referenceAlone = alone(component);
    for (const bool loop : {true, false}) {
        SCOPED_TRACE(loop ? "a host that runs its loop" : "a host that runs no loop");
        std::string componentAgain, controllerAgain;
        std::vector<float> after;
        if (loop) {
            LoopHost played(module);
            ASSERT_TRUE(played.instance.ok);
            played.Chord(other, 100);
            ASSERT_TRUE(played.instance.Restore(component));
            ByteStream own(controller);
            ASSERT_EQ(played.instance.controller->setState(&own), kResultOk);
            played.loop.Run(200);
            played.Rest(200);
            componentAgain = played.instance.c.State();
            controllerAgain = played.instance.ControllerState();
            after = played.Chord();
        } else {
            Host host;
            Instance played(module, nullptr, kOffline, &host);
            ASSERT_TRUE(played.ok);
            played.Chord(other, 100);
            ASSERT_TRUE(played.Restore(component));
            ByteStream own(controller);
            ASSERT_EQ(played.controller->setState(&own), kResultOk);
            played.Silence(400);
            componentAgain = played.c.State();
            controllerAgain = played.ControllerState();
            after = played.Chord();
        }
        EXPECT_TRUE(componentAgain == component) << "the component's state read back differs from the one restored";
        EXPECT_TRUE(controllerAgain == controller) << "the controller's state read back differs from the one restored";
        const double afterDb = DifferenceDb(reference, after);
        // Reopened from the states saved again.
        LoopHost reopened(module, &componentAgain, &controllerAgain);
        ASSERT_TRUE(reopened.instance.ok);
        reopened.loop.Run(200);
        reopened.Rest(200);
        const double reopenedDb = DifferenceDb(reference, reopened.Chord());
        const double aloneDb = DifferenceDb(referenceAlone, alone(componentAgain));
        std::printf("%s: restored over model 7 %.1f dB, saved again and reopened %.1f dB (the component's state alone "
                    "%.1f dB)\n",
            loop ? "loop" : "no loop", afterDb, reopenedDb, aloneDb);
        EXPECT_LT(afterDb, -100.0) << "restored over another model";
        EXPECT_LT(reopenedDb, -100.0) << "saved again and reopened";
        EXPECT_LT(aloneDb, -100.0) << "the component's state saved again and reopened alone";
    }
}

// The same values play the same samples whether the editor is open or not: Volume
// edited by the host before the editor opens, a chord played after it opened, and
// the host's edits of the model, set-up, tuning, microphones and Volume while it is
// open. Each chord of an instance whose editor opens matches the one of an
// instance that never shows one, in a host that offers its run loop from the start
// and in one that offers it only through the editor's frame (the processor's
// reports then start to flow when the editor opens, and the host hands them back);
// so opening the editor leaves the level alone. The last chord's (offline) blocks
// do not allocate.
TEST(AmbrelSound, AnOpenEditorChangesNothingHeard)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no display";
    Norvak::test::X11HostWindow::IgnoreXErrors();
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const std::vector<HostParam> params = HostParams(module);
    auto value = [&](const char* title, double v) -> std::pair<ParamID, double> {
        const HostParam* p = Find(params, title);
        EXPECT_NE(p, nullptr) << title;
        return {p ? p->id : ParamID(0), p && p->steps > 0 ? v / double(p->steps) : v};
    };
    const std::vector<std::pair<ParamID, double>> volume = {value("Volume", 0.5)};
    const std::vector<std::pair<ParamID, double>> edits = {value("Piano Model", 9), value("Mic Setup Grand", 1),
        value("Tuning", 0.55), value("Mic 1 Gain", 0.4), value("Mic 2 Pan", 0.3), value("Dynamics", 0.6),
        value("Volume", 0.45)};
    const char* const takes[] = {"Volume edited", "editor opened", "edits with the editor open", "after them"};
    for (const bool offerLoop : {true, false}) {
        SCOPED_TRACE(offerLoop ? "run loop offered with the context" : "run loop only through the editor's frame");
        auto play = [&](bool editor) {
            std::vector<std::vector<float>> out;
            LoopHost h(module, nullptr, nullptr, offerLoop);
            EXPECT_TRUE(h.instance.ok);
            if (!h.instance.ok)
                return out;
            h.Chord();
            out.push_back(h.Chord(volume));
            std::unique_ptr<OpenEditor> open;
            if (editor) {
                open = std::make_unique<OpenEditor>(*h.instance.controller, h.loop);
                EXPECT_TRUE(open->ok && open->shown) << "the editor did not show";
            }
            h.loop.Run(500);
            out.push_back(h.Chord());
            out.push_back(h.Chord(edits));
            h.loop.Run(500);
            rtguard::Counts counts;
            out.push_back(h.Chord({}, 24, true, &counts));
            EXPECT_TRUE(KeptTheRules(counts, h.instance.mode));
            return out;
        };
        const std::vector<std::vector<float>> plain = play(false), shown = play(true);
        ASSERT_EQ(plain.size(), 4u);
        ASSERT_EQ(shown.size(), 4u);
        for (size_t k = 0; k < plain.size(); ++k) {
            const double db = DifferenceDb(plain[k], shown[k]);
            const double level = 20.0 * std::log10(std::max(Rms(shown[k]), 1e-30) / std::max(Rms(plain[k]), 1e-30));
            std::printf("%s, %s: peak %.4f without the editor, %.4f with it (%.1f dB apart, level %+.2f dB)\n",
                offerLoop ? "loop offered" : "loop with the editor", takes[k], Peak(plain[k]), Peak(shown[k]), db, level);
            EXPECT_GT(Peak(plain[k]), 1e-3f) << takes[k];
            // The same samples, not merely close ones: an edit that played a value
            // read back through its normalised form differs by a rounding, some 120
            // dB below the peak; identical samples give the floor of -600 dB.
            EXPECT_LT(db, -200.0) << takes[k] << ": level " << level << " dB";
        }
    }
}

// MIDI controller 7 (Volume, by the product's MIDI assignments) as VST3 hosts send
// a controller: on the helper parameter the controller names for it, in the
// processor's block and to the controller. The host hears Volume change as the
// plug-in's own edit, each value in a gesture: the value it holds is the one that
// plays, it hands it back with its next blocks and the value stays (no edit comes
// back for it), and its session (the states, then the host's own values, as a
// host reopening a session sends them) plays in a new instance as the first
// played. A sweep of the controller ends on its last value.
static void MidiControllersValueIsTheHostsAndItsSessions(bool hostTellsController);

// A host turns CC 7 into the value of the helper parameter the controller maps it
// to: the JUCE host hands that value to the processor and the controller, Ardour 7
// to the processor alone. Either way the host ends up holding what plays.
TEST(AmbrelSound, AMidiControllersValueIsTheHostsAndItsSessions)
{
    for (const bool hostTellsController : {true, false}) {
        SCOPED_TRACE(hostTellsController ? "the host hands the helper's value to the controller too"
                                         : "the host hands the helper's value to the processor alone");
        MidiControllersValueIsTheHostsAndItsSessions(hostTellsController);
    }
}

static void MidiControllersValueIsTheHostsAndItsSessions(bool hostTellsController)
{
    Cc7Host t;
    ASSERT_TRUE(t.Open());
    Module& module = t.module;
    const HostParam* volume = t.volume;
    LoopHost& h = *t.host;
    h.tellController = hostTellsController;
    const ParamID cc7 = t.cc7;
    // What the host holds of Volume: its default, then what the plug-in told it.
    const auto hostVolume = [&] {
        double held = volume->defaultValue;
        for (const auto& e : h.host.handler.edits)
            if (e.kind == 'p' && e.id == volume->id)
                held = e.value;
        return held;
    };
    h.Chord();
    const size_t from = h.host.handler.edits.size();
    const double level = 100.0 / 127.0;
    for (const double v : {20.0 / 127.0, 60.0 / 127.0, level}) {
        h.Chord({{cc7, v}}, 2, false);
        h.loop.Run(100);
    }
    const std::vector<float> played = h.Chord();
    EXPECT_NEAR(hostVolume(), level, 1e-6) << "the host holds another Volume than the one that plays";
    EXPECT_NEAR(h.instance.controller->getParamNormalized(volume->id), level, 1e-6);
    // Every value the host heard came in a gesture of its own.
    std::vector<std::string> gestures;
    for (size_t i = from; i < h.host.handler.edits.size(); ++i) {
        const auto& e = h.host.handler.edits[i];
        if (e.id == volume->id)
            gestures.push_back(std::string(1, e.kind));
    }
    EXPECT_FALSE(gestures.empty()) << "the host never heard of Volume";
    for (size_t i = 0; i < gestures.size(); i += 3)
        EXPECT_EQ(gestures[i] + (i + 1 < gestures.size() ? gestures[i + 1] : "") + (i + 2 < gestures.size() ? gestures[i + 2] : ""), "bpe")
            << "edit " << i;
    // Handed back with the host's blocks, the value stays where it is.
    const size_t told = h.host.handler.Performed(volume->id);
    h.Chord();
    h.loop.Run(200);
    h.Chord();
    EXPECT_EQ(h.host.handler.Performed(volume->id), told) << "Volume moved again once the host handed it back";
    EXPECT_NEAR(h.instance.controller->getParamNormalized(volume->id), level, 1e-6);

    // The same level set by the host's own automation plays the same.
    LoopHost automated(module);
    ASSERT_TRUE(automated.instance.ok);
    automated.Chord({{volume->id, level}});
    const std::vector<float> reference = automated.Chord();
    const auto db = [](const std::vector<float>& a, const std::vector<float>& b) {
        return 20.0 * std::log10(std::max(Rms(a), 1e-30) / std::max(Rms(b), 1e-30));
    };
    ASSERT_GT(Peak(reference), 1e-3f);
    EXPECT_NEAR(db(played, reference), 0.0, 0.3) << "peak " << Peak(played) << ", by automation " << Peak(reference);

    // The session reopened: the states, then the host's values.
    const std::string state = h.instance.c.State(), own = h.instance.ControllerState();
    LoopHost reopened(module, &state, &own);
    ASSERT_TRUE(reopened.instance.ok);
    reopened.Chord({{volume->id, hostVolume()}});
    const std::vector<float> again = reopened.Chord();
    // (Chords one after the other vary by a few tenths of a dB where nothing changed.)
    EXPECT_NEAR(db(again, played), 0.0, 0.3) << "peak " << Peak(again) << ", before the session was saved " << Peak(played);
    std::printf("CC 7 = 100: peak %.4f, by automation %.4f (%+.2f dB), the session reopened %.4f (%+.2f dB)\n", Peak(played),
        Peak(reference), db(played, reference), Peak(again), db(again, played));
}

// Ardour 7.3 with the plug-in's window open: it hands a MIDI controller's helper to
// the processor alone, takes each parameter of the block's list of the processor's
// own changes into its copy, and its window hands that copy to the controller
// (setParamNormalized) at its next update, which may come before the controller's
// tick. What Ardour saves of a parameter is what the plug-in told it (performEdit),
// so every value the block listed must still reach the host that way: CC 7 = 100
// moves Volume and the knob that mirrors it, and the host ends up told both.
TEST(AmbrelSound, AMidiControllersValueIsToldWhenTheHostHandsItBackBeforeTheTick)
{
    Cc7Host t;
    ASSERT_TRUE(t.Open());
    const HostParam* volume = t.volume;
    LoopHost& h = *t.host;
    const ParamID cc7 = t.cc7;
    h.Rest(4);
    h.loop.Run(200);
    const size_t from = h.host.handler.edits.size();
    std::map<ParamID, double> listed; // the block's own changes, as the host's copy holds them
    Block b(kBlock, kRate);
    ParameterChanges own(64);
    b.data.outputParameterChanges = &own;
    b.data.processMode = kOffline;
    const double level = 100.0 / 127.0;
    for (int32 k = 0; k < 8; ++k) {
        b.changes.Clear();
        own.Clear();
        if (k == 0)
            b.changes.Add(cc7, 0, level);
        // The plug-in's edits come back with the host's next block.
        for (; h.delivered < h.host.handler.edits.size(); ++h.delivered)
            if (const auto& e = h.host.handler.edits[h.delivered]; e.kind == 'p')
                b.changes.Add(e.id, 0, e.value);
        ASSERT_EQ(h.instance.c.processor->process(b.At(0, kBlock)), kResultOk);
        std::vector<std::pair<ParamID, float>> copies;
        for (int32 q = 0; q < own.getParameterCount(); ++q) {
            IParamValueQueue* queue = own.getParameterData(q);
            int32 offset = 0;
            ParamValue value = 0.0;
            if (queue && queue->getPointCount() > 0 &&
                queue->getPoint(queue->getPointCount() - 1, offset, value) == kResultOk) {
                listed[queue->getParameterId()] = value;
                copies.emplace_back(queue->getParameterId(), static_cast<float>(value));
            }
        }
        // The host's window hands its copies over before the loop ticks the plug-in.
        for (const auto& [id, value] : copies)
            h.instance.controller->setParamNormalized(id, value);
        h.loop.Run(100);
    }
    ASSERT_TRUE(listed.count(volume->id)) << "the block did not list Volume as its own change";
    EXPECT_NEAR(listed[volume->id], level, 1e-6);
    for (const auto& [id, value] : listed) {
        double told = -1.0;
        for (size_t i = from; i < h.host.handler.edits.size(); ++i)
            if (const auto& e = h.host.handler.edits[i]; e.kind == 'p' && e.id == id)
                told = e.value;
        std::printf("parameter %u: listed %.6f, told the host %.6f\n", unsigned(id), value, told);
        EXPECT_NEAR(told, value, 1e-6) << "parameter " << id << " was listed as the block's own change but the host "
                                       << (told < 0.0 ? "was never told it" : "was told another value");
    }
}

// A host that lends no run loop (Ardour before it makes a plug-in window) and hands
// the helper's value to the processor alone: nothing ticks, and the saved state
// still holds what played. The session reopened from its two states, with no value
// of the host's sent again, plays at the controller's level.
TEST(AmbrelSound, AMidiControllersValueIsSavedWithNoRunLoop)
{
    Norvak::test::TempDir data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    LoopHost h(module, nullptr, nullptr, false);
    ASSERT_TRUE(h.instance.ok);
    h.tellController = false;
    const ParamID cc7 = MidiControllerParam(*h.instance.controller, 0, 7);
    ASSERT_NE(cc7, kNoParamId);
    const std::vector<float> before = h.Chord();
    for (const double v : {20.0 / 127.0, 60.0 / 127.0, 100.0 / 127.0})
        h.Chord({{cc7, v}}, 2, false);
    const std::vector<float> played = h.Chord();
    const auto db = [](const std::vector<float>& a, const std::vector<float>& b) {
        return 20.0 * std::log10(std::max(Rms(a), 1e-30) / std::max(Rms(b), 1e-30));
    };
    ASSERT_GT(db(played, before), 20.0) << "CC 7 = 100 did not play";

    const std::string state = h.instance.c.State(), own = h.instance.ControllerState();
    LoopHost reopened(module, &state, &own, false);
    ASSERT_TRUE(reopened.instance.ok);
    const std::vector<float> again = reopened.Chord();
    EXPECT_NEAR(db(again, played), 0.0, 0.3) << "peak " << Peak(again) << ", before the session was saved " << Peak(played);
    std::printf("CC 7 = 100 with no run loop: peak %.4f (%+.2f dB over the default), the session reopened %.4f (%+.2f dB)\n",
        Peak(played), db(played, before), Peak(again), db(again, played));
}

// A host with no run loop (Ardour before it makes the plug-in's window) reads a
// parameter from the processor's list of its own changes: its copy takes each
// block's last point. CC 7 ridden up to 100 in 1,000 messages, 8 a block, handed to
// the processor alone, in real time: after every block the host reads the block's
// last CC as Volume, with no tick of the controller, and the host's own value
// (Dynamics) is in no list. A host that also hands each list to the controller a
// block late (as the SDK's hosts and the AAX wrapper do, at their next idle)
// changes nothing that plays.
TEST(AmbrelSound, AHostWithNoRunLoopReadsWhatAControllerRidePlays)
{
    Norvak::test::TempDir data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const std::vector<HostParam> params = HostParams(module);
    const HostParam* volume = Find(params, "Volume");
    const HostParam* dynamics = Find(params, "Dynamics");
    ASSERT_TRUE(volume && dynamics);
    std::vector<double> ride;
    for (int i = 1; i <= 1000; ++i)
        ride.push_back(std::round(100.0 * i / 1000.0) / 127.0);
    std::vector<std::string> states;
    for (const bool handBack : {false, true}) {
        SCOPED_TRACE(handBack ? "each list handed to the controller a block late" : "the lists read by the host alone");
        Host host;
        Instance a(module, nullptr, kRealtime, &host);
        ASSERT_TRUE(a.ok);
        const ParamID cc7 = MidiControllerParam(*a.controller, 0, 7);
        ASSERT_NE(cc7, kNoParamId);
        Block b(kBlock, kRate);
        ParameterChanges own(64);
        b.data.outputParameterChanges = &own;
        double hostVolume = volume->current;
        int stale = 0, listedOwn = 0;
        std::vector<std::pair<ParamID, double>> late;
        rtguard::Counts counts;
        for (size_t i = 0; i < ride.size(); i += 8) {
            b.changes.Clear();
            own.Clear();
            if (i == 0)
                b.changes.Add(dynamics->id, 0, 0.8);
            for (size_t m = i; m < std::min(ride.size(), i + 8); ++m)
                b.changes.Add(cc7, static_cast<int32>((m - i) * 64), ride[m]);
            const rtguard::Counts used = rtguard::measure([&] { EXPECT_EQ(a.c.processor->process(b.At(0, kBlock)), kResultOk); });
            if (i > 0) // (the guard measures the blocks after the first, as everywhere)
                counts = {counts.allocations + used.allocations, counts.frees + used.frees, counts.blockingWaits + used.blockingWaits};
            for (const auto& [id, value] : late)
                a.controller->setParamNormalized(id, value);
            late.clear();
            for (int32 q = 0; q < own.getParameterCount(); ++q) {
                IParamValueQueue* queue = own.getParameterData(q);
                int32 offset = 0;
                ParamValue value = 0.0;
                if (!queue || queue->getPointCount() < 1 || queue->getPoint(queue->getPointCount() - 1, offset, value) != kResultOk)
                    continue;
                EXPECT_TRUE(offset >= 0 && offset < kBlock) << offset;
                listedOwn += queue->getParameterId() == dynamics->id;
                if (queue->getParameterId() == volume->id)
                    hostVolume = value;
                if (handBack)
                    late.emplace_back(queue->getParameterId(), value);
            }
            stale += std::fabs(hostVolume - ride[std::min(ride.size(), i + 8) - 1]) > 1e-6;
        }
        EXPECT_EQ(stale, 0) << "blocks after which the host read another Volume than the block's last CC";
        EXPECT_NEAR(hostVolume, 100.0 / 127.0, 1e-6);
        EXPECT_EQ(listedOwn, 0) << "the host's own value came back as the processor's";
        EXPECT_TRUE(KeptTheRules(counts, kRealtime));
        for (const auto& [id, value] : late)
            a.controller->setParamNormalized(id, value);
        a.Silence(4);
        states.push_back(a.c.State());
    }
    EXPECT_EQ(states[0], states[1]) << "handing the lists to the controller changed what plays";
}

// A host that never ticks the plug-in while it works (Ardour's session tool), with a
// run loop it offers and never runs or with none: a session restored, a MIDI
// controller handed to the processor alone, both states saved. They hold what
// played, and the session reopened from them plays at the controller's level.
TEST(AmbrelSound, AMidiControllersValueAfterARestoreIsSavedWhenNothingTicks)
{
    Norvak::test::TempDir data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    std::string state, own;
    {
        LoopHost source(module);
        ASSERT_TRUE(source.instance.ok);
        source.Chord();
        state = source.instance.c.State();
        own = source.instance.ControllerState();
    }
    for (const bool offerLoop : {true, false}) {
        SCOPED_TRACE(offerLoop ? "a run loop offered" : "no run loop");
        LoopHost h(module, &state, &own, offerLoop);
        ASSERT_TRUE(h.instance.ok);
        const ParamID cc7 = MidiControllerParam(*h.instance.controller, 0, 7);
        ASSERT_NE(cc7, kNoParamId);
        vst3_test::RunLoop never; // what the blocks run instead of the host's loop
        const auto play = [&](const std::vector<std::pair<ParamID, double>>& changes, int32 blocks, bool notes) {
            return PlayHandingBack(*h.instance.c.processor, *h.instance.controller, h.host.handler, h.delivered, never,
                changes, false, blocks, notes);
        };
        const std::vector<float> before = play({}, 24, true);
        play({{cc7, 100.0 / 127.0}}, 2, false);
        const std::vector<float> played = play({}, 24, true);
        const auto db = [](const std::vector<float>& a, const std::vector<float>& b) {
            return 20.0 * std::log10(std::max(Rms(a), 1e-30) / std::max(Rms(b), 1e-30));
        };
        ASSERT_GT(db(played, before), 20.0) << "CC 7 = 100 did not play";

        const std::string saved = h.instance.c.State(), savedOwn = h.instance.ControllerState();
        LoopHost reopened(module, &saved, &savedOwn);
        ASSERT_TRUE(reopened.instance.ok);
        const std::vector<float> again = reopened.Chord();
        EXPECT_NEAR(db(again, played), 0.0, 0.3) << "peak " << Peak(again) << ", before the session was saved " << Peak(played);
        std::printf("CC 7 = 100 after a restore, %s: peak %.4f, the session reopened %.4f (%+.2f dB)\n",
            offerLoop ? "the host's loop never run" : "no run loop", Peak(played), Peak(again), db(again, played));
    }
}

// A host's copy of an older MIDI controller value comes late in a long block (the
// processor renders it in pieces) while the host saves the component's state on
// another thread: every state saved during the block holds the controller's newest
// Volume, the value that plays, never the copy's.
TEST(AmbrelSound, AStateSavedDuringABlockHoldsNoCopyOfAnOlderControllerValue)
{
    Norvak::test::TempDir data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const std::vector<HostParam> params = HostParams(module);
    const HostParam* volume = Find(params, "Volume");
    ASSERT_NE(volume, nullptr);
    LoopHost h(module, nullptr, nullptr, false);
    ASSERT_TRUE(h.instance.ok);
    h.tellController = false;
    const ParamID cc7 = MidiControllerParam(*h.instance.controller, 0, 7);
    ASSERT_NE(cc7, kNoParamId);
    h.Chord({}, 2, false);
    h.Chord({{cc7, 20.0 / 127.0}}, 2, false);
    h.Chord({{cc7, 100.0 / 127.0}}, 2, false);
    const std::string newest = h.instance.c.State();

    // Four pieces; the copy of 20 comes in the last, under a chord.
    constexpr int32 kLong = 4 * 4096;
    Block b(kLong, kRate);
    b.data.processMode = kOffline;
    b.changes.Add(volume->id, kLong - 100, 20.0 / 127.0);
    for (int16 pitch : {60, 64, 67})
        b.events.Note(true, 0, pitch, 0.8f);
    std::atomic<bool> started{false}, done{false};
    int saves = 0, older = 0;
    std::thread saver([&] {
        started = true;
        while (!done) {
            const std::string state = h.instance.c.State();
            ++saves;
            older += state != newest;
        }
    });
    while (!started)
        std::this_thread::yield();
    rtguard::Counts counts;
    counts = rtguard::measure([&] { EXPECT_EQ(h.instance.c.processor->process(b.At(0, kLong)), kResultOk); });
    done = true;
    saver.join();
    EXPECT_TRUE(KeptTheRules(counts, kOffline));
    EXPECT_GT(saves, 0);
    EXPECT_EQ(older, 0) << older << " of " << saves << " states saved during the block differ from the one before it";
    EXPECT_TRUE(h.instance.c.State() == newest) << "the copy of an older value changed the state";
}

// The table of the newest values the audio thread reports holds a cell for every
// parameter the product has, the host's and the internal ones of every slot: a
// block that moves them all loses none.
TEST(AmbrelSound, TheNewestValuesTableHoldsEveryParameter)
{
    Norvak::test::TempDir data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    LoopHost h(module, nullptr, nullptr, false);
    ASSERT_TRUE(h.instance.ok);
    auto& manager = static_cast<Norvak::WrapperLib::IParamManager&>(
        *static_cast<Norvak::WrapperLib::BaseController*>(h.instance.controller));
    // Each slot numbers its parameters from 0 (a gap of 1,000 ends them).
    uint32_t count = 0;
    for (uint32_t slot = 0; slot < Norvak::WrapperLib::PlugInsManager::kMaxSlots; ++slot)
        for (const bool internal : {false, true})
            for (uint32_t index = 0, gap = 0; index < Norvak::WrapperLib::kParamsPerSlot && gap < 1000; ++index) {
                try {
                    count += manager.GetParamInterface(Norvak::WrapperLib::MakeParamId(slot, index, internal)) != nullptr;
                    gap = 0;
                } catch (const std::exception&) {
                    ++gap;
                }
            }
    ASSERT_GT(count, 100u);
    EXPECT_GE(Norvak::WrapperLib::ProcessDataManager::kLatestValueCells, count);
    std::printf("the product has %u parameters; the newest-values table %u cells\n", count,
        Norvak::WrapperLib::ProcessDataManager::kLatestValueCells);
}

// MIDI learn through the editor's way in (learn mode on, the parameter selected,
// then a controller moved; Forget unassigns it) in a host that hands the helper's
// value to the processor, then to the controller, with the product's hardware
// controller defaults: CC 21 stands for "Tremolo On/Off" and CC 22 for "Wah On/Off"
// until the user learns them. Learning CC 21 for "Hammer Hardness", playing it and
// forgetting it move "Hammer Hardness" alone, not Tremolo, in the processor, the
// controller or the host; CC 22 still drives Wah.
TEST(AmbrelSound, LearningAControllerMovesTheLearnedParameterAlone)
{
    constexpr uint32_t kLearnModeId = 0x80000001u; // "MIDI Assign"
    constexpr uint32_t kOriginController = 2;
    Norvak::test::TempDir data; // no MIDI assignments of the user's
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const std::vector<HostParam> params = HostParams(module);
    const HostParam* hardness = Find(params, "Hammer Hardness");
    const HostParam* tremolo = Find(params, "Tremolo On/Off");
    const HostParam* wah = Find(params, "Wah On/Off");
    ASSERT_TRUE(hardness && tremolo && wah);
    LoopHost h(module);
    ASSERT_TRUE(h.instance.ok);
    const ParamID cc21 = MidiControllerParam(*h.instance.controller, 0, 21);
    const ParamID cc22 = MidiControllerParam(*h.instance.controller, 0, 22);
    ASSERT_TRUE(cc21 != kNoParamId && cc22 != kNoParamId);
    // The module's own objects, reached through their interfaces only.
    auto* controller = static_cast<Norvak::WrapperLib::BaseController*>(h.instance.controller);
    Norvak::WrapperLib::IParamManager& manager = *controller;
    Norvak::WrapperLib::IParametersModifier& processor =
        *static_cast<Norvak::WrapperLib::BaseProcessor*>(h.instance.c.component);
    const double tremoloAtStart = h.instance.controller->getParamNormalized(tremolo->id);
    // The controller moved: the host's blocks carry it, then (from its own thread,
    // as the JUCE host does) the controller hears it; ticks, and a block that hands
    // the host's values back.
    h.tellController = false;
    auto move = [&](ParamID cc, int value) {
        h.Chord({{cc, value / 127.0}}, 2, false);
        h.instance.controller->setParamNormalized(cc, value / 127.0);
        h.loop.Run(100);
        h.Rest(1);
    };
    auto expectOnly = [&](const char* when, double hardnessNow) {
        EXPECT_NEAR(h.instance.controller->getParamNormalized(hardness->id), hardnessNow, 1e-6) << when;
        EXPECT_NEAR(processor.GetVstParameterValue(hardness->id), hardnessNow, 1e-6) << when;
        EXPECT_EQ(h.instance.controller->getParamNormalized(tremolo->id), tremoloAtStart) << when;
        EXPECT_EQ(processor.GetVstParameterValue(tremolo->id), static_cast<float>(tremoloAtStart)) << when;
        EXPECT_EQ(h.host.handler.Performed(tremolo->id), 0u) << when;
    };

    manager.SetValue(kOriginController, kLearnModeId, Norvak::WrapperLib::ParamValue(1.0f));
    manager.SetLastSelectedParameterId(static_cast<int32_t>(hardness->id), false, 0);
    h.loop.Run(50);
    move(cc21, 100); // learnt
    expectOnly("learning", 100.0 / 127.0);
    manager.SetValue(kOriginController, kLearnModeId, Norvak::WrapperLib::ParamValue(0.0f));
    move(cc21, 30);
    expectOnly("playing", 30.0 / 127.0);

    ASSERT_TRUE(manager.GetMidiAssignmentManager()->SetMIDICCAssigned(static_cast<int32_t>(hardness->id), -1, -1));
    h.loop.Run(50);
    move(cc21, 90);
    expectOnly("forgotten", 30.0 / 127.0);
    move(cc22, 100);
    EXPECT_NEAR(processor.GetVstParameterValue(wah->id), 100.0f / 127.0f, 1e-6f) << "the hardware default of CC 22";
}

// MIDI learn as the editor's learn menu starts it (learn mode on, the parameter
// selected), with the product's assignments: Hammer Hardness on CC 71, Volume on
// CC 7, and the hardware controller's default of CC 21, "Tremolo On/Off". Learning
// CC 21 for Hammer Hardness takes it however the host hands the controller's
// helper: to the processor alone (Ardour, VST3 and its VST2 entry alike) or to both
// halves (the JUCE host). While learning, only CC 21's old route holds: CC 7 moved
// after it plays Volume and is not learned. The session saved and reopened (the
// user's assignments kept when the instance ends) plays CC 21 as Hammer Hardness.
// Forget gives Hammer Hardness its CC 71 back, and CC 21 then moves nothing, not
// Tremolo. Closing the editor ends learn mode: CC 7 and CC 21 play by their routes.
TEST(AmbrelSound, ALearnTakesTheControllerHoweverTheHostHandsIt)
{
    constexpr uint32_t kLearnModeId = 0x80000001u; // "MIDI Assign"
    constexpr uint32_t kOriginController = 2;
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const std::vector<HostParam> params = HostParams(module);
    const HostParam* hardness = Find(params, "Hammer Hardness");
    const HostParam* tremolo = Find(params, "Tremolo On/Off");
    const HostParam* volume = Find(params, "Volume");
    ASSERT_TRUE(hardness && tremolo && volume);
    const bool display = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
    if (display)
        Norvak::test::X11HostWindow::IgnoreXErrors();
    enum class Then { kMoveCc7,
        kForget,
        kCloseView };
    struct Row {
        const char* name;
        bool toController;
        Then then;
    };
    const Row rows[] = {
        {"to the processor alone, CC 7 moved while learning", false, Then::kMoveCc7},
        {"to both halves, CC 7 moved while learning", true, Then::kMoveCc7},
        {"to the processor alone, then Forget", false, Then::kForget},
        {"to the processor alone, the editor closed while learning", false, Then::kCloseView},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.then == Then::kCloseView && !display)
            continue;
        Norvak::test::TempDir data; // no MIDI assignments of the user's at first
        const ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
        std::string state, own;
        int32_t expectCc = 21;
        {
            LoopHost h(module);
            ASSERT_TRUE(h.instance.ok);
            h.tellController = row.toController;
            auto* controller = static_cast<Norvak::WrapperLib::BaseController*>(h.instance.controller);
            Norvak::WrapperLib::IParamManager& manager = *controller;
            Norvak::WrapperLib::IParametersModifier& processor =
                *static_cast<Norvak::WrapperLib::BaseProcessor*>(h.instance.c.component);
            const ParamID cc7 = MidiControllerParam(*h.instance.controller, 0, 7);
            const ParamID cc21 = MidiControllerParam(*h.instance.controller, 0, 21);
            const ParamID cc71 = MidiControllerParam(*h.instance.controller, 0, 71);
            const float tremoloAtStart = processor.GetVstParameterValue(tremolo->id);
            const auto move = [&](ParamID cc, int value) {
                h.Chord({{cc, value / 127.0}}, 2, false);
                h.loop.Run(100);
                h.Rest(2);
            };
            const auto assigned = [&] {
                int32_t cc = -1, channel = -1;
                manager.GetMidiAssignmentManager()->GetMidiCCAssignedToParam(static_cast<int32_t>(hardness->id), cc, channel);
                return cc;
            };
            std::unique_ptr<OpenEditor> editor;
            if (row.then == Then::kCloseView) {
                editor = std::make_unique<OpenEditor>(*h.instance.controller, h.loop);
                ASSERT_TRUE(editor->ok && editor->shown);
            }
            manager.SetValue(kOriginController, kLearnModeId, Norvak::WrapperLib::ParamValue(1.0f));
            manager.SetLastSelectedParameterId(static_cast<int32_t>(hardness->id), false, 0);
            h.loop.Run(50);
            if (row.then == Then::kCloseView) {
                editor.reset();
                h.loop.Run(50);
                EXPECT_EQ(manager.GetMidiAssignmentManager()->IsMidiAssignModeOn(), false) << "the closed editor still learns";
                move(cc7, 100);
                EXPECT_NEAR(processor.GetVstParameterValue(volume->id), 100.0f / 127.0f, 1e-6f) << "CC 7 did not play";
                move(cc21, 100);
                EXPECT_NE(processor.GetVstParameterValue(tremolo->id), tremoloAtStart) << "CC 21 did not play Tremolo";
                EXPECT_EQ(assigned(), 71) << "a controller was learned with the editor closed";
                continue;
            }
            move(cc21, 100);
            EXPECT_EQ(assigned(), 21) << "CC 21 was not learned";
            EXPECT_NEAR(processor.GetVstParameterValue(hardness->id), 100.0f / 127.0f, 1e-6f);
            EXPECT_NEAR(h.instance.controller->getParamNormalized(hardness->id), 100.0 / 127.0, 1e-6);
            EXPECT_EQ(processor.GetVstParameterValue(tremolo->id), tremoloAtStart) << "CC 21 switched Tremolo while learnt";
            if (row.then == Then::kMoveCc7) {
                move(cc7, 100);
                EXPECT_NEAR(processor.GetVstParameterValue(volume->id), 100.0f / 127.0f, 1e-6f) << "CC 7 held while learning";
                EXPECT_EQ(assigned(), 21) << "CC 7 was learned after CC 21";
            }
            manager.SetValue(kOriginController, kLearnModeId, Norvak::WrapperLib::ParamValue(0.0f));
            h.loop.Run(50);
            move(cc21, 30);
            EXPECT_NEAR(processor.GetVstParameterValue(hardness->id), 30.0f / 127.0f, 1e-6f) << "the learned CC does not play";
            if (row.then == Then::kForget) {
                manager.GetMidiAssignmentManager()->ForgetMidiCCs(static_cast<int32_t>(hardness->id));
                h.loop.Run(50);
                EXPECT_EQ(assigned(), 71) << "Forget did not give Hammer Hardness its CC 71 back";
                move(cc21, 90);
                EXPECT_NEAR(processor.GetVstParameterValue(hardness->id), 30.0f / 127.0f, 1e-6f) << "a forgotten CC plays";
                EXPECT_EQ(processor.GetVstParameterValue(tremolo->id), tremoloAtStart) << "a forgotten CC went to Tremolo";
                move(cc71, 30);
                expectCc = 71;
            }
            state = h.instance.c.State();
            own = h.instance.ControllerState();
        }
        if (row.then == Then::kCloseView)
            continue;
        // The session reopened plays the controller the user left Hammer Hardness on.
        LoopHost again(module, &state, &own);
        ASSERT_TRUE(again.instance.ok);
        again.tellController = row.toController;
        auto& processor = static_cast<Norvak::WrapperLib::IParametersModifier&>(
            *static_cast<Norvak::WrapperLib::BaseProcessor*>(again.instance.c.component));
        EXPECT_NEAR(processor.GetVstParameterValue(hardness->id), 30.0f / 127.0f, 1e-6f) << "the session reopened elsewhere";
        const float tremoloNow = processor.GetVstParameterValue(tremolo->id);
        again.Rest(2); // the restore settles
        again.loop.Run(100);
        again.Chord({{MidiControllerParam(*again.instance.controller, 0, static_cast<int16>(expectCc)), 50.0 / 127.0}}, 2, false);
        again.loop.Run(100);
        again.Rest(1);
        EXPECT_NEAR(processor.GetVstParameterValue(hardness->id), 50.0f / 127.0f, 1e-6f)
            << "the reopened session does not play CC " << expectCc;
        EXPECT_EQ(processor.GetVstParameterValue(tremolo->id), tremoloNow);
    }
}

// A host hands back what the plug-in told it some time later (with its next
// blocks), and the MIDI controller may move again first: the values come back
// older than the controller's, the knob that stands for Volume among them, and
// Volume follows the knob. Whatever the host hears of Volume then still comes in
// gestures of their own (a host recording in Touch mode misplaces or drops an edit
// outside one), and the controller and the host end up holding the controller's
// last value: a copy handed back after a newer value changes nothing.
TEST(AmbrelSound, AMidiControllersValuesHandedBackLateComeInGestures)
{
    Cc7Host t;
    ASSERT_TRUE(t.Open());
    const HostParam* volume = t.volume;
    LoopHost& h = *t.host;
    IEditController& controller = *h.instance.controller;
    const ParamID cc7 = t.cc7;
    h.Chord({}, 2, false);
    h.loop.Run(100);
    auto& edits = h.host.handler.edits;
    const size_t from = edits.size();
    size_t handed = from;
    for (const double v : {20.0 / 127.0, 60.0 / 127.0, 100.0 / 127.0}) {
        const size_t told = edits.size();
        controller.setParamNormalized(cc7, v); // the controller's next value comes first
        for (; handed < told; ++handed)
            if (edits[handed].kind == 'p')
                controller.setParamNormalized(edits[handed].id, edits[handed].value);
        h.loop.Run(100);
    }
    for (; handed < edits.size(); ++handed)
        if (edits[handed].kind == 'p')
            controller.setParamNormalized(edits[handed].id, edits[handed].value);
    h.loop.Run(100);
    std::string heard;
    double held = volume->defaultValue;
    for (size_t i = from; i < edits.size(); ++i)
        if (edits[i].id == volume->id) {
            heard += edits[i].kind;
            if (edits[i].kind == 'p')
                held = edits[i].value;
        }
    ASSERT_FALSE(heard.empty()) << "the host never heard of Volume";
    for (size_t i = 0; i < heard.size(); i += 3)
        EXPECT_EQ(heard.substr(i, 3), "bpe") << "edit " << i << " of " << heard;
    EXPECT_NEAR(held, controller.getParamNormalized(volume->id), 1e-6) << "the host holds another Volume";
    EXPECT_NEAR(controller.getParamNormalized(volume->id), 100.0 / 127.0, 1e-6) << "Volume took an older value";
    // Each parameter told of the controller's values ends on the last one at the host.
    std::map<ParamID, double> last;
    for (size_t i = from; i < edits.size(); ++i)
        if (edits[i].kind == 'p')
            last[edits[i].id] = edits[i].value;
    for (const auto& [id, value] : last) {
        EXPECT_NEAR(value, 100.0 / 127.0, 1e-6) << "the host holds an older value of " << id;
        EXPECT_NEAR(controller.getParamNormalized(id), 100.0 / 127.0, 1e-6) << "an older value of " << id;
    }
    // A host that hands nothing back and then plays values of its own (automation it
    // recorded, values it was told among them): Volume follows each one.
    for (const double v : {20.0 / 127.0, 60.0 / 127.0}) {
        controller.setParamNormalized(cc7, v);
        h.loop.Run(100);
    }
    for (const double v : {0.5, 20.0 / 127.0}) {
        controller.setParamNormalized(volume->id, v);
        EXPECT_NEAR(controller.getParamNormalized(volume->id), v, 1e-6) << "the host's own Volume was dropped";
    }
}

// A state holding Tuning 448 Hz plays a fresh instance's A4 raised by 448/440,
// restored before the set-up, while inactive and while the instance runs.
TEST(AmbrelSound, TuningComesBackWithItsState)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const std::vector<HostParam> params = HostParams(module);
    const HostParam* tuning = Find(params, "Tuning");
    ASSERT_NE(tuning, nullptr);
    std::string state;
    {
        Instance source(module);
        ASSERT_TRUE(source.ok);
        source.Chord({{tuning->id, 0.6}}, 2);
        state = source.c.State();
    }
    // A4 alone, its first partial measured over its sustain.
    auto a4 = [&](Instance& i) {
        Block b(kBlock * 60, kRate);
        b.data.processMode = i.mode;
        for (int32 k = 0; k < 60; ++k) {
            b.events.Clear();
            b.changes.Clear();
            if (k == 2)
                b.events.Note(true, 0, 69, 0.8f);
            EXPECT_EQ(i.c.processor->process(b.At(k * kBlock, kBlock)), kResultOk);
        }
        const size_t from = size_t(kBlock * 12);
        return kelm_test::spectralPeak(b.left, from, b.left.size() - from, 444.0, 100.0, kRate);
    };
    // The piano's own A4 at 440 Hz (its stretched tuning puts it a little above).
    Instance reference(module);
    ASSERT_TRUE(reference.ok);
    const double at440 = a4(reference);
    enum Timing { kBeforeSetUp,
        kInactive,
        kProcessing };
    for (const Timing timing : {kBeforeSetUp, kInactive, kProcessing}) {
        SCOPED_TRACE(testing::Message() << "timing " << int(timing));
        std::unique_ptr<Instance> i;
        if (timing == kBeforeSetUp) {
            i = std::make_unique<Instance>(module, &state);
        } else if (timing == kInactive) {
            i = std::make_unique<Instance>(module);
            ASSERT_EQ(i->c.processor->setProcessing(false), kResultOk);
            ASSERT_EQ(i->c.component->setActive(false), kResultOk);
            ASSERT_TRUE(i->Restore(state));
            ASSERT_EQ(i->c.component->setActive(true), kResultOk);
            ASSERT_EQ(i->c.processor->setProcessing(true), kResultOk);
        } else {
            i = std::make_unique<Instance>(module);
            i->Silence(4);
            ASSERT_TRUE(i->Restore(state));
            i->Silence(4);
        }
        ASSERT_TRUE(i->ok);
        const double f0 = a4(*i);
        EXPECT_NEAR(1200.0 * std::log2(f0 / at440 * 440.0 / 448.0), 0.0, 3.0) << f0 << " Hz, " << at440 << " Hz at 440";
    }
}

// One instance in real time taken through 48, 96 and 22.05 kHz, a block played at
// each on the thread that sets it up (as a host that runs both on one thread): the
// latency it reports at each rate is a fresh instance's.
TEST(AmbrelSound, LatencyAfterRateChangesIsAFreshInstancesOne)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    auto setUp = [](Component& c, double rate) {
        ProcessSetup setup{kRealtime, kSample32, kBlock, rate};
        return c.processor->setupProcessing(setup) == kResultOk && c.component->setActive(true) == kResultOk &&
            c.processor->setProcessing(true) == kResultOk;
    };
    Component travelled(module);
    ASSERT_EQ(travelled.component->initialize(nullptr), kResultOk);
    for (const double rate : {48000.0, 96000.0, 22050.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        ASSERT_TRUE(setUp(travelled, rate));
        Block b(kBlock, rate);
        b.events.Note(true, 0, 60, 0.5f);
        EXPECT_EQ(travelled.processor->process(b.At(0, kBlock)), kResultOk);
        const uint32 latency = travelled.processor->getLatencySamples();
        ASSERT_EQ(travelled.processor->setProcessing(false), kResultOk);
        ASSERT_EQ(travelled.component->setActive(false), kResultOk);
        Component fresh(module);
        ASSERT_EQ(fresh.component->initialize(nullptr), kResultOk);
        ASSERT_TRUE(setUp(fresh, rate));
        EXPECT_EQ(latency, fresh.processor->getLatencySamples());
    }
}

// The MIDI controller helpers advertise a default inside 0..1, and a host that sends
// each helper of the first channel its default (CC 7 among them, which drives
// Volume) changes nothing: the chord plays as on an instance that got none.
TEST(AmbrelSound, MidiHelperDefaultsChangeNothing)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    std::vector<std::pair<ParamID, double>> defaults;
    for (const HostParam& p : HostParams(module))
        if (p.title.rfind("MIDI CC helper ", 0) == 0) {
            EXPECT_GE(p.defaultValue, 0.0) << p.title;
            EXPECT_LE(p.defaultValue, 1.0) << p.title;
            if (p.title.find("[1]") != std::string::npos)
                defaults.emplace_back(p.id, p.defaultValue);
        }
    ASSERT_EQ(defaults.size(), 130u);
    Instance untouched(module), sent(module);
    ASSERT_TRUE(untouched.ok && sent.ok);
    const std::vector<float> reference = untouched.Chord(), played = sent.Chord(defaults);
    ASSERT_GT(Peak(reference), 1e-3f);
    EXPECT_LT(DifferenceDb(reference, played), -90.0) << "peak " << Peak(reference) << " -> " << Peak(played);
}

namespace {

// How the value a session saves got there before it was saved.
enum class Way { kHost,
    kEditor,
    kCc,
    kLearnedCc,
    kPreset,
    kInitialPreset,
    kCcRide,
    kCcSweep,
    kCcRideSavedHalfWay,
    kHostAfterModel };
const char* WayName(Way way)
{
    switch (way) {
    case Way::kHost: return "set by the host";
    case Way::kEditor: return "set by the editor";
    case Way::kCc: return "CC 7 handed to the processor alone";
    case Way::kLearnedCc: return "a learned CC 21 handed to the processor alone";
    case Way::kPreset: return "a program chosen by the host";
    case Way::kCcRide: return "CC 7 ridden up to 100 in 1,000 messages, 8 a block, handed to the processor alone";
    case Way::kCcSweep: return "CC 7 swept to 127, then from 0 to 100, handed to the processor alone";
    case Way::kCcRideSavedHalfWay: return "the 1,000-message CC 7 ride, the session saved half way";
    case Way::kHostAfterModel: return "the piano model by automation, then Dynamics by the host 300 blocks later";
    default: return "the initial preset alone";
    }
}

// An instance and its controller as a host drives them: with `loop` its run loop
// is offered with the context and the states are restored before the set-up (a
// JUCE host); without, none is offered (Ardour without a plug-in window) and
// Ardour's order is kept: the component's state handed to the controller once both
// are made, the set-up and setActive, then the states, and every value the host
// reads back afterwards sent in the first block. With `editor` the editor is open
// from the start, its frame offering the loop. Every edit the controller performs
// is handed back with the next block, and the loop runs after each block.
struct Session {
    Session(Module& module, bool loop, bool editor, const std::string* state = nullptr,
        const std::string* controllerState = nullptr, bool readsUnlisted = false)
        : host(loop ? &runLoop : nullptr), c(module), ardourOrder(!loop), readsUnlisted(readsUnlisted)
    {
        ok = c.component && c.processor && c.component->initialize(&host.application) == kResultOk;
        ok = ok && MakeController(module, &host.application, &host.handler, c.component, controller, connection);
        if (!ok)
            return;
        if (ardourOrder) {
            ByteStream own;
            ok = ok && c.component->getState(&own) == kResultOk;
            own.Rewind();
            ok = ok && controller->setComponentState(&own) == kResultOk && Start();
        }
        if (ok && state) {
            restoredFrom = host.handler.edits.size();
            ByteStream stream(*state);
            ok = c.component->setState(&stream) == kResultOk;
            ByteStream forController(*state);
            ok = ok && controller->setComponentState(&forController) == kResultOk;
            readAfterComponentState = HostValues();
            programAfterComponentState = controller->getParamNormalized(ProgramId());
            if (ok && controllerState) {
                ByteStream own(*controllerState);
                ok = controller->setState(&own) == kResultOk;
            }
            if (ardourOrder)
                for (const auto& [id, value] : HostValues())
                    held.emplace_back(id, value);
        }
        ok = ok && (ardourOrder || Start());
        if (ok && editor) {
            open = std::make_unique<OpenEditor>(*controller, runLoop);
            ok = open->ok && open->shown;
        }
    }
    ~Session()
    {
        open.reset();
        EndController(controller, connection);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool Start()
    {
        ProcessSetup setup{kOffline, kSample32, kBlock, kRate};
        return c.processor->setupProcessing(setup) == kResultOk && c.component->setActive(true) == kResultOk &&
            c.processor->setProcessing(true) == kResultOk;
    }
    // The value of every parameter a host lists that it may automate (with
    // `readsUnlisted` every one it may write, the hidden ones too), as it reads them.
    std::map<ParamID, double> HostValues()
    {
        std::map<ParamID, double> values;
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            ParameterInfo info{};
            if (controller->getParameterInfo(i, info) == kResultOk &&
                (readsUnlisted || (info.flags & ParameterInfo::kCanAutomate)) &&
                !(info.flags & (ParameterInfo::kIsReadOnly | ParameterInfo::kIsProgramChange)))
                values[info.id] = controller->getParamNormalized(info.id);
        }
        return values;
    }
    // The host's program-change parameter (kNoParamId when there is none).
    ParamID ProgramId()
    {
        for (int32 i = 0; i < controller->getParameterCount(); ++i) {
            ParameterInfo info{};
            if (controller->getParameterInfo(i, info) == kResultOk && (info.flags & ParameterInfo::kIsProgramChange))
                return info.id;
        }
        return kNoParamId;
    }
    // The name of the program a value of the program parameter chooses.
    std::string ProgramName(double value)
    {
        String128 text{};
        return controller->getParamStringByValue(ProgramId(), value, text) == kResultOk ? Text(text) : std::string();
    }
    // The program a host holds after the restore: a JUCE host's copy (read right
    // after setComponentState) or, once the controller told it another since, that.
    double HeldProgram()
    {
        double held = programAfterComponentState;
        for (size_t i = restoredFrom; i < host.handler.edits.size(); ++i)
            if (host.handler.edits[i].kind == 'p' && host.handler.edits[i].id == ProgramId())
                held = host.handler.edits[i].value;
        return held;
    }
    // A chord (PlayHandingBack) with `changes`, told to the controller with `told`,
    // and in its first block what the host holds after the restore.
    std::vector<float> Chord(std::vector<std::pair<ParamID, double>> changes = {}, bool told = true)
    {
        if (told)
            for (const auto& [id, value] : changes)
                controller->setParamNormalized(id, value);
        changes.insert(changes.begin(), held.begin(), held.end());
        held.clear();
        return PlayHandingBack(*c.processor, *controller, host.handler, delivered, runLoop, changes, false);
    }

    // `values` of `id` handed to the processor alone, `perBlock` a block, as a MIDI
    // sender before the instrument sends a controller (no chord).
    void Ride(ParamID id, const std::vector<double>& values, size_t perBlock)
    {
        for (size_t i = 0; i < values.size(); i += perBlock) {
            std::vector<std::pair<ParamID, double>> points;
            for (size_t k = i; k < std::min(values.size(), i + perBlock); ++k)
                points.emplace_back(id, values[k]);
            PlayHandingBack(*c.processor, *controller, host.handler, delivered, runLoop, points, false, 1, false);
        }
    }
    std::string ControllerState()
    {
        ByteStream stream;
        EXPECT_EQ(controller->getState(&stream), kResultOk);
        return stream.Bytes();
    }

    vst3_test::RunLoop runLoop;
    Host host;
    Component c;
    bool ardourOrder;
    bool readsUnlisted;
    IEditController* controller = nullptr;
    std::unique_ptr<Connection> connection;
    std::unique_ptr<OpenEditor> open;
    std::map<ParamID, double> readAfterComponentState;
    double programAfterComponentState = -1.0; // the program parameter, read then
    size_t restoredFrom = 0; // the first edit the controller told after the restore began
    std::vector<std::pair<ParamID, double>> held; // what the host sends in the first block
    size_t delivered = 0;
    bool ok = false;
};

// The values written as a widget writes them: with its listener's token, each in
// a gesture of its own.
void EditAsAWidget(IEditController& controller, const std::vector<std::pair<ParamID, double>>& edits)
{
    auto& manager =
        static_cast<Norvak::WrapperLib::IParamManager&>(*static_cast<Norvak::WrapperLib::BaseController*>(&controller));
    struct Widget : Norvak::WrapperLib::IParamListener {
        void OnParamChanged(uint32_t, const Norvak::WrapperLib::ParamValue*, uint32_t) override {}
    } widget;
    for (const auto& [id, value] : edits) {
        const uint32_t token = manager.AddListener(id, &widget);
        manager.BeginEdit(token, id);
        EXPECT_TRUE(manager.SetValue(token, id, Norvak::WrapperLib::ParamValue(static_cast<float>(value))));
        manager.EndEdit(token, id);
        manager.RemoveListener(id, &widget);
    }
}

} // namespace

// A session reopens as it was saved, whichever way its values got there and
// whatever the host does: editor open or closed, a run loop offered (a JUCE host's
// order) or none (Ardour's, which sends every value it holds in the first block
// after the restore), the controller's state given too or the component's alone
// (a host's preset file with no controller part). The chord after reopening is
// the one played before saving, and what the host reads of every parameter, right
// after the controller took the component's state (a JUCE host reads then) and
// once the session is open, is what was saved. With the component's state alone
// the controller names the initial preset only where it still plays, and the
// host reads the program it read before saving, as with both states.
// The values come from the host, from the editor (written as a widget writes them,
// with its token inside a gesture: the host hands them back with its next block;
// a session saved right after the edit, before that block, reopens from both
// states), from CC 7, from a CC learned in the editor (learned in the session with
// the run loop; the user's from then on, played in the one without), both handed
// to the processor alone, from a program the host chose, or from the initial
// preset alone. The editor open adds only its frame's run loop, so it is tried
// with the host's value alone.
TEST(AmbrelSound, ASessionReopensAsItWasSaved)
{
    Norvak::test::TempDir data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const std::vector<HostParam> params = HostParams(module);
    const HostParam* tuning = Find(params, "Tuning");
    const HostParam* unison = Find(params, "Unison");
    const HostParam* volume = Find(params, "Volume");
    const HostParam* hardness = Find(params, "Hammer Hardness");
    const HostParam* model = Find(params, "Piano Model");
    const HostParam* dynamics = Find(params, "Dynamics");
    ASSERT_TRUE(tuning && unison && volume && hardness && model && dynamics && model->steps > 3);
    // A ride's CC 7 values, which end at 100.
    std::vector<double> ride, sweep;
    for (int i = 1; i <= 1000; ++i)
        ride.push_back(std::round(100.0 * i / 1000.0) / 127.0);
    for (int v = 0; v <= 127; ++v)
        sweep.push_back(v / 127.0);
    for (int v = 0; v <= 100; ++v)
        sweep.push_back(v / 127.0);
    const bool display = std::getenv("DISPLAY") && *std::getenv("DISPLAY");
    if (display)
        Norvak::test::X11HostWindow::IgnoreXErrors();
    struct Case {
        Way way;
        bool loop, editor;
    };
    std::vector<Case> cases;
    // (The learned CC's row with a run loop learns it; the one without, next, plays
    // what the user learned there.)
    for (const Way way : {Way::kHost, Way::kEditor, Way::kCc, Way::kLearnedCc, Way::kPreset, Way::kInitialPreset, Way::kCcRide,
             Way::kCcSweep, Way::kCcRideSavedHalfWay, Way::kHostAfterModel})
        for (const bool loop : {way == Way::kLearnedCc, way != Way::kLearnedCc})
            cases.push_back({way, loop, false});
    for (const bool loop : {false, true})
        if (display)
            cases.push_back({Way::kHost, loop, true});
    const std::vector<std::pair<ParamID, double>> edits = {{tuning->id, 0.375}, {unison->id, 0.1}, {volume->id, 0.45}};
    Norvak::test::TempDir learnedData;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << WayName(k.way) << (k.loop ? ", run loop offered" : ", no run loop")
                                        << (k.editor ? ", editor open" : ", editor closed"));
        // A session as the host saved it: the states and the values the host read.
        // Before the host's next block the component's state does not hold an
        // editor's value yet: the controller's state brings it, and a host reads it
        // once that is restored.
        struct Saved {
            const char* when;
            std::string state, own;
            std::map<ParamID, double> read;
            bool componentHoldsAll = true;
            std::string program = {}; // the program the host read
        };
        std::vector<Saved> saves;
        std::vector<float> before;
        // A controller learned stays the user's (in the user's MIDI assignments,
        // saved when its instance ends): the learned rows have a data folder of their own.
        std::unique_ptr<ScopedEnv> learnedHome;
        if (k.way == Way::kLearnedCc)
            learnedHome = std::make_unique<ScopedEnv>("XDG_DATA_HOME", learnedData.Path());
        {
            Session s(module, k.loop, k.editor);
            ASSERT_TRUE(s.ok);
            std::vector<std::pair<ParamID, double>> changes;
            bool told = true;
            if (k.way == Way::kHost) {
                changes = edits;
            } else if (k.way == Way::kEditor) {
                EditAsAWidget(*s.controller, edits);
                // A host may save before its next block or tick.
                saves.push_back({"saved right after the edit", s.c.State(), s.ControllerState(), s.HostValues(), false});
            } else if (k.way == Way::kCc) {
                changes = {{MidiControllerParam(*s.controller, 0, 7), 100.0 / 127.0}};
                told = false;
            } else if (k.way == Way::kLearnedCc) {
                const ParamID cc21 = MidiControllerParam(*s.controller, 0, 21);
                ASSERT_NE(cc21, kNoParamId);
                if (k.loop) {
                    // Learned as in the editor, whose frame lends the run loop: learn
                    // mode on, the parameter selected, the controller moved (which the
                    // host hands to both halves), learn mode off.
                    constexpr uint32_t kLearnModeId = 0x80000001u; // "MIDI Assign"
                    constexpr uint32_t kOriginController = 2;
                    auto& manager = static_cast<Norvak::WrapperLib::IParamManager&>(
                        *static_cast<Norvak::WrapperLib::BaseController*>(s.controller));
                    manager.SetValue(kOriginController, kLearnModeId, Norvak::WrapperLib::ParamValue(1.0f));
                    manager.SetLastSelectedParameterId(static_cast<int32_t>(hardness->id), false, 0);
                    s.runLoop.Run(50);
                    PlayHandingBack(*s.c.processor, *s.controller, s.host.handler, s.delivered, s.runLoop,
                        {{cc21, 100.0 / 127.0}}, false, 2, false);
                    s.controller->setParamNormalized(cc21, 100.0 / 127.0);
                    s.runLoop.Run(100);
                    // The learned value the host was told comes back with a block.
                    PlayHandingBack(*s.c.processor, *s.controller, s.host.handler, s.delivered, s.runLoop, {}, false, 1, false);
                    manager.SetValue(kOriginController, kLearnModeId, Norvak::WrapperLib::ParamValue(0.0f));
                }
                changes = {{cc21, 30.0 / 127.0}};
                told = false;
            } else if (k.way == Way::kPreset) {
                for (int32 i = 0; i < s.controller->getParameterCount(); ++i) {
                    ParameterInfo info{};
                    s.controller->getParameterInfo(i, info);
                    if (!(info.flags & ParameterInfo::kIsProgramChange))
                        continue;
                    for (int32 e = 0; e <= info.stepCount; ++e) {
                        String128 text{};
                        const double v = double(e) / double(info.stepCount);
                        if (s.controller->getParamStringByValue(info.id, v, text) == kResultOk && Text(text) == "Baroque Grand 415")
                            changes = {{info.id, v}};
                    }
                }
                ASSERT_EQ(changes.size(), 1u) << "no program \"Baroque Grand 415\"";
            } else if (k.way == Way::kCcRide || k.way == Way::kCcSweep) {
                s.Ride(MidiControllerParam(*s.controller, 0, 7), k.way == Way::kCcRide ? ride : sweep, 8);
            } else if (k.way == Way::kCcRideSavedHalfWay) {
                const ParamID cc7 = MidiControllerParam(*s.controller, 0, 7);
                s.Ride(cc7, std::vector<double>(ride.begin(), ride.begin() + 500), 8);
                // The host saves both halves half way, and the ride goes on: the
                // session saved at its end reopens as it played.
                EXPECT_FALSE(s.c.State().empty());
                EXPECT_FALSE(s.ControllerState().empty());
                s.Ride(cc7, std::vector<double>(ride.begin() + 500, ride.end()), 8);
            } else if (k.way == Way::kHostAfterModel) {
                s.Chord({{model->id, 3.0 / model->steps}});
                for (int i = 0; i < 300; ++i)
                    PlayHandingBack(*s.c.processor, *s.controller, s.host.handler, s.delivered, s.runLoop, {}, false, 1, false);
                changes = {{dynamics->id, 0.8}};
            }
            s.Chord(changes, told);
            // A program the host chose loads on the controller's ticks.
            if (k.loop || k.editor)
                s.runLoop.Run(k.way == Way::kPreset ? 500 : 100);
            before = s.Chord();
            saves.push_back({"saved after playing", s.c.State(), s.ControllerState(), s.HostValues()});
            for (Saved& saved : saves) {
                Norvak::JuceNorvakLib::PresetData named;
                Norvak::JuceNorvakLib::DeserializeWholePresetData(named, saved.own);
                saved.program = named.id.name;
            }
            // The program the host reads names the preset that plays.
            EXPECT_EQ(s.ProgramName(s.controller->getParamNormalized(s.ProgramId())), saves.back().program)
                << "the program before saving";
            auto& processor = static_cast<Norvak::WrapperLib::IParametersModifier&>(
                *static_cast<Norvak::WrapperLib::BaseProcessor*>(s.c.component));
            if (k.way == Way::kCcRide || k.way == Way::kCcSweep || k.way == Way::kCcRideSavedHalfWay) {
                // What plays and what the host holds is the ride's last value.
                EXPECT_NEAR(processor.GetVstParameterValue(volume->id), 100.0 / 127.0, 1e-6) << "the ride's last value does not play";
                EXPECT_NEAR(saves.back().read[volume->id], 100.0 / 127.0, 1e-6) << "the host holds another Volume";
            }
            if (k.way == Way::kHostAfterModel) {
                EXPECT_NEAR(processor.GetVstParameterValue(dynamics->id), 0.8, 1e-6) << "the host's Dynamics does not play";
                EXPECT_NEAR(saves.back().read[dynamics->id], 0.8, 1e-6) << "the host reads another Dynamics";
                // Saving changes nothing that plays (chords one after the other vary
                // by a few tenths of a dB where nothing changed).
                const std::vector<float> again = s.Chord();
                EXPECT_NEAR(20.0 * std::log10(Rms(again) / Rms(before)), 0.0, 0.3) << "the save changed what plays";
                EXPECT_NEAR(processor.GetVstParameterValue(dynamics->id), 0.8, 1e-6) << "the save changed Dynamics";
            }
            if (k.way == Way::kLearnedCc) {
                EXPECT_NEAR(processor.GetVstParameterValue(hardness->id), 30.0 / 127.0, 1e-6) << "the learned CC did not play";
                EXPECT_NEAR(saves.back().read[hardness->id], 30.0 / 127.0, 1e-6) << "the host holds another Hammer Hardness";
            }
        }
        for (const Saved& saved : saves)
            for (const bool both : {true, false}) {
                // An editor's value handed back plays as the host's own (the host
                // rows hold both states): its component's state alone is tried.
                if (both ? k.way == Way::kEditor && saved.componentHoldsAll : !saved.componentHoldsAll)
                    continue;
                SCOPED_TRACE(testing::Message() << saved.when << (both ? ", both states" : ", the component's state alone"));
                Session s(module, k.loop, k.editor, &saved.state, both ? &saved.own : nullptr);
                ASSERT_TRUE(s.ok);
                s.Chord();
                // A chord is the same as one before only after as many samples and
                // notes since the instance opened: the row's model chord and the
                // blocks after it are played again.
                if (k.way == Way::kHostAfterModel) {
                    for (int i = 0; i < 300; ++i)
                        PlayHandingBack(*s.c.processor, *s.controller, s.host.handler, s.delivered, s.runLoop, {}, false, 1, false);
                    s.Chord();
                }
                const std::vector<float> after = s.Chord();
                EXPECT_GT(Peak(before), 1e-3f);
                // (A tick between two blocks may land at another sample: some 95 dB down.
                // A program chosen on a tick is loaded by the engine's own thread, which
                // goes on while the loop waits for the next tick: there the level is
                // compared.)
                if (k.way == Way::kPreset && (k.loop || k.editor))
                    EXPECT_NEAR(20.0 * std::log10(Rms(after) / Rms(before)), 0.0, 0.5);
                else
                    EXPECT_LT(DifferenceDb(before, after), -85.0)
                        << "peak " << Peak(before) << " before saving, " << Peak(after) << " after";
                // What the host reads.
                std::map<ParamID, double> open = s.HostValues();
                for (const auto* read : {&s.readAfterComponentState, &open}) {
                    if (read != &open && !saved.componentHoldsAll)
                        continue;
                    int wrong = 0;
                    for (const auto& [id, value] : saved.read) {
                        const auto it = read->find(id);
                        if (it != read->end() && std::fabs(it->second - value) > 1e-6 && ++wrong <= 3)
                            ADD_FAILURE() << (read == &open ? "once open" : "after setComponentState") << ": the host reads "
                                          << it->second << " of parameter " << id << ", saved " << value;
                    }
                }
                Norvak::JuceNorvakLib::PresetData shown;
                Norvak::JuceNorvakLib::DeserializeWholePresetData(shown, s.ControllerState());
                if (!both)
                    EXPECT_EQ(shown.id.name, k.way == Way::kInitialPreset ? "Concert Grand" : "") << "the preset the controller names";
                else
                    EXPECT_EQ(shown.id.name, saved.program) << "the preset the controller names";
                // The program the host reads once open, and the one it holds (its copy
                // as a JUCE host keeps it, or what it was told since), are the one it
                // read before saving, which names the preset that plays: the
                // component's state alone holds it too.
                EXPECT_EQ(s.ProgramName(s.controller->getParamNormalized(s.ProgramId())), saved.program)
                    << "the program the host reads once open";
                if (!s.ardourOrder)
                    EXPECT_EQ(s.ProgramName(s.HeldProgram()), saved.program) << "the program the host holds";
            }
    }
}

// A MIDI controller helper carries a controller's messages; it is no value of a
// session. Restored (the controller's state given too, or the component's alone)
// on a new instance, or on one whose CC 7 has just moved Volume, the controller
// shows every helper at its rest, right after it took the component's state and
// once open. A host that reads back every parameter it may write, the unlisted
// helpers too, and sends them all (Ardour in the first block after the restore,
// to the processor alone; a JUCE host to the processor and the controller)
// changes neither what plays nor any value it reads: a new instance plays as
// saved, a running one as the same one that is sent nothing. (A restore fades a
// running instance in: it is heard against its twin.)
TEST(AmbrelSound, ARestoredSessionsMidiHelpersAreAtRest)
{
    Norvak::test::TempDir data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    std::vector<ParamID> helpers;
    for (const HostParam& p : HostParams(module))
        if (p.title.rfind("MIDI CC helper ", 0) == 0)
            helpers.push_back(p.id);
    ASSERT_EQ(helpers.size(), 16u * 130u);
    std::string state, own;
    std::vector<float> saved;
    {
        Session s(module, false, false);
        ASSERT_TRUE(s.ok);
        const ParamID cc7 = MidiControllerParam(*s.controller, 0, 7);
        ASSERT_NE(cc7, kNoParamId);
        s.Chord({{cc7, 100.0 / 127.0}}, false);
        saved = s.Chord();
        state = s.c.State();
        own = s.ControllerState();
    }
    ASSERT_GT(Peak(saved), 1e-3f);
    // The chord after the restore, with every value the host reads sent first when
    // `echo`; what the host reads is checked.
    const auto restored = [&](bool moved, bool juce, bool both, bool echo) {
        // A JUCE host offers its run loop; a new instance is restored in the host's
        // order, a running one at once.
        Session s(module, juce, false, moved ? nullptr : &state, both && !moved ? &own : nullptr, echo);
        EXPECT_TRUE(s.ok);
        if (!s.ok)
            return std::vector<float>();
        if (moved) {
            s.Chord({{MidiControllerParam(*s.controller, 0, 7), 20.0 / 127.0}}, juce);
            ByteStream stream(state), forController(state), ownStream(own);
            EXPECT_EQ(s.c.component->setState(&stream), kResultOk);
            EXPECT_EQ(s.controller->setComponentState(&forController), kResultOk);
            s.readAfterComponentState = s.HostValues();
            if (both)
                EXPECT_EQ(s.controller->setState(&ownStream), kResultOk);
        }
        if (!echo) {
            s.Chord();
            return s.Chord();
        }
        std::map<ParamID, double> open = s.HostValues();
        for (const auto* values : {&s.readAfterComponentState, &open}) {
            int wrong = 0;
            for (const ParamID id : helpers) {
                const auto it = values->find(id);
                if (it == values->end() || (std::fabs(it->second - 64.0 / 127.0) > 1e-6 && ++wrong <= 3))
                    ADD_FAILURE() << (values == &open ? "once open" : "after setComponentState") << ": helper " << id
                                  << (it == values->end() ? " not read" : " reads " + std::to_string(it->second));
            }
        }
        // (Ardour's order holds them already for the first block of a new instance.)
        std::vector<std::pair<ParamID, double>> all(open.begin(), open.end());
        if (juce) {
            s.Chord(all, true);
        } else {
            if (moved)
                s.held = all;
            s.Chord();
        }
        const std::vector<float> after = s.Chord();
        int changed = 0;
        for (const auto& [id, value] : s.HostValues())
            if (std::fabs(value - open.at(id)) > 1e-6 && ++changed <= 3)
                ADD_FAILURE() << "parameter " << id << " moved from " << open.at(id) << " to " << value;
        return after;
    };
    std::vector<float> reference;
    for (const bool moved : {false, true})
        for (const bool juce : {false, true})
            for (const bool both : {true, false}) {
                SCOPED_TRACE(testing::Message() << (moved ? "CC 7 moved before the restore" : "a new instance") << ", "
                                                << (juce ? "a JUCE host" : "Ardour") << ", "
                                                << (both ? "both states" : "the component's state alone"));
                const std::vector<float> after = restored(moved, juce, both, true);
                // (The states given or not, a running instance plays the same.)
                if (both)
                    reference = moved ? restored(moved, juce, both, false) : saved;
                ASSERT_GT(Peak(reference), 1e-3f);
                EXPECT_LT(DifferenceDb(reference, after), -85.0) << "peak " << Peak(reference) << ", " << Peak(after)
                                                                 << " with every value sent back";
            }
}

// An editor's value is the host's until the host hands it to the processor: a
// component's state saved before that holds what played (the value before the
// edit), and one saved after the host's next block, a block of no samples as a
// host flushes its values when it does not process, holds the edit.
TEST(AmbrelSound, AnEditorsValueIsInTheComponentsStateFromTheHostsNextBlock)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const std::vector<HostParam> params = HostParams(module);
    const HostParam* tuning = Find(params, "Tuning");
    ASSERT_NE(tuning, nullptr);
    std::string beforeBlock, afterFlush;
    double played = -1.0;
    {
        Session s(module, false, false);
        ASSERT_TRUE(s.ok);
        played = s.controller->getParamNormalized(tuning->id);
        ASSERT_GT(std::fabs(played - 0.375), 0.01);
        EditAsAWidget(*s.controller, {{tuning->id, 0.375}});
        beforeBlock = s.c.State();
        Block flush(kBlock, kRate, 256);
        for (; s.delivered < s.host.handler.edits.size(); ++s.delivered)
            if (s.host.handler.edits[s.delivered].kind == 'p')
                flush.changes.Add(s.host.handler.edits[s.delivered].id, 0, s.host.handler.edits[s.delivered].value);
        ASSERT_EQ(s.c.processor->process(flush.At(0, 0)), kResultOk);
        afterFlush = s.c.State();
    }
    for (const auto& [state, expected] : {std::pair{&beforeBlock, played}, std::pair{&afterFlush, 0.375}}) {
        SCOPED_TRACE(state == &beforeBlock ? "saved before the host's next block" : "saved after its flush");
        Session reopened(module, false, false, state);
        ASSERT_TRUE(reopened.ok);
        EXPECT_NEAR(reopened.controller->getParamNormalized(tuning->id), expected, 1e-6);
    }
}

// A state restored on a running instance cuts its output and fades it back in
// over 0.3 s. With no run loop (Ardour before the plug-in's window exists) the
// fade is the one a host with a run loop hears, one block later at most (the end
// of the load rides in the block after the restore's first): from then on the
// chords are the same samples.
TEST(AmbrelSound, ARunningInstanceRestoredWithNoRunLoopIsOffOnlyDuringItsFade)
{
    Norvak::test::TempDir data;
    const ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    std::string state;
    {
        Session s(module, false, false);
        ASSERT_TRUE(s.ok);
        s.Chord({{MidiControllerParam(*s.controller, 0, 7), 100.0 / 127.0}}, false);
        state = s.c.State();
    }
    std::vector<float> played[2];
    for (const bool loop : {false, true}) {
        Session s(module, loop, false);
        ASSERT_TRUE(s.ok);
        s.Chord({{MidiControllerParam(*s.controller, 0, 7), 20.0 / 127.0}}, loop);
        ByteStream stream(state), forController(state);
        ASSERT_EQ(s.c.component->setState(&stream), kResultOk);
        ASSERT_EQ(s.controller->setComponentState(&forController), kResultOk);
        for (int k = 0; k < 3; ++k) {
            const std::vector<float> chord = s.Chord();
            played[loop].insert(played[loop].end(), chord.begin(), chord.begin() + long(chord.size() / 2));
        }
    }
    const size_t faded = (size_t(std::ceil(0.3 * kRate / kBlock)) + 1) * kBlock;
    ASSERT_GT(played[0].size(), faded + 24 * kBlock);
    const std::vector<float> after(played[0].begin() + long(faded), played[0].end()),
        reference(played[1].begin() + long(faded), played[1].end());
    ASSERT_GT(Peak(reference), 1.0f);
    EXPECT_LT(DifferenceDb(reference, after), -80.0);
}

// A host that offers its run loop restores a session into a new instance (its
// controller connected, its own state too) and exports at once, before its loop
// came round: the restore is made before the first offline block, which plays the
// restored tuning from the note's block, the same samples every time.
TEST(AmbrelSound, AnExportRightAfterARestoreWithNoTickPlaysTheRestoredSession)
{
    Module module(ProductModulePath());
    ASSERT_TRUE(module.Ok()) << module.Error();
    const HostParam* tuning = nullptr;
    const std::vector<HostParam> params = HostParams(module);
    tuning = Find(params, "Tuning");
    ASSERT_NE(tuning, nullptr);
    std::string state, controllerState;
    {
        LoopHost source(module);
        ASSERT_TRUE(source.instance.ok);
        source.Chord({{tuning->id, 0.375}}, 2, false); // 430 Hz
        state = source.instance.c.State();
        controllerState = source.instance.ControllerState();
    }
    constexpr int32 kBlocks = 120, kNoteBlock = 2;
    std::vector<float> first;
    for (int take = 0; take < 2; ++take) {
        SCOPED_TRACE(take);
        LoopHost h(module, &state, &controllerState);
        ASSERT_TRUE(h.instance.ok);
        Block b(kBlock * kBlocks, kRate);
        b.data.processMode = kOffline;
        for (int32 k = 0; k < kBlocks; ++k) {
            b.events.Clear();
            b.changes.Clear();
            if (k == kNoteBlock)
                b.events.Note(true, 0, 69, 0.8f);
            EXPECT_EQ(h.instance.c.processor->process(b.At(k * kBlock, kBlock)), kResultOk);
        }
        EXPECT_GT(Peak(std::vector<float>(b.left.begin() + kNoteBlock * kBlock, b.left.begin() + (kNoteBlock + 1) * kBlock)), 1e-2f)
            << "the note's onset";
        const size_t from = size_t(kBlock * kNoteBlock + 0.2 * kRate);
        EXPECT_NEAR(kelm_test::spectralPeak(b.left, from, size_t(kRate), 435.0, 60.0, kRate), 430.7, 1.0);
        if (first.empty())
            first = b.left;
        else
            EXPECT_LT(DifferenceDb(first, b.left), -500.0) << "the same samples";
    }
}

} // namespace ambrel_sound_test
