// The local presets of a parameter block: listing, the file format, load, save,
// delete, their error codes, and files that are broken on purpose.
#include "actions/LocalPresetManager.h"

#include "tests/jucenorvaklib/DeclarativeUI/FakeParameters.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace Norvak::test {
namespace {

using Norvak::JuceNorvakLib::LocalPresetManager;
namespace fs = std::filesystem;

// Holds the name of the loaded preset as bytes and is not part of the preset itself, whereas
// kDataParam is saved with the target's values.
constexpr int32_t kNameParam = 90;
constexpr int32_t kDataParam = 50;

// Controllers that tell which parameters local presets keep.
class StoringParameters : public FakeParameters {
public:
    // Adds the storage interface to the fake controller, so that the manager can ask it whether a
    // parameter belongs in a preset.
    class StoringController : public Controller, public Norvak::JuceNorvakLib::ILocalPresetStorage {
    public:
        using Controller::Controller;
        // Looks in the model at the time of the call, so a test can exclude a parameter after the
        // manager and its controllers exist.
        bool IsSetModified() const override { return model.notSetModified.count(paramId) == 0; }
    };
    IParameterController* CreateParameterController(int32_t id, void*, IViewControlled* view) override
    {
        return new StoringController(model, id, view);
    }
};

// A view that does nothing but bind a list of parameter ids, for targets that are given as a whole
// view instead of single ids.
class BoundView : public IViewControlled {
public:
    BoundView(IParameterControllerGenerator* generator, const std::vector<int32_t>& ids)
        : IViewControlled(generator, ids, nullptr)
    {
    }
    void UpdateViewFromModel(int32_t) override {}
};

// Keeps each notification as target and name in one string, such as "0:Hall", so a test can
// compare number, order and content at once.
class RecordingHandler : public LocalPresetManager::GuiHandler {
public:
    void OnPresetNameChanged(int target, const std::string& name) override
    {
        seen.push_back(std::to_string(target) + ":" + name);
    }
    std::vector<std::string> seen;
};

// Reads in binary mode, so the bytes come back unchanged. A file that cannot be opened gives an
// empty string, not an error.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces an existing file. The stream is a temporary that closes at the end of the statement, so
// the contents are on disk before the manager reads them.
void WriteFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Builds a preset by hand. A negative count stands for the true number of values; an explicit
// count lets a test declare a wrong one, as 3 for two values. An empty flag leaves out the
// protection element. The values go in unescaped.
std::string PresetFile(const std::string& flag, const std::vector<std::string>& values, int count = -1)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootnode>";
    if (!flag.empty())
        text += "<protection flag=\"" + flag + "\"/>";
    text += "<size nb-params=\"" + std::to_string(count < 0 ? static_cast<int>(values.size()) : count) + "\"/>";
    for (const std::string& value : values)
        text += "<param value=\"" + value + "\"/>";
    return text + "</rootnode>";
}

// Target 0: parameters 10, 11, 12 and the data parameter 50, named by 90.
// Target 1: parameter 20 alone, no name parameter.
class LocalPresets : public ::testing::Test {
protected:
    // The model is filled before the manager is made. The name parameter gets eight bytes, and
    // that size later limits how much of a name it can hold.
    void SetUp() override
    {
        params.model.values = {{10, 0.1f}, {11, 0.2f}, {12, 0.3f}, {20, 0.4f}};
        params.model.data[kDataParam] = {1, 2, 3, 4};
        params.model.data[kNameParam] = std::vector<uint8_t>(8, 0);
        Make(false);
    }
    // Replaces the manager, so a test starts with fresh targets and an empty link to a handler.
    // The constructor receives the ids of both targets together with the name parameter.
    void Make(bool subfolders)
    {
        manager = std::make_unique<LocalPresetManager>("lpm", &params,
            std::vector<int32_t>{kNameParam, 10, 11, 12, kDataParam, 20});
        // A binding is a pair of view and parameter id; with a null view the id counts. The second
        // list runs parallel to the targets, and -1 marks a target without a name parameter.
        manager->SetTargets({{{nullptr, 10}, {nullptr, 11}, {nullptr, 12}, {nullptr, kDataParam}}, {{nullptr, 20}}},
            {kNameParam, -1});
        manager->SetExtension("xml");
        manager->SetShowSubfolders(subfolders);
        manager->SetPresetFolder(base.path(), "EQ");
    }
    // An empty name yields the folder itself, with its trailing slash.
    std::string Factory(const std::string& name) const { return base.path() + "/resources/EQ/Factory/" + name; }
    std::string User(const std::string& name) const { return base.path() + "/resources/EQ/User/" + name; }
    // Preset indexes run through the factory entries first and the user entries after them: with
    // two factory presets, the first user preset is 2. A name present in both lists resolves to
    // the factory one. An unknown name fails the test and yields the index past the end.
    size_t IndexOf(const std::string& entry) const
    {
        const auto& f = manager->GetFactoryEntries();
        const auto& u = manager->GetUserEntries();
        if (const auto it = std::find(f.begin(), f.end(), entry); it != f.end())
            return static_cast<size_t>(it - f.begin());
        const auto it = std::find(u.begin(), u.end(), entry);
        EXPECT_NE(it, u.end()) << entry;
        return f.size() + static_cast<size_t>(it - u.begin());
    }
    // The parameter writes made since the last look.
    std::vector<std::string> Writes()
    {
        std::vector<std::string> writes;
        for (const std::string& call : params.model.calls)
            if (call.rfind("Set", 0) == 0)
                writes.push_back(call);
        // Empties the whole call log, reads included. Tests therefore also call this function for
        // its side effect, to drop what happened before the step they check.
        params.model.calls.clear();
        return writes;
    }

