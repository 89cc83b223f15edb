/*
 * Takes preset bundles through export and import on real files in a temporary folder: zip archives
 * holding preset archives, the files that travel with them and optionally playlists. Places
 * provides a sample folder and a neighbour that must stay untouched, and its snapshots compare
 * both before and after an import. Command line zip tools read the exported bundle independently
 * of the code under test. The main rule checked is that an import is refused as a whole, leaving
 * presets, playlists and disk as they were, or goes through completely.
 */
#include "Preset/PresetBundle.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Preset/PresetArchive.h"
#include "Preset/PresetFileWriter.h"
#include "tests/support/FileBytes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PresetText.h"
#include "tests/support/TempFolder.h"
#include "ziptool/src/ZipFile.h"

using namespace Norvak::JuceNorvakLib;
namespace fs = std::filesystem;

namespace {

using kelm_test::Slurp;
using kelm_test::Spit;

// Standard output of a shell command.
std::string Shell(const std::string& command)
{
    std::string out;
    // The pipe closes itself on leaving the function. If the command cannot be started, the loop
    // is skipped and the result is empty, which then fails the caller's comparison.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    char buffer[4096];
    while (pipe && !std::feof(pipe.get())) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get());
        out.append(buffer, n);
    }
    return out;
}

using Norvak::test::Archive;

PresetData Preset(const std::string& pack, const std::string& name, float vol)
{
    PresetData p;
    // Pack and name form the entry path in the bundle, so two presets made with the same pair
    // collide there.
    p.id = PresetDataId(pack, name, "Keys", "Someone");
    p.id.instrumentId = 28;
    p.id.metadata = {{"k", "v"}};
    p.values = {{"Vol", vol}};
    p.dataValues = {{"Sample", "Drums/kick.wav"}};
    p.children = {PresetDataId("C", "Child", "Pads", "")};
    p.groups = {{PresetDataId("G", "Grouped", "Pads", "")}};
    return p;
}

// A sample folder and a place beside it that imports must never touch.
struct Places {
    // Declared first because the paths below are built from it in order of declaration.
    TempFolder tmp;
    std::string samples = tmp / "Samples";
    std::string outside = tmp / "Outside";
    std::string bundle = tmp / "out.bundle";
    Places()
    {
        fs::create_directories(samples);
        fs::create_directories(outside);
    }
    // Every file below the folder with its bytes.
    static std::map<std::string, std::string> Snapshot(const std::string& folder)
    {
        // Links to folders are not followed, so what lies behind one is not counted as part of the
        // folder. Folders themselves leave no trace in the result, only files do.
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file())
                files[e.path().string()] = Slurp(e.path().string());
        return files;
    }
};

// Exports one preset carrying `content` under the travelling path `path`.
void ExportWithFile(const Places& at, const std::string& path, const std::string& content)
{
    const std::string source = at.tmp / "source.wav";
    Spit(source, content);
    std::vector<PresetData> presets = {Preset("Mine", "A", 0.5f)};
    // A failed assertion here leaves just this helper, not the calling test. The empty playlists
    // mean the bundle gets no PLAYLIST entry.
    ASSERT_TRUE(Export(at.bundle, presets, {},
        [&](PresetData&, std::vector<FileToExport>& files) { files.push_back({source, path}); }));
}

} // namespace

