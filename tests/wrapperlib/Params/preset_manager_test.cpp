/*
 * Runs a PresetManager against in-memory fakes of its parameters, edit controller and message
 * thread, then checks which writes arrived, in what order and with which origin. The fixture
 * describes a small set of parameters for slot 0. The manager writes values straight into the
 * parameter store, while its edits go through the fake controller, which logs them and then writes
 * to that same store. Work posted to the hand-run message thread waits until a test drains the
 * queue; one test uses a real worker thread instead. The descriptions are shared by the whole
 * process, so they are loaded before a test builds its slot and reset when it ends.
 */
#include "Params/PresetManager.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Preset/InstrumentCatalogue.h"
#include "Resources.h"
#include "tests/support/FileBytes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"
#include "tests/wrapperlib/ParamsFixture.h"

using namespace Norvak::WrapperLib;
using Norvak::JuceNorvakLib::FileToExport;
using Norvak::JuceNorvakLib::FileToImport;
using Norvak::JuceNorvakLib::IMessageThread;
using Norvak::JuceNorvakLib::PresetData;
using Norvak::JuceNorvakLib::PresetDataId;
using Norvak::test::Continuous;

namespace {

// The values serve as parameter ids, so their order must follow the AddVstDescriptor calls in
// FillManagerSlot. A descriptor inserted in one place only would shift the ids after it.
enum Vst : uint32_t { kGain,
    kTone,
    kVstLoading,
    kStateOnly,
    kPresetOnly };
// Positions among the AddInternalDescriptor calls of FillManagerSlot; they become ids only through
// In().
enum Internal : uint32_t { kLoading,
    kEngineLoading,
    kPresetMode,
    kBuildNumber };
// Without the bit, kLoading would be 0 and mean the same parameter as kGain.
constexpr uint32_t In(uint32_t index)
{
    return index | kInternalParamBit;
}

// Clears both storage flags, so neither a saved preset nor a host state lists the parameter. The
// loading flags and the preset mode need this, as the manager sets them itself while it loads.
ParamDescriptor NotStored(const std::string& name)
{
    ParamDescriptor d = Continuous(name, 0.0f, 1.0f, "linear", 0.0f);
    d.ClearStorageFlag(kSavedInState);
    d.ClearStorageFlag(kSavedInPreset);
    return d;
}

// The stored sliders have different defaults (0.8, 0.5, 0.3, 0.6), so a test can tell a parameter
// put back to its default from one that received a value. StateOnly and PresetOnly each lack one
// storage flag, which lets a test see which of the two filters was applied.
bool FillManagerSlot(InstrumentParamDesc& desc)
{
    desc.AddVstDescriptor(Continuous("Gain", 0.0f, 1.0f, "linear", 0.8f), false);
    ParamDescriptor tone = Continuous("Tone", 0.0f, 1.0f, "linear", 0.5f);
    // Differs from the name, so that a lookup by display name has something to translate.
    tone.mDisplayName = "Brightness";
    desc.AddVstDescriptor(tone, false);
    desc.AddVstDescriptor(NotStored("VST_PresetLoading"), false);
    ParamDescriptor stateOnly = Continuous("StateOnly", 0.0f, 1.0f, "linear", 0.3f);
    stateOnly.ClearStorageFlag(kSavedInPreset);
    desc.AddVstDescriptor(stateOnly, false);
    ParamDescriptor presetOnly = Continuous("PresetOnly", 0.0f, 1.0f, "linear", 0.6f);
    presetOnly.ClearStorageFlag(kSavedInState);
    desc.AddVstDescriptor(presetOnly, false);

    desc.AddInternalDescriptor(NotStored("PresetLoading"));
    desc.AddInternalDescriptor(NotStored("EngineLoading"));
    desc.AddInternalDescriptor(NotStored("PresetMode"));
    // Keeps its storage flags, unlike the three before it, because a saved preset file must
    // contain the build number.
    desc.AddInternalDescriptor(Continuous("BuildNumber", 0.0f, 1.0f, "linear", 0.0f));
    return true;
}

// Gives preset i the value Gain = 0.01 * i, so a file read back can be matched to its position:
// index 9 gives 0.09.
struct FakeConverter : ISysexConverter {
    uint32_t GetPresetCount() override { return static_cast<uint32_t>(names.size()); }
    std::string GetPresetName(uint32_t i) override { return names[i]; }
    std::vector<std::pair<std::string, float>> GetPresetValues(uint32_t i) override
    {
        return {{"Gain", 0.01f * static_cast<float>(i)}};
    }
    std::vector<std::pair<std::string, std::string>> GetPresetDataValues(uint32_t) override { return {{"Note", "x"}}; }
    std::vector<std::string> names;
};

// The edit controller as the manager sees it: an edit lands in the parameters at once.
struct FakeEditController : IPresetManagerController {
    struct Edit {
        uint32_t id;
        float value;
        uint32_t origin;
    };
    explicit FakeEditController(Norvak::test::FakeController& m) : modifier(m) {}