    // Members are destroyed in reverse order: the manager goes first, then the parameters it
    // points to, and the folder last.
    TempFolder base;
    StoringParameters params;
    std::unique_ptr<LocalPresetManager> manager;
};

TEST_F(LocalPresets, CreatesItsFoldersAndListsEntriesSortedByBytes)
{
    EXPECT_TRUE(fs::is_directory(Factory("")));
    EXPECT_TRUE(fs::is_directory(User("")));
    // Two of these must not be listed: upper.XML, because the extension is compared with its case,
    // and noext, which has none.
    for (const char* name : {"Zed.xml", "apple.xml", "b9.xml", "b10.xml", "a.b.xml", "upper.XML", "noext"})
        WriteFile(Factory(name), PresetFile("Factory", {}));
    // A folder whose name ends in the extension must not be taken for a preset.
    fs::create_directories(Factory("folder.xml"));
    WriteFile(Factory("Bass/Deep.xml"), PresetFile("Factory", {}));
    // Two levels down, this one stays out of the list even when subfolders are shown.
    WriteFile(Factory("Bass/Sub/Deeper.xml"), PresetFile("Factory", {}));
    WriteFile(User("mine.xml"), PresetFile("User", {}));
    WriteFile(User("Bass/Warm.xml"), PresetFile("User", {}));

    manager->RefreshPresetLists();
    // Byte order puts the capital Z before small letters, the dot of a.b before the p of apple,
    // and b10 before b9 because '1' is less than '9'.
    EXPECT_EQ(manager->GetFactoryEntries(), (std::vector<std::string>{"Zed", "a.b", "apple", "b10", "b9"}));
    EXPECT_EQ(manager->GetUserEntries(), (std::vector<std::string>{"mine"}));

    manager->SetShowSubfolders(true);
    manager->RefreshPresetLists();
    // Subfolder entries come after the top-level ones: sorted together, Bass/Deep would stand
    // before Zed.
    EXPECT_EQ(manager->GetFactoryEntries(), (std::vector<std::string>{"Zed", "a.b", "apple", "b10", "b9", "Bass/Deep"}));
    EXPECT_EQ(manager->GetUserEntries(), (std::vector<std::string>{"mine", "Bass/Warm"}));
    // The entry is Bass/Deep, but the name is given without its folder.
    EXPECT_EQ(manager->GetPresetNameFromIdx(5), "Deep");
    // Six factory entries take indexes 0 to 5, so 7 is the second user entry.
    EXPECT_EQ(manager->GetPresetPathFromIdx(7), User("Bass/Warm.xml"));

    // Without the Factory folder nothing is listed.
    fs::remove_all(Factory(""));
    manager->RefreshPresetLists();
    EXPECT_TRUE(manager->GetFactoryEntries().empty());
    // The User folder still holds its files here; its list is emptied too because the Factory
    // folder is missing.
    EXPECT_TRUE(manager->GetUserEntries().empty());
}

