// A preset loaded the ways the editor loads one, with the product's processor from
// its bundle and the edit controller connected as a host connects them: the host
// hands the controller's edits to the processor with its next block, after the
// controller's own messages have arrived, and echoes them to the controller as a
// host that follows every edit does. A note played after each load sounds as it did
// before, and the loaded preset is not marked modified.
#include "Preset/PresetData.h"
#include "Preset/PresetLoader.h"
#include "piano_table.h"
#include "tests/support/RtGuard.h"
#include "tests/support/SpectralPeak.h"
#include "tests/support/Vst3TestHost.h"
#include "tests/wrapperlib/vst3/ControllerFixture.h"
#include "tests/wrapperlib/vst3/FixtureBundle.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Norvak::test {
namespace {

using JuceNorvakLib::PresetData;
using JuceNorvakLib::PresetLoader;

constexpr double kRate = 48000.0;
constexpr int32_t kBlock = 512;

// The component handler of a host that serves it as Ardour 7.3's GUI thread does:
// restartComponent holds the host's processing lock (not recursive; its audio thread
// only tries it) while it first hands the controller back its own copies of the
// values it marked for that (all after a session's load, then the edited ones) and
// then reads every listed value; a copy goes back as its controls hold it, a plain
// value in single precision made normalised again. A call into the handler while
// the host is calling the controller would block that thread for good, or act on a
// state half applied: each one is recorded as re-entered instead. The rest goes to
// `inner`.
class LockingComponentHandler : public Steinberg::Vst::IComponentHandler {
public:
    LockingComponentHandler(RecordingComponentHandler& recorder, std::function<bool(Steinberg::Vst::ParamID)> listed)
        : inner(recorder), isListed(std::move(listed))
    {
    }
    // Marks the host's own calls into the controller.
    struct Calling {
        LockingComponentHandler& h;
        explicit Calling(LockingComponentHandler& handler) : h(handler) { ++h.calling; }
        ~Calling() { --h.calling; }
    };
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override
    {
        Check('b', id);
        return inner.beginEdit(id);
    }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override
    {
        Check('p', id);
        shadow[id] = value;
        marked.insert(id);
        return inner.performEdit(id, value);
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override
    {
        Check('e', id);
        return inner.endEdit(id);
    }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override
    {
        Check('r', static_cast<Steinberg::Vst::ParamID>(flags));
        std::unique_lock<std::mutex> lock(processLock, std::try_to_lock);
        if (!lock.owns_lock()) return Steinberg::kResultFalse; // recorded above: here the host would hang
        inner.restartComponent(flags);
        if (flags & Steinberg::Vst::kParamValuesChanged) {
            const Calling host(*this);
            for (const Steinberg::Vst::ParamID id : std::exchange(marked, {})) {
                const float plain = static_cast<float>(controller->normalizedParamToPlain(id, shadow[id]));
                controller->setParamNormalized(id, controller->plainParamToNormalized(id, plain));
            }
            for (int32_t i = 0; i < controller->getParameterCount(); ++i) {
                Steinberg::Vst::ParameterInfo info{};
                if (controller->getParameterInfo(i, info) == Steinberg::kResultOk && isListed(info.id))
                    shadow[info.id] = controller->getParamNormalized(info.id);
            }
        }
        return Steinberg::kResultOk;
    }
    // The host's copies of the listed values, as it takes them from a session.
    void Load()
    {
        for (int32_t i = 0; i < controller->getParameterCount(); ++i) {
            Steinberg::Vst::ParameterInfo info{};
            if (controller->getParameterInfo(i, info) != Steinberg::kResultOk || !isListed(info.id)) continue;
            shadow[info.id] = controller->getParamNormalized(info.id);
            marked.insert(info.id);
        }
    }
    // The listed parameters whose value the host holds differs from the controller's.
    std::vector<Steinberg::Vst::ParamID> Stale()
    {
        std::vector<Steinberg::Vst::ParamID> stale;
        for (const auto& [id, value] : shadow)
            if (controller->getParamNormalized(id) != value) stale.push_back(id);
        return stale;
    }
    void Check(char kind, Steinberg::Vst::ParamID id)
    {
        if (calling > 0 || !processLock.try_lock())
            reentered.push_back(std::string(1, kind) + " " + std::to_string(id));
        else
            processLock.unlock();
    }
    NORVAK_LENT_UNKNOWN(Steinberg::Vst::IComponentHandler)

    RecordingComponentHandler& inner;
    std::function<bool(Steinberg::Vst::ParamID)> isListed;
    Steinberg::Vst::IEditController* controller = nullptr;
    std::mutex processLock;
    int calling = 0;
    std::map<Steinberg::Vst::ParamID, double> shadow; // what the host holds of each value
    std::set<Steinberg::Vst::ParamID> marked; // copies to hand back at the next restart
    std::vector<std::string> reentered;
};

// A take of the host's output, both channels.
struct Take {
    std::vector<float> left, right;
};

// What is left of take `a` from sample `fromA` on after taking away the best-scaled
// copy of take `b` from `fromB` on, against `a`, over at most `length` samples of
// both channels: 1 minus their squared correlation (the same both ways).
double Residue(const Take& a, size_t fromA, const Take& b, size_t fromB, size_t length)
{
    const size_t n = std::min({length, a.left.size() - std::min(fromA, a.left.size()), b.left.size() - std::min(fromB, b.left.size())});
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (const auto& [x, y] : {std::pair{&a.left, &b.left}, std::pair{&a.right, &b.right}})
        for (size_t i = 0; i < n; ++i) {
            const double p = (*x)[fromA + i], q = (*y)[fromB + i];
            ab += p * q, aa += p * p, bb += q * q;
        }
    return aa > 0.0 && bb > 0.0 ? 1.0 - ab * ab / (aa * bb) : 1.0;
}

// How deep two takes null against each other once matched in time and level, in
// dB. A note starts with the engine block that holds it, so the same chord may
// start up to a block apart: the shift is the one that nulls the first tenth of
// a second deepest.
double NullDepth(const Take& a, const Take& b)
{
    constexpr int kShifts = 256;
    constexpr size_t kStart = 4800;
    int best = 0;
    double least = 2.0;
    for (int shift = -kShifts; shift <= kShifts; ++shift) {
        const double r = Residue(a, size_t(kShifts + shift), b, size_t(kShifts), kStart);
        if (r < least) least = r, best = shift;
    }
    const double left = Residue(a, size_t(kShifts + best), b, size_t(kShifts), a.left.size());
    return 10.0 * std::log10(std::max(left, 1e-30));
}

// The level of what take `a` and take `b` differ by, sample for sample (no shift,
// no scaling), against `a`'s, in dB; -400 for the same samples.
double SampleDifference(const Take& a, const Take& b)
{
    double d = 0.0, e = 0.0;
    for (const auto& [x, y] : {std::pair{&a.left, &b.left}, std::pair{&a.right, &b.right}})
        for (size_t i = 0; i < std::min(x->size(), y->size()); ++i) {
            d += ((*x)[i] - (*y)[i]) * double((*x)[i] - (*y)[i]);
            e += double((*x)[i]) * (*x)[i];
        }
    return d == 0.0 ? -400.0 : 10.0 * std::log10(d / std::max(e, 1e-30));
}

// A figure the docs quote, kept in the test's XML report (--gtest_output=xml) as well.
double Reported(const char* name, double value)
{
    ::testing::Test::RecordProperty(name, std::to_string(value));
    return value;
}

class PresetLoadSound : public ControllerTest {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        ASSERT_TRUE(module.Ok()) << module.Error();
        ASSERT_TRUE(component->Start(kRate, kBlock, startMode));
        controller = Make(ProductDescriptionText());
        ASSERT_EQ(controller->initialize(&host), Steinberg::kResultOk);
        controller->setComponentHandler(&handler);
        component->component->queryInterface(Steinberg::Vst::IConnectionPoint_iid, reinterpret_cast<void**>(&point));
        ASSERT_NE(point, nullptr);
        ASSERT_EQ(controller->connect(point), Steinberg::kResultOk);
        ASSERT_EQ(point->connect(controller.get()), Steinberg::kResultOk);
        // The threads' first log lines may allocate. A host that renders offline from
        // the start gets its first block with its first note.
        if (startMode == Steinberg::Vst::kRealtime)
            ASSERT_EQ(component->processor->process(block.At(0, kBlock)), Steinberg::kResultOk);
    }
    void TearDown() override
    {
        Disconnect();
        ControllerTest::TearDown();
    }
    void Disconnect()
    {
        if (!point) return;
        point->disconnect(controller.get());
        controller->disconnect(point);
        point->release();
        point = nullptr;
    }
    // A new processor and controller in place of these, brought up as the first.
    void Renew()
    {
        Disconnect();
        Stop(controller);
        component.reset();
        component.emplace(module);
        handler.edits.clear();
        delivered = 0;
        PresetLoadSound::SetUp();
    }

    // The controller's current sound saved as preset `name`, with `values` (by
    // name, normalised) in place of the current ones; its file. `saved` gets what
    // the file holds.
    std::string SavePreset(const std::string& name, const std::map<std::string, float>& values, PresetData* saved = nullptr)
    {
        PresetData local;
        PresetData& preset = saved ? *saved : local;
        std::istringstream in(State());
        JuceNorvakLib::DeserializePresetData(preset, in);
        preset.dataValues.clear();
        preset.id.name = name;
        preset.id.pack = "Tests";
        for (const auto& [parameter, value] : values) preset.values.at(parameter) = value;
        const std::string root = dir / "presets";
        EXPECT_TRUE(PresetData::SaveToFile(preset, root));
        return preset.id.GetFilePath(root);
    }
    std::string SavePreset(const std::string& name, float volume) { return SavePreset(name, {{"Volume", volume}}); }

    // Every value `preset` holds differs from the controller's: the names.
    std::vector<std::string> Unlike(const PresetData& preset)
    {
        std::vector<std::string> unlike;
        for (const auto& [name, value] : preset.values)
            if (Value(Id(name)) != value) unlike.push_back(name + " " + std::to_string(Value(Id(name))));
        return unlike;
    }

    // Every value `preset` holds that the processor's state holds otherwise: the names.
    std::vector<std::string> UnlikeInProcessor(const PresetData& preset)
    {
        PresetData processor;
        std::istringstream in(component->State());
        JuceNorvakLib::DeserializePresetData(processor, in);
        std::vector<std::string> unlike;
        for (const auto& [name, value] : processor.values) {
            const auto it = preset.values.find(name);
            if (it != preset.values.end() && it->second != value) unlike.push_back(name);
        }
        return unlike;
    }

