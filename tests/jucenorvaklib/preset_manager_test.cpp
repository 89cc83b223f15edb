#include "Preset/IPresetManager.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Exception.h"
#include "Preset/InstrumentCatalogue.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

using namespace Norvak::JuceNorvakLib;
namespace fs = std::filesystem;

namespace {

// Parameters of slot 0 as plain values: id -> name, part, default and current value.
class FakeWrapper : public IPresetParamWrapper {
public:
    // Filled by aggregate initialisation in this field order: name, part, default, current value.
    struct Parameter {
        std::string name;
        uint32_t part;
        float defaultValue;
        float value;
    };

    explicit FakeWrapper(IPresetManager& owner) : IPresetParamWrapper(owner) {}

    void ApplyParameter(const PresetData& preset, uint32_t id) override
    {
        // at() throws for an id that was never registered, so a manager asking for an unknown
        // parameter fails the test instead of creating an entry.
        Parameter& p = parameters.at(id);
        const auto found = preset.values.find(p.name);
        // A parameter the preset does not mention goes back to its default rather than keeping the
        // value left by the preceding preset.
        p.value = found != preset.values.end() ? found->second : p.defaultValue;
        // Counts every write, changed value or not, so a test can prove that a refused load
        // touched no parameter.
        ++writes;
    }
    // The way back, used when saving: the current value goes into the preset under the parameter's
    // name.
    void FillParameter(PresetData& preset, uint32_t id) override
    {
        preset.values[parameters.at(id).name] = parameters.at(id).value;
    }
    std::string GetParameterName(uint32_t id) override { return parameters.at(id).name; }
    uint32_t GetParameterSingleId(uint32_t id) override { return parameters.at(id).part; }
    // The slot argument is ignored, so the same ids come back for any slot, in ascending order
    // because the map is sorted.
    std::vector<uint32_t> GetParameterIds(int32_t) override
    {
        std::vector<uint32_t> ids;
        for (const auto& entry : parameters)
            ids.push_back(entry.first);
        return ids;
    }

    std::map<uint32_t, Parameter> parameters;
    int writes = 0;
};

// A manager whose loading state is a plain flag that the tests can read directly.
class TestManager : public IPresetManager {
public:
    explicit TestManager(IMessageThread* thread = nullptr) : IPresetManager(thread)
    {
        // The base class owns the wrapper, while the wrapper is built with a reference to this
        // manager.
        mPresetParamWrapper = std::make_unique<FakeWrapper>(*this);
    }
    // The static_cast is valid because the constructor puts a FakeWrapper there; a test that
    // replaced the wrapper with another type would break it.
    FakeWrapper& Wrapper() { return static_cast<FakeWrapper&>(*mPresetParamWrapper); }
    bool IsPresetLoading() override { return loading; }
    void SetPresetLoading(bool on, int32_t) override { loading = on; }
    bool loading = false;
};

// Leaves the base class as constructed, with neither a wrapper nor a browser, to reach the errors
// for missing collaborators.
class NoWrapperManager : public IPresetManager {};

// Turns each callback into a line of text, so order, slot and part can be compared at once; a part
// event reads "part name slot part".
struct RecordingListener : IPresetManager::IListener {
    void OnPresetsChanged() override { events.push_back("presets"); }
    void OnCurrentPresetChanged() override { events.push_back("current"); }
    void OnPartChanged(const PresetDataId& id, int32_t slot, int32_t part) override
    {
        events.push_back("part " + id.name + " " + std::to_string(slot) + " " + std::to_string(part));
    }
    std::vector<std::string> events;
};

// A message thread that the test runs by hand.
struct ManualThread : IMessageThread {
    bool IsMessageThread() const override { return onIt; }
    void Post(std::function<void()> task) override { queue.push_back(std::move(task)); }
    // Also runs tasks that are posted while it is running, since the loop checks the queue again
    // after each one.
    void RunAll()
    {
        while (!queue.empty()) {
            // The task is moved out and its entry removed before the call, so a task that posts
            // another cannot disturb the one being run.
            auto task = std::move(queue.front());
            queue.pop_front();
            task();
        }
    }
    // Tells the manager whether the caller is on the message thread; set to false, it makes
    // notifications go through Post().
    bool onIt = true;
    std::deque<std::function<void()>> queue;
};

// An in-memory database: the sets say what already exists, and the vectors and the counter record
// what the manager asked for.
struct FakeBrowser : IPresetBrowserController {
    std::string GetPresetFilePath(const PresetDataId& id) override
    {
        // The answer serves as a yes or no: any text that is not empty means the preset is known.
        return presets.count(id.pack + "/" + id.name) ? "known" : "";
    }
    bool HasPresetNamed(const std::string& name) override
    {
        // Entries are "pack/name" and the part after the first slash is compared, so a name counts
        // as taken whichever pack holds it.
        for (const auto& p : presets)
            if (p.substr(p.find('/') + 1) == name)
                return true;
        return false;
    }
    bool HasPackNamed(const std::string& pack) override { return packs.count(pack) != 0; }
    void AddPresetToDatabase(const PresetDataId& id, const std::string& path) override { added.push_back({id, path}); }
    void CreatePlaylist(const std::string& name, int32_t) override { playlists.push_back(name); }
    void AddPresetToPlaylist(const std::string& path, int32_t, int32_t) override { entries.push_back(path); }
    void RefreshResultList() override { ++refreshes; }