TEST_F(LocalPresets, IndexesOutOfRangeAndVanishedFilesGiveTheirCodes)
{
    WriteFile(User("gone.xml"), PresetFile("User", {}));
    manager->RefreshPresetLists();
    // One entry is listed, so index 1 is just past the end.
    EXPECT_EQ(manager->GetPresetNameFromIdx(1), "");
    EXPECT_EQ(manager->GetLastError(), LocalPresetManager::kFileNotFound);
    // The lists are not refreshed after this removal. Index 0 remains in range while its file is
    // gone, which gives a different code from an index out of range.
    fs::remove(User("gone.xml"));
    EXPECT_EQ(manager->GetPresetPathFromIdx(0), "");
    EXPECT_EQ(manager->GetLastError(), LocalPresetManager::kCorrupted);
    EXPECT_FALSE(manager->DeletePreset(0));
    EXPECT_EQ(manager->GetLastError(), LocalPresetManager::kCorrupted);
}

TEST_F(LocalPresets, SavesTheFileFormatAndLoadsItBack)
{
    // Seven decimals go in and six are written, so 0.1234567 becomes 0.123457 in the file. This is
    // why the value read back is compared with a tolerance, while 1 and 0.25 come back exactly.
    params.model.values[10] = 0.1234567f;
    params.model.values[11] = 1.0f;
    params.model.values[12] = 0.25f;
    ASSERT_TRUE(manager->SavePreset("Warm Room", 0, true));
    EXPECT_EQ(manager->GetUserEntries(), (std::vector<std::string>{"Warm Room"}));
    const std::string text = ReadFile(User("Warm Room.xml"));
    EXPECT_NE(text.find("encoding=\"utf-8\""), std::string::npos);
    EXPECT_NE(text.find("<protection flag=\"User\"/>"), std::string::npos) << text;
    // Three numeric parameters and the data parameter count as four; the name parameter is left
    // out.
    EXPECT_NE(text.find("<size nb-params=\"4\"/>"), std::string::npos) << text;
    // Data bytes are stored as base64: 1, 2, 3 give AQID and the remaining 4 gives BA==.
    const size_t a = text.find("value=\"0.123457\""), b = text.find("value=\"1.000000\""),
                 c = text.find("value=\"0.250000\""), d = text.find("value=\"AQIDBA==\"");
    ASSERT_NE(d, std::string::npos) << text;
    // The order in the file has to follow the order of the target, since a param element as
    // PresetFile writes it has a value but no id.
    EXPECT_TRUE(a < b && b < c && c < d) << text;
    // The name parameter holds the name, cut to its eight bytes.
    EXPECT_EQ(manager->GetTargetPresetName(0), "Warm Roo");

    // Overwrites what was saved, so the checks below can pass only if loading brings the values
    // back.
    params.model.values = {{10, 0.0f}, {11, 0.0f}, {12, 0.0f}, {20, 0.4f}};
    params.model.data[kDataParam] = {9, 9, 9, 9};
    ASSERT_TRUE(manager->LoadPreset(0, 0)) << manager->GetErrorText();
    EXPECT_NEAR(params.model.values[10], 0.123457f, 1e-6f);
    EXPECT_EQ(params.model.values[11], 1.0f);
    EXPECT_EQ(params.model.values[12], 0.25f);
    EXPECT_EQ(params.model.data[kDataParam], (std::vector<uint8_t>{1, 2, 3, 4}));
    // Parameter 20 belongs to target 1 and must survive a load into target 0.
    EXPECT_EQ(params.model.values[20], 0.4f);
    // The parameter list is working state of a load or save and is empty again afterwards.
    EXPECT_TRUE(manager->GetParamList().empty());

    // A target without parameters: "nb-params" 0, no "param"; loading still names it.
    params.model.notSetModified.insert(20);
    ASSERT_TRUE(manager->SavePreset("empty", 1, true));
    EXPECT_NE(ReadFile(User("empty.xml")).find("<size nb-params=\"0\"/>"), std::string::npos);
    // There are two user presets by now, so the index is looked up instead of assumed.
    EXPECT_TRUE(manager->LoadPreset(IndexOf("empty"), 1));
}