    // Blocks (`block` each) until the processor has reported the microphone
    // positions of a set-up it changed to (its worker makes the set-up's load,
    // and the microphones' values with it), then a few more.
    void PlayUntilTheSetupIsReported(const std::function<void()>& block)
    {
        const uint32_t x = Id("Mic 1 X");
        const float before = Value(x);
        for (int i = 0; i < 400 && Value(x) == before; ++i) {
            block();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_NE(Value(x), before) << "the positions of the preset's set-up never came";
        for (int i = 0; i < 4; ++i) block();
    }

    // One host block. The controller's edits since the last block ride in it (each
    // at its own offset, in order), then go back to the controller as the host's
    // own values once the block ran. Offline (a host's render to a file), the
    // processor makes a load it was asked for before its block, on the host's
    // thread; in real time it runs under the real-time guard.
    // `hosts`: the host's own values, ahead of the edits.
    void HostBlock(bool note, const std::vector<int16_t>& pitches = {60},
        const std::vector<std::pair<Steinberg::Vst::ParamID, double>>& hosts = {})
    {
        block.changes.Clear();
        block.events.Clear();
        std::vector<RecordingComponentHandler::Edit> performed;
        for (; delivered < handler.edits.size(); ++delivered)
            if (handler.edits[delivered].kind == 'p' && Listed(handler.edits[delivered].id))
                performed.push_back(handler.edits[delivered]);
        for (const auto& [id, value] : hosts) block.changes.Add(id, 0, value);
        for (size_t i = 0; i < performed.size(); ++i)
            block.changes.Add(performed[i].id, static_cast<int32_t>(std::min<size_t>(i, kBlock - 1)), performed[i].value);
        if (note)
            for (const int16_t pitch : pitches) block.events.Note(true, 0, pitch, 0.8f);
        block.data.processMode = offline ? Steinberg::Vst::kOffline : Steinberg::Vst::kRealtime;
        bool ok = false;
        const auto run = [&] { ok = component->processor->process(block.At(0, kBlock)) == Steinberg::kResultOk; };
        if (offline) {
            run();
        } else {
            const rtguard::Counts counts = rtguard::measure(run);
            EXPECT_TRUE(counts.clean()) << counts;
        }
        EXPECT_TRUE(ok);
        for (const auto& edit : performed) AsHost([&] { return controller->setParamNormalized(edit.id, edit.value); });
        delivered = handler.edits.size();
    }

    // Whether the host passes edits of parameter `id` on: every one, or (as Ardour 7.3
    // does) only those it lists, the automatable and the read-only ones.
    bool Listed(Steinberg::Vst::ParamID id)
    {
        if (!listedOnly) return true;
        Steinberg::Vst::ParameterInfo info{};
        for (int32_t i = 0; i < controller->getParameterCount(); ++i)
            if (controller->getParameterInfo(i, info) == Steinberg::kResultOk && info.id == id)
                return (info.flags & (Steinberg::Vst::ParameterInfo::kCanAutomate | Steinberg::Vst::ParameterInfo::kIsReadOnly)) != 0;
        return false;
    }

    // Middle C struck after a third of a second: the peak of its first quarter second.
    // The controller ticks after each block, as a host's run loop ticks it: it
    // holds the values the processor reports. In real time the model a load asks
    // for takes over once the engine's worker has built it, and fades out what
    // sounds then; the blocks here run faster than real time, and on a loaded
    // machine the take-over can come after the strike. A strike that no longer
    // sounds at the end of its quarter second is made again, until one rings or
    // 20 s have passed: a piano that fell silent still fails.
    float NotePeak()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        float peak = 0.0f;
        for (bool again = false;; again = true) {
            for (int i = 0; i < 32; ++i) {
                HostBlock(false);
                controller->OnTimer();
                if (again) std::this_thread::sleep_for(std::chrono::milliseconds(10)); // leaves the worker the cores
            }
            peak = 0.0f;
            float last = 0.0f;
            for (int i = 0; i < 24; ++i) {
                HostBlock(i == 0);
                controller->OnTimer();
                last = 0.0f;
                for (int32_t s = 0; s < kBlock; ++s) last = std::max(last, std::fabs(block.left[static_cast<size_t>(s)]));
                peak = std::max(peak, last);
            }
            if (last > 1e-4f || std::chrono::steady_clock::now() > until) return peak;
        }
    }

    // A call of the host into the controller.
    Steinberg::tresult AsHost(const std::function<Steinberg::tresult()>& call)
    {
        if (!locking) return call();
        const LockingComponentHandler::Calling host(*locking);
        return call();
    }

    // Microphone values a set-up's own would not give, and another set-up than the
    // one playing ("Close" of the grands).
    std::map<std::string, float> MicrophonesApart()
    {
        EXPECT_NE(Value(Id("Mic Setup Grand")), 1.0f / 9.0f);
        return {{"Mic Setup Grand", 1.0f / 9.0f}, {"Mic 1 Gain", 0.6f}, {"Mic 2 Pan", 0.3f}, {"Mic 3 Mute", 1.0f}};
    }

    PresetLoader& Loader() { return controller->PresetManager()->GetPresetLoader(); }

    // The preset of file `path` loaded as a click on its row loads it, then a chord
    // held for a third of a second: the take, from the chord's block on. The chord
    // is then released and left to die away.
    Take PlayPreset(const std::string& path, const std::vector<int16_t>& chord)
    {
        EXPECT_TRUE(Loader().LoadPreset(0, path)) << path;
        EXPECT_TRUE(Loader().Poll()) << path;
        const auto tick = [&](bool note) {
            HostBlock(note, chord);
            controller->OnTimer();
        };
        for (int i = 0; i < settleTicks; ++i) tick(false);
        Take take;
        for (int i = 0; i < 32; ++i) {
            tick(i == 0);
            take.left.insert(take.left.end(), block.left.begin(), block.left.begin() + kBlock);
            take.right.insert(take.right.end(), block.right.begin(), block.right.begin() + kBlock);
        }
        block.changes.Clear();
        block.events.Clear();
        for (const int16_t pitch : chord) block.events.Note(false, 0, pitch, 0.0f);
        EXPECT_EQ(component->processor->process(block.At(0, kBlock)), Steinberg::kResultOk);
        for (int i = 0; i < 24; ++i) tick(false);
        return take;
    }
    void RunEveryWayOfLoading();

    // `blocks` silent blocks, each with the controller's tick.
    void Idle(int blocks)
    {
        for (int i = 0; i < blocks; ++i) {
            HostBlock(false);
            controller->OnTimer();
        }
    }
    // After `idle` silent blocks, `chord` struck at the start of a block and held:
    // the take of 32 blocks from that one on.
    Take Strike(const std::vector<int16_t>& chord, int idle)
    {
        Idle(idle);
        Take take;
        for (int i = 0; i < 32; ++i) {
            HostBlock(i == 0, chord);
            controller->OnTimer();
            take.left.insert(take.left.end(), block.left.begin(), block.left.begin() + kBlock);
            take.right.insert(take.right.end(), block.right.begin(), block.right.begin() + kBlock);
        }
        return take;
    }
    // A new instance of a host that renders offline from its first block (an export
    // or a freeze right after the instance was made): no block runs before the
    // first one the host renders.
    void RenewOffline()
    {
        startMode = Steinberg::Vst::kOffline;
        RenewWithPresets();
        offline = true;
    }
    virtual void RenewWithPresets() { Renew(); }
    // The host restores a processor state and a controller state, as a session does.
    void Restore(const std::string& processorState, const std::string& controllerState)
    {
        MemoryStream forProcessor, forComponent, forController;
        forProcessor.bytes = forComponent.bytes = processorState;
        forController.bytes = controllerState;
        ASSERT_EQ(component->component->setState(&forProcessor), Steinberg::kResultOk);
        ASSERT_EQ(controller->setComponentState(&forComponent), Steinberg::kResultOk);
        ASSERT_EQ(controller->setState(&forController), Steinberg::kResultOk);
    }
    // A host that passes on only what it lists, with the product's mapping of the
    // hardware knobs.
    void SetUpAsAListingHost()
    {
        mapping = ReadWholeFile((std::filesystem::path(NORVAK_PRODUCT_DESCRIPTION).parent_path() / "mapping.pref.xml").string());
        PresetLoadSound::SetUp();
        listedOnly = true;
    }

    vst3_test::Module module{std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux/ambrel.so"};
    std::optional<vst3_test::Component> component{std::in_place, module};
    Steinberg::Vst::IConnectionPoint* point = nullptr;
    vst3_test::Block block{kBlock, kRate, 1024};
    size_t delivered = 0;
    bool listedOnly = false;
    bool offline = false;
    int32_t startMode = Steinberg::Vst::kRealtime; // the process mode of the set-up (SetUp)
    int settleTicks = 4; // blocks between a preset's load and its chord (PlayPreset)
    LockingComponentHandler* locking = nullptr; // the handler, when it is the locking one
};

// A click on a row of the browser hands its file to the loader, a step of the
// toolbar's arrows and a reload of the current preset hand theirs with the hot-swap
// slot; the loader's poll then loads it.
TEST_F(PresetLoadSound, EveryWayOfLoadingKeepsTheSound)
{
    RunEveryWayOfLoading();
}

// A host that passes on only the parameters it lists (Ardour 7.3) never hands the
// processor the host-side loading flag: the end of the load must not wait for it.
TEST_F(PresetLoadSound, EveryWayOfLoadingKeepsTheSoundInAHostThatPassesOnlyListedParameters)
{
    listedOnly = true;
    RunEveryWayOfLoading();
}

void PresetLoadSound::RunEveryWayOfLoading()
{
    const float before = NotePeak();
    ASSERT_GT(before, 1e-3f);
    const float volume = Value(Id("Volume"));
    const std::string first = SavePreset("First", volume);
    const std::string second = SavePreset("Second", std::max(0.0f, volume - 0.01f));

    struct Way {
        const char* what;
        std::function<bool(PresetLoader&)> request;
        const char* loaded;
    };
    const Way ways[] = {
        {"a clicked row", [&](PresetLoader& l) { return l.LoadPreset(0, first); }, "First"},
        {"the next arrow", [&](PresetLoader& l) { return l.LoadPreset(0, second, 0) == PresetLoader::kReady; }, "Second"},
        {"the current preset again", [&](PresetLoader& l) { return l.LoadPreset(0, second, 0) == PresetLoader::kReady; },
            "Second"},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        ASSERT_TRUE(way.request(Loader()));
        ASSERT_TRUE(Loader().Poll());
        EXPECT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, way.loaded);
        const float after = NotePeak();
        EXPECT_GT(after, before * 0.5f) << "before the loads " << before;
        EXPECT_EQ(controller->PresetManager()->GetModifiedMarker(), "");
    }
}

// A preset that holds microphone values apart from its microphone set-up plays as
// saved: after the load and the host's blocks the controller holds the preset's
// values, the processor's (which it reports when a set-up sets its microphones)
// among them.
TEST_F(PresetLoadSound, MicrophonesStayAsTheyWereSavedBesideTheirSetup)
{
    const auto block = [&] {
        HostBlock(false);
        controller->OnTimer();
    };
    PlayUntilTheSetupIsReported(block); // the start-up's
    PresetData preset;
    ASSERT_TRUE(Loader().LoadPreset(0, SavePreset("Microphones", MicrophonesApart(), &preset)));
    ASSERT_TRUE(Loader().Poll());
    EXPECT_EQ(Unlike(preset), std::vector<std::string>{}) << "after the load";
    PlayUntilTheSetupIsReported(block);
    EXPECT_EQ(Unlike(preset), std::vector<std::string>{}) << "set back";
    EXPECT_EQ(controller->PresetManager()->GetModifiedMarker(), "");
}

// The factory presets as the bundle carries them, each loaded as a click on its
// row loads it, one after the other, in a host that renders offline: each plays
// at its model's A (the processor's table of models), in stereo (every set-up
// pans its microphones apart), and no two sound alike (matched in level, none
// nulls against another deeper than -30 dB). "Upright" loaded again after a
// set-up was chosen by hand plays as it did.
TEST_F(PresetLoadSound, FactoryPresetsPlayTheirModelsTuningAndMicrophones)
{
    namespace fs = std::filesystem;
    Norvak::PianoTable::Table pianos;
    std::string error;
    ASSERT_TRUE(Norvak::PianoTable::ReadFile(NORVAK_PIANO_TABLE, pianos, error)) << error;
    const fs::path folder = fs::path(AMBREL_BUNDLE) / "Contents/Resources/Presets/Ostinel V2/Factory/Factory";
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(folder)) names.push_back(file.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 2u);