    std::set<std::string> presets, packs;
    std::vector<std::pair<PresetDataId, std::string>> added;
    std::vector<std::string> playlists, entries;
    int refreshes = 0;
};

// A preset of instrument 28 that sets "Vol" alone, so a second parameter such as "Cut" shows what
// happens to values a preset leaves out.
PresetData Named(const std::string& pack, const std::string& name)
{
    PresetData p;
    p.id = PresetDataId(pack, name, "Keys", "");
    p.id.instrumentId = 28;
    p.values = {{"Vol", 0.5f}};
    return p;
}

void AddSlotZeroParameters(FakeWrapper& w)
{
    // Current values start at the defaults, 0.8 and 0.3, which differ from the 0.5 that Named()
    // gives "Vol"; a load is therefore visible.
    w.parameters = {{1, {"Vol", 0, 0.8f, 0.8f}}, {2, {"Cut", 0, 0.3f, 0.3f}}};
}

} // namespace

TEST(PresetManager, LoadEditSaveAndTheModifiedMarker)
{
    TempFolder tmp;
    TestManager m;
    m.SetRoot(tmp.path());
    AddSlotZeroParameters(m.Wrapper());

    {
        Norvak::test::LogCapture log({"preset"});
        // An empty pack is enough for a refusal, even though the preset has a name.
        EXPECT_FALSE(m.Load(Named("", "NoPack"), 0));
        EXPECT_TRUE(log.Contains("can not load a preset that has no bank nor preset name : "));
    }
    // The refusal comes before any side effect: no parameter is written and the current preset
    // stays empty.
    EXPECT_EQ(m.Wrapper().writes, 0);
    EXPECT_TRUE(m.GetCurrent().preset.id.name.empty());

    ASSERT_TRUE(m.Load(Named("Mine", "Init"), 0));
    EXPECT_EQ(m.Wrapper().parameters[1].value, 0.5f);
    EXPECT_EQ(m.Wrapper().parameters[2].value, 0.3f); // missing from the preset: default
    // The load fills in the instrument version, which Named() does not set.
    EXPECT_EQ(m.GetCurrent().preset.id.instrumentVersion, "2.0.0.1183");
    EXPECT_EQ(m.GetModifiedMarker(), "");

    // Writing to the fake tells the manager nothing; the marker changes through the
    // OnParameterEdited() call that follows.
    m.Wrapper().parameters[1].value = 0.25f;
    m.OnParameterEdited(0, 0);
    EXPECT_EQ(m.GetModifiedMarker(), "*");

    PresetData given = Named("Y", "X");
    given.values = {{"Vol", 0.99f}}; // only the identity counts
    // The saved values are read from the wrapper, so the file holds the edited 0.25 for "Vol" and
    // not the 0.99 of the preset passed in. Saving also clears the marker.
    ASSERT_TRUE(m.Save(given, 0, 0));
    EXPECT_EQ(m.GetModifiedMarker(), "");
    PresetData saved;
    // The file lies under the root at instrument display name, "User", pack, preset name.
    ASSERT_TRUE(PresetData::ReadPresetFile(tmp / (GetInstrumentDisplayName(28) + "/User/Y/X"), saved, true, false));
    EXPECT_EQ(saved.values.at("Vol"), 0.25f);
    EXPECT_EQ(saved.values.at("Cut"), 0.3f);

    NoWrapperManager bare;
    // A missing wrapper and a missing browser are reported by exceptions of different types, not
    // by a false result.
    EXPECT_THROW(bare.Load(Named("Mine", "Init"), 0), Norvak::CException);
    EXPECT_THROW(bare.GetPresetBrowserController(), std::runtime_error);
}

