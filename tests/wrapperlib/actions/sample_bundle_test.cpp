// User samples travelling in preset bundles: exported into the bundle with their
// records rewritten, imported into the samples folder without overwriting a
// different file of the same name, and names that would lead out of the folder
// refused.
#include "Preset/PresetBundle.h"
#include "actions/AudioSampleArchive.h"
#include "actions/SamplesManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Norvak::WrapperLib;
using Norvak::JuceNorvakLib::FileToExport;
using Norvak::JuceNorvakLib::FileToImport;
using Norvak::JuceNorvakLib::PresetData;
namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Samples {
    Samples()
    {
        names.samples = {"Sample"};
        names.extension = ".wav";
        names.extensions = {".wav", ".flac"};
        names.samplesFolder = dir / "Samples";
        fs::create_directories(names.samplesFolder);
    }
    // A preset of the pack "My Pack" whose sample is the file at `path`.
    PresetData Preset(const std::string& name, const std::string& path, int32_t indexer = 1)
    {
        PresetData preset;
        preset.id.pack = "My Pack";
        preset.id.name = name;
        AudioSample record;
        record.SetPath(path);
        record.indexerId = indexer;
        record.fileIndex = -1;
        preset.SetDataValue("Sample", SerializeAudioSample(record));
        return preset;
    }
    static std::string PathOf(const PresetData& preset)
    {
        return DeserializeAudioSample(preset.dataValues.at("Sample")).path;
    }
    // Exports the presets into one bundle and imports it back; the imported presets.
    std::vector<PresetData> RoundTrip(std::vector<PresetData> out)
    {
        const std::string bundle = dir / ("b" + std::to_string(bundles++) + ".bundle");
        EXPECT_TRUE(Norvak::JuceNorvakLib::Export(bundle, out, {},
            [&](PresetData& p, std::vector<FileToExport>& files) { manager.ConvertPresetSamples(p, files, names, {}); }));
        std::vector<PresetData> in;
        Norvak::JuceNorvakLib::SPlaylists playlists;
        EXPECT_TRUE(Norvak::JuceNorvakLib::Import(
            bundle, in, playlists,
            [&](PresetData& p, std::vector<FileToImport>& files) { manager.ImportSamplesFromArchive(p, files, names, {}); },
            names.samplesFolder));
        return in;
    }
    PresetData RoundTrip(PresetData preset)
    {
        const std::vector<PresetData> in = RoundTrip(std::vector<PresetData>{preset});
        return in.empty() ? PresetData() : in.front();
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        fs::create_directories(fs::path(dir / name).parent_path());
        return dir.Write(name, bytes);
    }
    size_t FilesInFolder()
    {
        size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(names.samplesFolder)) n += e.is_regular_file();
        return n;
    }

    Norvak::test::TempDir dir;
    SampleParameterNames names;
    SamplesManager manager{SampleParameterNames{}};
    int bundles = 0;
};

} // namespace

// A sample outside the samples folder travels under "User/" and lands in a folder of
// the preset's pack; the same file again is not written twice; different files of
// that name get "_1" and "_2".
TEST(SampleBundles, RoundTripKeepsIdenticalFilesAndNumbersDifferentOnes)
{
    Samples s;
    const std::string first = s.Write("a/x.wav", "RIFF one");
    const PresetData imported = s.RoundTrip(s.Preset("Lead", first));
    EXPECT_EQ(Samples::PathOf(imported), "User/My Pack/x.wav");
    EXPECT_EQ(DeserializeAudioSample(imported.dataValues.at("Sample")).indexerId, 0);
    EXPECT_EQ(Read(fs::path(s.names.samplesFolder) / "User/My Pack/x.wav"), "RIFF one");

    EXPECT_EQ(Samples::PathOf(s.RoundTrip(s.Preset("Lead", first))), "User/My Pack/x.wav");
    EXPECT_EQ(s.FilesInFolder(), 1u);

    EXPECT_EQ(Samples::PathOf(s.RoundTrip(s.Preset("Pad", s.Write("b/x.wav", "RIFF two")))), "User/My Pack/x_1.wav");
    EXPECT_EQ(Samples::PathOf(s.RoundTrip(s.Preset("Bass", s.Write("c/x.wav", "RIFF three")))), "User/My Pack/x_2.wav");
    EXPECT_EQ(Samples::PathOf(s.RoundTrip(s.Preset("Keys", s.Write("d/x.wav", "RIFF two")))), "User/My Pack/x_1.wav");
    EXPECT_EQ(Read(fs::path(s.names.samplesFolder) / "User/My Pack/x_2.wav"), "RIFF three");
    EXPECT_EQ(s.FilesInFolder(), 3u);
}