    offline = true;
    const std::vector<int16_t> chord = {60, 64, 69}; // C4, E4, A4
    const uint32_t model = Id("Piano Model");
    std::map<std::string, Take> takes;
    std::ostringstream figures;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Take take = PlayPreset((folder / name).string(), chord);
        const int m = static_cast<int>(std::lround(Value(model) * (Norvak::PianoTable::kModels - 1)));
        ASSERT_TRUE(m >= 0 && m < Norvak::PianoTable::kModels);
        const double a = pianos.models[static_cast<size_t>(m)].values.at(10);
        // The A of the chord, from 0.1 s to its end: its partial within 5 cents of
        // the model's A (searched within a quarter tone).
        std::vector<float> mid(take.left.size());
        double sum = 0.0, side = 0.0, peak = 0.0;
        for (size_t i = 0; i < mid.size(); ++i) {
            mid[i] = take.left[i] + take.right[i];
            sum += double(mid[i]) * mid[i];
            side += double(take.left[i] - take.right[i]) * (take.left[i] - take.right[i]);
            peak = std::max({peak, double(std::fabs(take.left[i])), double(std::fabs(take.right[i]))});
        }
        const size_t from = static_cast<size_t>(0.1 * kRate);
        const double f = kelm_test::spectralPeak(mid, from, mid.size() - from, a, 50.0, kRate);
        const double cents = 1200.0 * std::log2(f / a);
        EXPECT_NEAR(cents, 0.0, 5.0) << "A at " << f << " Hz where the model's A is " << a;
        // Stereo: the difference of the channels is far above rounding.
        const double width = 10.0 * std::log10(std::max(side, 1e-30) / std::max(sum, 1e-30));
        EXPECT_GT(width, -30.0) << "the channels are nearly the same";
        EXPECT_GT(peak, 1e-3) << "silent";
        figures << name << ": model " << m << ", A " << f << " Hz (" << cents << " cents), side " << width << " dB, peak "
                << peak << "\n";
        takes[name] = take;
    }
    for (auto a = takes.begin(); a != takes.end(); ++a) {
        figures << a->first << ":";
        for (auto b = std::next(a); b != takes.end(); ++b) {
            const double depth = NullDepth(a->second, b->second);
            figures << " " << std::lround(depth);
            EXPECT_GT(depth, -30.0) << a->first << " and " << b->first << " sound alike";
        }
        figures << "\n";
    }

    // Loaded again after its microphones were moved by hand to another set-up
    // ("Back") and played there, "Upright" (the last of them) brings back every
    // value it holds, its set-up and microphones among them, and plays as it did
    // (a piano's noises differ from strike to strike: -33 dB for the same preset
    // twice).
    ASSERT_EQ(names.back(), "Upright");
    controller->SetValue(BaseController::kOriginModifier, Id("Mic Setup Upright"), ParamValue(2.0f / 7.0f));
    for (int i = 0; i < 8; ++i) {
        HostBlock(false);
        controller->OnTimer();
    }
    ASSERT_NE(takes.find("Upright"), takes.end());
    PresetData upright;
    ASSERT_TRUE(PresetData::ReadPresetFile((folder / "Upright").string(), upright, true, true));
    EXPECT_NE(Unlike(upright), std::vector<std::string>{}) << "the set-up chosen by hand never came";
    const Take again = PlayPreset((folder / "Upright").string(), chord);
    EXPECT_EQ(Unlike(upright), std::vector<std::string>{});
    const double depth = NullDepth(takes["Upright"], again);
    figures << "Upright again after Back: " << depth << " dB\n";
    EXPECT_LT(depth, -20.0) << "it sounds otherwise after a set-up chosen by hand";
    if (HasFailure()) std::printf("%s", figures.str().c_str());
}

// A factory preset loaded from the browser after another one was loaded and played
// renders the samples it renders in a new instance: there it is loaded, played and
// loaded again, here another preset came first (a load starts the piano's strikes
// and its microphone lines over, so neither the strikes before nor the set-up
// before is heard). Offline, both after the first preset's
// chord has died away, the chord struck 43 ms after the load: an offline block
// makes a new reverb room at once and the effects take their values at once, so
// nothing of the preset before fades or glides into it; across the families and
// within one, with reverb rooms changed and the compressor and equaliser switched
// on.
TEST_F(PresetLoadSound, AFactoryPresetPlaysAsInANewInstanceWhateverCameBefore)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(AMBREL_BUNDLE) / "Contents/Resources/Presets/Ostinel V2/Factory/Factory";
    offline = true;
    const std::vector<int16_t> chord = {60, 64, 69};
    const auto play = [&](const char* name) {
        const Take take = PlayPreset((folder / name).string(), chord);
        for (int i = 0; i < 600; ++i) {
            HostBlock(false);
            controller->OnTimer();
        }
        return take;
    };
    // The largest difference of two takes against the first's peak, in dB.
    const auto difference = [](const Take& a, const Take& b) {
        float d = 0.0f, peak = 0.0f;
        for (const auto& [x, y] : {std::pair{&a.left, &b.left}, std::pair{&a.right, &b.right}})
            for (size_t i = 0; i < x->size(); ++i) {
                d = std::max(d, std::fabs((*x)[i] - (*y)[i]));
                peak = std::max(peak, std::fabs((*x)[i]));
            }
        return 20.0 * std::log10(std::max(double(d), 1e-30) / std::max(double(peak), 1e-30));
    };
    const std::pair<const char*, const char*> cases[] = {
        {"Medium Grand Room", "Medium Grand"},
        {"Honky Tonk Saloon", "Soft Grand"}, {"Baroque Grand 415", "Upright"}, {"Old Upright", "Bright Stage Grand"}};
    for (const auto& [before, preset] : cases) {
        SCOPED_TRACE(std::string(preset) + " after " + before);
        play(before);
        const Take after = play(preset);
        Renew();
        play(preset);
        const Take fresh = play(preset);
        const double db = difference(fresh, after);
        std::printf("%s after %s: %.1f dB\n", preset, before, db);
        // Rounding alone (-120 dB and below); a load that kept the piano's strike
        // history or a microphone delay's click suppression armed while its key
        // was silent left -63 to -78 dB, a room changed or an effect switched on
        // fading or gliding in -6 to -20 dB.
        EXPECT_LT(db, -110.0) << "it sounds otherwise after " << before;
        Renew();
    }
}

// Ardour 7.3, as a user meets it: the hardware knobs stand for the controls they
// drive (the product's mapping), the host serves restartComponent under its lock
// and passes on only what it lists. What the controller tells the host from inside
// one of the host's calls (a value handed back, a state restored) waits for its
// tick; after the tick the host holds every value the controller holds.
class PresetLoadSoundInALockingHost : public PresetLoadSound {
protected:
    void SetUp() override
    {
        SetUpAsAListingHost();
        lockingHandler.controller = controller.get();
        locking = &lockingHandler;
        controller->setComponentHandler(&lockingHandler);
        lockingHandler.Load();
    }
    LockingComponentHandler lockingHandler{handler, [this](Steinberg::Vst::ParamID id) { return Listed(id); }};
};