    // Logs the edit first, then writes it to the store. An internal parameter takes raw bytes,
    // here the four of the float, and the id's internal bit decides which of the two setters is
    // used.
    void SetParamAsEdited(uint32_t origin, uint32_t id, float value) override
    {
        edits.push_back({id, value, origin});
        if (IsInternalParamId(id))
            modifier.SetInternalValue(id, sizeof value, &value, origin);
        else
            modifier.SetVstValue(id, value, origin);
    }
    void ReloadContent(int32_t slot, int32_t instrument) override { reloads.emplace_back(slot, instrument); }
    void RefreshSlotView(int32_t slot) override { refreshed.push_back(slot); }
    void RestartComponent(int32_t flags) override { restarts.push_back(flags); }
    // Leaves `value` as it was when the name is unknown; the result alone tells the caller whether
    // it was filled.
    bool GetGuiPreference(const std::string& name, float& value) override
    {
        const auto it = prefs.find(name);
        if (it == prefs.end())
            return false;
        value = it->second;
        return true;
    }
    void SetGuiPreference(const std::string& name, float value) override { prefs[name] = value; }
    std::unique_ptr<ISysexConverter> CreateSysexConverter(const std::string&) override
    {
        // Hands over the only converter, so OffersSysexConverter answers false from then on. A
        // test that wants a second import has to set a new one.
        return std::move(converter);
    }
    bool OffersSysexConverter() override { return converter != nullptr; }
    void AddPresetSampleFilesToExport(PresetData&, std::vector<FileToExport>&) override { ++sampleHooks; }
    void ImportPresetSampleFiles(PresetData&, std::vector<FileToImport>&) override { ++sampleHooks; }

    // The values the edits gave `id`, in order.
    std::vector<float> EditsOf(uint32_t id, uint32_t origin) const
    {
        std::vector<float> v;
        for (const auto& e : edits)
            if (e.id == id && e.origin == origin)
                v.push_back(e.value);
        return v;
    }

    // The same store the manager writes to directly, so edited and loaded values are read back in
    // one place. It must outlive this object.
    Norvak::test::FakeController& modifier;
    std::vector<Edit> edits;
    std::vector<std::pair<int32_t, int32_t>> reloads;
    std::vector<int32_t> refreshed;
    std::vector<int32_t> restarts;
    std::map<std::string, float> prefs;
    std::unique_ptr<FakeConverter> converter;
    // Counts the export and the import hook together; one call of each gives 2.
    int sampleHooks = 0;
};

// A message thread the test runs by hand; "another thread" while `onIt` is false.
struct ManualThread : IMessageThread {
    bool IsMessageThread() const override { return onIt; }
    void Post(std::function<void()> task) override { queue.push_back(std::move(task)); }
    // Pretends to be on the message thread while the tasks run, then puts the former answer back,
    // so a test that plays the host's thread stays there afterwards.
    void RunAll()
    {
        const bool was = onIt;
        onIt = true;
        while (!queue.empty()) {
            // Taken off the queue before it runs, because a task may post another one. The loop
            // then runs that one too.
            auto task = std::move(queue.front());
            queue.pop_front();
            task();
        }
        onIt = was;
    }
    bool onIt = true;
    std::deque<std::function<void()>> queue;
};

struct RecordingListener : Norvak::JuceNorvakLib::IPresetManager::IListener {
    void OnPresetsChanged() override {}
    void OnCurrentPresetChanged() override { ++current; }
    void OnPartChanged(const PresetDataId&, int32_t, int32_t) override { ++parts; }
    int current = 0;
    int parts = 0;
};

// Builds a preset of this instrument with a complete identity but no version. Tests that need the
// multi-instrument case overwrite instrumentId with 1.
PresetData Named(const std::string& name, std::map<std::string, float> values = {})
{
    PresetData p;
    p.id = PresetDataId("Pack", name, "Keys", "Me");
    p.id.instrumentId = static_cast<int32_t>(Norvak::JuceNorvakLib::kThisInstrument);
    p.values = std::move(values);
    return p;
}

// Notes, for each host-visible write, whether the manager was loading a preset.
struct LoadingProbe : Norvak::test::FakeController {
    void SetVstValue(uint32_t id, float value, uint32_t origin) override
    {
        // The loading parameter itself is left out, since its writes are what raises and lowers
        // the flag. The pointer is null until SetUp sets it, so the writes of building the slot
        // are not noted.
        if (manager && id != kVstLoading)
            loadingAtVstWrite.push_back(manager->IsPresetLoading());
        // The flag is sampled before the value is stored, so the sample shows the manager's state
        // at the moment of the write.
        FakeController::SetVstValue(id, value, origin);
    }
    PresetManager* manager = nullptr;
    std::vector<bool> loadingAtVstWrite;
};

// Members are built in the order they are declared and destroyed in reverse: the manager comes
// last because it uses the store, the controller and the thread. It is constructed before SetUp
// runs, thus before the slot has any parameters.
class Manager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The descriptions belong to the process, so whatever an earlier test registered is
        // dropped before this slot is filled.
        InstrumentParamDescArray::Kill();
        InstrumentParamDescArray::GetInstance()->LoadOnce(0, FillManagerSlot);
        modifier_.BuildSlot(0);
        // Drops what building the slot may have logged, so that OriginsOf reports only writes made
        // by the test.
        modifier_.calls.clear();
        modifier_.manager = &manager_;
        // Presets saved by the manager land below the temporary folder, where the tests look for
        // them.
        manager_.SetRoot(tmp_.path());
    }
    void TearDown() override { Norvak::test::ResetDescriptions(); }

    float Value(uint32_t id) { return modifier_.GetParamValueAsFloat(id); }
    // The origins of the writes the parameters received, for `id`.
    std::vector<uint32_t> OriginsOf(uint32_t id) const
    {
        std::vector<uint32_t> origins;
        for (const auto& c : modifier_.calls)
            if (c.id == id)
                origins.push_back(c.origin);
        return origins;
    }

    TempFolder tmp_;
    LoadingProbe modifier_;
    FakeEditController controller_{modifier_};
    ManualThread thread_;
    PresetManager manager_{modifier_, &controller_, &thread_};
};

} // namespace