TEST(PresetBundle, ExportDeleteImportGivesEverythingBack)
{
    Places at;
    // The explicit length carries the zero byte and what follows it into the string, to show that
    // contents are treated as raw bytes.
    const std::string kick("RIFF\0\x01\xFFkick", 10);
    Spit(at.samples + "/Drums/kick.wav", kick);
    Spit(at.samples + "/Drums/empty.wav", "");
    std::vector<PresetData> presets = {Preset("Mine", "A", 0.5f), Preset("Mine", "B", 0.25f),
        Preset("Mine", "A", 0.9f)}; // the second "Mine/A" is left out
    SPlaylists playlists;
    playlists.playlists.push_back({0, "Live", {{0, "Mine/A"}}});
    // Files are offered for "A" alone, and one of them does not exist. That one is logged and
    // skipped without failing the export.
    const auto filesFor = [&](PresetData& p, std::vector<FileToExport>& files) {
        if (p.id.name == "A")
            for (const char* name : {"Drums/kick.wav", "Drums/empty.wav", "Drums/missing.wav"})
                files.push_back({at.samples + "/" + name, name});
    };
    {
        Norvak::test::LogCapture log({"preset"});
        ASSERT_TRUE(Export(at.bundle, presets, playlists, filesFor));
        EXPECT_TRUE(log.Contains("Couldn't find file to export: " + at.samples + "/Drums/missing.wav"));
    }

    // An independent reader sees the entries in order, stored, and each preset entry
    // is the preset's archive followed by the list of its files.
    EXPECT_EQ(Shell("zipinfo -1 '" + at.bundle + "'"), "Mine/A\nMine/B\nPLAYLIST\n");
    EXPECT_NE(Shell("unzip -tq '" + at.bundle + "'").find("No errors detected"), std::string::npos);
    // The expected entry is rebuilt from its two parts. The missing file does not appear in the
    // list, while the empty one does.
    std::ostringstream expectedA;
    SerializePresetData(expectedA, presets[0]);
    SerializeFilesToImport(expectedA, {{"Drums/kick.wav", kick}, {"Drums/empty.wav", ""}});
    EXPECT_EQ(Shell("unzip -p '" + at.bundle + "' Mine/A"), expectedA.str());
    EXPECT_EQ(Shell("unzip -p '" + at.bundle + "' Mine/B"), Archive(presets[1]));

    // With the folder gone, the import has to create it again before it can write the samples.
    fs::remove_all(at.samples + "/Drums");
    // A preset already in the list must stay in front, since imported ones are appended; hence the
    // + 1 in the loop below.
    std::vector<PresetData> imported = {Preset("Old", "Kept", 0.0f)};
    SPlaylists readPlaylists;
    ASSERT_TRUE(Import(at.bundle, imported, readPlaylists, {}, at.samples));
    ASSERT_EQ(imported.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        const PresetData& got = imported[static_cast<std::size_t>(i) + 1];
        EXPECT_EQ(got.id, presets[static_cast<std::size_t>(i)].id);
        EXPECT_EQ(got.id.metadata, presets[static_cast<std::size_t>(i)].id.metadata);
        EXPECT_EQ(got.values, presets[static_cast<std::size_t>(i)].values);
        EXPECT_EQ(got.dataValues, presets[static_cast<std::size_t>(i)].dataValues);
        EXPECT_EQ(got.children, presets[static_cast<std::size_t>(i)].children);
        EXPECT_EQ(got.groups, presets[static_cast<std::size_t>(i)].groups);
    }
    EXPECT_EQ(readPlaylists, playlists);
    EXPECT_EQ(Slurp(at.samples + "/Drums/kick.wav"), kick);
    EXPECT_TRUE(fs::is_regular_file(at.samples + "/Drums/empty.wav"));
    EXPECT_EQ(fs::file_size(at.samples + "/Drums/empty.wav"), 0u);

    // Importing again finds the same bytes in place and is accepted.
    ASSERT_TRUE(Import(at.bundle, imported, readPlaylists, {}, at.samples));
    // Presets are not merged with equal ones already in the list: 3 plus the 2 from the bundle
    // makes 5.
    EXPECT_EQ(imported.size(), 5u);
}

TEST(PresetBundle, HostileAdditionalFilesRefuseTheWholeBundle)
{
    const struct {
        const char* what;
        std::string path; // "@" stands for the outside folder
        const char* message;
    } cases[] = {
        {"parent escape", "../Outside/x.wav", "lies outside the sample folder"},
        {"deep parent escape", "Drums/../../Outside/x.wav", "lies outside the sample folder"},
        {"absolute elsewhere", "@/x.wav", "lies outside the sample folder"},
        {"link leading out", "Link/x.wav", "leads outside the sample folder"},
        {"conflicting sample", "Drums/kick.wav", "is already there with other contents"},
    };
    for (const auto& c : cases) {
        // Each case starts in fresh folders, so files left by one cannot influence the next.
        Places at;
        Spit(at.samples + "/Drums/kick.wav", "the user's own kick");
        Spit(at.outside + "/keep.txt", "keep");
        // The link sits inside the sample folder but leads out of it, so its path looks harmless
        // until the link is resolved.
        fs::create_directory_symlink(at.outside, at.samples + "/Link");
        std::string path = c.path;
        if (path[0] == '@')
            path = at.outside + path.substr(1);
        // Export accepts these paths as given; the refusal has to come from the import.
        ExportWithFile(at, path, "imported bytes");

        // Taken after the export, so that only changes made by the import can show up.
        const auto samplesBefore = Places::Snapshot(at.samples);
        const auto outsideBefore = Places::Snapshot(at.outside);
        std::vector<PresetData> presets = {Preset("Old", "Kept", 0.0f)};
        SPlaylists playlists;
        playlists.playlists.push_back({3, "Kept", {}});
        Norvak::test::LogCapture log({"preset"});
        // A refused path is reported by false and a log message, while the damaged entry in the
        // next test makes the import throw.
        EXPECT_FALSE(Import(at.bundle, presets, playlists, {}, at.samples)) << c.what;
        EXPECT_TRUE(log.Contains(c.message)) << c.what;
        EXPECT_EQ(presets.size(), 1u) << c.what;
        EXPECT_EQ(playlists.playlists[0].name, "Kept") << c.what;
        // In the conflict case this also proves that the user's own kick.wav keeps its contents.
        EXPECT_EQ(Places::Snapshot(at.samples), samplesBefore) << c.what;
        EXPECT_EQ(Places::Snapshot(at.outside), outsideBefore) << c.what;
    }
}