TEST_F(PresetLoadSoundInALockingHost, NothingReachesTheHostFromInsideItsOwnCalls)
{
    const uint32_t knob = Id("Page1_Knob1"), volume = Id("Volume");
    const float before = Value(volume);
    const std::string louder = SavePreset("Louder", std::min(1.0f, before + 0.1f));
    const std::string saved = State();
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const Step steps[] = {
        // The first thing after the session opened, before any tick.
        {"a preset loaded from the browser", [&] {
             ASSERT_TRUE(Loader().LoadPreset(0, louder));
             ASSERT_TRUE(Loader().Poll());
         }},
        {"the host moving a knob", [&] {
             lockingHandler.shadow[knob] = 0.25;
             AsHost([&] { return controller->setParamNormalized(knob, 0.25); });
         }},
        // Held from inside the host's call, then told anew before the tick: the
        // host must not get the older value last.
        {"the host moving a knob, then the editor its control", [&] {
             lockingHandler.shadow[knob] = 0.75;
             AsHost([&] { return controller->setParamNormalized(knob, 0.75); });
             controller->SetValue(BaseController::kOriginModifier, volume, ParamValue(0.6f));
         }},
        {"the host restoring a state", [&] {
             MemoryStream stream(saved);
             ASSERT_EQ(AsHost([&] { return controller->setState(&stream); }), Steinberg::kResultOk);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        EXPECT_EQ(lockingHandler.reentered, std::vector<std::string>{});
        controller->OnTimer();
        EXPECT_EQ(lockingHandler.reentered, std::vector<std::string>{}) << "at the tick";
        EXPECT_EQ(lockingHandler.Stale(), std::vector<Steinberg::Vst::ParamID>{});
        lockingHandler.reentered.clear();
    }
    EXPECT_FLOAT_EQ(Value(volume), before);
    EXPECT_GT(NotePeak(), 1e-3f) << "the piano fell silent";
}

// The component handler of Ardour 7.3 as its VST3 host code behaves (read from the
// build Debian ships): it keeps each listed value in single precision. An edit is
// stored and marked, and its plain value (normalizedParamToPlain) goes to the audio
// thread, which makes it normalised again (plainParamToNormalized), hands that to
// the processor, stores it and marks it once more. A kParamValuesChanged restart
// re-reads every listed value and hands the processor those that differ. The GUI
// thread's timer hands every marked value back to the controller.
class ArdourComponentHandler : public Steinberg::Vst::IComponentHandler {
public:
    explicit ArdourComponentHandler(std::function<bool(Steinberg::Vst::ParamID)> listed) : isListed(std::move(listed)) {}
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID) override { return Steinberg::kResultOk; }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override
    {
        if (!isListed(id)) return Steinberg::kResultOk;
        const auto stored = static_cast<float>(value);
        shadow[id] = stored;
        marked.insert(id);
        plainQueue.emplace_back(id, static_cast<float>(controller->normalizedParamToPlain(id, stored)));
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override
    {
        if (!(flags & Steinberg::Vst::kParamValuesChanged)) return Steinberg::kResultOk;
        for (int32_t i = 0; i < controller->getParameterCount(); ++i) {
            Steinberg::Vst::ParameterInfo info{};
            if (controller->getParameterInfo(i, info) != Steinberg::kResultOk || !isListed(info.id)) continue;
            const double value = controller->getParamNormalized(info.id);
            if (static_cast<double>(shadow[info.id]) == value) continue;
            shadow[info.id] = static_cast<float>(value);
            toProcessor.emplace_back(info.id, value);
        }
        return Steinberg::kResultOk;
    }
    // The audio thread's part before a block: what the processor is handed.
    std::vector<std::pair<Steinberg::Vst::ParamID, double>> TakeForProcessor()
    {
        for (const auto& [id, plain] : std::exchange(plainQueue, {})) {
            const auto value = static_cast<float>(controller->plainParamToNormalized(id, plain));
            shadow[id] = value;
            marked.insert(id);
            toProcessor.emplace_back(id, value);
        }
        return std::exchange(toProcessor, {});
    }
    // The GUI thread's timer.
    void HandBack()
    {
        for (const Steinberg::Vst::ParamID id : std::exchange(marked, {})) controller->setParamNormalized(id, shadow[id]);
    }
    NORVAK_LENT_UNKNOWN(Steinberg::Vst::IComponentHandler)

    std::function<bool(Steinberg::Vst::ParamID)> isListed;
    Steinberg::Vst::IEditController* controller = nullptr;
    std::map<Steinberg::Vst::ParamID, float> shadow;
    std::set<Steinberg::Vst::ParamID> marked;
    std::vector<std::pair<Steinberg::Vst::ParamID, float>> plainQueue;
    std::vector<std::pair<Steinberg::Vst::ParamID, double>> toProcessor;
};

class PresetLoadSoundInArdour : public PresetLoadSound {
protected:
    void SetUp() override
    {
        SetUpAsAListingHost();
        ardour.controller = controller.get();
        controller->setComponentHandler(&ardour);
    }
    // A block of the host's audio, then its GUI timer and the controller's tick.
    void Block(bool note)
    {
        block.changes.Clear();
        block.events.Clear();
        const auto changes = ardour.TakeForProcessor();
        for (size_t i = 0; i < changes.size(); ++i) {
            block.changes.Add(changes[i].first, static_cast<int32_t>(std::min<size_t>(i, kBlock - 1)), changes[i].second);
            heard[changes[i].first] = changes[i].second;
        }
        if (note) block.events.Note(true, 0, 60, 0.8f);
        ASSERT_EQ(component->processor->process(block.At(0, kBlock)), Steinberg::kResultOk);
        ardour.HandBack();
        controller->OnTimer();
    }
    ArdourComponentHandler ardour{[this](Steinberg::Vst::ParamID id) { return Listed(id); }};
    std::map<Steinberg::Vst::ParamID, double> heard; // the last value the processor was handed
};

// A preset load in Ardour 7.3: the values that come back from the host through its
// plain units leave the preset as it was loaded (not modified, nothing set back),
// and the processor is handed the preset's values.
TEST_F(PresetLoadSoundInArdour, LoadedPresetStaysAsSaved)
{
    // Curves of several kinds away from their defaults: the equaliser's audio taper,
    // the damper's and the volume's exponentials, the latter two at values that do
    // not come back exactly through their plain units in single precision; and
    // microphones set apart from the microphone set-up the preset holds, another
    // than the one playing.
    std::map<std::string, float> changed = {{"Equalizer Low Shelf Cutoff", 0.7f}, {"Equalizer Band 1 Q", 0.3f}};
    for (const auto& [name, value] : MicrophonesApart()) changed[name] = value;
    for (const char* name : {"Damper Position", "Volume"}) {
        const uint32_t id = Id(name);
        float v = 0.3f;
        for (; v < 0.9f; v += 0.0137f) {
            const auto plain = static_cast<float>(controller->normalizedParamToPlain(id, v));
            if (static_cast<float>(controller->plainParamToNormalized(id, plain)) != v) break;
        }
        ASSERT_LT(v, 0.9f) << name;
        changed[name] = v;
    }
    PlayUntilTheSetupIsReported([&] { Block(false); }); // the start-up's
    PresetData preset;
    ASSERT_TRUE(Loader().LoadPreset(0, SavePreset("Voiced", changed, &preset)));
    ASSERT_TRUE(Loader().Poll());
    EXPECT_EQ(Unlike(preset), std::vector<std::string>{}) << "after the load";
    // The host hands the processor every value it was told through its plain units.
    for (const auto& [name, value] : preset.values) {
        const uint32_t id = Id(name);
        if (!Listed(id)) continue;
        const double plain = controller->normalizedParamToPlain(id, value);
        EXPECT_NEAR(controller->plainParamToNormalized(id, plain), value, 1e-5) << name;
    }
    PlayUntilTheSetupIsReported([&] { Block(false); });

    EXPECT_EQ(controller->PresetManager()->GetModifiedMarker(), "");
    EXPECT_EQ(Unlike(preset), std::vector<std::string>{}) << "set back";
    for (const auto& [name, value] : changed) {
        ASSERT_TRUE(heard.count(Id(name))) << name;
        EXPECT_NEAR(heard[Id(name)], value, 1e-5) << name << " as the processor has it";
    }
    // In real time the engine's worker may still be making the set-up's sound when
    // the positions come: the key is struck again every 24 blocks until it sounds,
    // 16 times at the most.
    float peak = 0.0f;
    for (int i = 0; i < 384 && peak <= 1e-3f; ++i) {
        Block(i % 24 == 0);
        for (int32_t s = 0; s < kBlock; ++s) peak = std::max(peak, std::fabs(block.left[static_cast<size_t>(s)]));
        if (i % 24 == 23) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(peak, 1e-3f) << "the piano fell silent";
}

// A preset load in a host with the product's mapping (the hardware knobs stand for
// the controls they drive): each knob whose control the preset moved reaches the
// host with its own value, and the host is asked to read every value again at most
// once for the whole load.
class PresetLoadSoundWithTheMapping : public PresetLoadSound {
protected:
    void SetUp() override { SetUpAsAListingHost(); }
};

TEST_F(PresetLoadSoundWithTheMapping, ALoadTellsTheHostItsValuesWithoutReadingAllAgainAndAgain)
{
    const uint32_t volume = Id("Volume"), knob = Id("Page1_Knob1");
    const float before = Value(volume);
    ASSERT_FLOAT_EQ(Value(knob), before);
    const std::string louder = SavePreset("Louder", std::min(1.0f, before + 0.1f));
    const std::string softer = SavePreset("Softer", std::max(0.0f, before - 0.1f));
    for (const std::string& file : {louder, softer, louder}) {
        SCOPED_TRACE(file);
        handler.edits.clear();
        handler.restarts.clear();
        delivered = 0;
        ASSERT_TRUE(Loader().LoadPreset(0, file));
        ASSERT_TRUE(Loader().Poll());
        for (int i = 0; i < 8; ++i) {
            HostBlock(false);
            controller->OnTimer();
        }
        EXPECT_LE(std::count(handler.restarts.begin(), handler.restarts.end(), int32_t{Steinberg::Vst::kParamValuesChanged}), 1);
        EXPECT_LE(handler.restarts.size(), 1u) << "restarts of any kind";
        ASSERT_FLOAT_EQ(Value(knob), Value(volume)) << "the knob follows its control";
        const auto told = std::find_if(handler.edits.rbegin(), handler.edits.rend(),
            [&](const RecordingComponentHandler::Edit& e) { return e.kind == 'p' && e.id == knob; });
        ASSERT_NE(told, handler.edits.rend()) << "the host never heard the knob";
        EXPECT_FLOAT_EQ(static_cast<float>(told->value), Value(knob));
    }
}

// The host's own preset menu: the controller's one unit holds a program list of the
// bundle's factory presets by name, the program parameter steps through it and
// names its steps after them, and a program the host chooses (on the controller
// and in the processor's parameter changes, as hosts set a program) loads that
// preset as the browser loads it, and the piano plays it.
class HostProgramList : public PresetLoadSound {
protected:
    void SetUp() override
    {
        CopyPresets();
        PresetLoadSound::SetUp();
    }
    // The bundle's presets beside the description the next controller reads.
    void CopyPresets()
    {
        const std::filesystem::path resources = dir / ("run" + std::to_string(runs));
        std::filesystem::create_directories(resources);
        std::filesystem::copy(std::filesystem::path(AMBREL_BUNDLE) / "Contents/Resources/Presets", resources / "Presets",
            std::filesystem::copy_options::recursive);
    }
    void RenewWithPresets() override
    {
        CopyPresets();
        Renew();
    }
    // The names of the controller's program list, in its order.
    std::vector<std::string> ProgramNames()
    {
        std::vector<std::string> names;
        Steinberg::Vst::IUnitInfo* units = nullptr;
        if (controller->queryInterface(Steinberg::Vst::IUnitInfo_iid, reinterpret_cast<void**>(&units)) != Steinberg::kResultOk)
            return names;
        Steinberg::Vst::ProgramListInfo list{};
        if (units->getProgramListInfo(0, list) == Steinberg::kResultOk)
            for (int32_t i = 0; i < list.programCount; ++i) {
                Steinberg::Vst::String128 name{};
                EXPECT_EQ(units->getProgramName(list.id, i, name), Steinberg::kResultOk);
                names.push_back(Utf16ToUtf8(name));
            }
        units->release();
        return names;
    }
    // The host's program-change parameter (its id stays kNoParamId when there is none).
    Steinberg::Vst::ParameterInfo ProgramChange()
    {
        Steinberg::Vst::ParameterInfo program{};
        program.id = Steinberg::Vst::kNoParamId;
        for (int32_t i = 0; i < controller->getParameterCount(); ++i) {
            Steinberg::Vst::ParameterInfo info{};
            if (controller->getParameterInfo(i, info) == Steinberg::kResultOk &&
                (info.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange))
                program = info;
        }
        return program;
    }
    // The bundle's file of the factory program whose list entry ends in `name`
    // (the first program when `name` is empty); empty when there is none.
    std::string ProgramFile(const std::string& name)
    {
        const std::vector<std::string>& programs = controller->FactoryPrograms();
        const auto chosen = std::find_if(programs.begin(), programs.end(), [&](const std::string& p) {
            return p.size() >= name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0;
        });
        if (chosen == programs.end())
            return std::string();
        return (std::filesystem::path(AMBREL_BUNDLE) / "Contents/Resources/Presets" / *chosen).string();
    }
    // The value of the program parameter that chooses the named program; -1 when the list has none of that name.
    double ProgramValue(const std::string& wanted)
    {
        const std::vector<std::string> names = ProgramNames();
        const auto at = std::find(names.begin(), names.end(), wanted);
        if (at == names.end() || names.size() < 2)
            return -1.0;
        return static_cast<double>(at - names.begin()) / static_cast<double>(names.size() - 1);
    }
    // A session: the host chooses the program of `programValue`, then sets Volume
    // to `volume`, which a block carries to the processor. The processor's and the
    // controller's states.
    std::pair<std::string, std::string> SaveSessionOnProgram(double programValue, float volume)
    {
        const Steinberg::Vst::ParamID program = ProgramChange().id;
        const uint32_t id = Id("Volume");
        EXPECT_EQ(controller->setParamNormalized(program, programValue), Steinberg::kResultOk);
        EXPECT_EQ(controller->setParamNormalized(id, volume), Steinberg::kResultOk);
        block.changes.Clear();
        block.events.Clear();
        block.changes.Add(id, 0, volume);
        EXPECT_EQ(component->processor->process(block.At(0, kBlock)), Steinberg::kResultOk);
        return {component->State(), State()};
    }
    ScopedEnv data{"XDG_DATA_HOME", dir / "data"};
    vst3_test::RunLoop runLoop; // the host's, when it lends one (host.runLoop)
};

TEST_F(HostProgramList, TheHostChoosesAFactoryPresetByName)
{
    Steinberg::Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ(controller->queryInterface(Steinberg::Vst::IUnitInfo_iid, reinterpret_cast<void**>(&units)),
        Steinberg::kResultOk);
    ASSERT_NE(units, nullptr);
    ASSERT_EQ(units->getUnitCount(), 1);
    Steinberg::Vst::UnitInfo unit{};
    ASSERT_EQ(units->getUnitInfo(0, unit), Steinberg::kResultOk);
    EXPECT_EQ(unit.id, Steinberg::Vst::kRootUnitId);
    ASSERT_EQ(units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list{};
    ASSERT_EQ(units->getProgramListInfo(0, list), Steinberg::kResultOk);
    EXPECT_EQ(unit.programListId, list.id);

    // The factory folder's presets, each once.
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(AMBREL_BUNDLE) / "Contents/Resources/Presets/Ostinel V2/Factory"))
        if (entry.is_regular_file()) files.insert(entry.path().filename().string());
    ASSERT_GE(files.size(), 2u);
    ASSERT_EQ(list.programCount, static_cast<int32_t>(files.size()));
    std::vector<std::string> names;
    for (int32_t i = 0; i < list.programCount; ++i) {
        Steinberg::Vst::String128 name{};
        ASSERT_EQ(units->getProgramName(list.id, i, name), Steinberg::kResultOk);
        names.push_back(Utf16ToUtf8(name));
    }
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), files);
    Steinberg::Vst::String128 none{};
    EXPECT_NE(units->getProgramName(list.id, list.programCount, none), Steinberg::kResultOk);

    // The program parameter, as the host finds it.
    std::vector<Steinberg::Vst::ParameterInfo> programs;
    for (int32_t i = 0; i < controller->getParameterCount(); ++i) {
        Steinberg::Vst::ParameterInfo info{};
        ASSERT_EQ(controller->getParameterInfo(i, info), Steinberg::kResultOk);
        if (info.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange) programs.push_back(info);
    }
    ASSERT_EQ(programs.size(), 1u);
    const Steinberg::Vst::ParamID program = programs[0].id;
    EXPECT_EQ(programs[0].stepCount, list.programCount - 1);
    EXPECT_EQ(programs[0].unitId, unit.id);
    const auto valueOf = [&](int32_t index) { return static_cast<double>(index) / (list.programCount - 1); };
    for (int32_t i = 0; i < list.programCount; ++i) {
        Steinberg::Vst::String128 text{};
        ASSERT_EQ(controller->getParamStringByValue(program, valueOf(i), text), Steinberg::kResultOk);
        EXPECT_EQ(Utf16ToUtf8(text), names[static_cast<size_t>(i)]);
    }

    // The host chooses programs, the last and then the second.
    for (const int32_t chosen : {list.programCount - 1, 1}) {
        SCOPED_TRACE(names[static_cast<size_t>(chosen)]);
        ASSERT_EQ(controller->setParamNormalized(program, valueOf(chosen)), Steinberg::kResultOk);
        block.changes.Clear();
        block.events.Clear();
        block.changes.Add(program, 0, valueOf(chosen));
        ASSERT_EQ(component->processor->process(block.At(0, kBlock)), Steinberg::kResultOk);
        controller->OnTimer();
        EXPECT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, names[static_cast<size_t>(chosen)]);
        EXPECT_EQ(controller->PresetManager()->GetModifiedMarker(), "");
        EXPECT_GT(NotePeak(), 1e-3f) << "the piano fell silent";
    }
    units->release();
}