TEST_F(Manager, LoadRaisesTheLoadingFlagsAroundTheValuesAndLeavesThePresetUnmodified)
{
    // StateOnly is given on purpose although presets do not store it: its 0.9 must be ignored.
    PresetData p = Named("Bright", {{"Gain", 0.25f}, {"StateOnly", 0.9f}});
    p.id.mode = 1;
    ASSERT_TRUE(manager_.Load(p, 0));
    EXPECT_FALSE(manager_.IsPresetLoading());
    // Origin 2 marks the edits of the loading flags, while the values of the preset are written
    // with origin 4. The order matters as well: 1 before the values, 0 after them.
    EXPECT_EQ(controller_.EditsOf(kVstLoading, 2), (std::vector<float>{1.0f, 0.0f}));
    EXPECT_EQ(controller_.EditsOf(In(kLoading), 2), (std::vector<float>{1.0f, 0.0f}));
    EXPECT_EQ(controller_.EditsOf(In(kPresetMode), 4), (std::vector<float>{1.0f})); // a multi
    EXPECT_EQ(Value(kGain), 0.25f);
    EXPECT_EQ(Value(kTone), 0.5f); // missing: its default
    EXPECT_EQ(Value(kStateOnly), 0.3f); // not a preset parameter: untouched
    EXPECT_EQ(OriginsOf(kGain), (std::vector<uint32_t>{4}));
    // Every value write saw the manager loading, so none of them marks the preset modified.
    EXPECT_EQ(modifier_.loadingAtVstWrite, std::vector<bool>(modifier_.loadingAtVstWrite.size(), true));
    // The comparison above would also hold for an empty list, so at least one write has to be
    // shown.
    EXPECT_FALSE(modifier_.loadingAtVstWrite.empty());
    EXPECT_EQ(manager_.GetModifiedMarker(), "");
    EXPECT_EQ(manager_.GetCurrent().preset.id.name, "Bright");
    // Named gives no version, yet the current preset carries the full one. Its last part, 1183, is
    // the build number that Save stores.
    EXPECT_EQ(manager_.GetCurrent().preset.id.instrumentVersion, "2.0.0.1183");

    // The flags go back to 0 even when the preset is refused.
    controller_.edits.clear();
    Norvak::test::LogCapture log({"preset"});
    // An empty name is enough for the refusal, even though the pack is still "Pack".
    EXPECT_FALSE(manager_.Load(Named(""), 0));
    EXPECT_TRUE(log.Contains("can not load a preset that has no bank nor preset name"));
    EXPECT_EQ(controller_.EditsOf(In(kLoading), 2), (std::vector<float>{1.0f, 0.0f}));
    // A refused load leaves the former preset current.
    EXPECT_EQ(manager_.GetCurrent().preset.id.name, "Bright");
}

TEST_F(Manager, SaveRecordsTheBuildNumberAndTheSoundingValues)
{
    // Written straight to the store, so the sounding value 0.125 differs from both the default 0.8
    // and the 0.9 of the preset passed to Save.
    modifier_.SetVstValue(kGain, 0.125f, 0);
    PresetData given = Named("Mine", {{"Gain", 0.9f}}); // the values given are not saved
    ASSERT_TRUE(manager_.Save(given, 0, 0));
    // The build number is scaled to fit a range of 0 to 1: 1183 / 100000 = 0.01183. It is set as
    // an edit and is found again among the values of the file.
    EXPECT_EQ(controller_.EditsOf(In(kBuildNumber), 2), (std::vector<float>{0.01183f}));

    PresetData read;
    // Save files the preset under the root, in a folder named after the instrument; 28 is the id
    // of this one.
    const std::string path =
        given.id.GetFilePath(tmp_.path() + "/" + Norvak::JuceNorvakLib::GetInstrumentDisplayName(28));
    ASSERT_TRUE(PresetData::ReadPresetFile(path, read, true, false)) << path;
    EXPECT_FLOAT_EQ(read.values.at("BuildNumber"), 1183.0f / 100000.0f);
    EXPECT_EQ(read.values.at("Gain"), 0.125f);
    // StateOnly lacks kSavedInPreset, so the file has no entry for it.
    EXPECT_EQ(read.values.count("StateOnly"), 0u);
    EXPECT_EQ(read.id.instrumentVersion, "2.0.0.1183");
    EXPECT_FALSE(read.id.factory); // no sound-design file here
}