// Export carries only regular files with an accepted extension, and relative
// records that stay inside the samples folder.
TEST(SampleBundles, ExportCarriesOnlySampleFiles)
{
    Norvak::test::LogCapture log({"internal"});
    Samples s;
    s.Write("Samples/kit/y.flac", "fLaC");
    struct Case {
        std::string path;
        std::vector<std::string> carried; // the bundle name; empty when not carried
    };
    const Case cases[] = {
        {"kit/y.flac", {"kit/y.flac"}},
        {s.Write("secret.txt", "key"), {}},
        {s.dir / "a-folder.wav", {}},
        {"../secret.wav", {}},
        {"kit/../../secret.wav", {}},
    };
    fs::create_directories(s.dir / "a-folder.wav");
    s.Write("secret.wav", "RIFF");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        PresetData preset = s.Preset("P", c.path);
        std::vector<FileToExport> files;
        s.manager.ConvertPresetSamples(preset, files, s.names, {});
        std::vector<std::string> carried;
        for (const FileToExport& f : files) carried.push_back(f.path);
        EXPECT_EQ(carried, c.carried);
    }
}

// Imported names that are absolute, climb out with "..", or lead out through a link
// are dropped from the files to write; the record keeps its path.
TEST(SampleBundles, ImportRefusesNamesOutsideTheSamplesFolder)
{
    Norvak::test::LogCapture log({"internal"});
    Samples s;
    fs::create_directories(s.dir / "elsewhere");
    fs::create_symlink(s.dir / "elsewhere", fs::path(s.names.samplesFolder) / "link");
    const std::string absolute = s.dir / "abs/x.wav";
    for (const std::string& name : {std::string("../x.wav"), std::string("a/../../x.wav"), absolute,
             std::string("link/deep/x.wav")}) {
        SCOPED_TRACE(name);
        PresetData preset = s.Preset("P", name);
        std::vector<FileToImport> files = {{name, "RIFF"}};
        s.manager.ImportSamplesFromArchive(preset, files, s.names, {});
        EXPECT_TRUE(files.empty());
        EXPECT_EQ(Samples::PathOf(preset), name);
    }
    EXPECT_TRUE(fs::is_empty(s.dir / "elsewhere"));
}

// One bundle whose presets carry different files of one name, and a preset whose
// two samples are one file: after the import each record names a file holding the
// bytes it was exported with.
TEST(SampleBundles, FilesOfOneNameInOneBundleKeepTheirOwnBytes)
{
    Samples s;
    s.names.samples = {"Sample", "Other"};
    const struct {
        const char* preset;
        const char* file;
        const char* bytes;
    } cases[] = {{"One", "a/x.wav", "RIFF one"}, {"Two", "b/x.wav", "RIFF two"}, {"Three", "c/x.wav", "RIFF one"}};
    std::vector<PresetData> presets;
    for (const auto& c : cases) presets.push_back(s.Preset(c.preset, s.Write(c.file, c.bytes)));
    presets[0].SetDataValue("Other", presets[0].dataValues.at("Sample"));
    const std::vector<PresetData> imported = s.RoundTrip(presets);
    ASSERT_EQ(imported.size(), std::size(cases));
    for (const PresetData& preset : imported) {
        const auto c = std::find_if(std::begin(cases), std::end(cases), [&](const auto& k) { return preset.id.name == k.preset; });
        ASSERT_NE(c, std::end(cases));
        for (const auto& [name, value] : preset.dataValues) {
            SCOPED_TRACE(preset.id.name + " " + name);
            const AudioSample record = DeserializeAudioSample(value);
            EXPECT_EQ(std::make_pair(record.indexerId, record.fileIndex), std::make_pair(0, 0));
            EXPECT_EQ(Read(fs::path(s.names.samplesFolder) / record.path), c->bytes);
        }
    }
    EXPECT_EQ(s.FilesInFolder(), 2u);

    // A bundle that carries the shared file twice has it written once.
    PresetData twice = s.Preset("Twice", "User/y.wav");
    twice.SetDataValue("Other", twice.dataValues.at("Sample"));
    std::vector<FileToImport> files = {{"User/y.wav", "RIFF y"}, {"User/y.wav", "RIFF y"}};
    s.manager.ImportSamplesFromArchive(twice, files, s.names, {});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, (fs::path(s.names.samplesFolder) / "User/My Pack/y.wav").string());
    EXPECT_EQ(twice.dataValues.at("Other"), twice.dataValues.at("Sample"));
}
