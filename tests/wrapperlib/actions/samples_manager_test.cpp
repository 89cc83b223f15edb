// The user-sample manager in the edit controller: chosen files kept relative to the
// indexed folder that holds them and found again when the folder moves, older
// absolute records, missing files, and record paths that would lead out of their
// folder.
#include "Preset/PresetBundle.h"
#include "actions/AudioSampleArchive.h"
#include "actions/SamplesManager.h"
#include "tests/support/LogCapture.h"
#include "tests/wrapperlib/Params/DescriptionFixture.h"
#include "tests/wrapperlib/vst3/ControllerFixture.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace Norvak::test {
namespace {

namespace fs = std::filesystem;

// What the listeners of the manager heard last, by sample parameter.
struct StatusRecorder : JuceNorvakLib::ISamplesManager::IListener {
    void SampleStatusChanged(int32_t id, int status, const std::string& path) override { heard[id] = {status, path}; }
    std::map<int32_t, std::pair<int, std::string>> heard;
};

class SamplesManagerTest : public ControllerTest {
protected:
    // Two sample slots; indexer 0 holds the samples folder, indexer 1 the user's
    // other folders.
    void StartWithSamplesFolder(const fs::path& folder)
    {
        actions = "<rootnode><samplesmanager root-folder=\"" + folder.string() +
            R"("><indexer param="Sample Index" extension=".wav;.flac"/><indexer param="User Index"/>
            <sample param="User Sample" processor_param="Sample Path"/>
            <sample param="Second Sample" processor_param="Second Path"/></samplesmanager></rootnode>)";
        const std::string dont = R"( processor_instance="P" processor_paramname="DONT_TRANSMIT_TO_ENGINE")";
        const std::string data = dont + R"( datasize="512" variablesize="1" transmittedtoprocessor="0")";
        std::string internal;
        for (const char* name : {"User Sample", "Sample Path", "Second Sample", "Second Path", "Sample Index", "User Index"})
            internal += "<param name=\"" + std::string(name) + "\"" + data + "/>";
        Start(Doc(Param("Gain"), internal));
        manager = controller->GetSamplesManager(0);
        ASSERT_NE(manager, nullptr);
        manager->AddListener(&recorder);
    }
    void TearDown() override
    {
        if (manager) manager->RemoveListener(&recorder);
        ControllerTest::TearDown();
    }
    fs::path Root() const { return fs::path(dir.Path()); }
    int32_t Sample(int k) { return manager->GetSampleParamIds().at(static_cast<size_t>(k)); }
    std::string Bytes(const std::string& name)
    {
        uint64_t size = 0;
        const void* data = nullptr;
        controller->GetInternalValue(Id(name), size, data);
        return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
    }
    void SetBytes(const std::string& name, const std::string& bytes)
    {
        ASSERT_TRUE(controller->SetInternalValue(Id(name), bytes.size(), bytes.data(), BaseController::kOriginHost));
    }
    std::string Write(const fs::path& file)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << "RIFF";
        return file.string();
    }
    static std::tuple<std::string, int32_t, int32_t> Fields(const AudioSample& r)
    {
        return {r.path, r.indexerId, r.fileIndex};
    }
    static AudioSample Record(const std::string& path, int32_t indexer, int32_t entry)
    {
        AudioSample r;
        r.SetPath(path);
        r.indexerId = indexer;
        r.fileIndex = entry;
        return r;
    }
    // A stored folder table: its entries (folder, node) in order.
    static std::string Table(int32_t id, int32_t parent, const std::vector<std::pair<std::string, int32_t>>& entries)
    {
        FilePathIndexer t(id, FilePathIndexer::kDefaultCapacity);
        t.SetNextId(parent);
        for (const auto& [folder, node] : entries) {
            int index = -1;
            t.AddPath(folder, index, node);
        }
        return t.Serialize();
    }

    SamplesManager* manager = nullptr;
    StatusRecorder recorder;
};

using Status = SamplesManager::Status;