// Sends two states in a row before the queue runs. If the manager kept only the latest one, or
// mixed them, the two Gain writes and the four loading edits checked below would not come out as
// they do.
TEST_F(Manager, HostStateReceivedOffTheMessageThreadIsAppliedThereFromTheRecordItCarries)
{
    RecordingListener listener;
    manager_.AddListener(&listener);
    PresetData a = Named("A", {{"Gain", 0.1f}, {"StateOnly", 0.7f}, {"PresetOnly", 0.2f}});
    a.dataValues[PresetManager::kModifiedKey] = "1";
    PresetData b = Named("B", {{"Gain", 0.4f}});
    b.dataValues[PresetManager::kModifiedKey] = "0";
    b.children = {PresetDataId("P", "child", "Keys", "")};
    b.groups = {{}};

    // From here the calls look as if they came from the host's thread, so the manager must post
    // its work instead of doing it.
    thread_.onIt = false;
    manager_.ReceiveHostState(a, true, true);
    manager_.ReceiveHostState(b, true, true);
    // Nothing of the manager or the parameters changed on the host's thread.
    EXPECT_TRUE(modifier_.calls.empty());
    EXPECT_TRUE(controller_.edits.empty());
    EXPECT_TRUE(manager_.GetPendingPreset().id.name.empty());
    EXPECT_NE(manager_.GetCurrent().preset.id.name, "A");

    // Each state is applied whole, in order: A (modified restored), then B.
    thread_.RunAll();
    // Origin 1 marks values that come from a host state, against 4 for those of a preset load.
    EXPECT_EQ(OriginsOf(kGain), (std::vector<uint32_t>{1, 1}));
    std::vector<float> gains;
    for (const auto& c : modifier_.calls)
        if (c.id == kGain)
            gains.push_back(c.value);
    EXPECT_EQ(gains, (std::vector<float>{0.1f, 0.4f}));
    EXPECT_EQ(Value(kStateOnly), 0.3f); // B lacks it: back to the default
    EXPECT_EQ(Value(kPresetOnly), 0.6f); // not a state parameter: never written
    EXPECT_TRUE(OriginsOf(kPresetOnly).empty());
    EXPECT_EQ(listener.parts, 1); // A's restored modified flag
    EXPECT_EQ(manager_.GetCurrent().preset.id.name, "B");
    EXPECT_EQ(manager_.GetCurrent().preset.children, b.children);
    EXPECT_EQ(manager_.GetModifiedMarker(), "");
    EXPECT_EQ(OriginsOf(In(kEngineLoading)), (std::vector<uint32_t>{3, 3})); // reset after each
    // Each state raises and lowers the flag by itself; the two do not share one loading phase.
    EXPECT_EQ(controller_.EditsOf(In(kLoading), 2), (std::vector<float>{1.0f, 0.0f, 1.0f, 0.0f}));
    // The listener is a local that ends before the fixture's manager does, so it has to be taken
    // off the list first.
    manager_.RemoveListener(&listener);
}