// A host that lends the controller no run loop (Ardour lends one only while a
// plug-in window shows) never ticks it: the program it chooses from its preset
// menu loads within its call, and it hears the preset's values there, so its next
// block hands them to the processor; but no restart, which Ardour would take a
// lock for that its preset load already holds.
TEST_F(HostProgramList, AHostWithoutARunLoopHearsTheChosenProgramAtOnce)
{
    const double value = ProgramValue("Baroque Grand 415");
    ASSERT_GE(value, 0.0);
    const Steinberg::Vst::ParamID program = ProgramChange().id;
    ASSERT_NE(program, Steinberg::Vst::kNoParamId);
    const uint32_t tuning = Id("Tuning");
    const float before = Value(tuning);
    handler.edits.clear();
    handler.restarts.clear();

    ASSERT_EQ(controller->setParamNormalized(program, value), Steinberg::kResultOk);
    EXPECT_EQ(handler.restarts, std::vector<Steinberg::int32>{}) << "a restart from inside the host's call";
    EXPECT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, "Baroque Grand 415");
    EXPECT_NE(Value(tuning), before);
    ASSERT_GT(handler.Performed(tuning), 0u) << "the host did not hear the preset's tuning";
    const auto last = std::find_if(handler.edits.rbegin(), handler.edits.rend(),
        [&](const RecordingComponentHandler::Edit& e) { return e.kind == 'p' && e.id == tuning; });
    EXPECT_FLOAT_EQ(static_cast<float>(last->value), Value(tuning));
}

// Ardour 7.3's preset menu: its load sets the program on the controller (and in the
// processor's next parameter changes), names the preset as loaded and unmodified,
// and reads every value it lists at once; any edit that reaches it after that
// marks its preset modified ("*" before the name). So the preset's values, and
// the hardware knobs that follow them (the product's mapping), are the host's
// within its call, whether or not it lends a run loop (it does once the plug-in's
// window shows), and the blocks and ticks that follow change none of them and tell
// it nothing; what the processor is handed is the preset's, and the program
// parameter names the preset.
TEST_F(HostProgramList, ArdoursPresetMenuLeavesNothingToComeAfterItsLoad)
{
    const std::string file = ProgramFile("Baroque Grand 415");
    ASSERT_FALSE(file.empty());
    PresetData preset;
    ASSERT_TRUE(PresetData::ReadPresetFile(file, preset, true, false));
    listedOnly = true;
    struct Row {
        const char* what;
        bool loop, mapping;
    };
    const Row rows[] = {
        {"no run loop (no plug-in window yet)", false, false},
        {"a run loop (the plug-in's window shows)", true, false},
        {"no run loop, the product's mapping", false, true},
        {"a run loop, the product's mapping", true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        host.runLoop = row.loop ? &runLoop : nullptr;
        mapping = row.mapping
            ? ReadWholeFile((std::filesystem::path(NORVAK_PRODUCT_DESCRIPTION).parent_path() / "mapping.pref.xml").string())
            : std::string();
        RenewWithPresets();
        const Steinberg::Vst::ParamID program = ProgramChange().id;
        ASSERT_NE(program, Steinberg::Vst::kNoParamId);
        const double value = ProgramValue(preset.id.name);
        ASSERT_GE(value, 0.0);
        // What the host lists as its controls, and reads: the automatable values
        // (not the program, nor a MIDI controller's helper).
        std::vector<Steinberg::Vst::ParamID> listed;
        for (int32_t i = 0; i < controller->getParameterCount(); ++i) {
            Steinberg::Vst::ParameterInfo info{};
            if (controller->getParameterInfo(i, info) == Steinberg::kResultOk &&
                (info.flags & Steinberg::Vst::ParameterInfo::kCanAutomate) &&
                !(info.flags & (Steinberg::Vst::ParameterInfo::kIsReadOnly | Steinberg::Vst::ParameterInfo::kIsProgramChange)) &&
                Utf16ToUtf8(info.title).find("MIDI CC ") == std::string::npos)
                listed.push_back(info.id);
        }
        const auto readAll = [&] {
            std::map<Steinberg::Vst::ParamID, double> values;
            for (const Steinberg::Vst::ParamID id : listed) values[id] = controller->getParamNormalized(id);
            return values;
        };
        std::map<Steinberg::Vst::ParamID, double> held = readAll(); // the host's copies, as of a new instance
        handler.edits.clear();
        handler.restarts.clear();
        delivered = 0;

        ASSERT_EQ(controller->setParamNormalized(program, value), Steinberg::kResultOk);
        const size_t loaded = handler.edits.size();
        for (const auto& e : handler.edits)
            if (e.kind == 'p' && held.count(e.id)) held[e.id] = e.value;
        const std::map<Steinberg::Vst::ParamID, double> read = readAll();
        EXPECT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, preset.id.name);
        EXPECT_EQ(Unlike(preset), std::vector<std::string>{}) << "the controller's values right after the call";
        std::vector<std::string> stale;
        for (const auto& [id, v] : read)
            if (held[id] != v) stale.push_back(std::to_string(id) + " told " + std::to_string(held[id]) + ", reads " + std::to_string(v));
        EXPECT_EQ(stale, std::vector<std::string>{}) << "values the host was not told within its call";
        EXPECT_FLOAT_EQ(static_cast<float>(controller->getParamNormalized(program)), static_cast<float>(value));

        // Its blocks (the program and the edits in the first), the copies handed
        // back, the controller's ticks.
        HostBlock(false, {}, {{program, value}});
        controller->OnTimer();
        for (int i = 0; i < 24; ++i) {
            HostBlock(false);
            controller->OnTimer();
        }
        std::string after;
        for (size_t i = loaded; i < handler.edits.size(); ++i)
            if (Listed(handler.edits[i].id))
                after += std::string(1, handler.edits[i].kind) + " " + std::to_string(handler.edits[i].id) + " ";
        EXPECT_EQ(after, "") << "what reached the host after its load";
        std::vector<std::string> moved;
        for (const auto& [id, v] : readAll())
            if (read.at(id) != v) moved.push_back(std::to_string(id) + " " + std::to_string(read.at(id)) + " -> " + std::to_string(v));
        EXPECT_EQ(moved, std::vector<std::string>{}) << "values changed after the load";
        EXPECT_EQ(Unlike(preset), std::vector<std::string>{}) << "after the blocks and ticks";
        EXPECT_EQ(controller->PresetManager()->GetModifiedMarker(), "");
        EXPECT_FLOAT_EQ(static_cast<float>(controller->getParamNormalized(program)), static_cast<float>(value));
        Steinberg::Vst::String128 text{};
        ASSERT_EQ(controller->getParamStringByValue(program, controller->getParamNormalized(program), text), Steinberg::kResultOk);
        EXPECT_EQ(Utf16ToUtf8(text), preset.id.name) << "the program the host holds";
        EXPECT_EQ(UnlikeInProcessor(preset), std::vector<std::string>{}) << "what the processor plays";
    }
    host.runLoop = nullptr;
    mapping.clear();
    RenewWithPresets(); // no controller left on the loop
}

// A program the host chooses is no gesture of the user's: a host in Touch or Write
// mode records what comes between beginEdit and endEdit as the user's moves. The
// preset's values, the hardware knobs that follow their controls among them (the
// product's mapping), reach the host with no gesture at all, whether the load comes
// within the host's call or at the next tick.
class HostProgramListWithTheMapping : public HostProgramList {
protected:
    void SetUp() override
    {
        mapping = ReadWholeFile((std::filesystem::path(NORVAK_PRODUCT_DESCRIPTION).parent_path() / "mapping.pref.xml").string());
        HostProgramList::SetUp();
    }
};

TEST_F(HostProgramListWithTheMapping, AProgramTheHostChoosesReachesItWithNoGesture)
{
    const Steinberg::Vst::ParamID program = ProgramChange().id;
    ASSERT_NE(program, Steinberg::Vst::kNoParamId);
    const uint32_t tuning = Id("Tuning"), tuningKnob = Id("Page3_Knob1");
    for (const char* name : {"Baroque Grand 415", "Old Upright"}) {
        SCOPED_TRACE(name);
        const double value = ProgramValue(name);
        ASSERT_GE(value, 0.0);
        handler.edits.clear();
        ASSERT_EQ(controller->setParamNormalized(program, value), Steinberg::kResultOk);
        block.changes.Clear();
        block.changes.Add(program, 0, value);
        ASSERT_EQ(component->processor->process(block.At(0, kBlock)), Steinberg::kResultOk);
        for (int i = 0; i < 8; ++i) {
            HostBlock(false);
            controller->OnTimer();
        }
        ASSERT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, name);
        std::string gestures;
        for (const auto& e : handler.edits)
            if (e.kind != 'p') gestures += std::string(1, e.kind) + std::to_string(e.id) + " ";
        EXPECT_EQ(gestures, "");
        EXPECT_GT(handler.Performed(tuning), 0u);
        EXPECT_GT(handler.Performed(tuningKnob), 0u) << "the knob that follows Tuning";
        EXPECT_FLOAT_EQ(Value(tuningKnob), Value(tuning));
    }
}

// Ardour reopening a session: it sets the session's last program on the
// controller, which loads it within the call (no run loop lent yet) and tells the
// host its values, then it restores the plug-in's state. What the host holds at the
// end is the state's, told within the restore: the program's values heard first
// would otherwise come back and replace the restored ones.
TEST_F(HostProgramList, AStateRestoredAfterTheHostSetItsProgramIsWhatTheHostHolds)
{
    const double value = ProgramValue("Baroque Grand 415");
    ASSERT_GE(value, 0.0);
    const Steinberg::Vst::ParamID program = ProgramChange().id;
    ASSERT_NE(program, Steinberg::Vst::kNoParamId);
    const uint32_t volume = Id("Volume");
    const auto held = [&] {
        const auto last = std::find_if(handler.edits.rbegin(), handler.edits.rend(),
            [&](const RecordingComponentHandler::Edit& e) { return e.kind == 'p' && e.id == volume; });
        return last == handler.edits.rend() ? -1.0 : last->value;
    };
    const float saved = 0.9f;
    const auto [processorState, controllerState] = SaveSessionOnProgram(value, saved);

    // Ardour lends its run loop once it made the plug-in's window: a session opened
    // with the window shown has one, and the restore is told within its call all the
    // same, before the loop comes round.
    for (const bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "a run loop" : "no run loop");
        host.runLoop = loop ? &runLoop : nullptr;
        RenewWithPresets();
        ASSERT_EQ(controller->setParamNormalized(program, value), Steinberg::kResultOk);
        ASSERT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, "Baroque Grand 415");
        ASSERT_NE(held(), -1.0) << "the host did not hear the program's Volume";
        ASSERT_NE(static_cast<float>(held()), saved);
        Restore(processorState, controllerState);
        EXPECT_FLOAT_EQ(Value(volume), saved);
        EXPECT_FLOAT_EQ(static_cast<float>(held()), saved) << "the host holds the program's Volume, not the restored one";
    }
    host.runLoop = nullptr;
    RenewWithPresets(); // no controller left on the loop
}