TEST_F(LocalPresets, ShortAndLongDataArePaddedOrCutToTheParameterSize)
{
    struct Case {
        std::string base64;
        std::vector<uint8_t> expected;
    };
    // AQI= holds two bytes, and the missing two become zero: the model starts at 1, 2, 3, 4, so
    // the old 3 and 4 are overwritten, not kept. Eight characters without padding hold six bytes,
    // of which the first four are used.
    for (const Case& c : {Case{"AQI=", {1, 2, 0, 0}}, Case{"AQIDBAUG", {1, 2, 3, 4}}, Case{"", {0, 0, 0, 0}}}) {
        WriteFile(Factory("d.xml"), PresetFile("Factory", {"0.5", "0.5", "0.5", c.base64}));
        manager->RefreshPresetLists();
        ASSERT_TRUE(manager->LoadPreset(0, 0)) << c.base64;
        EXPECT_EQ(params.model.data[kDataParam], c.expected) << c.base64;
    }
}

TEST_F(LocalPresets, ExistingNamesAreRefusedOrOverwrittenAsAsked)
{
    // The contents are not a preset at all, which shows that the name check depends on the file's
    // existence and not on its contents.
    WriteFile(User("Taken.xml"), "old");
    manager->RefreshPresetLists();
    // With true as the last argument an existing file is refused and left alone; with false it is
    // replaced.
    EXPECT_FALSE(manager->SavePreset("Taken", 0, true));
    EXPECT_EQ(manager->GetLastError(), LocalPresetManager::kAlreadyExisting);
    EXPECT_EQ(manager->GetErrorText(), "Preset already existing. Please choose another name.");
    EXPECT_EQ(ReadFile(User("Taken.xml")), "old");
    EXPECT_TRUE(manager->SavePreset("Taken", 0, false));
    EXPECT_NE(ReadFile(User("Taken.xml")), "old");
}

TEST_F(LocalPresets, NamesThatAreNotPlainFileNamesAreRefused)
{
    const std::string longest(LocalPresetManager::kMaxNameBytes, 'n');
    // The explicit length of 3 keeps the zero byte inside the string; without it the literal would
    // end after the a. The last name is one byte over the limit.
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("../x"),
             std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3), longest + "n"}) {
        // Overwriting is allowed here, so a refusal comes from the name and not from a file that
        // already exists.
        EXPECT_FALSE(manager->SavePreset(name, 0, false)) << name;
        EXPECT_EQ(manager->GetLastError(), LocalPresetManager::kCannotCreate) << name;
    }
    // This is where "../x" would have ended up, one folder above User.
    EXPECT_FALSE(fs::exists(base.path() + "/resources/EQ/x.xml"));
    // A folder of this name would come from "a/b", and a file of this name from a path cut at the
    // zero byte.
    EXPECT_FALSE(fs::exists(User("a")));
    EXPECT_TRUE(manager->GetUserEntries().empty());
    // A long name that the file system takes is saved.
    const std::string fitting(200, 'n');
    EXPECT_TRUE(manager->SavePreset(fitting, 0, false)) << manager->GetErrorText();
}

TEST_F(LocalPresets, AFailedWriteKeepsThePreviousFile)
{
    ASSERT_TRUE(manager->SavePreset("Keep", 0, false));
    const std::string before = ReadFile(User("Keep.xml"));
    // Makes the new contents differ from the old, so a file that was replaced after all would be
    // noticed.
    params.model.values[10] = 0.9f;
    // Stands in for the step that writes the text to the stream: half of it goes out, then the
    // step reports failure.
    manager->writeContents = [](std::ostream& out, const std::string& text) {
        out << text.substr(0, text.size() / 2);
        out.setstate(std::ios::badbit); // the disk filled up half-way
        return false;
    };
    EXPECT_FALSE(manager->SavePreset("Keep", 0, false));
    EXPECT_EQ(manager->GetLastError(), LocalPresetManager::kCannotCreate);
    EXPECT_EQ(ReadFile(User("Keep.xml")), before);
    // Counts everything in the User folder; Keep.xml alone may remain.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(User("")))
        ++files;
    EXPECT_EQ(files, 1u) << "no temporary file is left behind";
}