// Files are kept relative to the deepest indexed folder that holds them; a file
// under no folder (a folder of a similar name included) keeps its absolute path.
// When both folders move (another machine, or the user moved them) the samples
// folder entry follows this machine's folder and the other folder's entry is set
// to its new place: the same records resolve there.
TEST_F(SamplesManagerTest, SamplesAreKeptRelativeToTheirIndexedFolderAndFoundAfterItMoves)
{
    const fs::path samples = Root() / "Samples", user = Root() / "Mine";
    StartWithSamplesFolder(samples);
    int userEntry = -1;
    ASSERT_TRUE(manager->AddPathToIndexer(1, user.string(), userEntry, -1));
    const struct {
        fs::path file;
        std::tuple<std::string, int32_t, int32_t> record;
        fs::path movedTo; // where it resolves once the folders moved
    } cases[] = {
        {samples / "kit/a.wav", {"kit/a.wav", 0, 0}, Root() / "Moved/kit/a.wav"},
        {user / "b.flac", {"b.flac", 1, userEntry}, Root() / "MineMoved/b.flac"},
        {Root() / "Elsewhere/c.wav", {(Root() / "Elsewhere/c.wav").string(), 0, -1}, Root() / "Elsewhere/c.wav"},
        {Root() / "Samples2/d.wav", {(Root() / "Samples2/d.wav").string(), 0, -1}, Root() / "Samples2/d.wav"},
    };
    std::vector<std::string> records;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        manager->SetSampleFile(Write(c.file), Sample(0), false);
        EXPECT_EQ(Fields(manager->GetAudioSample(Sample(0))), c.record);
        EXPECT_EQ(Bytes("Sample Path"), c.file.string());
        EXPECT_EQ(recorder.heard[Sample(0)], std::make_pair(0, c.file.string()));
        records.push_back(Bytes("User Sample"));
    }
    const std::string userIndexer = Bytes("User Index");
    fs::rename(samples, Root() / "Moved");
    fs::rename(user, Root() / "MineMoved");

    // The next session on "another machine": its samples folder is "Moved"; the
    // preset brings the indexers and the record.
    Stop(controller);
    StartWithSamplesFolder(Root() / "Moved");
    SetBytes("User Index", userIndexer);
    manager->ReloadFromParameters();
    ASSERT_TRUE(manager->SetIndexerPath(1, userEntry, (Root() / "MineMoved").string(), -1));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(cases[i].file.string());
        SetBytes("User Sample", records[i]);
        EXPECT_EQ(recorder.heard[Sample(0)], std::make_pair(0, cases[i].movedTo.string()));
        EXPECT_EQ(Bytes("Sample Path"), cases[i].movedTo.string());
    }
}