// The controller's state replaces the current preset, its identity included: one
// without a name and a pack (a new instance's own) leaves no preset current, so
// that an edited preset's name is not kept for what the state plays; its mark sets
// or clears the flag. The processor's state (not made current) leaves the current
// preset and its flag.
TEST_F(Manager, HostStateRestoresTheModifiedFlagOnlyWhenAskedAndSet)
{
    // kUnnamed empties the whole identity. kNameOnly removes just the pack, which is enough for
    // the state to leave no preset current: the expected name is then empty, not "S".
    enum Id { kNamed,
        kUnnamed,
        kNameOnly };
    // One state and what is expected of it. Take {"0", false, true, "", kUnnamed}: the preset is
    // edited first, so the marker is "*"; the state then replaces the identity and the marker ends
    // empty, although restoring was not asked. In the last two rows the state is not made current,
    // so the "*" of the edit stays.
    struct Case {
        const char* flag;
        bool restore;
        bool offThread;
        const char* marker;
        Id id = kNamed;
        bool makeCurrent = true;
    } cases[] = {{"1", true, false, "*"}, {"1", true, true, "*"}, {"1", false, true, ""}, {"0", true, true, ""},
        {nullptr, true, true, ""}, {"0", true, true, "", kUnnamed}, {"1", true, true, "*", kUnnamed},
        {nullptr, true, true, "", kUnnamed}, {"0", false, true, "", kUnnamed}, {"1", true, true, "*", kNameOnly},
        {nullptr, true, true, "*", kUnnamed, false}, {"0", false, true, "*", kNamed, false}};
    RecordingListener listener;
    manager_.AddListener(&listener);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
            << (c.flag ? c.flag : "none") << c.restore << c.offThread << c.id << c.makeCurrent);
        // Every case starts from a freshly loaded preset, so neither a name nor a modified flag is
        // carried over from the case before.
        manager_.Load(Named("Fresh"), 0);
        PresetData s = Named("S", {{"Gain", 0.2f}});
        // Marks the preset modified beforehand where the case must show that the flag is cleared,
        // set again or left alone. Without this edit, an empty marker would prove nothing.
        if (c.id != kNamed || !c.makeCurrent)
            manager_.OnParameterEdited(0, 0);
        if (c.id == kUnnamed)
            s.id = PresetDataId();
        if (c.id == kNameOnly)
            s.id.pack.clear();
        // An earlier case may have left the thread in its "other thread" setting, so whatever the
        // load or the edit posted is run now. Otherwise it could still add to the counters zeroed
        // below.
        thread_.RunAll();
        listener.current = listener.parts = 0;
        // A null flag leaves the key out altogether, which is not the same input as "0".
        if (c.flag)
            s.dataValues[PresetManager::kModifiedKey] = c.flag;
        thread_.onIt = !c.offThread;
        manager_.ReceiveHostState(s, c.makeCurrent, c.restore);
        thread_.RunAll();
        EXPECT_EQ(manager_.GetModifiedMarker(), c.marker);
        const PresetDataId& current = manager_.GetCurrent().preset.id;
        EXPECT_EQ(current.name, !c.makeCurrent ? "Fresh" : c.id == kNamed ? "S"
                                                                          : "");
        EXPECT_EQ(current.pack, !c.makeCurrent ? "Pack" : c.id == kNamed ? "Pack"
                                                                         : "");
        // The toolbar shows what is current: told whenever that changed.
        if (c.makeCurrent)
            EXPECT_GT(listener.current + listener.parts, 0);
        else
            EXPECT_EQ(listener.current + listener.parts, 0);
    }
    manager_.RemoveListener(&listener);
}

TEST_F(Manager, ControllerStateRoundTripsThroughAFreshManager)
{
    manager_.Load(Named("Warm"), 0);
    modifier_.SetVstValue(kGain, 0.33f, 0);
    modifier_.SetVstValue(kStateOnly, 0.66f, 0);
    // Reports the change as an edit, so that the state taken next carries the modified flag "1".
    manager_.OnParameterEdited(0, 0);
    const PresetData state = manager_.GetControllerState();
    EXPECT_EQ(state.id.name, "Warm");
    EXPECT_EQ(state.dataValues.at(PresetManager::kModifiedKey), "1");
    // PresetOnly lacks kSavedInState, so the controller's state leaves it out.
    EXPECT_EQ(state.values.count("PresetOnly"), 0u);

    // A second store built from the same descriptions, still at its defaults. Values found in it
    // can only have come through the state.
    Norvak::test::FakeController other;
    other.BuildSlot(0);
    FakeEditController otherController(other);
    // No message thread is passed here. The state is applied within the call, and the values can
    // be checked right after it.
    PresetManager fresh(other, &otherController);
    fresh.ReceiveHostState(state, true, true);
    EXPECT_EQ(other.GetParamValueAsFloat(kGain), 0.33f);
    EXPECT_EQ(other.GetParamValueAsFloat(kStateOnly), 0.66f);
    EXPECT_EQ(fresh.GetModifiedMarker(), "*");
    PresetData again = fresh.GetControllerState();
    // Compared exactly: a state taken, applied and taken again must not drift.
    EXPECT_EQ(again.values, state.values);
    EXPECT_EQ(again.id, state.id);
}

TEST_F(Manager, ProcessorManagerMovesStateAndTransmittedValuesWithoutAController)
{
    // Shares the fixture's store but has no controller, so controller_ must stay without edits
    // whatever this manager does.
    PresetManager processorSide(modifier_, nullptr);
    PresetData multi = Named("x");
    // Instrument 1 would make a manager with a controller wait for the engine. Without one,
    // Preload lets the load go on at once.
    multi.id.instrumentId = 1;
    EXPECT_TRUE(processorSide.Preload(multi, 0));
    processorSide.SetPresetLoading(true, 0);
    // The loading state is kept by the manager itself and does not depend on a controller that
    // could show it.
    EXPECT_TRUE(processorSide.IsPresetLoading());
    EXPECT_TRUE(controller_.edits.empty());

    PresetData s = Named("S", {{"Gain", 0.2f}, {"StateOnly", 0.1f}, {"PresetOnly", 0.9f}});
    processorSide.ApplyProcessorState(s);
    EXPECT_EQ(Value(kGain), 0.2f);
    EXPECT_EQ(Value(kStateOnly), 0.1f);
    EXPECT_EQ(Value(kPresetOnly), 0.6f);
    for (uint32_t origin : OriginsOf(kGain))
        EXPECT_NE(origin, 3u); // 3 would keep the value from the engine
    const PresetData out = processorSide.GetProcessorState();
    EXPECT_EQ(out.values.at("Gain"), 0.2f);
    EXPECT_EQ(out.values.count("PresetOnly"), 0u);
}