TEST_F(LocalPresets, BrokenFilesGiveTheirCodeAndChangeNoParameter)
{
    struct Case {
        const char* what;
        std::string text;
        int32_t code;
    };
    // Twenty digits exceed even an unsigned 64-bit integer, so the conversion itself must report
    // the overflow.
    const std::string huge = "<?xml version=\"1.0\"?><rootnode><size nb-params=\"99999999999999999999\"/></rootnode>";
    // 4294967297 is 2 to the power of 32 plus 1. Cut to 32 bits it would be 1 and would match the
    // single param element.
    const std::string wrapped = "<?xml version=\"1.0\"?><rootnode><size nb-params=\"4294967297\"/><param value=\"1\"/></rootnode>";
    // A good preset past the size a preset file may have.
    std::string oversized = PresetFile("User", {"1", "1"});
    // The padding is an XML comment inside the root element, so the file stays well-formed and its
    // size is the sole reason to refuse it.
    oversized.insert(oversized.rfind("</rootnode>"), "<!--" + std::string(LocalPresetManager::kMaxFileBytes, ' ') + "-->");
    // The codes follow the stage that fails: kCannotOpen when there is no usable document or root,
    // kCorrupted when the count is missing, invalid or higher than the values present, kCannotRead
    // when the values do not fit the target. The case with five values declares them correctly,
    // but target 0 has four parameters.
    const std::vector<Case> cases = {
        {"larger than a preset file may be", oversized, LocalPresetManager::kCannotOpen},
        {"empty file", "", LocalPresetManager::kCannotOpen},
        {"not XML", "\x01\x02garbage<<", LocalPresetManager::kCannotOpen},
        {"unclosed", "<rootnode><size nb-params=\"1\"/>", LocalPresetManager::kCannotOpen},
        {"no root", "<other><size nb-params=\"0\"/></other>", LocalPresetManager::kCannotOpen},
        {"no size", "<rootnode><param value=\"1\"/></rootnode>", LocalPresetManager::kCorrupted},
        {"size without count", "<rootnode><size/></rootnode>", LocalPresetManager::kCorrupted},
        {"count too high", PresetFile("User", {"1", "1"}, 3), LocalPresetManager::kCorrupted},
        {"count negative", "<rootnode><size nb-params=\"-5\"/></rootnode>", LocalPresetManager::kCorrupted},
        {"count beyond any integer", huge, LocalPresetManager::kCorrupted},
        {"count that wraps to one", wrapped, LocalPresetManager::kCorrupted},
        {"more values than parameters", PresetFile("User", {"1", "1", "1", "AA==", "1"}), LocalPresetManager::kCannotRead},
        {"value missing", "<rootnode><size nb-params=\"2\"/><param value=\"1\"/><param/></rootnode>",
            LocalPresetManager::kCannotRead},
    };
    for (const Case& c : cases) {
        WriteFile(User("broken.xml"), c.text);
        manager->RefreshPresetLists();
        // Drops the calls made so far, so the check after the load sees that load alone.
        Writes();
        EXPECT_FALSE(manager->LoadPreset(IndexOf("broken"), 0)) << c.what;
        EXPECT_EQ(manager->GetLastError(), c.code) << c.what;
        EXPECT_EQ(manager->GetErrorText(), LocalPresetManager::GetErrorText(c.code)) << c.what;
        // In the last case the first value is good and the second is missing. No write at all may
        // happen, so the values have to be checked before the first one is applied. The name
        // parameter stays untouched too.
        EXPECT_TRUE(Writes().empty()) << c.what;
        EXPECT_TRUE(manager->GetParamList().empty()) << c.what;
    }
}

TEST_F(LocalPresets, ValuesThatAreNotNumbersLeaveTheirParameterAndOthersAreClamped)
{
    // One value for each parameter of target 0, in order: 10, 11, 12 and the data parameter 50.
    WriteFile(Factory("odd.xml"), PresetFile("Factory", {"nan", "1.5", "-inf", "!!!!"}));
    manager->RefreshPresetLists();
    Writes();
    LogCapture log({LocalPresetManager::kLogCategory});
    ASSERT_TRUE(manager->LoadPreset(0, 0));
    EXPECT_EQ(params.model.values[10], 0.1f);
    EXPECT_EQ(params.model.values[11], 1.0f);
    EXPECT_EQ(params.model.values[12], 0.3f);
    EXPECT_EQ(params.model.data[kDataParam], (std::vector<uint8_t>{1, 2, 3, 4}));
    // Of the four values just 1.5 is written, clamped to 1. The load still succeeds and sets the
    // name parameter.
    EXPECT_EQ(Writes(), (std::vector<std::string>{"SetValueNormalized 11 1.000", "SetData 90"}));
    // The index is the zero-based position in the target, so 3 is the fourth parameter, 50.
    EXPECT_TRUE(log.Contains("bad data for param index 3 - name P50"));

    // The entry keeps its name, so no refresh is needed to load the new contents. Here -2 is
    // clamped to 0, inf ends at 1 and the exponent form is read as 0.5.
    WriteFile(Factory("odd.xml"), PresetFile("Factory", {"-2", "inf", "0.5e0", "AA=="}));
    ASSERT_TRUE(manager->LoadPreset(0, 0));
    EXPECT_EQ(params.model.values[10], 0.0f);
    EXPECT_EQ(params.model.values[11], 1.0f);
    EXPECT_EQ(params.model.values[12], 0.5f);
}