TEST(PresetManager, NotificationsRunOnTheMessageThreadOnly)
{
    ManualThread thread;
    RecordingListener listener;
    {
        // The inner block ends the manager's life before the thread and the listener, which the
        // last step relies on.
        TestManager m(&thread);
        m.AddListener(&listener);
        m.SetCurrentPreset(Named("P", "First"), 0); // on the message thread: at once
        EXPECT_EQ(listener.events, std::vector<std::string>{"current"});

        thread.onIt = false;
        // Off the message thread nothing reaches the listener yet: the count stays at 1 until
        // RunAll() empties the queue.
        m.NotifyPartChanged(PresetDataId("P", "A", "", ""), 0, 1);
        m.NotifyPartChanged(PresetDataId("P", "B", "", ""), 2, 3);
        EXPECT_EQ(listener.events.size(), 1u);
        thread.RunAll();
        // Both report what was recorded last.
        EXPECT_EQ(listener.events,
            (std::vector<std::string>{"current", "part B 2 3", "part B 2 3"}));

        // Still off the message thread, so this is queued and outlives the manager that posted it.
        m.PostNotification(IPresetManager::kPresetsChanged);
        m.RemoveListener(&listener);
    }
    thread.RunAll(); // the manager is gone: the queued notification is dropped
    EXPECT_EQ(listener.events.size(), 3u);
}

TEST(PresetManager, EditsMarkModifiedAndNotifyTheEditedPart)
{
    TestManager m;
    RecordingListener listener;
    m.AddListener(&listener);

    // Slot 1 holds a child that is itself a multi (mode 1), and its group lists the five presets
    // e0 to e4.
    PresetData multi = Named("P", "Multi");
    multi.id.instrumentId = 1;
    multi.id.mode = 1;
    PresetDataId child("P", "Child", "", "");
    child.mode = 1;
    multi.children = {child};
    multi.groups = {{PresetDataId("P", "e0", "", ""), PresetDataId("P", "e1", "", ""),
        PresetDataId("P", "e2", "", ""), PresetDataId("P", "e3", "", ""), PresetDataId("P", "e4", "", "")}};
    m.SetCurrentPreset(multi, 0);
    listener.events.clear();

    // Arguments are slot, then part. Slot 1 selects the first group and part 3 its entry e3, which
    // gives "part e3 1 3".
    m.OnParameterEdited(1, 3);
    EXPECT_EQ(listener.events.back(), "part e3 1 3");
    EXPECT_EQ(m.GetModifiedMarker(), "*");

    // With a child of mode 0 the part number has no meaning: the child itself is reported, with -1
    // as its part.
    multi.children[0].mode = 0;
    m.SetCurrentPreset(multi, 0);
    m.OnParameterEdited(1, 3);
    EXPECT_EQ(listener.events.back(), "part Child 1 -1");

    m.SetCurrentPreset(Named("P", "Single"), 0);
    listener.events.clear();
    // A single has no child in slot 1, so no part event is sent, yet the edit still marks the
    // preset as modified.
    m.OnParameterEdited(1, 3);
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(m.GetModifiedMarker(), "*");

    m.SetCurrentPreset(Named("P", "Single"), 0);
    // The resulting multi gets a name of its own and counts as modified from the start.
    ASSERT_TRUE(m.ConvertSingleToMulti());
    EXPECT_EQ(m.GetCurrent().preset.id.name, "New Multi");
    EXPECT_EQ(m.GetModifiedMarker(), "*");
    PresetData withChild = Named("P", "Whole");
    withChild.id.mode = 1;
    withChild.children = {PresetDataId("P", "A", "", "")};
    m.SetCurrentPreset(withChild, 0);
    // Slots count from 1, so slot 1 is the first child, "A". Taking it out gives a single that
    // counts as unmodified, unlike the opposite conversion.
    ASSERT_TRUE(m.ConvertMultiToSingle(1));
    EXPECT_EQ(m.GetCurrent().preset.id.name, "A");
    EXPECT_EQ(m.GetCurrent().preset.id.mode, 0);
    EXPECT_EQ(m.GetModifiedMarker(), "");
}

TEST(PresetManager, SingleToMultiCopiesPartZeroIntoEveryPart)
{
    TestManager m;
    PresetData single = Named("P", "Voices");
    single.id.instrumentId = 13;
    m.SetCurrentPreset(single, 0);
    // Ids run from 1 to 12 for parts 0 to 11. Part 0 alone holds 0.7, so any 0.1 left after the
    // conversion is a part that was not copied.
    for (uint32_t part = 0; part < 12; ++part)
        m.Wrapper().parameters[part + 1] = {"Voice" + std::to_string(part + 1) + "_Vol", part, 0.0f, part == 0 ? 0.7f : 0.1f};

    m.ConvertCurrentEditedPresetFromSingleToMulti(true);
    const PresetData& c = m.GetCurrent().preset;
    ASSERT_EQ(c.children.size(), 12u);
    EXPECT_EQ(c.children[11].name, "Voices");
    EXPECT_EQ(c.id.mode, 1);
    for (const auto& [id, p] : m.Wrapper().parameters)
        EXPECT_EQ(p.value, 0.7f) << p.name;
    // The loading flag must be off again after the conversion.
    EXPECT_FALSE(m.loading);

    // Id 5 belongs to part 4. A second copy of part 0 would put 0.7 back here, so 0.2 surviving
    // shows that the call did nothing.
    m.Wrapper().parameters[5].value = 0.2f;
    m.ConvertCurrentEditedPresetFromSingleToMulti(true); // already a multi: nothing
    EXPECT_EQ(m.Wrapper().parameters[5].value, 0.2f);

    // Instrument 28 has no parts to spread over: the mode still becomes 1, but no children are
    // made.
    TestManager other;
    other.SetCurrentPreset(Named("P", "NoParts"), 0);
    other.ConvertCurrentEditedPresetFromSingleToMulti(false);
    EXPECT_TRUE(other.GetCurrent().preset.children.empty());
    EXPECT_EQ(other.GetCurrent().preset.id.mode, 1);
}