TEST(PresetBundle, ACorruptEntryRefusesTheBundleBeforeAnythingIsWritten)
{
    Places at;
    // "Mine/A" sorts before the damaged "Mine/B" and carries a file.
    std::stringstream good;
    SerializePresetData(good, Preset("Mine", "A", 0.5f));
    SerializeFilesToImport(good, {{"Drums/new.wav", "new"}});
    // The first 60 bytes start like a proper archive but end long before its last token.
    const std::string damaged = Archive(Preset("Mine", "B", 0.5f)).substr(0, 60);
    Norvak::zip::ZipFile zip;
    std::istringstream bad(damaged);
    ASSERT_TRUE(zip.AddFile("Mine/A", good));
    ASSERT_TRUE(zip.AddFile("Mine/B", bad));
    std::ofstream out(at.bundle, std::ios::binary);
    zip.Save(out);
    // Closing flushes the buffered bytes, so the import finds the complete zip on disk.
    out.close();

    std::vector<PresetData> presets;
    SPlaylists playlists;
    EXPECT_ANY_THROW(Import(at.bundle, presets, playlists, {}, at.samples));
    EXPECT_TRUE(presets.empty());
    // Drums/new.wav belongs to the intact first entry, yet it must not be written, so entries have
    // to be read before files are installed.
    EXPECT_TRUE(fs::is_empty(at.samples));
}

TEST(PresetBundle, ImportEdges)
{
    Places at;
    // Names ending in spaces lose them; a file without a folder part is not written.
    PresetData spaced = Preset("Pack  ", "Name ", 0.5f);
    std::vector<PresetData> toExport = {spaced};
    const std::string source = at.tmp / "loose.txt";
    Spit(source, "loose");
    ASSERT_TRUE(Export(at.bundle, toExport, {},
        [&](PresetData&, std::vector<FileToExport>& files) { files.push_back({source, "loose.txt"}); }));
    std::vector<PresetData> presets;
    SPlaylists playlists;
    playlists.playlists.push_back({1, "Untouched", {}});
    {
        Norvak::test::LogCapture log({"preset"});
        ASSERT_TRUE(Import(at.bundle, presets, playlists, {}, at.samples));
        EXPECT_TRUE(log.Contains("Additional file: loose.txt has an empty parent directory"));
    }
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets[0].id.pack, "Pack");
    EXPECT_EQ(presets[0].id.name, "Name");
    EXPECT_EQ(playlists.playlists[0].name, "Untouched"); // no PLAYLIST entry
    EXPECT_TRUE(fs::is_empty(at.samples));

    // The install hook chooses where files go.
    ExportWithFile(at, "Drums/k.wav", "k");
    presets.clear();
    ASSERT_TRUE(Import(
        at.bundle, presets, playlists,
        [](PresetData& p, std::vector<FileToImport>& files) {
            // The hook runs before the files are written and changes the preset's reference and
            // the file's path together. Changing just one would leave the preset pointing at a
            // file that is not there.
            p.dataValues["Sample"] = "Mine/k.wav";
            files[0].path = "Mine/k.wav";
        },
        at.samples));
    EXPECT_EQ(Slurp(at.samples + "/Mine/k.wav"), "k");
    EXPECT_EQ(presets[0].dataValues["Sample"], "Mine/k.wav");

    // Not a zip: accepted with nothing added. A folder or a missing path: refused.
    Spit(at.tmp / "plain.txt", "not a zip");
    EXPECT_TRUE(Import(at.tmp / "plain.txt", presets, playlists, {}, at.samples));
    // The one preset is left from the hook import above.
    EXPECT_EQ(presets.size(), 1u);
    for (const std::string& path : {at.samples, at.tmp / "missing"}) {
        Norvak::test::LogCapture log({"preset"});
        EXPECT_FALSE(Import(path, presets, playlists, {}, at.samples));
        EXPECT_TRUE(log.Contains("can only import regular files : " + path));
    }
}

TEST(PresetBundle, ExportConvertsSinglesOfTheMultiProductAndKeepsAnOldBundleOnFailure)
{
    Places at;
    PresetData single = Preset("Mine", "Part", 0.5f);
    // Turns the preset into a slot of the multi product first, so that the export has something to
    // convert back.
    ASSERT_TRUE(single.ConvertPresetToVelmoraSlot(1, 0));
    std::vector<PresetData> presets = {single};
    ASSERT_TRUE(Export(at.bundle, presets, {}, {}));
    // The conversion happens in the caller's own vector, which shows the single product's
    // instrument id and its plain "Vol" key again.
    EXPECT_EQ(presets[0].id.instrumentId, 28);
    EXPECT_EQ(presets[0].values.count("Vol"), 1u);
    const std::string before = Slurp(at.bundle);

    presets.push_back(Preset("Mine", "More", 0.1f));
    // Makes each file write fail until the hook is cleared.
    SetFileWriteFaultForTesting([](const std::string&) { return true; });
    // Written as EXPECT so that a failure does not return early and leave the fault switched on
    // for later tests.
    EXPECT_FALSE(Export(at.bundle, presets, {}, {}));
    SetFileWriteFaultForTesting({});
    // A failed export must leave the earlier bundle byte for byte in place, not truncated or half
    // replaced.
    EXPECT_EQ(Slurp(at.bundle), before);
}