// Ardour 7.3's preset box over the VST3 entry, as its host code keeps it (its
// VST3Plugin and Plugin classes, read from its source): the box names the preset
// the host holds as last loaded ("(none)" while it holds none), marked "* " once
// any listed value reached it after that. The host takes a preset as loaded when
// it loads one itself (its menu) or reopens a session that names one, and when the
// plug-in tells it that its program list changed: it then reads the program
// parameter and takes the program that value names as loaded and unmodified,
// loading nothing. It counts the programs when it first lists them (for the menu of
// a plug-in window it makes, before the window's first tick) and drops a notice
// that came before that. The handler's other calls go to the fixture's recorder.
class ArdourPresetBox : public Steinberg::Vst::IComponentHandler, public Steinberg::Vst::IUnitHandler {
public:
    ArdourPresetBox(RecordingComponentHandler& recorder, std::function<bool(Steinberg::Vst::ParamID)> listed)
        : inner(recorder), isListed(std::move(listed))
    {
    }
    Steinberg::tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override { return inner.beginEdit(id); }
    Steinberg::tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override
    {
        if (isListed(id)) modified = true;
        return inner.performEdit(id, value);
    }
    Steinberg::tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override { return inner.endEdit(id); }
    Steinberg::tresult PLUGIN_API restartComponent(Steinberg::int32 flags) override { return inner.restartComponent(flags); }
    Steinberg::tresult PLUGIN_API notifyUnitSelection(Steinberg::Vst::UnitID) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API notifyProgramListChange(Steinberg::Vst::ProgramListID, Steinberg::int32) override
    {
        ++notices;
        const float value = static_cast<float>(controller->getParamNormalized(program));
        const size_t counted = names.size();
        List();
        if (counted == 0 || counted != names.size()) return Steinberg::kResultOk;
        const auto index = static_cast<size_t>(value * static_cast<float>(counted > 1 ? counted - 1 : 1));
        if (index < counted) Loaded(names[index]);
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override
    {
        using Steinberg::FUnknownPrivate::iidEqual;
        if (iidEqual(iid, Steinberg::Vst::IUnitHandler_iid)) {
            *obj = static_cast<Steinberg::Vst::IUnitHandler*>(this);
            return Steinberg::kResultOk;
        }
        if (iidEqual(iid, Steinberg::Vst::IComponentHandler_iid) || iidEqual(iid, Steinberg::FUnknown_iid)) {
            *obj = static_cast<Steinberg::Vst::IComponentHandler*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // The host lists its presets: the names of the controller's program list.
    void List()
    {
        if (!names.empty()) return;
        Steinberg::Vst::IUnitInfo* units = nullptr;
        ASSERT_EQ(controller->queryInterface(Steinberg::Vst::IUnitInfo_iid, reinterpret_cast<void**>(&units)), Steinberg::kResultOk);
        Steinberg::Vst::ProgramListInfo list{};
        ASSERT_EQ(units->getProgramListInfo(0, list), Steinberg::kResultOk);
        for (int32_t i = 0; i < list.programCount; ++i) {
            Steinberg::Vst::String128 name{};
            EXPECT_EQ(units->getProgramName(list.id, i, name), Steinberg::kResultOk);
            names.push_back(Utf16ToUtf8(name));
        }
        units->release();
    }
    void Loaded(const std::string& preset)
    {
        name = preset;
        modified = false;
    }
    std::string Box() const { return name.empty() ? "(none)" : (modified ? "* " : "") + name; }

    RecordingComponentHandler& inner;
    std::function<bool(Steinberg::Vst::ParamID)> isListed;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::ParamID program = Steinberg::Vst::kNoParamId;
    std::vector<std::string> names; // the presets it listed
    std::string name; // the preset it holds as loaded
    bool modified = false;
    int notices = 0;
};

class ArdoursPresetBox : public HostProgramList {
protected:
    void SetUp() override
    {
        HostProgramList::SetUp();
        listedOnly = true;
        TakeHandler();
    }
    // A new instance as Ardour makes one: its handler, then the component's state
    // handed to the controller.
    void NewInstance()
    {
        RenewWithPresets();
        box.emplace(handler, [this](Steinberg::Vst::ParamID id) { return Listed(id); });
        TakeHandler();
    }
    void TakeHandler()
    {
        if (!box) box.emplace(handler, [this](Steinberg::Vst::ParamID id) { return Listed(id); });
        box->controller = controller.get();
        box->program = ProgramChange().id;
        ASSERT_NE(box->program, Steinberg::Vst::kNoParamId);
        controller->setComponentHandler(&*box);
        MemoryStream state(component->State());
        ASSERT_EQ(controller->setComponentState(&state), Steinberg::kResultOk);
    }
    // The plug-in window: the host lists its presets, then the window ticks.
    void ShowWindow(int ticks = 24)
    {
        box->List();
        Idle(ticks);
    }
    std::optional<ArdourPresetBox> box;
};

// A new instance plays the program it starts on: once the host listed its presets,
// its box names that program unmodified, and nothing loads or reaches the host
// after the notice (which would mark the box "* "). A notice before the host
// listed its presets would be lost: none comes before.
TEST_F(ArdoursPresetBox, NamesTheProgramANewInstancePlays)
{
    const std::string initial = controller->PresetManager()->GetCurrent().preset.id.name;
    ASSERT_FALSE(initial.empty());
    const uint32_t volume = Id("Volume");
    const float before = Value(volume);
    Idle(8); // a run loop lent before the host listed its presets
    EXPECT_EQ(box->notices, 0) << "told before the host could take it";
    const size_t edits = handler.edits.size();
    const std::string processorState = component->State();
    ShowWindow();
    EXPECT_EQ(box->notices, 1);
    EXPECT_EQ(box->Box(), initial);
    Idle(24);
    EXPECT_EQ(box->notices, 1);
    EXPECT_EQ(box->Box(), initial) << "a value reached the host after the notice";
    EXPECT_EQ(handler.edits.size(), edits) << "the host was told values";
    EXPECT_EQ(handler.restarts, std::vector<Steinberg::int32>{});
    EXPECT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, initial);
    EXPECT_EQ(controller->PresetManager()->GetModifiedMarker(), "");
    EXPECT_EQ(Value(volume), before);
    EXPECT_EQ(component->State(), processorState) << "what plays changed";
}

// The host names itself what it chose or reopened, and an instance edited or moved
// to another preset before the host listed its presets no longer plays the program
// it started on: none of them is told anything.
TEST_F(ArdoursPresetBox, TellsNothingOfAProgramItDidNotStartOn)
{
    const double baroque = ProgramValue("Baroque Grand 415");
    ASSERT_GT(baroque, 0.0);
    const uint32_t volume = Id("Volume");
    const std::string processorState = component->State(), controllerState = State();
    struct Row {
        const char* what;
        std::function<void()> before;
    };
    const Row rows[] = {
        {"a session reopened", [&] { Restore(processorState, controllerState); }},
        {"a program chosen in the host's menu", [&] { controller->setParamNormalized(box->program, baroque); }},
        {"a value the host set", [&] { HostBlock(false, {}, {{volume, 0.3}}); controller->setParamNormalized(volume, 0.3); }},
        {"a preset loaded in the editor", [&] {
             ASSERT_TRUE(Loader().LoadPreset(0, ProgramFile("Baroque Grand 415")));
             ASSERT_TRUE(Loader().Poll());
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        NewInstance();
        row.before();
        ShowWindow();
        EXPECT_EQ(box->notices, 0);
    }
}

// A session saved after the box named the new instance's program and a value was
// edited (the host saves the preset's name, marked modified) reopens as Ardour
// reopens it: the program parameter set on the controller, then the state. The
// edit stays, in what plays too; the host is told nothing, and its box reads what
// it saved.
TEST_F(ArdoursPresetBox, AReopenedSessionKeepsItsEditAndTheSavedBox)
{
    const std::string initial = controller->PresetManager()->GetCurrent().preset.id.name;
    ShowWindow();
    ASSERT_EQ(box->Box(), initial);
    const uint32_t volume = Id("Volume");
    const float edited = 0.9f;
    ASSERT_NE(Value(volume), edited);
    HostBlock(false, {}, {{volume, edited}});
    controller->setParamNormalized(volume, edited);
    box->modified = true; // the host's own edit marks its box
    Idle(8);
    ASSERT_FLOAT_EQ(Value(volume), edited);
    ASSERT_EQ(box->Box(), "* " + initial);
    const double program = controller->getParamNormalized(box->program);
    const std::string processorState = component->State(), controllerState = State();

    NewInstance();
    box->List(); // the session names a preset: the host lists them as it reads it
    ASSERT_EQ(controller->setParamNormalized(box->program, program), Steinberg::kResultOk);
    Restore(processorState, controllerState);
    box->Loaded(initial);
    box->modified = true;
    ShowWindow();
    EXPECT_EQ(box->notices, 0);
    EXPECT_EQ(box->Box(), "* " + initial);
    EXPECT_FLOAT_EQ(Value(volume), edited);
    PresetData playing;
    std::istringstream in(component->State());
    JuceNorvakLib::DeserializePresetData(playing, in);
    EXPECT_FLOAT_EQ(playing.values.at("Volume"), edited) << "what plays";
}

// A new instance starts from the product's first featured preset: the piano plays it
// as an instance that then loads it plays it, the controller holds its values and
// shows its name unmodified, and the host's preset menu reads it as the current
// program. Without the initial load the new instance plays the descriptions'
// defaults under no preset's name.
TEST_F(HostProgramList, ANewInstancePlaysAndShowsTheFirstFeaturedPreset)
{
    const std::string first = ProgramFile("");
    ASSERT_FALSE(first.empty());
    PresetData preset;
    {
        std::ifstream in(first, std::ios::binary);
        ASSERT_TRUE(in) << first;
        JuceNorvakLib::DeserializePresetData(preset, in);
    }
    ASSERT_FALSE(preset.id.name.empty());

    EXPECT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, preset.id.name);
    EXPECT_EQ(controller->PresetManager()->GetModifiedMarker(), "");
    EXPECT_EQ(Unlike(preset), std::vector<std::string>{});
    EXPECT_EQ(UnlikeInProcessor(preset), std::vector<std::string>{}) << "the processor holds them too";
    // The host's preset menu: the program parameter's value names the preset.
    const Steinberg::Vst::ParamID program = ProgramChange().id;
    ASSERT_NE(program, Steinberg::Vst::kNoParamId);
    Steinberg::Vst::String128 text{};
    ASSERT_EQ(controller->getParamStringByValue(program, controller->getParamNormalized(program), text), Steinberg::kResultOk);
    EXPECT_EQ(Utf16ToUtf8(text), preset.id.name);

    // A host that renders offline right after making the instance strikes a chord
    // in its first block: it hears the preset the instance shows from that block
    // on. The same samples as a new instance given the same state by the host, and
    // as an instance that has played for a while and then loads the preset as a
    // click on its browser row loads it. Measured: the same samples, and -62 dB
    // against the loaded one (its first sample of sound already differs by 2e-4
    // of itself); before the new instance's start-up fade and glides were left
    // out, +0.4 dB (its first 26 blocks fading in).
    const std::vector<int16_t> chord{48, 60, 64, 67};
    RenewOffline();
    const std::string processorState = component->State();
    const std::string controllerState = State();
    RenewOffline();
    const Take fresh = Strike(chord, 0);
    double energy = 0.0;
    for (const float x : fresh.left) energy += double(x) * x;
    ASSERT_GT(energy, 1e-6) << "the new instance played nothing";
    RenewOffline();
    Restore(processorState, controllerState);
    EXPECT_EQ(Reported("restored_dB", SampleDifference(fresh, Strike(chord, 0))), -400.0)
        << "a restored state of the same preset plays otherwise";
    RenewOffline();
    settleTicks = 40; // past the load's fade
    Idle(40);
    const Take loaded = PlayPreset(first, chord);
    EXPECT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, preset.id.name);
    EXPECT_LT(Reported("loaded_dB", SampleDifference(fresh, loaded)), -55.0) << "a new instance's first note is not its preset's";
}

// A state the host restores right after initialize, before the first block of an
// offline render, plays its own sound from that block: as the same preset loaded
// in an instance that has played for a while. The end of the state's load comes
// with the first block (else that block is cut and the rest fades in: -1.1 dB), and
// the reverb, switched to offline convolution before that block, plays at its level
// (else it fades out and back in for the switch, and a room the state changes fades
// in from the dry signal: -26 dB from block 5 on). Measured: -64 dB.
TEST_F(HostProgramList, ARestoredStatePlaysItsSoundFromTheFirstOfflineBlock)
{
    const std::string path = ProgramFile("Baroque Grand 415");
    ASSERT_FALSE(path.empty());
    const std::vector<int16_t> chord{48, 60, 64, 67};
    RenewOffline();
    settleTicks = 40; // past the load's fade
    Idle(40);
    const Take loaded = PlayPreset(path, chord);
    const std::string processorState = component->State();
    const std::string controllerState = State();

    RenewOffline();
    Restore(processorState, controllerState);
    const Take restored = Strike(chord, 0);
    EXPECT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, "Baroque Grand 415");
    EXPECT_LT(Reported("loaded_dB", SampleDifference(restored, loaded)), -55.0) << "a restored state's first note is not its sound";
}

// A host that saves a new instance's state before its first block (a session saved
// right after the plug-in was added) hears what it would have heard unsaved.
TEST_F(HostProgramList, SavingANewInstancesStateLeavesItsSound)
{
    const std::vector<int16_t> chord{48, 60, 64, 67};
    RenewOffline();
    const Take fresh = Strike(chord, 0);
    RenewOffline();
    component->State();
    State();
    const size_t edits = handler.edits.size();
    const Take saved = Strike(chord, 0);
    EXPECT_EQ(Reported("saved_dB", SampleDifference(fresh, saved)), -400.0) << edits << " edits after the save";
}

// A session or a preset file that holds the component's state alone (the host
// gives the component its state and the controller the component's state, and no
// state of the controller's own): the controller shows and saves the values that
// play, right after the restore, after blocks, and after its run loop ran; saved
// again and reopened, both halves still agree.
TEST_F(PresetLoadSound, TheComponentsStateAloneReachesTheController)
{
    const uint32_t volume = Id("Volume"), dynamics = Id("Dynamics");
    const auto automate = [&](uint32_t id, float v) {
        block.changes.Clear();
        block.events.Clear();
        block.changes.Add(id, 0, v);
        ASSERT_EQ(component->processor->process(block.At(0, kBlock)), Steinberg::kResultOk);
        ASSERT_EQ(controller->setParamNormalized(id, v), Steinberg::kResultOk);
    };
    automate(volume, 0.81f);
    automate(dynamics, 0.2f);
    Idle(10);
    const std::string processorState = component->State();

    Renew();
    MemoryStream forProcessor, forController;
    forProcessor.bytes = forController.bytes = processorState;
    ASSERT_EQ(component->component->setState(&forProcessor), Steinberg::kResultOk);
    ASSERT_EQ(controller->setComponentState(&forController), Steinberg::kResultOk);
    const auto shows = [&](const char* when) {
        EXPECT_NEAR(Value(volume), 0.81f, 1e-6f) << when;
        EXPECT_NEAR(Value(dynamics), 0.2f, 1e-6f) << when;
    };
    shows("right after the restore");
    Idle(20);
    shows("after 20 blocks");
    EXPECT_EQ(component->State(), processorState);

    const std::string controllerState = State();
    const std::string again = component->State();
    Renew();
    ASSERT_NO_FATAL_FAILURE(Restore(again, controllerState));
    Idle(4);
    shows("saved again and reopened");
}

// A state the host restores after initialize (a session's instance) replaces the
// initial preset: its values in both halves, and its name.
TEST_F(HostProgramList, ARestoredStateWinsOverTheInitialPreset)
{
    const std::string path = ProgramFile("Baroque Grand 415");
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(Loader().LoadPreset(0, path));
    ASSERT_TRUE(Loader().Poll());
    Idle(4);
    const uint32_t tuning = Id("Tuning");
    const float saved = Value(tuning);
    const std::string processorState = component->State();
    const std::string controllerState = State();

    RenewWithPresets();
    ASSERT_NE(Value(tuning), saved);
    ASSERT_NO_FATAL_FAILURE(Restore(processorState, controllerState));
    Idle(8);
    EXPECT_EQ(Value(tuning), saved);
    EXPECT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, "Baroque Grand 415");
    EXPECT_EQ(component->State(), processorState);
}