TEST(PresetManager, ImportedPresetsGetFreeNamesAndPlaylistsStayInTheFolder)
{
    // The suffix goes when the text after the underscore starts with a number, even after a space
    // or a sign or with letters behind it. "Two", nothing at all, and a number too large for 32
    // bits leave the name whole.
    const struct {
        const char* name;
        const char* stripped;
    } names[] = {{"Take_Two", "Take_Two"}, {"Version_", "Version_"}, {"Pad_12", "Pad"}, {"Pad_3x", "Pad"},
        {"Pad_ -4", "Pad"}, {"Pad_99999999999", "Pad_99999999999"}, {"Plain", "Plain"}};
    for (const auto& n : names)
        EXPECT_EQ(IPresetManager::StripNumberSuffix(n.name), n.stripped) << n.name;

    TempFolder tmp;
    TestManager m;
    m.SetRoot(tmp.path());
    auto browser = std::make_unique<FakeBrowser>();
    FakeBrowser& db = *browser;
    db.presets = {"Pack/Bright", "Pack/Bright_2"};
    db.packs = {"Pack", "Pack_1"};
    m.SetPresetBrowserController(std::move(browser));
    // "Bright_2" strips to "Bright", but both names are taken, so a number is added to the name as
    // given.
    EXPECT_EQ(m.MakeUniquePresetName("Bright_2"), "Bright_2_1");
    // "Dark_5" strips to "Dark", which is free and is returned without a number.
    EXPECT_EQ(m.MakeUniquePresetName("Dark_5"), "Dark");

    std::vector<PresetData> presets = {Named("Pack", "Dark"), Named("Pack", "Bright")};
    presets[1].id.factory = true;
    fs::create_directories(tmp / "Ostinel V2/User/Pack");
    std::ofstream(tmp / "Ostinel V2/User/Pack/Dark") << "x";
    std::ofstream(tmp / "secret") << "x";
    SPlaylists playlists;
    // Four kinds of entry: a file that exists, a path climbing out of the root, an absolute path,
    // and a path inside the root with no file behind it. The first alone reaches the playlist.
    playlists.playlists.push_back({0, "Live",
        {{0, "Ostinel V2/User/Pack/Dark"}, {1, "../secret"}, {2, "/etc/passwd"}, {3, "Ostinel V2/User/Pack/None"}}});
    Norvak::test::LogCapture log({"preset"});
    m.AddPresetsToDataBase(presets, playlists);
    // "Pack" and "Pack_1" are taken, so the import moves to "Pack_2", and both presets of the old
    // pack move together.
    EXPECT_EQ(presets[0].id.pack, "Pack_2");
    EXPECT_EQ(presets[1].id.pack, "Pack_2");
    // An imported preset becomes a user preset, whatever the incoming flag says.
    EXPECT_FALSE(presets[1].id.factory);
    ASSERT_EQ(db.added.size(), 2u);
    // The database receives the path of a file that is already written.
    EXPECT_TRUE(fs::is_regular_file(db.added[1].second));
    ASSERT_EQ(db.entries.size(), 1u);
    // The stored path is the resolved one, so the expected path is resolved too; the temporary
    // folder may itself lie behind a symbolic link.
    EXPECT_EQ(db.entries[0], fs::weakly_canonical(tmp / "Ostinel V2/User/Pack/Dark").string());
    EXPECT_TRUE(log.Contains("playlist entry outside the presets folder skipped: ../secret"));
    EXPECT_TRUE(log.Contains("playlist entry outside the presets folder skipped: /etc/passwd"));
    EXPECT_TRUE(log.Contains("Import : could not find preset "));
    // The list is refreshed once for the whole import, not once for each of the two presets.
    EXPECT_EQ(db.refreshes, 1);
}