// Walks one manager through several preloads, so the order of the steps counts. Preload is meant
// to be called repeatedly: false means wait and ask again, true means the values may be loaded.
// EngineLoading is the signal between the two sides: the manager raises it and the engine brings
// it back to 0.
TEST_F(Manager, PreloadWaitsForTheEngineOnlyForPresetsOfTheMultiInstrument)
{
    PresetData single = Named("Single");
    EXPECT_TRUE(manager_.Preload(single, 0));
    EXPECT_TRUE(controller_.edits.empty());

    PresetData multi = Named("Multi");
    multi.id.instrumentId = 1;
    // Children count from 0 but slots from 1: child 0 goes to slot 1 and child 1 to slot 2, hence
    // the reloads {1, 5} and {2, 6}.
    multi.children = {PresetDataId(), PresetDataId()};
    multi.children[0].instrumentId = 5;
    multi.children[1].instrumentId = 6;
    Norvak::test::LogCapture log({"audio_engine"});
    EXPECT_FALSE(manager_.Preload(multi, 0));
    EXPECT_TRUE(manager_.IsPreloadPending());
    EXPECT_TRUE(manager_.IsPresetLoading());
    // Slot 0 stands for the whole preset, so both children are reloaded and the value is 2. The
    // request for slot 1 alone, further down, gives 1.
    EXPECT_EQ(controller_.EditsOf(In(kEngineLoading), 2), (std::vector<float>{2.0f}));
    EXPECT_EQ(controller_.reloads, (std::vector<std::pair<int32_t, int32_t>>{{1, 5}, {2, 6}}));
    EXPECT_TRUE(log.Contains("[Controller] Preload on preset "));

    // The engine still loads: nothing moves.
    const float half = 0.5f;
    // Plays the engine's report. Anything above 0, as this 0.5, still counts as loading, and
    // asking again must not send the reloads a second time.
    modifier_.SetInternalValue(In(kEngineLoading), 4, &half, 0);
    EXPECT_FALSE(manager_.Preload(multi, 0));
    EXPECT_EQ(controller_.reloads.size(), 2u);

    // Done, the same instruments: go.
    const float zero = 0.0f;
    modifier_.SetInternalValue(In(kEngineLoading), 4, &zero, 0);
    EXPECT_TRUE(manager_.Preload(multi, 0));
    EXPECT_FALSE(manager_.IsPreloadPending());

    // Another preset's instruments: a new preload once the first is seen done.
    EXPECT_FALSE(manager_.Preload(multi, 0)); // still loading a preset, no preload pending
    EXPECT_TRUE(log.Contains("Preset loading in progress, waiting..."));
    // A finished preload leaves the preset loading flag up, because the values are to follow. It
    // has to be lowered here before another preload can start.
    manager_.SetPresetLoading(false, 0);
    ASSERT_FALSE(manager_.Preload(multi, 0));
    PresetData other = multi;
    other.children[1].instrumentId = 7;
    modifier_.SetInternalValue(In(kEngineLoading), 4, &zero, 0);
    // The engine is done, but with instruments 5 and 6, while this preset needs 5 and 7. The
    // answer is therefore not true but a new round of reloads, the last of them {2, 7}.
    EXPECT_FALSE(manager_.Preload(other, 0));
    EXPECT_TRUE(log.Contains("Another preload has been asked."));
    EXPECT_EQ(controller_.reloads.back(), (std::pair<int32_t, int32_t>{2, 7}));

    // Slot 1 alone: EngineLoading 1 and that slot's instrument.
    manager_.ResetEngineLoading();
    manager_.SetPresetLoading(false, 0);
    EXPECT_FALSE(manager_.Preload(multi, 1));
    EXPECT_EQ(controller_.EditsOf(In(kEngineLoading), 2).back(), 1.0f);
    EXPECT_EQ(controller_.reloads.back(), (std::pair<int32_t, int32_t>{1, 5}));
    manager_.ResetEngineLoading();
    EXPECT_FALSE(manager_.IsPreloadPending());
    EXPECT_EQ(OriginsOf(In(kEngineLoading)).back(), 3u);
}