TEST_F(LocalPresets, FewerValuesThanParametersApplyTheFirstOnes)
{
    // The declared count of 2 matches the file, though the target has four parameters. Too few
    // values are accepted, while too many are refused.
    WriteFile(Factory("short.xml"), PresetFile("Factory", {"0.7", "0.8"}));
    manager->RefreshPresetLists();
    ASSERT_TRUE(manager->LoadPreset(0, 0));
    EXPECT_EQ(params.model.values[10], 0.7f);
    EXPECT_EQ(params.model.values[11], 0.8f);
    EXPECT_EQ(params.model.values[12], 0.3f);
    EXPECT_EQ(manager->GetTargetPresetName(0), "short");
}

TEST_F(LocalPresets, TargetsOutOfRangeGiveCodeOne)
{
    WriteFile(Factory("a.xml"), PresetFile("Factory", {}));
    manager->RefreshPresetLists();
    // Targets 0 and 1 exist, so 2 is the first one out of range; the preset index itself is valid.
    EXPECT_FALSE(manager->LoadPreset(0, 2));
    EXPECT_EQ(manager->GetLastError(), LocalPresetManager::kBadTarget);
    EXPECT_FALSE(manager->SavePreset("x", 7, false));
    EXPECT_EQ(manager->GetErrorText(), "Could not load/save parameters.");
}

TEST_F(LocalPresets, DeletionFollowsTheFlagAndStaysInsideThePresetFolders)
{
    const std::string outside = base.path() + "/precious.txt";
    // The contents would pass as a deletable user preset, so its location is what must protect
    // this file.
    WriteFile(outside, PresetFile("User", {}));
    WriteFile(Factory("shipped.xml"), PresetFile("Factory", {}));
    // Lies in the User folder but carries the Factory flag, to show that the flag decides and not
    // the folder.
    WriteFile(User("flagged.xml"), PresetFile("Factory", {}));
    WriteFile(User("noflag.xml"), PresetFile("", {}));
    WriteFile(User("odd.xml"), PresetFile("Whatever", {}));
    fs::create_symlink(outside, User("link.xml"));
    manager->RefreshPresetLists();

    struct Case {
        const char* entry;
        bool deleted;
        int32_t code;
    };
    // A missing or unknown flag does not prevent deletion. The link points out of the preset
    // folders and is refused with 4, the code for a corrupted file.
    for (const Case& c : {Case{"shipped", false, 9}, Case{"flagged", false, 9}, Case{"noflag", true, 0},
             Case{"odd", true, 0}, Case{"link", false, 4}}) {
        // A successful deletion shifts the entries behind it, so each index is looked up just
        // before its use.
        EXPECT_EQ(manager->DeletePreset(IndexOf(c.entry)), c.deleted) << c.entry;
        EXPECT_EQ(manager->GetLastError(), c.code) << c.entry;
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(Factory("shipped.xml")));
    // No refresh is called here: deleting a preset updates the lists itself.
    EXPECT_EQ(manager->GetUserEntries(), (std::vector<std::string>{"flagged", "link"}));
    EXPECT_EQ(LocalPresetManager::GetErrorText(9), "Removing factory presets is not allowed.");
}

TEST_F(LocalPresets, ErrorTexts)
{
    const std::vector<std::string> texts = {"No error.", "Could not load/save parameters.", "File not found.",
        "Could not open file.", "Corrupted file.", "Could not read file.",
        "Preset already existing. Please choose another name.", "Could not create file.", "Could not write in file.",
        "Removing factory presets is not allowed."};
    // The position of a text in the vector is its code.
    for (int32_t code = 0; code < 10; ++code)
        EXPECT_EQ(LocalPresetManager::GetErrorText(code), texts[static_cast<size_t>(code)]);
    // The codes next to both ends of the range give an empty text.
    EXPECT_EQ(LocalPresetManager::GetErrorText(10), "");
    EXPECT_EQ(LocalPresetManager::GetErrorText(-1), "");
}

