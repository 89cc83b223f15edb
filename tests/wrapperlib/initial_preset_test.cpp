/*
 * Checks which preset a product opens first and how that preset's file is read. The tests build a
 * temporary presets folder with lists and preset files and then call the library on it.
 * FindInitialPresetPath answers with a path relative to that folder: an item of the shared
 * featured list, which a newer list of the product replaces first, or else a file of the product's
 * factory folder. LoadPresetFile turns such a path into a PresetData. LoadInitialPreset is run as
 * a whole on the folder that XDG_DATA_HOME leads to, so that variable has to be set before the
 * call.
 */
#include "InitialPreset.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Preset/PresetData.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using Norvak::JuceNorvakLib::PresetData;
using Norvak::JuceNorvakLib::PresetDataId;
using Norvak::WrapperLib::FindInitialPresetPath;
using Norvak::WrapperLib::LoadPresetFile;

namespace {

namespace stdfs = std::filesystem;
const std::string kList = "presets.featured.xml";

// A presets folder with featured lists and preset files.
class PresetsFolder {
public:
    const std::string& Path() const { return dir.Path(); }

    // items: the "path" attribute of each item, or nullptr for an item without one.
    std::string WriteList(const std::string& relative, int version, const std::vector<const char*>& items) const
    {
        std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootnode version=\"" +
            std::to_string(version) + "\">\n";
        int id = 0;
        // Paths go into the XML as they are, without escaping, so a test path must not hold a
        // quote, an ampersand or a less-than sign. A nullptr leaves the attribute out, while an
        // empty string writes an empty attribute; the reader sees two separate cases.
        for (const char* path : items)
            xml += "\t<item id=\"" + std::to_string(id++) + "\" name=\"n\"" +
                (path ? std::string(" path=\"") + path + "\"" : std::string()) + "/>\n";
        xml += "</rootnode>\n";
        return Write(relative, xml);
    }

    std::string Write(const std::string& relative, const std::string& content) const
    {
        stdfs::create_directories(stdfs::path(dir / relative).parent_path());
        return dir.Write(relative, content);
    }

    std::string WritePreset(const std::string& relative, const PresetData& preset) const
    {
        std::ostringstream out;
        Norvak::JuceNorvakLib::SerializePresetData(out, preset);
        return Write(relative, out.str());
    }

    std::string Find(const std::string& product = "Ostinel") const { return FindInitialPresetPath(product, Path(), kList); }
    std::string Shared() const { return Norvak::test::ReadWholeFile(dir / kList); }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : stdfs::directory_iterator(Path()))
            names.push_back(e.path().filename().string());
        return names;
    }

private:
    Norvak::test::TempDir dir;
};

const char* kOwn = "Ostinel/Factory/Factory/Own.preset";
const char* kOther = "Rival/Factory/Factory/Other.preset";

} // namespace

