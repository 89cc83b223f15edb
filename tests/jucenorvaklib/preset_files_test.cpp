#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Preset/InstrumentVariationTable.h"
#include "Preset/PresetArchive.h"
#include "Preset/PresetData.h"
#include "Preset/PresetFileWriter.h"
#include "tests/support/FileBytes.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PresetText.h"
#include "tests/support/TempFolder.h"

using namespace Norvak::JuceNorvakLib;
namespace fs = std::filesystem;

namespace {

using kelm_test::Slurp;
using kelm_test::Spit;

using Norvak::test::Archive;

PresetData UserPreset(const std::string& pack, const std::string& name)
{
    PresetData p;
    p.id = PresetDataId(pack, name, "Keys", "Someone");
    p.id.instrumentId = 28;
    p.id.instrumentVariation = 0;
    p.values = {{"Vol", 0.5f}, {"Tune", -1.25f}};
    p.dataValues = {{"Blob", std::string("a\0b", 3)}};
    return p;
}

// No file other than `kept` lies anywhere below `folder`.
void ExpectOnlyFile(const std::string& folder, const std::string& kept)
{
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            EXPECT_EQ(entry.path().string(), kept);
}

class FaultyWrites {
public:
    FaultyWrites()
    {
        SetFileWriteFaultForTesting([](const std::string&) { return true; });
    }
    ~FaultyWrites() { SetFileWriteFaultForTesting({}); }
};

} // namespace

TEST(PresetFiles, FilePathsJoinWithOneSlash)
{
    PresetDataId id("Mine", "Init", "Keys", "");
    EXPECT_EQ(id.GetFilePath("/P"), "/P/User/Mine/Init");
    EXPECT_EQ(id.GetFilePath("/P/"), "/P/User/Mine/Init");
    id.factory = true;
    id.pack.clear();
    EXPECT_EQ(id.GetFilePath("/P"), "/P/Factory/Init");
}