TEST_F(Manager, ChosenPresetLoadsThroughTheLoaderAndBlocksConversionsMeanwhile)
{
    PresetData p = Named("Chosen", {{"Gain", 0.45f}});
    const std::string root = tmp_.path() + "/Ostinel V2";
    ASSERT_TRUE(PresetData::SaveToFile(p, root));
    auto& loader = manager_.GetPresetLoader();
    // The loader only takes the preset in at this point. The values are applied by a later Poll,
    // and the conversions tried in between have to be refused.
    ASSERT_TRUE(loader.LoadPreset(0, p.id.GetFilePath(root)));

    Norvak::test::LogCapture log({"preset"});
    EXPECT_FALSE(manager_.ConvertSingleToMulti());
    EXPECT_FALSE(manager_.ConvertMultiToSingle(1));
    EXPECT_TRUE(log.Contains("Cannot convert to multi during a preset load"));
    EXPECT_TRUE(log.Contains("Cannot come back to single during a preset load"));
    EXPECT_EQ(manager_.GetCurrent().preset.id.mode, 0);

    // Instrument 28 needs no preload, so the first poll already loads the preset and the loader
    // lets go of it.
    EXPECT_TRUE(loader.Poll());
    EXPECT_FALSE(loader.HoldsPreset());
    EXPECT_EQ(Value(kGain), 0.45f);
    EXPECT_EQ(manager_.GetCurrent().preset.id.name, "Chosen");
    EXPECT_TRUE(manager_.ConvertSingleToMulti());
    EXPECT_EQ(manager_.GetCurrent().preset.id.name, "New Multi");

    // A multi-instrument preset whose engine never finishes: 600 polls, then loaded anyway.
    PresetData multi = Named("Slow", {{"Gain", 0.55f}});
    multi.id.instrumentId = 1;
    ASSERT_TRUE(PresetData::SaveToFile(multi, root));
    ASSERT_TRUE(loader.LoadPreset(0, multi.id.GetFilePath(root)));
    // Starts at 1 because the loop counts only the polls that answer false: 599 of those and the
    // final true one make 600.
    int polls = 1;
    while (!loader.Poll())
        ++polls;
    EXPECT_EQ(polls, 600);
    EXPECT_TRUE(log.Contains("Preload takes too much time to succeed"));
    EXPECT_EQ(Value(kGain), 0.55f);

    // A file that can't be read leaves the loader empty, so the next poll has nothing to load and
    // answers false.
    EXPECT_FALSE(loader.LoadPreset(0, root + "/missing"));
    EXPECT_FALSE(loader.Poll());
}

TEST_F(Manager, SysexImportNamesAndFilesItsPresets)
{
    std::vector<PresetData> presets;
    manager_.ImportSysexFile("bank.syx", presets, "Bank");
    EXPECT_TRUE(presets.empty()); // no converter offered
    EXPECT_FALSE(manager_.IsSysexImportSupported());

    controller_.converter = std::make_unique<FakeConverter>();
    // The names contain characters that can't stand in a file name on common systems. "A/B:C"
    // becomes "ABC", and index 8, "E*P<8>|?\"\\", becomes "EP8".
    for (int i = 0; i < 10; ++i)
        controller_.converter->names.push_back(i == 0 ? "A/B:C" : "E*P<" + std::to_string(i) + ">|?\"\\");
    // Must be asked before the import, which takes the converter away from the controller.
    ASSERT_TRUE(manager_.IsSysexImportSupported());
    manager_.ImportSysexFile("bank.syx", presets, "Bank");
    ASSERT_EQ(presets.size(), 10u);
    // The number in front is the index plus one, padded to two digits: index 0 gives "01" and
    // index 9 gives "10".
    EXPECT_EQ(presets[0].id.name, "01 ABC");
    EXPECT_EQ(presets[8].id.name, "09 EP8");
    EXPECT_EQ(presets[9].id.name, "10 EP9");
    EXPECT_EQ(presets[9].id.pack, "Bank_Sysex");
    EXPECT_EQ(presets[9].id.soundDesigner, "SysEx");
    EXPECT_EQ(presets[9].id.type, "Keys");
    EXPECT_EQ(presets[9].dataValues.at("Note"), "x");
    PresetData read;
    // The import also writes each checked preset to disk; index 9 is read back from its file with
    // Gain 0.01 * 9 = 0.09.
    EXPECT_TRUE(PresetData::ReadPresetFile(presets[9].id.GetFilePath(tmp_.path() + "/Ostinel V2"), read, true, false));
    EXPECT_FLOAT_EQ(read.values.at("Gain"), 0.09f);
}

TEST_F(Manager, ControllerForwardsAndTheirAbsence)
{
    EXPECT_EQ(manager_.GetParameterNameFromDisplayName("Brightness"), "Tone");
    EXPECT_EQ(manager_.GetParameterNameFromDisplayName("Gain"), "Gain");
    EXPECT_EQ(manager_.GetParameterNameFromDisplayName("nothing"), "");
    manager_.SetCurrentSlot(2);
    manager_.SetCurrentSlot(0);
    // Only the move to slot 2 asks for a refresh; going back to slot 0 does not.
    EXPECT_EQ(controller_.refreshed, (std::vector<int32_t>{2}));
    float v = 0.0f;
    EXPECT_FALSE(manager_.GetGuiPreference("zoom", v));
    manager_.SetGuiPreference("zoom", 1.5f);
    EXPECT_TRUE(manager_.GetGuiPreference("zoom", v));
    EXPECT_EQ(v, 1.5f);
    PresetData p;
    std::vector<FileToExport> out;
    std::vector<FileToImport> in;
    manager_.AddExtraFilesToExport(p, out);
    manager_.ImportExtraFiles(p, in);
    EXPECT_EQ(controller_.sampleHooks, 2);
    EXPECT_TRUE(controller_.restarts.empty()); // this product is not the multi-instrument one

    // Without a controller the same calls must do nothing: the preference is dropped and the hook
    // count stays at 2.
    PresetManager alone(modifier_, nullptr);
    alone.SetGuiPreference("zoom", 2.0f);
    EXPECT_FALSE(alone.GetGuiPreference("zoom", v));
    alone.AddExtraFilesToExport(p, out);
    EXPECT_EQ(controller_.sampleHooks, 2);
    EXPECT_EQ(alone.GetCurrent().preset.id.instrumentId, 28);
    EXPECT_FALSE(alone.IsSysexImportSupported());
}