// A session whose preset is a factory program reopens with the program parameter on
// that program: the host's preset menu names the preset that plays. The parameter
// moves as a value of the plug-in's own (no gesture) and loads nothing: the values
// edited after the program was chosen stay, also when the host hands the program's
// value back. A state whose preset is no factory program leaves the parameter as it was.
TEST_F(HostProgramList, ARestoredSessionsProgramIsTheOneItsPresetIs)
{
    const double value = ProgramValue("Baroque Grand 415");
    ASSERT_GT(value, 0.0);
    const Steinberg::Vst::ParamID program = ProgramChange().id;
    ASSERT_NE(program, Steinberg::Vst::kNoParamId);
    const uint32_t volume = Id("Volume");
    const float edited = 0.9f;
    const auto [processorState, controllerState] = SaveSessionOnProgram(value, edited);
    ASSERT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, "Baroque Grand 415");

    RenewWithPresets();
    ASSERT_EQ(controller->getParamNormalized(program), 0.0);
    handler.edits.clear();
    Restore(processorState, controllerState);
    Idle(4);
    EXPECT_FLOAT_EQ(static_cast<float>(controller->getParamNormalized(program)), static_cast<float>(value));
    Steinberg::Vst::String128 text{};
    ASSERT_EQ(controller->getParamStringByValue(program, controller->getParamNormalized(program), text),
        Steinberg::kResultOk);
    EXPECT_EQ(Utf16ToUtf8(text), "Baroque Grand 415") << "the host's menu names another preset";
    EXPECT_FLOAT_EQ(Value(volume), edited);
    for (const auto& e : handler.edits)
        EXPECT_FALSE(e.id == program && e.kind != 'p') << "a gesture on the program parameter";
    ASSERT_EQ(controller->setParamNormalized(program, value), Steinberg::kResultOk); // handed back
    Idle(4);
    EXPECT_FLOAT_EQ(Value(volume), edited) << "the program loaded over the restored values";

    // A session on a preset of the user's own.
    ASSERT_TRUE(Loader().LoadPreset(0, SavePreset("Mine", 0.5f)));
    ASSERT_TRUE(Loader().Poll());
    Restore(component->State(), State());
    Idle(4);
    EXPECT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, "Mine");
    EXPECT_FLOAT_EQ(static_cast<float>(controller->getParamNormalized(program)), static_cast<float>(value));
}

// The program parameter names the factory program of the preset that plays however
// it was chosen (a clicked row of the browser, the toolbar's next arrow, the host's
// program parameter), and the host hears it with no gesture; a preset of the user's
// own leaves it as it was.
TEST_F(HostProgramList, TheProgramIsThePresetThatPlaysHoweverItWasChosen)
{
    const Steinberg::Vst::ParamID program = ProgramChange().id;
    ASSERT_NE(program, Steinberg::Vst::kNoParamId);
    const std::string mine = SavePreset("Mine", 0.5f);
    struct Way {
        const char* what;
        const char* name; // the program chosen, or null for the user's preset
        std::function<void(const std::string&)> choose;
    };
    const Way ways[] = {
        {"a clicked row", "Baroque Grand 415", [&](const std::string& name) {
             ASSERT_TRUE(Loader().LoadPreset(0, ProgramFile(name)));
             ASSERT_TRUE(Loader().Poll());
         }},
        {"the next arrow", "Jazz Club Grand", [&](const std::string& name) {
             ASSERT_EQ(Loader().LoadPreset(0, ProgramFile(name), 0), PresetLoader::kReady);
             ASSERT_TRUE(Loader().Poll());
         }},
        {"the user's preset", nullptr, [&](const std::string&) {
             ASSERT_TRUE(Loader().LoadPreset(0, mine));
             ASSERT_TRUE(Loader().Poll());
         }},
        {"the host's program parameter", "Upright", [&](const std::string& name) {
             ASSERT_EQ(controller->setParamNormalized(program, ProgramValue(name)), Steinberg::kResultOk);
         }},
    };
    double shown = controller->getParamNormalized(program);
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        const std::string name = way.name ? way.name : "";
        if (way.name) {
            ASSERT_GE(ProgramValue(name), 0.0);
        }
        handler.edits.clear();
        way.choose(name);
        controller->OnTimer();
        EXPECT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, way.name ? name : "Mine");
        if (way.name) shown = ProgramValue(name);
        EXPECT_FLOAT_EQ(static_cast<float>(controller->getParamNormalized(program)), static_cast<float>(shown));
        for (const auto& e : handler.edits) EXPECT_FALSE(e.id == program && e.kind != 'p') << "a gesture on the program";
        const auto told = std::find_if(handler.edits.rbegin(), handler.edits.rend(),
            [&](const RecordingComponentHandler::Edit& e) { return e.kind == 'p' && e.id == program; });
        if (way.name && std::string(way.what) != "the host's program parameter") {
            ASSERT_NE(told, handler.edits.rend()) << "the host was not told the program";
            EXPECT_FLOAT_EQ(static_cast<float>(told->value), static_cast<float>(shown));
        }
    }
}