TEST(PresetFiles, NamesThatAreNotPlainFileNamesAreRefusedAndNothingIsWritten)
{
    TempFolder tmp;
    const std::string root = tmp / "Ostinel V2";
    const std::string tooLong(256, 'n');
    const struct {
        std::string pack, name;
    } cases[] = {
        {"Mine", "../a"},
        {"Mine", "a/b"},
        {"Mine", ""},
        {"", "a"},
        {"..", "a"},
        {"Mine", "."},
        {"Mine", "a\\b"},
        {"Mine", std::string("a\0b", 3)},
        {"Mine", tooLong},
        {"../../..", "x"},
    };
    for (const auto& c : cases) {
        Norvak::test::LogCapture log({"preset"});
        EXPECT_FALSE(PresetData::SaveToFile(UserPreset(c.pack, c.name), root)) << c.pack << "|" << c.name;
        EXPECT_TRUE(log.Contains("can not save a preset")) << c.name;
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    EXPECT_TRUE(PresetData::SaveToFile(UserPreset("Mine", std::string(255, 'n')), root));
}

TEST(PresetFiles, SaveReadBackAndOverwrite)
{
    TempFolder tmp;
    PresetData p = UserPreset("Mine", "Init \"1\"");
    ASSERT_TRUE(PresetData::SaveToFile(p, tmp.path()));
    const std::string path = tmp / "User/Mine/Init \"1\"";
    EXPECT_EQ(Slurp(path), Archive(p));

    p.values["Vol"] = 0.75f;
    {
        Norvak::test::LogCapture log({"preset"});
        ASSERT_TRUE(PresetData::SaveToFile(p, tmp.path()));
        EXPECT_TRUE(log.Contains("Writing preset to a file that already exists."));
    }
    PresetData read;
    ASSERT_TRUE(PresetData::ReadPresetFile(path, read, true, false));
    EXPECT_EQ(read.id, p.id);
    EXPECT_EQ(read.values, p.values);
    EXPECT_EQ(read.dataValues, p.dataValues);
    ExpectOnlyFile(tmp.path(), path); // no fresh file left behind
}

TEST(PresetFiles, AFailedSaveLeavesTheOldFileByteForByte)
{
    TempFolder tmp;
    const PresetData old = UserPreset("Mine", "Init");
    ASSERT_TRUE(PresetData::SaveToFile(old, tmp.path()));
    const std::string path = tmp / "User/Mine/Init";
    const std::string before = Slurp(path);
    PresetData changed = old;
    changed.values["Vol"] = 0.9f;
    for (int i = 0; i < 2000; ++i) // long enough that half of it is a real partial write
        changed.values["P" + std::to_string(i)] = 0.1f;

    {
        FaultyWrites fault;
        Norvak::test::LogCapture log({"preset"});
        EXPECT_FALSE(PresetData::SaveToFile(changed, tmp.path()));
        EXPECT_TRUE(log.Contains("Failed to write data to \"" + path + "\" with error : "));
    }
    EXPECT_EQ(Slurp(path), before);
    ExpectOnlyFile(tmp.path(), path);

    // A value that cannot read back equal (NaN never compares equal) fails the check
    // on the fresh file, before the old one is touched.
    changed.values["Vol"] = std::numeric_limits<float>::quiet_NaN();
    {
        Norvak::test::LogCapture log({"preset"});
        EXPECT_FALSE(PresetData::SaveToFile(changed, tmp.path()));
        EXPECT_TRUE(log.Contains("Preset are different Vol : nan =/= Vol : nan"));
        EXPECT_TRUE(log.Contains("error while writing preset "));
    }
    EXPECT_EQ(Slurp(path), before);
    ExpectOnlyFile(tmp.path(), path);

    // A folder that may not be written (only meaningful when not running as root).
    const std::string locked = tmp / "User/Mine";
    ::chmod(locked.c_str(), 0555);
    const bool enforced = ::access(locked.c_str(), W_OK) != 0;
    if (enforced)
        EXPECT_FALSE(PresetData::SaveToFile(UserPreset("Mine", "Init"), tmp.path()));
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(Slurp(path), before);
}

TEST(PresetFiles, ValuesReadBackWithinTheTolerancePass)
{
    // 0.104274996 is written "0.104275" and reads back one bit away: still equal.
    TempFolder tmp;
    PresetData p = UserPreset("Mine", "Close");
    p.values["Vol"] = 0.104274996f;
    EXPECT_TRUE(PresetData::SaveToFile(p, tmp.path()));
}

TEST(PresetFiles, FailedReadsLeaveTheTargetUntouched)
{
    TempFolder tmp;
    const PresetData good = UserPreset("Mine", "Init");
    const std::string archive = Archive(good);
    const std::string path = tmp / "User/Mine/Init";
    Spit(path, archive.substr(0, archive.size() / 2));

    PresetData target = UserPreset("Kept", "Kept");
    {
        Norvak::test::LogCapture log({"preset"});
        EXPECT_FALSE(PresetData::ReadPresetFile(path, target, true, false));
        EXPECT_TRUE(log.Contains("Invalid preset : could not read data Mine Init"));
    }
    EXPECT_EQ(target.id.name, "Kept");
    EXPECT_EQ(target.values, good.values);

    PresetDataId id("Kept", "Kept", "Pads", "");
    EXPECT_FALSE(PresetData::ReadPresetIdFromFile(path, id));
    EXPECT_EQ(id.name, "Kept");
    EXPECT_EQ(id.type, "Pads");

    Norvak::test::LogCapture log({"preset"});
    EXPECT_FALSE(PresetData::ReadPresetFile(tmp / "missing", target, true, false));
    EXPECT_TRUE(log.Contains("Could not read preset. File not found: " + tmp / "missing"));
}

TEST(PresetFiles, ReadingRepairsNameAndPackFromTheFilesPlace)
{
    TempFolder tmp;
    const std::string path = tmp / "User/Right Pack/Right Name";
    Spit(path, Archive(UserPreset("Wrong", "Stored")));

    PresetDataId id;
    ASSERT_TRUE(PresetData::ReadPresetIdFromFile(path, id));
    EXPECT_EQ(id.name, "Right Name");
    EXPECT_EQ(id.pack, "Right Pack");
    PresetData onDisk;
    std::ifstream in(path, std::ios::binary);
    DeserializePresetData(onDisk, in);
    EXPECT_EQ(onDisk.id.name, "Right Name");
    EXPECT_EQ(onDisk.id.pack, "Right Pack");
    EXPECT_EQ(onDisk.values, UserPreset("", "").values);

    // A tree that cannot be written: the file stays, the corrected identity is given.
    const std::string other = tmp / "Factory/Pack/Name";
    const std::string stored = Archive(UserPreset("Old", "Old"));
    Spit(other, stored);
    FaultyWrites fault;
    Norvak::test::LogCapture log({"preset"});
    PresetData read;
    ASSERT_TRUE(PresetData::ReadPresetFile(other, read, true, false));
    EXPECT_EQ(read.id.name, "Name");
    EXPECT_EQ(read.id.pack, "Pack");
    EXPECT_EQ(Slurp(other), stored);
    EXPECT_TRUE(log.Contains("could not store the corrected name and pack"));
}

TEST(PresetFiles, FactoryFavouritesLiveInSideFiles)
{
    TempFolder tmp;
    const std::string path = tmp / "Ostinel V2/Factory/Pack/Grand";
    PresetData p = UserPreset("Pack", "Grand");
    p.id.factory = true;
    Spit(path, Archive(p));
    const std::string factoryBytes = Slurp(path);

    EXPECT_EQ(PresetData::GetFactoryModifiedFilePath(path), tmp / "FactoryEdit/Ostinel V2/Factory/Pack/Grand.info");
    PresetDataId id;
    ASSERT_TRUE(PresetData::ReadPresetIdFromFile(path, id));
    EXPECT_FALSE(id.favorite);

    id.favorite = true;
    ASSERT_TRUE(PresetData::WriteFactoryModifiedFile(path, id));
    EXPECT_EQ(Slurp(PresetData::GetFactoryModifiedFilePath(path)), "22 serialization::archive 10 0 7 1\n");
    PresetData read;
    ASSERT_TRUE(PresetData::ReadPresetFile(path, read, true, false));
    EXPECT_TRUE(read.id.favorite);
    EXPECT_EQ(Slurp(path), factoryBytes);

    // A failed side-file write keeps the old side file.
    id.favorite = false;
    {
        FaultyWrites fault;
        EXPECT_FALSE(PresetData::WriteFactoryModifiedFile(path, id));
    }
    EXPECT_EQ(Slurp(PresetData::GetFactoryModifiedFilePath(path)), "22 serialization::archive 10 0 7 1\n");
    // Too short a path has no tree above it: nothing is written next to the caller.
    EXPECT_FALSE(PresetData::WriteFactoryModifiedFile("Pack/Grand", id));
}

TEST(PresetFiles, LegacyIdsAndTypesOnRead)
{
    TempFolder tmp;
    const struct {
        bool factory;
        bool keepFactoryIds;
        int32_t wantedWhole;
        int32_t wantedScan;
    } cases[] = {
        {false, false, 28, 28},
        {false, true, 28, 28},
        {true, false, 28, 16},
        {true, true, 16, 16},
    };
    for (const auto& c : cases) {
        PresetData p = UserPreset("Pack", "Old");
        p.id.factory = c.factory;
        p.id.instrumentId = 16;
        p.id.type = "Guitar";
        p.children = {PresetDataId("Pack", "Child", "Percussive", "")};
        p.children[0].instrumentId = 16;
        p.children[0].factory = true;
        const std::string path = tmp / (c.factory ? "Factory/Pack/Old" : "User/Pack/Old");
        Spit(path, Archive(p));
        PresetData read;
        ASSERT_TRUE(PresetData::ReadPresetFile(path, read, true, c.keepFactoryIds));
        EXPECT_EQ(read.id.instrumentId, c.wantedWhole);
        EXPECT_EQ(read.id.type, "Keys");
        EXPECT_EQ(read.children[0].instrumentId, 28);
        EXPECT_EQ(read.children[0].type, "Percussion");
        PresetDataId id;
        ASSERT_TRUE(PresetData::ReadPresetIdFromFile(path, id));
        EXPECT_EQ(id.instrumentId, c.wantedScan);
    }
}

TEST(PresetFiles, InstrumentVariationFromItsParameter)
{
    SetInstrumentVariationTable({{7, {"Variation", {"a", "b", "c", "d"}}}, {5, {"Model", {"x", "y", "z", "w"}}}});
    const struct {
        int32_t instrument;
        bool hasValue;
        float value;
        bool result;
        int32_t variation;
        int32_t mode;
    } cases[] = {
        {5, true, 0.5f, true, 2, 9},
        {5, true, 1.0f, true, 3, 9},
        {5, true, -0.5f, true, 0, 9},
        {5, true, std::numeric_limits<float>::quiet_NaN(), true, 0, 9},
        {5, false, 0.0f, false, 0, 9},
        {7, true, 0.0f, true, 0, 0},
        {7, true, 0.3f, true, 1, 1},
        {3, false, 0.0f, true, 0, 9}, // no variations
    };
    for (const auto& c : cases) {
        PresetData p;
        p.id.instrumentId = c.instrument;
        p.id.mode = 9;
        if (c.hasValue)
            p.values[c.instrument == 7 ? "Variation" : "Model"] = c.value;
        EXPECT_EQ(PresetData::UpdateInstrumentVariation(p), c.result) << c.instrument << " " << c.value;
        EXPECT_EQ(p.id.instrumentVariation, c.variation) << c.instrument << " " << c.value;
        EXPECT_EQ(p.id.mode, c.mode) << c.instrument << " " << c.value;
    }
    SetInstrumentVariationTable(CatalogueInstrumentVariations());
}