// A record that cannot be used reaches the listeners with its status and the path
// it names, empties the processor path, and stays as it was.
TEST_F(SamplesManagerTest, UnusableRecordsAreReportedAndKept)
{
    LogCapture log({"internal"});
    const fs::path samples = Root() / "Samples";
    StartWithSamplesFolder(samples);
    Write(Root() / "secret.wav");
    Write(samples / "loud.WAV");
    fs::create_directories(samples / "folder.wav");
    fs::create_directories(Root() / "outside");
    Write(Root() / "outside/linked.wav");
    fs::create_symlink(Root() / "outside", samples / "link");
    const auto record = &SamplesManagerTest::Record;
    const struct {
        const char* what;
        AudioSample sample;
        int status;
        std::string path;
    } cases[] = {
        {"deleted", record("kit/gone.wav", 0, 0), Status::kFileMissing, (samples / "kit/gone.wav").string()},
        {"absolute, deleted", record((Root() / "gone.wav").string(), 0, -1), Status::kFileMissing,
            (Root() / "gone.wav").string()},
        {"capital extension", record("loud.WAV", 0, 0), Status::kNotAUsableFile, (samples / "loud.WAV").string()},
        {"a folder", record("folder.wav", 0, 0), Status::kNotAUsableFile, (samples / "folder.wav").string()},
        {"climbs out", record("../secret.wav", 0, 0), Status::kNotAUsableFile, (samples / "../secret.wav").string()},
        {"absolute in a folder", record((Root() / "secret.wav").string(), 0, 0), Status::kNotAUsableFile,
            (Root() / "secret.wav").string()},
        {"through a link", record("link/linked.wav", 0, 0), Status::kNotAUsableFile,
            (samples / "link/linked.wav").string()},
        {"no such indexer", record("a.wav", 5, 0), Status::kNoIndexer, "a.wav"},
        {"no such entry", record("a.wav", 1, 3), Status::kNoFolderEntry, "a.wav"},
        {"empty", record("", 0, 0), JuceNorvakLib::ISamplesManager::kNoSample, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetBytes("Sample Path", "stale");
        const std::string bytes = SerializeAudioSample(c.sample);
        SetBytes("User Sample", bytes);
        EXPECT_EQ(recorder.heard[Sample(0)], std::make_pair(c.status, c.path));
        EXPECT_EQ(Bytes("Sample Path"), "");
        // The emptied path coming back (the processor echoes it) keeps the record.
        SetBytes("Sample Path", "");
        EXPECT_EQ(Bytes("User Sample"), bytes);
    }
    EXPECT_TRUE(log.Contains("sample path leads out of its folder: ../secret.wav"));
    // A file chosen for a parameter that holds no sample is refused, and the field
    // that asked hears so.
    const int32_t notASample = 12345;
    ASSERT_NE(notASample, Sample(0));
    ASSERT_NE(notASample, Sample(1));
    manager->SetSampleFile(Write(samples / "kit/b.wav"), notASample, true);
    EXPECT_EQ(recorder.heard[notASample], std::make_pair(int{Status::kNotASampleParameter}, (samples / "kit/b.wav").string()));
    EXPECT_TRUE(log.Contains("not a sample parameter"));
}

// A processor path set from outside (relative to the samples folder, or absolute)
// becomes the sample's record, and the full path goes back to the processor.
TEST_F(SamplesManagerTest, AProcessorPathBecomesTheSampleRecord)
{
    const fs::path samples = Root() / "Samples";
    StartWithSamplesFolder(samples);
    Write(samples / "pads/p.wav");
    SetBytes("Second Path", std::string("pads/p.wav\0junk", 15));
    EXPECT_EQ(Fields(manager->GetAudioSample(Sample(1))), std::make_tuple(std::string("pads/p.wav"), 0, 0));
    EXPECT_EQ(Bytes("Second Path"), (samples / "pads/p.wav").string());
    EXPECT_EQ(recorder.heard[Sample(1)], std::make_pair(0, (samples / "pads/p.wav").string()));
    // The first slot is untouched.
    EXPECT_EQ(manager->GetAudioSample(Sample(0)).fileIndex, -1);
    EXPECT_STREQ(manager->GetAudioSample(Sample(0)).path, "");
}

// A preset or host state that brings its folder tables before the records that use
// them: each record resolves against the new tables, and applying it leaves those
// tables in their parameters (the previous session's tables are not written back).
TEST_F(SamplesManagerTest, TablesSetBeforeTheirRecordsAreTheOnesUsedAndKept)
{
    const fs::path samples = Root() / "Samples", before = Root() / "Before", after = Root() / "After";
    StartWithSamplesFolder(samples);
    Write(before / "x.wav");
    Write(after / "x.wav");
    Write(samples / "y.wav");
    SetBytes("User Index", Table(1, -1, {{before.string(), -1}}));
    SetBytes("User Sample", SerializeAudioSample(Record("x.wav", 1, 0)));
    manager->ReloadFromParameters(); // the last session's preset, fully applied
    ASSERT_EQ(Bytes("Sample Path"), (before / "x.wav").string());

    const std::string tables0 = Table(0, -1, {{samples.string(), -1}, {after.string(), -1}});
    const std::string tables1 = Table(1, -1, {{after.string(), -1}});
    SetBytes("Sample Index", tables0);
    SetBytes("User Index", tables1);
    SetBytes("User Sample", SerializeAudioSample(Record("x.wav", 1, 0)));
    SetBytes("Second Sample", SerializeAudioSample(Record("x.wav", 0, 1)));
    EXPECT_EQ(Bytes("Sample Path"), (after / "x.wav").string());
    EXPECT_EQ(Bytes("Second Path"), (after / "x.wav").string());
    EXPECT_EQ(Bytes("User Index"), tables1);
    EXPECT_EQ(Bytes("Sample Index"), tables0);
}

// Indexer tables come from preset data: a table whose parent chain loops, or that
// names an indexer of no parameter, is refused instead of hanging or writing out of
// bounds; a table nested in the samples folder is followed.
TEST_F(SamplesManagerTest, IndexerChainsFromPresetDataAreFollowedAndChecked)
{
    LogCapture log({"internal", "parameters"});
    const fs::path samples = Root() / "Samples";
    StartWithSamplesFolder(samples);
    Write(samples / "kits/deep/k.wav");
    auto table = [](int32_t id, int32_t parent, const std::string& entry, int32_t node) {
        return Table(id, parent, {{entry, node}});
    };
    AudioSample nested;
    nested.SetPath("deep/k.wav");
    nested.fileIndex = 0;
    const struct {
        const char* what;
        std::string indexer0, indexer1;
        int32_t recordIndexer;
        int status;
    } cases[] = {
        {"nested in the samples folder", {}, table(1, 0, "kits", 0), 1, JuceNorvakLib::ISamplesManager::kSampleInPlace},
        {"parents loop", table(0, 1, "x", 0), table(1, 0, "kits", 0), 1, Status::kNoIndexer},
        {"an indexer without a parameter", {}, table(7, 0, "kits", 0), 7, Status::kNoIndexer},
        {"parent missing", {}, table(1, 4, "kits", 0), 1, Status::kNoIndexer},
        {"relative entry climbs out", {}, table(1, 0, "../kits", 0), 1, Status::kNoFolderEntry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // As a preset brings them: the record, then the tables, then the reload.
        nested.indexerId = c.recordIndexer;
        SetBytes("User Sample", SerializeAudioSample(nested));
        SetBytes("Sample Index", c.indexer0);
        SetBytes("User Index", c.indexer1);
        manager->ReloadFromParameters();
        EXPECT_EQ(recorder.heard[Sample(0)].first, c.status);
    }
    // A file chosen in the nested folder is kept against it, the deeper folder.
    SetBytes("Sample Index", {});
    SetBytes("User Index", table(1, 0, "kits", 0));
    manager->ReloadFromParameters();
    manager->SetSampleFile((samples / "kits/deep/k.wav").string(), Sample(1), false);
    EXPECT_EQ(Fields(manager->GetAudioSample(Sample(1))), std::make_tuple(std::string("deep/k.wav"), 1, 0));
}

// The "samplesmanager" element: every indexer's extensions are accepted, in file
// order; an element missing a parameter name is refused with its own message.
TEST(SamplesManagerConfiguration, ExtensionsOfEveryIndexerAndMissingNames)
{
    const struct {
        std::string children;
        std::vector<std::string> extensions;
        std::string error; // empty when read
    } cases[] = {
        {R"(<indexer param="A" extension=".wav;.aif"/><indexer param="B" extension=".flac"/>)", {".wav", ".aif", ".flac"},
            ""},
        {R"(<indexer param="A"/><indexer param="B"/>)", {".wav"}, ""},
        {"<indexer/>", {}, "[SAMPLES MANAGER] missing param id for indexer indexer"},
        {R"(<sample param="S"/>)", {}, "[SAMPLES MANAGER] missing param id for sample and/or processor path sample"},
        {"<other/>", {}, "[SAMPLES MANAGER] unknown tag nameother"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.children);
        std::string text = "<samplesmanager>" + c.children + "</samplesmanager>";
        xml_tools::Document document;
        document.parse<0>(text.data());
        try {
            const SampleParameterNames names = SamplesManager::ReadConfiguration(document.first_node(), "/res");
            EXPECT_EQ(names.extensions, c.extensions);
            EXPECT_EQ(c.error, "");
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), testing::HasSubstr(c.error));
            EXPECT_NE(c.error, "");
        }
    }
}