// The component's state alone (a host's preset file with no controller part) holds
// the program the host read, however it was chosen, also where the host hands the
// processor only the parameters it lists (the program parameter is not one): a new
// instance given it names that program right after setComponentState and after
// ticks, tells the host, and loads nothing, neither then nor when the host hands
// the value back. A preset of the user's own leaves the program it came after.
TEST_F(HostProgramList, TheComponentsStateAloneHoldsTheProgram)
{
    listedOnly = true;
    const Steinberg::Vst::ParamID program = ProgramChange().id;
    ASSERT_NE(program, Steinberg::Vst::kNoParamId);
    const uint32_t volume = Id("Volume");
    const std::string mine = SavePreset("Mine", 0.5f);
    const auto load = [&](const std::string& file) {
        ASSERT_TRUE(Loader().LoadPreset(0, file));
        ASSERT_TRUE(Loader().Poll());
    };
    struct Way {
        const char* what;
        const char* name; // the program the host reads
        std::function<void()> choose;
    };
    const Way ways[] = {
        {"a clicked row", "Baroque Grand 415", [&] { load(ProgramFile("Baroque Grand 415")); }},
        {"the next arrow", "Jazz Club Grand", [&] {
             ASSERT_EQ(Loader().LoadPreset(0, ProgramFile("Jazz Club Grand"), 0), PresetLoader::kReady);
             ASSERT_TRUE(Loader().Poll());
         }},
        {"the host's program parameter", "Upright", [&] { ASSERT_EQ(controller->setParamNormalized(program, ProgramValue("Upright")), Steinberg::kResultOk); }},
        {"the user's preset after a program", "Baroque Grand 415", [&] {
             load(ProgramFile("Baroque Grand 415"));
             Idle(2);
             load(mine);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        const double value = ProgramValue(way.name);
        ASSERT_GE(value, 0.0);
        way.choose();
        Idle(4);
        ASSERT_FLOAT_EQ(static_cast<float>(controller->getParamNormalized(program)), static_cast<float>(value));
        const std::string state = component->State();
        const float played = Value(volume);

        RenewWithPresets();
        listedOnly = true;
        MemoryStream forProcessor, forComponent;
        forProcessor.bytes = forComponent.bytes = state;
        ASSERT_EQ(component->component->setState(&forProcessor), Steinberg::kResultOk);
        ASSERT_EQ(controller->setComponentState(&forComponent), Steinberg::kResultOk);
        EXPECT_FLOAT_EQ(static_cast<float>(controller->getParamNormalized(program)), static_cast<float>(value))
            << "right after setComponentState";
        Idle(4);
        EXPECT_FLOAT_EQ(static_cast<float>(controller->getParamNormalized(program)), static_cast<float>(value))
            << "after ticks";
        const auto told = std::find_if(handler.edits.rbegin(), handler.edits.rend(),
            [&](const RecordingComponentHandler::Edit& e) { return e.kind == 'p' && e.id == program; });
        ASSERT_NE(told, handler.edits.rend()) << "the host was not told the program";
        EXPECT_FLOAT_EQ(static_cast<float>(told->value), static_cast<float>(value));
        for (const auto& e : handler.edits) EXPECT_FALSE(e.id == program && e.kind != 'p') << "a gesture on the program";
        // Nothing loaded: the controller names no preset, and the state's values stay,
        // also once the host hands the program back.
        ASSERT_EQ(controller->setParamNormalized(program, told->value), Steinberg::kResultOk);
        Idle(4);
        EXPECT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, "");
        EXPECT_FALSE(controller->PresetManager()->GetCurrent().modified);
        EXPECT_FLOAT_EQ(Value(volume), played);
        EXPECT_FLOAT_EQ(static_cast<float>(controller->getParamNormalized(program)), static_cast<float>(value));
    }
}

// JUCE 7.0.5's VST3 host restores a session as its setStateInformation does: the
// processor's state, the same state to the controller, every value read back at
// once (its copies of the values), then the controller's state. Its program is
// then its copy of the first parameter flagged as the program change, as a step
// of the program list; only the plug-in's edits change that copy after the
// restore (or a restart asking it to read the values again). With no editor it
// lends no run loop: nothing ticks the controller. The program it reads is the
// restored preset's right after the call, after blocks with no tick, and after
// ticks.
TEST_F(HostProgramList, AJuceHostReadsTheRestoredPresetsProgram)
{
    const std::vector<std::string> names = ProgramNames();
    const auto chosen = std::find(names.begin(), names.end(), "Baroque Grand 415");
    ASSERT_NE(chosen, names.end());
    const double value = ProgramValue("Baroque Grand 415");
    const Steinberg::Vst::ParamID program = ProgramChange().id;
    ASSERT_NE(program, Steinberg::Vst::kNoParamId);
    const uint32_t volume = Id("Volume");
    const float edited = 0.9f;
    const auto [processorState, controllerState] = SaveSessionOnProgram(value, edited);

    RenewWithPresets();
    MemoryStream forProcessor, forComponent, forController;
    forProcessor.bytes = forComponent.bytes = processorState;
    forController.bytes = controllerState;
    ASSERT_EQ(component->component->setState(&forProcessor), Steinberg::kResultOk);
    ASSERT_EQ(controller->setComponentState(&forComponent), Steinberg::kResultOk);
    double copy = controller->getParamNormalized(program);
    const size_t edits = handler.edits.size(), restarts = handler.restarts.size();
    ASSERT_EQ(controller->setState(&forController), Steinberg::kResultOk);
    const auto hostsProgram = [&] {
        for (size_t i = edits; i < handler.edits.size(); ++i)
            if (handler.edits[i].kind == 'p' && handler.edits[i].id == program) copy = handler.edits[i].value;
        for (size_t i = restarts; i < handler.restarts.size(); ++i)
            if (handler.restarts[i] & Steinberg::Vst::kParamValuesChanged) copy = controller->getParamNormalized(program);
        const auto n = static_cast<double>(names.size());
        return names[static_cast<size_t>(std::max(0.0, std::round(copy * (n - 1))))];
    };
    EXPECT_EQ(hostsProgram(), *chosen) << "right after the restore";
    for (int i = 0; i < 8; ++i) HostBlock(false);
    EXPECT_EQ(hostsProgram(), *chosen) << "after blocks with no tick";
    Idle(4);
    EXPECT_EQ(hostsProgram(), *chosen) << "after ticks";
    EXPECT_FLOAT_EQ(Value(volume), edited);
}

// The program parameter's steps, as a host reads them for a discrete list of n
// entries (normalised v is entry min(n - 1, floor(v n)), entry k is k / (n - 1)):
// the value the host sets, anywhere inside a step (both its ends, and 0.04, which
// names the first of the 14 factory presets), loads the entry whose name the
// parameter's text gives for it, and reads back with that text; the entry's
// name is its own value's text and is read back as that value.
TEST_F(HostProgramList, TheProgramAValueNamesIsTheOneThatLoads)
{
    const std::vector<std::string> names = ProgramNames();
    ASSERT_GE(names.size(), 3u);
    const Steinberg::Vst::ParameterInfo program = ProgramChange();
    const auto n = static_cast<int32_t>(names.size());
    ASSERT_EQ(program.stepCount, n - 1);
    const auto textOf = [&](double v) {
        Steinberg::Vst::String128 text{};
        EXPECT_EQ(controller->getParamStringByValue(program.id, v, text), Steinberg::kResultOk);
        return Utf16ToUtf8(text);
    };
    std::vector<std::pair<int32_t, double>> cases;
    for (int32_t k = 0; k < n; ++k) {
        cases.emplace_back(k, k == 0 ? 0.0 : (k + 1e-4) / n);
        cases.emplace_back(k, k == n - 1 ? 1.0 : (k + 1 - 1e-4) / n);
    }
    // From the last entry down: a value equal to the one the host set before changes
    // nothing (a host hands its own values back), and the parameter starts at 0.
    std::reverse(cases.begin(), cases.end());
    if (n == 14) cases.emplace_back(0, 0.04);
    for (const auto& [k, v] : cases) {
        SCOPED_TRACE(testing::Message() << "value " << v);
        const std::string text = textOf(v);
        EXPECT_EQ(text, names[static_cast<size_t>(k)]);
        ASSERT_EQ(controller->setParamNormalized(program.id, v), Steinberg::kResultOk);
        controller->OnTimer();
        EXPECT_EQ(controller->PresetManager()->GetCurrent().preset.id.name, text) << "the host shows " << text;
        EXPECT_EQ(textOf(controller->getParamNormalized(program.id)), text);
    }
    for (int32_t k = 0; k < n; ++k) {
        const double own = static_cast<double>(k) / (n - 1);
        EXPECT_EQ(textOf(own), names[static_cast<size_t>(k)]);
        Steinberg::Vst::String128 name{};
        const std::u16string u = Utf8ToUtf16(names[static_cast<size_t>(k)]);
        std::copy(u.begin(), u.end(), name);
        Steinberg::Vst::ParamValue read = -1.0;
        ASSERT_EQ(controller->getParamValueByString(program.id, name, read), Steinberg::kResultOk);
        EXPECT_DOUBLE_EQ(read, own);
        EXPECT_DOUBLE_EQ(controller->plainParamToNormalized(program.id, k), own);
        EXPECT_DOUBLE_EQ(controller->normalizedParamToPlain(program.id, own), k);
    }
}

// A state saved while a model plays (chosen by automation), restored into a new
// instance that was asked for another model in the block before (its load may
// still be under way, as in an instance a host has just made to reopen a session):
// both halves read back byte for byte, and a chord rendered offline after the
// restore is the one rendered before the save. Each instance's halves start on the
// product's first preset, as the product's own do. Measured: the same samples, or
// -138 dB (the model's own values rounded to their normalised values).
TEST_F(HostProgramList, EveryModelsStateReadsBackInBothHalves)
{
    const uint32_t model = Id("Piano Model"), dynamics = Id("Dynamics");
    const Steinberg::Vst::ParamID id = model;
    Steinberg::Vst::ParameterInfo info{};
    for (Steinberg::int32 i = 0; i < controller->getParameterCount(); ++i)
        if (controller->getParameterInfo(i, info) == Steinberg::kResultOk && info.id == id) break;
    ASSERT_EQ(info.id, id);
    const int32_t models = info.stepCount + 1;
    ASSERT_EQ(models, 20);
    // The host automates the model (and Dynamics) in a block and shows it.
    const auto choose = [&](int32_t m, int idle) {
        const double v = static_cast<double>(m) / (models - 1);
        block.changes.Clear();
        block.events.Clear();
        block.changes.Add(model, 0, v);
        block.changes.Add(dynamics, 0, 0.3);
        ASSERT_EQ(component->processor->process(block.At(0, kBlock)), Steinberg::kResultOk);
        ASSERT_EQ(controller->setParamNormalized(model, v), Steinberg::kResultOk);
        ASSERT_EQ(controller->setParamNormalized(dynamics, 0.3), Steinberg::kResultOk);
        Idle(idle);
    };
    // Blocks in real time with time between them for the engine's worker, past the
    // fade of a load. The chords are rendered offline: each block makes the loads
    // asked for before it, so that the takes depend on the values alone.
    const auto settle = [&] {
        for (int i = 0; i < 40; ++i) {
            Idle(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    const std::vector<int16_t> chord{48, 60, 64, 67};
    // The first, one from the middle and the last: each model's own set-up is read
    // the same way.
    for (const int32_t m : {0, 9, 19}) {
        SCOPED_TRACE(testing::Message() << "model " << m);
        RenewWithPresets();
        offline = false;
        choose(m, 4);
        const std::string processorState = component->State();
        const std::string controllerState = State();
        settle();
        ASSERT_EQ(component->State(), processorState) << "the saved state is not what then plays";
        offline = true;
        const Take saved = Strike(chord, 1);

        RenewWithPresets();
        offline = false;
        choose((m + 10) % models, 0);
        ASSERT_NO_FATAL_FAILURE(Restore(processorState, controllerState));
        settle();
        EXPECT_EQ(component->State(), processorState);
        EXPECT_EQ(State(), controllerState);
        offline = true;
        const Take restored = Strike(chord, 1);
        EXPECT_LT(Reported("restored_dB", SampleDifference(saved, restored)), -100.0) << "the restored state plays otherwise";
    }
}

// The output meters the editor's top bar shows: the processor's levels reach the
// controller on its run loop's tick while a note sounds, and fall back in silence.
TEST_F(PresetLoadSound, OutputMetersFollowTheSound)
{
    const uint32_t left = Id("Master VuMeter L"), right = Id("Master VuMeter R");
    // Blocks of the host's audio, each followed by the controller's tick; the
    // highest meter values the controller held.
    const auto play = [&](int blocks, bool note) {
        float highest = 0.0f;
        for (int b = 0; b < blocks; ++b) {
            HostBlock(note && b == 0);
            controller->OnTimer();
            highest = std::max({highest, Value(left), Value(right)});
        }
        return highest;
    };
    EXPECT_EQ(play(20, false), 0.0f) << "the meters moved in silence";
    EXPECT_GT(play(24, true), 0.01f) << "the meters stayed down while the piano sounded";
    // Released: the note's tail fades and the meters with it.
    block.changes.Clear();
    block.events.Clear();
    block.events.Note(false, 0, 60, 0.0f);
    ASSERT_EQ(component->processor->process(block.At(0, kBlock)), Steinberg::kResultOk);
    play(10 * static_cast<int>(kRate) / kBlock, false);
    EXPECT_LT(std::max(Value(left), Value(right)), 0.001f) << "the meters did not fall back";
}

} // namespace
} // namespace Norvak::test