TEST(InitialPreset, ProductListBecomesTheSharedList)
{
    PresetsFolder p;
    // No shared list exists yet, so the Find below has to create it from this copy; Shared can be
    // read only after that call.
    const std::string product = p.WriteList("Ostinel/" + kList, 5, {kOwn});
    EXPECT_EQ(p.Find(), kOwn);
    EXPECT_EQ(p.Shared(), Norvak::test::ReadWholeFile(product));
    // Replaced by renaming a finished copy: nothing else is left in the folder.
    EXPECT_EQ(p.Names(), (std::vector<std::string>{"Ostinel", kList}));
    struct stat st {};
    ASSERT_EQ(stat((p.Path() + "/" + kList).c_str(), &st), 0);
    // The mask keeps the nine permission bits and drops the file type, leaving read and write for
    // the owner and read for everyone else.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(InitialPreset, NewerProductListReplacesTheSharedList)
{
    // Only a strictly higher version replaces the shared list: 5 over 3 does, 3 against 5 and an
    // equal 4 do not.
    struct Case {
        int shared, product;
        bool replaced;
    } cases[] = {{3, 5, true}, {5, 3, false}, {4, 4, false}};
    for (const auto& c : cases) {
        PresetsFolder p;
        const std::string shared = p.WriteList(kList, c.shared, {kOther, "Ostinel/Factory/Factory/Old.preset"});
        const std::string before = p.Shared();
        p.WriteList("Ostinel/" + kList, c.product, {kOwn});
        EXPECT_EQ(p.Find(), c.replaced ? kOwn : "Ostinel/Factory/Factory/Old.preset") << c.shared << " " << c.product;
        EXPECT_EQ(p.Shared() == before, !c.replaced);
        EXPECT_EQ(p.Names().size(), 2u);
    }
}

TEST(InitialPreset, ItemChoice)
{
    // In the second case the bare product name is passed over, and the next item comes back as
    // Ostinel/Factory/Factory/Own.preset: the doubled slash and the backslash are turned into
    // single slashes. In the last case the only item belongs to another product and no factory
    // folder exists, so the answer is empty.
    struct Case {
        const char* what;
        std::string product;
        std::vector<const char*> items;
        std::string expected;
    } cases[] = {
        {"another product's item first", "Ostinel", {kOther, kOwn}, kOwn},
        {"the product name alone", "Ostinel", {"Ostinel", "Ostinel//Factory\\Factory/Own.preset"}, kOwn},
        {"the multi-instrument product takes any item", "Velmora", {kOther, kOwn}, kOther},
        {"no product", "", {kOwn}, ""},
        {"nothing for the product, no factory folder", "Ostinel", {kOther}, ""},
    };
    for (const auto& c : cases) {
        PresetsFolder p;
        p.WriteList(kList, 1, c.items);
        EXPECT_EQ(p.Find(c.product), c.expected) << c.what;
    }
}

// Items come from a file anyone may edit: an item without a path, or with a path
// that leaves the presets folder, is skipped and reported instead of being used or
// ending the search.
TEST(InitialPreset, BadItemsAreSkipped)
{
    // The cast gives the braced list one element type; a bare nullptr beside string literals would
    // leave it undeduced. The good item stands second, so finding it proves that the search went
    // on past the bad one.
    for (const char* bad : {static_cast<const char*>(nullptr), "../../etc/passwd", "/etc/Ostinel/x.preset",
             "Ostinel/../../x.preset", "C:\\Ostinel\\x.preset", ""}) {
        PresetsFolder p;
        p.WriteList(kList, 1, {bad, kOwn});
        Norvak::test::LogCapture log({"init"});
        EXPECT_EQ(p.Find(), kOwn) << (bad ? bad : "(no path)");
        EXPECT_TRUE(log.Contains("Featured preset item skipped")) << (bad ? bad : "(no path)");
    }
}

TEST(InitialPreset, FactoryFolderFallback)
{
    PresetsFolder p;
    p.WriteList(kList, 1, {kOther});
    // The names make a wrong rule show: .DS_Store and 0-folder both sort before A.preset, and
    // B.preset is written before it. The answer must be the first visible regular file by name.
    for (const char* name : {".DS_Store", "B.preset", "A.preset"})
        p.Write(std::string("Ostinel/Factory/Factory/") + name, "x");
    stdfs::create_directories(p.Path() + "/Ostinel/Factory/Factory/0-folder");
    EXPECT_EQ(p.Find(), "Ostinel/Factory/Factory/A.preset");
}

// The host's program list: the product's factory presets in the order of its own
// copy of the featured list, then the rest of its factory folder by name; items of
// other products, missing files, paths that leave the folder and hidden files are
// left out.
TEST(InitialPreset, FactoryPresetsListInTheFeaturedOrder)
{
    PresetsFolder p;
    // The list lies in the Ostinel folder although the presets and the product asked for are named
    // Ostinel V2.
    p.WriteList("Ostinel/" + kList, 1,
        {"Ostinel V2/Factory/Factory/Soft", "Other/Factory/Factory/Loud", "Ostinel V2/Factory/Factory/Gone",
            "Ostinel V2/../Ostinel V2/Factory/Factory/Bright", "Ostinel V2/Factory/Factory/Bright"});
    for (const char* file : {"Soft", "Bright", "Alpha", "Zeta", ".hidden"})
        p.Write(std::string("Ostinel V2/Factory/Factory/") + file, "x");
    p.Write("Ostinel V2/Factory/Extra/Mellow", "x");
    p.Write("Other/Factory/Factory/Loud", "x");
    // Soft and Bright lead in list order, and Bright appears once although two items name it in
    // different ways. The rest follow by relative path rather than bare file name, which puts
    // Extra/Mellow before Factory/Alpha.
    EXPECT_EQ(Norvak::WrapperLib::ListFactoryPresets("Ostinel V2", p.Path(), kList),
        (std::vector<std::string>{"Ostinel V2/Factory/Factory/Soft", "Ostinel V2/Factory/Factory/Bright",
            "Ostinel V2/Factory/Extra/Mellow", "Ostinel V2/Factory/Factory/Alpha", "Ostinel V2/Factory/Factory/Zeta"}));
    PresetsFolder none;
    EXPECT_EQ(Norvak::WrapperLib::ListFactoryPresets("Ostinel V2", none.Path(), kList), std::vector<std::string>{});
}

TEST(InitialPreset, MalformedSharedListIsReportedAndPassedOver)
{
    PresetsFolder p;
    p.Write(kList, "<rootnode version=\"1\"><item path=\"x\"></rootnode>");
    p.Write("Ostinel/Factory/Factory/A.preset", "x");
    Norvak::test::LogCapture log({"init"});
    EXPECT_EQ(p.Find(), "Ostinel/Factory/Factory/A.preset");
    EXPECT_TRUE(log.Contains("Featured presets list unreadable"));
}

TEST(InitialPreset, LoadPresetFile)
{
    PresetsFolder p;
    PresetData stored;
    // The stored values differ from what loading must give: Guitar with 16 comes back as Keys with
    // 28, and the child's Percussive as Percussion, while Vol stays 0.25.
    stored.id = PresetDataId("Factory", "Own", "Guitar", "");
    stored.id.instrumentId = 16;
    stored.id.factory = true;
    PresetDataId child("User", "Part", "Percussive", "");
    child.instrumentId = 16;
    stored.children = {child};
    stored.values["Vol"] = 0.25f;
    p.WritePreset(kOwn, stored);

    PresetData loaded;
    ASSERT_TRUE(LoadPresetFile(kOwn, p.Path(), loaded));
    EXPECT_EQ(loaded.values.at("Vol"), 0.25f);
    EXPECT_EQ(loaded.id.instrumentId, 28); // legacy fields, forced even for factory presets
    EXPECT_EQ(loaded.id.type, "Keys");
    EXPECT_EQ(loaded.children.at(0).instrumentId, 28);
    EXPECT_EQ(loaded.children.at(0).type, "Percussion");

    // Failures leave the caller's preset exactly as it was.
    std::ostringstream whole;
    Norvak::JuceNorvakLib::SerializePresetData(whole, stored);
    // Half of the serialized text: the file exists but ends before the preset does, which
    // separates a read failure from a missing file.
    p.Write("Ostinel/cut.preset", whole.str().substr(0, whole.str().size() / 2));
    struct Case {
        std::string fileName, folder, log;
    } cases[] = {
        {"", p.Path(), "Load preset failed [File not found] \n[LOG] ## initPresetPath = \n[LOG] ## path = " + p.Path() + "/"},
        {"Ostinel/missing.preset", p.Path(), "Load preset failed [File not found] "},
        {"Ostinel/cut.preset", p.Path(), "Read preset failed : "},
    };
    for (const auto& c : cases) {
        Norvak::test::LogCapture log({"init"});
        // Starts as a copy of a filled preset, so a load that changed the id or the values before
        // failing would show in the comparisons below.
        PresetData kept = loaded;
        EXPECT_FALSE(LoadPresetFile(c.fileName, c.folder, kept)) << c.fileName;
        EXPECT_TRUE(log.Contains(c.log)) << c.fileName;
        EXPECT_EQ(kept.id, loaded.id);
        EXPECT_EQ(kept.values, loaded.values);
    }
}

TEST(InitialPreset, LoadInitialPresetFromTheUserPresetsFolder)
{
    Norvak::test::TempDir home;
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied because the text getenv points to may change with the next setenv; old serves
    // afterwards only to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", home.Path().c_str(), 1);

    const std::string presets = home.Path() + "/Norvak/Presets";
    stdfs::create_directories(presets + "/Ostinel/Factory/Factory");
    PresetData stored;
    stored.id.name = "Own";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(presets + "/" + kOwn, std::ios::binary) << [&] {
        std::ostringstream out;
        Norvak::JuceNorvakLib::SerializePresetData(out, stored);
        return out.str();
    }();

    PresetData preset;
    const bool loaded = Norvak::WrapperLib::LoadInitialPreset(preset);
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    EXPECT_TRUE(loaded);
    EXPECT_EQ(preset.id.name, "Own");
}

TEST(InitialPreset, TheProductFolderComesFirstAndEarlierBuildsStillLoad)
{
    // The third case's list names Old, for which no file is written, so Feat is taken, and ahead
    // of A, which sorts first by name. In the fourth, Old sorts after Feat and wins through the
    // list.
    struct Case {
        const char* what;
        std::vector<const char*> files; // preset files, each named by its preset
        std::vector<const char*> featured; // the product's copy of the featured list
        const char* expected;
    } cases[] = {
        {"earlier folder only", {"Ostinel/Factory/Factory/Old"}, {}, "Old"},
        {"both folders", {"Ostinel/Factory/Factory/Old", "Ostinel V2/Factory/Factory/New"}, {}, "New"},
        {"featured in the product folder", {"Ostinel V2/Factory/Factory/A", "Ostinel V2/Factory/Factory/Feat"},
            {"Ostinel/Factory/Factory/Old", "Ostinel V2/Factory/Factory/Feat"}, "Feat"},
        {"featured from an earlier build", {"Ostinel/Factory/Factory/Feat", "Ostinel/Factory/Factory/Old"},
            {"Ostinel/Factory/Factory/Old"}, "Old"},
    };
    for (const Case& c : cases) {
        Norvak::test::TempDir home;
        ScopedEnv dataHome("XDG_DATA_HOME", home.Path());
        const std::string presets = home.Path() + "/Norvak/Presets";
        for (const char* file : c.files) {
            PresetData stored;
            // The name inside the preset equals its file name, so the loaded name tells which file
            // was chosen.
            stored.id.name = stdfs::path(file).filename().string();
            std::ostringstream out;
            Norvak::JuceNorvakLib::SerializePresetData(out, stored);
            stdfs::create_directories(stdfs::path(presets + "/" + file).parent_path());
            std::ofstream(presets + "/" + file, std::ios::binary) << out.str();
        }
        if (!c.featured.empty()) {
            std::string xml = "<rootnode version=\"1\">";
            for (const char* item : c.featured)
                xml += std::string("<item path=\"") + item + "\"/>";
            stdfs::create_directories(presets + "/Ostinel");
            std::ofstream(presets + "/Ostinel/" + kList) << xml + "</rootnode>\n";
        }
        PresetData preset;
        EXPECT_TRUE(Norvak::WrapperLib::LoadInitialPreset(preset)) << c.what;
        EXPECT_EQ(preset.id.name, c.expected) << c.what;
    }
}