TEST_F(LocalPresets, ParameterListPutsThePrioritaryBindingFirstAndSkipsUnsavedOnes)
{
    // Declared before the manager that keeps its address in a target, so it is destroyed after it.
    BoundView view(&params, {1, 2, 3, 4});
    // As the builder makes it: the manager is bound to every parameter of its targets.
    LocalPresetManager local("lpm", &params, {1, 2, 3, 4, 5});
    // The first binding takes in the whole view, with -1 in place of an id; the second adds
    // parameter 5 alone.
    local.SetTargets({{{&view, -1}, {nullptr, 5}}}, {-1});
    // The binding is a zero-based position in the view's ids 1, 2, 3, 4, so 2 selects parameter 3.
    local.SetPrioritaryBinding(2);
    ASSERT_TRUE(local.InitParamIdsFromTarget(0));
    EXPECT_EQ(local.GetParamList(), (std::vector<int32_t>{3, 1, 2, 4, 5}));
    // The list is built anew by each call below, which therefore sees the change: 1 and 5 drop out
    // and 3 stays in front.
    params.model.notSetModified = {1, 5};
    ASSERT_TRUE(local.InitParamIdsFromTarget(0));
    EXPECT_EQ(local.GetParamList(), (std::vector<int32_t>{3, 2, 4}));
}

TEST_F(LocalPresets, HandlerHearsItsNameParameterAndBothSidesUnlink)
{
    auto handler = std::make_unique<RecordingHandler>();
    manager->LinkHandler(handler.get());
    EXPECT_EQ(handler->GetLocalPresetManager(), manager.get());
    manager->SetTargetPresetName(0, "Hall");
    // The handler is told the name from the parameter's bytes; the 0 passed here plays no part in
    // it.
    params.model.Change(kNameParam, 0.0f);
    // Parameter 10 belongs to the target but holds no name, so the handler must not hear of it.
    params.model.Change(10, 0.5f);
    EXPECT_EQ(handler->seen, (std::vector<std::string>{"0:Hall"}));

    // The handler goes first here and the manager has to forget it; further down the manager goes
    // first and the handler has to forget it.
    handler.reset();
    EXPECT_EQ(manager->GetHandler(), nullptr);
    params.model.Change(kNameParam, 0.0f); // no handler left to call

    RecordingHandler second;
    manager->LinkHandler(&second);
    manager.reset();
    EXPECT_EQ(second.GetLocalPresetManager(), nullptr);
}

TEST_F(LocalPresets, UserPresetsMoveToThePerUserFolderWhenTheTreeCannotTakeThem)
{
    TempFolder data;
    // Points the per-user data folder at a temporary one for this scope, so the test does not
    // write into the real home.
    ScopedEnv dataHome("XDG_DATA_HOME", data.path());
    TempFolder readOnly;
    // A file where the User folder should be: nothing can be written there.
    WriteFile(readOnly.path() + "/resources/EQ/User", "in the way");
    WriteFile(readOnly.path() + "/resources/EQ/Factory/f.xml", PresetFile("Factory", {}));
    manager->SetPresetFolder(readOnly.path(), "EQ");
    // The factory presets are still read from the original tree; the fallback concerns the User
    // folder alone.
    EXPECT_EQ(manager->GetFactoryFolder(), readOnly.path() + "/resources/EQ/Factory/");
    // Searching backwards from position 0 can match just there, so this checks that the path
    // starts with the temporary folder.
    ASSERT_EQ(manager->GetUserFolder().rfind(data.path(), 0), 0u) << manager->GetUserFolder();
    EXPECT_NE(manager->GetUserFolder().find("/resources/EQ/User/"), std::string::npos);
    ASSERT_TRUE(manager->SavePreset("mine", 0, true));
    EXPECT_TRUE(fs::exists(manager->GetUserFolder() + "mine.xml"));
    // The factory preset f takes index 0, so the saved one is 1 although it lies in another tree.
    EXPECT_EQ(manager->GetPresetPathFromIdx(1), manager->GetUserFolder() + "mine.xml");
}

} // namespace
} // namespace Norvak::test