// Locating a missing sample whose folder moved sets that folder's entry to its new
// place: the record stays relative and every other record kept in the folder
// resolves again. A file of another name, a folder that is still there, or the
// samples folder itself is not re-pointed: the located file is stored as chosen.
TEST_F(SamplesManagerTest, LocatingAMovedSampleRepointsItsFolder)
{
    // Indexer 0: the samples folder and "Lib"; indexer 1 (inside indexer 0): "pads" in
    // "Lib".
    const struct {
        const char* what;
        AudioSample first, second;
        const char* from; // the folder that goes away
        const char* to; // where it goes, or nothing
        const char* located; // the file the user picks
        bool repointed; // else the located file becomes an absolute record
        int secondStatus;
    } cases[] = {
        {"library moved", Record("pads/b.wav", 0, 1), Record("top.wav", 0, 1), "Lib", "Lib moved",
            "Lib moved/pads/b.wav", true, 0},
        {"through a nested entry", Record("b.wav", 1, 0), Record("top.wav", 0, 1), "Lib", "Lib moved",
            "Lib moved/pads/b.wav", true, 0},
        {"another file", Record("pads/b.wav", 0, 1), Record("top.wav", 0, 1), "Lib", "Lib moved",
            "Lib moved/pads/c.wav", false, Status::kFolderMissing},
        {"folder still there", Record("pads/gone.wav", 0, 1), Record("top.wav", 0, 1), "Lib/pads/b.wav", nullptr,
            "Other/pads/gone.wav", false, 0},
        {"samples folder", Record("kit/s.wav", 0, 0), Record("top.wav", 0, 1), "Samples", "Samples moved",
            "Samples moved/kit/s.wav", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path root = Root() / c.what;
        if (controller) Stop(controller);
        StartWithSamplesFolder(root / "Samples");
        for (const char* file : {"Samples/kit/s.wav", "Lib/top.wav", "Lib/pads/b.wav", "Lib/pads/c.wav"})
            Write(root / file);
        // As a preset brings them: the records, then the tables, then the reload.
        SetBytes("User Sample", SerializeAudioSample(c.first));
        SetBytes("Second Sample", SerializeAudioSample(c.second));
        SetBytes("Sample Index", Table(0, -1, {{(root / "Samples").string(), -1}, {(root / "Lib").string(), -1}}));
        SetBytes("User Index", Table(1, 0, {{"pads", 1}}));
        manager->ReloadFromParameters();
        if (c.to)
            fs::rename(root / c.from, root / c.to);
        else
            fs::remove(root / c.from);
        const std::string located = (root / c.located).string();
        if (!fs::exists(located)) Write(located);

        manager->LocateSampleFile(located, Sample(0));
        const auto expected = c.repointed ? Fields(c.first) : std::make_tuple(located, 0, -1);
        EXPECT_EQ(Fields(manager->GetAudioSample(Sample(0))), expected);
        EXPECT_EQ(Bytes("Sample Path"), located);
        // The folder tables went to their parameters: a reload keeps what was found.
        manager->ReloadFromParameters();
        EXPECT_EQ(recorder.heard[Sample(0)], std::make_pair(0, located));
        EXPECT_EQ(recorder.heard[Sample(1)].first, c.secondStatus);
    }
}

// Presets made on one machine travel in a bundle to another whose folders are laid
// out differently: every record, whichever indexed folder it was kept against,
// resolves there to its unpacked file.
TEST_F(SamplesManagerTest, ABundleFromAnotherMachineResolvesEveryRecordToItsUnpackedFile)
{
    const fs::path a = Root() / "A", b = Root() / "B" / "Sample files";
    StartWithSamplesFolder(a / "Samples");
    // Indexer 0: the samples folder, then "Lib"; indexer 1 (inside indexer 0):
    // "Keys" in the samples folder, then "Lib2".
    SetBytes("Sample Index", Table(0, -1, {{(a / "Samples").string(), -1}, {(a / "Lib").string(), -1}}));
    SetBytes("User Index", Table(1, 0, {{"Keys", 0}, {(a / "Lib2").string(), -1}}));
    manager->ReloadFromParameters();
    const struct {
        fs::path file; // on the first machine
        std::tuple<std::string, int32_t, int32_t> record; // as kept there
        const char* unpacked; // below the other machine's samples folder
    } samples[] = {
        {a / "Samples/kit/a.wav", {"kit/a.wav", 0, 0}, "kit/My Pack/a.wav"},
        {a / "Samples/Keys/deep/k.wav", {"deep/k.wav", 1, 0}, "Keys/deep/k.wav"},
        {a / "Lib/pads/b.flac", {"pads/b.flac", 0, 1}, "User/My Pack/b.flac"},
        {a / "Else/c.wav", {(a / "Else/c.wav").string(), 0, -1}, "User/My Pack/c.wav"},
        {a / "Lib2/e.wav", {"e.wav", 1, 1}, "User/My Pack/e.wav"},
        {a / "Samples/x.wav", {"x.wav", 0, 0}, "My Pack/x.wav"},
    };
    // Each preset holds two of them, one per sample slot.
    std::vector<JuceNorvakLib::PresetData> presets(std::size(samples) / 2);
    for (size_t i = 0; i < std::size(samples); ++i) {
        SCOPED_TRACE(samples[i].file.string());
        const fs::path& file = samples[i].file;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << "RIFF " << i;
        manager->SetSampleFile(file.string(), Sample(static_cast<int>(i % 2)), false);
        EXPECT_EQ(Fields(manager->GetAudioSample(Sample(static_cast<int>(i % 2)))), samples[i].record);
        JuceNorvakLib::PresetData& preset = presets[i / 2];
        preset.id.pack = "My Pack";
        preset.id.name = "Preset " + std::to_string(i / 2);
        for (const char* name : {"User Sample", "Second Sample", "Sample Index", "User Index"})
            preset.SetDataValue(name, Bytes(name));
    }
    const std::string bundle = (Root() / "presets.bundle").string();
    const SampleParameterNames exporting = manager->GetSampleParameterNames();
    ASSERT_TRUE(JuceNorvakLib::Export(bundle, presets, {}, [&](auto& preset, auto& files) {
        manager->ConvertPresetSamples(preset, files, exporting, {});
    }));

    Stop(controller);
    fs::remove_all(a);
    StartWithSamplesFolder(b);
    fs::create_directories(b);
    std::vector<JuceNorvakLib::PresetData> imported;
    JuceNorvakLib::SPlaylists playlists;
    const SampleParameterNames importing = manager->GetSampleParameterNames();
    ASSERT_TRUE(JuceNorvakLib::Import(
        bundle, imported, playlists,
        [&](auto& preset, auto& files) { manager->ImportSamplesFromArchive(preset, files, importing, {}); },
        b.string()));
    ASSERT_EQ(imported.size(), presets.size());
    for (size_t i = 0; i < std::size(samples); ++i) {
        SCOPED_TRACE(samples[i].file.string());
        const auto preset = std::find_if(imported.begin(), imported.end(),
            [&](const auto& p) { return p.id.name == "Preset " + std::to_string(i / 2); });
        ASSERT_NE(preset, imported.end());
        // As the preset becomes current: its values, then the reload.
        for (const auto& [name, value] : preset->dataValues) SetBytes(name, value);
        manager->ReloadFromParameters();
        const fs::path unpacked = b / samples[i].unpacked;
        EXPECT_EQ(recorder.heard[Sample(static_cast<int>(i % 2))], std::make_pair(0, unpacked.string()));
        std::ifstream in(unpacked, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "RIFF " + std::to_string(i));
    }
}

} // namespace
} // namespace Norvak::test