namespace {

// A message thread of its own: tasks posted from any thread run there in order.
class LoopThread : public IMessageThread {
public:
    LoopThread() : worker_([this] { Run(); }) {}
    ~LoopThread() override
    {
        // An empty function is the stop mark. It queues behind the tasks already posted, so these
        // still run before the join returns.
        Post({});
        worker_.join();
    }
    bool IsMessageThread() const override { return std::this_thread::get_id() == worker_.get_id(); }
    void Post(std::function<void()> task) override
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(task));
        ready_.notify_one();
    }
    // Runs `task` there and waits for it.
    void RunAndWait(std::function<void()> task)
    {
        std::promise<void> done;
        Post([&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    void Run()
    {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            // The condition covers wake-ups without cause as well as tasks posted before the wait
            // began.
            ready_.wait(lock, [this] { return !queue_.empty(); });
            std::function<void()> task = std::move(queue_.front());
            queue_.pop_front();
            // Released before the task runs; a task that posts another would otherwise lock a
            // mutex its own thread already holds.
            lock.unlock();
            if (!task)
                return;
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    // Declared last: the thread starts in the constructor and uses the mutex, the condition and
    // the queue at once, so these must exist first.
    std::thread worker_;
};

} // namespace

// A host restores states on its own thread while the editor works on the message
// thread: the manager is only ever touched on the message thread.
TEST(PresetManagerThreads, HostStatesFromAnotherThreadReachTheMessageThreadWhole)
{
    InstrumentParamDescArray::Kill();
    InstrumentParamDescArray::GetInstance()->LoadOnce(0, FillManagerSlot);
    Norvak::test::FakeController modifier;
    modifier.BuildSlot(0);
    // Keeps the store from logging the writes of 200 states; only the final values are read.
    modifier.recordCalls = false;
    FakeEditController controller(modifier);
    LoopThread loop;
    // Held by pointer so that it can be destroyed on the message thread, while the loop still
    // runs.
    auto manager = std::make_unique<PresetManager>(modifier, &controller, &loop);
    constexpr int kStates = 200;

    std::thread host([&] {
        for (int i = 0; i < kStates; ++i) {
            PresetData s = Named("S" + std::to_string(i), {{"Gain", static_cast<float>(i) / kStates}});
            // Odd states are marked modified. The last one, 199, is odd, so the marker must end as
            // "*", and Gain as 199 / 200 = 0.995.
            s.dataValues[PresetManager::kModifiedKey] = i % 2 ? "1" : "0";
            manager->ReceiveHostState(std::move(s), true, true);
        }
    });
    // Edits run on the message thread while the host thread is still sending states, so the two
    // kinds of work interleave in the queue.
    for (int i = 0; i < kStates; ++i)
        loop.RunAndWait([&] { manager->OnParameterEdited(0, 0); });
    // After the join all states are posted, so the checks below queue behind them and see the last
    // one applied.
    host.join();
    loop.RunAndWait([&] {
        EXPECT_EQ(manager->GetCurrent().preset.id.name, "S" + std::to_string(kStates - 1));
        EXPECT_EQ(manager->GetModifiedMarker(), "*");
        EXPECT_EQ(modifier.GetParamValueAsFloat(kGain), static_cast<float>(kStates - 1) / kStates);
        manager.reset();
    });
    Norvak::test::ResetDescriptions();
}

// The presence of "sounddesignmode.txt" where the resources are found makes every
// saved preset a factory preset.
TEST_F(Manager, SoundDesignModeSavesFactoryPresets)
{
    EXPECT_FALSE(manager_.IsSoundDesignMode());
    TempFolder resources;
    // An empty file will do, since its presence alone decides.
    kelm_test::Spit(resources / "sounddesignmode.txt", "");
    auto& found = *Norvak::Resources::GetInstance();
    // The folder is set only while the manager is constructed, and then cleared because the
    // resources object is shared. The mode must have been read by the constructor, as it still
    // holds after the folder is gone.
    found.SetResourcesFolder(resources.path());
    PresetManager designer(modifier_, &controller_);
    found.SetResourcesFolder("");
    ASSERT_TRUE(designer.IsSoundDesignMode());
    designer.SetRoot(tmp_.path());
    PresetData p = Named("Made");
    ASSERT_TRUE(designer.Save(p, 0, 0));
    // Save got its flag from the mode, not from this preset. It is set here so that the path is
    // built from the identity the file was saved with.
    p.id.factory = true;
    PresetData read;
    EXPECT_TRUE(PresetData::ReadPresetFile(p.id.GetFilePath(tmp_.path() + "/Ostinel V2"), read, true, false));
    EXPECT_TRUE(read.id.factory);
}
