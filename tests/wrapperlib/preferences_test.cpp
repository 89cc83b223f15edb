/*
 * Checks where preferences are stored and how they survive being written to XML and read back.
 * Each test works in its own temporary folder: the fixture directs the user's configuration folder
 * and the product's resources folder into it, and the path of the preferences file follows from
 * both. These two settings belong to the whole process, so they must be in place before a path is
 * asked for. Save writes the values, gui values and data blocks to one file, and Load replaces the
 * collections with what it finds there. Failures show in the return value and in log lines, which
 * the tests capture.
 */
#include "Params/Preferences.h"

#include "Resources.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using Norvak::Resources;
using Norvak::test::LogCapture;
using Norvak::test::ReadWholeFile;
using Norvak::test::TempDir;
using Norvak::WrapperLib::GetPreferencesPath;
using Norvak::WrapperLib::Preferences;

namespace {

// Preferences of a product installed in <tmp>/install/Ambrel, with the user's
// configuration folder in <tmp>/config.
class PreferencesTest : public ::testing::Test {
protected:
    PreferencesTest() : config_("XDG_CONFIG_HOME", (dir_ / "config").c_str())
    {
        // The folder above "resources" gives the product's name, so this path leads to "Ambrel" in
        // the preferences path.
        CSingleton<Resources>::GetInstance()->SetResourcesFolder(dir_ / "install/Ambrel/resources");
    }
    // The resources folder is held by a singleton that outlives the test, so it is emptied here to
    // keep it from reaching the next one.
    ~PreferencesTest() override { CSingleton<Resources>::GetInstance()->SetResourcesFolder(""); }

    std::string ExpectedPath() const { return dir_ / "config/Norvak/Ambrel/plugin.pref.xml"; }

    // Writes a preferences file with the given elements under the root.
    void WriteFile(const std::string& elements) const
    {
        // A file stream does not create missing folders, so they are made first. The elements go
        // in as they are, which lets a test write broken XML.
        std::filesystem::create_directories(std::filesystem::path(ExpectedPath()).parent_path());
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before Load reads it.
        std::ofstream(ExpectedPath()) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootnode>\n"
                                      << elements << "</rootnode>\n";
    }

    // Declared before config_, whose initialiser already needs this folder's path.
    TempDir dir_;
    ScopedEnv config_;
};

TEST_F(PreferencesTest, LiveInAPrivateFolderOfTheUsersConfiguration)
{
    EXPECT_EQ(GetPreferencesPath(), ExpectedPath());
    Preferences preferences;
    preferences.SetParamValue("volume", 0.5f);
    ASSERT_TRUE(preferences.Save());
    ASSERT_TRUE(std::filesystem::exists(ExpectedPath()));
    // Save has to create both levels itself, and each must be open to its owner alone. The mask
    // 0777 removes the file type bits, leaving just the permissions to compare.
    for (const char* folder : {"config/Norvak", "config/Norvak/Ambrel"}) {
        struct stat info {};
        ASSERT_EQ(::stat((dir_ / folder).c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "install/Ambrel/tmp"));
}

TEST_F(PreferencesTest, WithoutResourcesFolderNothingIsSavedAndTheFailureIsSaid)
{
    LogCapture log({"gui"});
    CSingleton<Resources>::GetInstance()->SetResourcesFolder("");
    EXPECT_EQ(GetPreferencesPath(), "");
    Preferences preferences;
    preferences.SetParamValue("volume", 0.5f);
    EXPECT_FALSE(preferences.Save());
    EXPECT_TRUE(log.Contains("Preferences not saved: their folder is not known"));
    EXPECT_FALSE(preferences.Load());
    // The failed calls must not leave even an empty folder behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

TEST_F(PreferencesTest, SaveThenLoadGivesBackTheCollections)
{
    Preferences saved;
    saved.SetParamValue("volume", 0.1234567f);
    saved.SetParamValue("reverb", -3.0f);
    // The entry keeps its place: volume stays first in the file, with 0.25 in place of 0.1234567.
    saved.SetParamValue("volume", 0.25f); // updates the first entry
    saved.guiValues["zoom"] = 1.5f;
    saved.guiValues["a&b"] = 2.0f;
    // These bytes include a zero, and their Base64 form has '+', '/' and a '=' at the end, since 8
    // bytes do not divide into groups of three.
    const uint8_t blob[] = {0x00, 0xff, 0xfe, 0x80, 0x7f, 0xfb, 0xef, 0xbe};
    saved.SetParamData("curve", blob, sizeof blob);
    // A null pointer with size 0 is accepted, and the entry is kept with empty data instead of
    // being left out.
    saved.SetParamData("empty", nullptr, 0);
    saved.SetParamValue("tuning", 0.1234567f);
    ASSERT_TRUE(saved.Save());

    // Values with six decimals; gui values in name order; data as Base64 (the blob is
    // the one whose python3 base64.b64encode is AP/+gH/7774=).
    EXPECT_EQ(ReadWholeFile(ExpectedPath()), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                             "<rootnode>\n"
                                             "\t<param name=\"volume\" value=\"0.250000\"/>\n"
                                             "\t<param name=\"reverb\" value=\"-3.000000\"/>\n"
                                             "\t<param name=\"tuning\" value=\"0.123457\"/>\n"
                                             "\t<gui name=\"a&amp;b\" value=\"2.000000\"/>\n"
                                             "\t<gui name=\"zoom\" value=\"1.500000\"/>\n"
                                             "\t<param name=\"curve\" data=\"AP/+gH/7774=\"/>\n"
                                             "\t<param name=\"empty\" data=\"\"/>\n"
                                             "</rootnode>\n\n");

    Preferences loaded;
    // Present before loading and absent from the file, so it shows that Load replaces the
    // collections instead of adding to them.
    loaded.guiValues["stale"] = 9.0f;
    ASSERT_TRUE(loaded.Load());
    ASSERT_EQ(loaded.paramValues.size(), 3u);
    EXPECT_EQ(loaded.paramValues[0].name, "volume");
    EXPECT_EQ(loaded.paramValues[0].value, 0.25f);
    EXPECT_EQ(loaded.paramValues[1].value, -3.0f);
    // The file keeps six decimals, so 0.1234567 comes back as 0.123457.
    EXPECT_EQ(loaded.paramValues[2].value, 0.123457f);
    EXPECT_EQ(loaded.guiValues, (std::map<std::string, float>{{"a&b", 2.0f}, {"zoom", 1.5f}}));
    ASSERT_EQ(loaded.paramData.size(), 2u);
    EXPECT_EQ(loaded.paramData[0].name, "curve");
    EXPECT_EQ(loaded.paramData[0].data, std::vector<uint8_t>(blob, blob + sizeof blob));
    EXPECT_TRUE(loaded.paramData[1].data.empty());
    float zoom = 0.0f;
    EXPECT_TRUE(loaded.GetGuiValue("zoom", zoom));
    EXPECT_EQ(zoom, 1.5f);
    EXPECT_FALSE(loaded.GetGuiValue("stale", zoom));
}

TEST_F(PreferencesTest, LoadReadsWhatItCanAndReportsTheRest)
{
    LogCapture log({"gui", "Preferences "});
    // The three counts are the sizes of the collections after Load. A missing name or value ends
    // the reading with false, while bad Base64 is only logged and its entry stays. An element that
    // is neither param nor gui is ignored when it has a value, but without value or data it is
    // still a fault.
    const struct {
        const char* elements;
        bool ok;
        size_t values, data, gui;
        const char* logged;
    } cases[] = {
        {"<param name=\"a\" value=\"1\"/><gui name=\"g\"/><param name=\"b\" value=\"2\"/>", false, 1, 0, 0,
            "[XML] Error on parse preferences file "}, // entries before the fault stay
        {"<param name=\"a\" value=\"1\" data=\"Zm9v\"/>", true, 0, 1, 0, nullptr}, // data wins
        {"<other name=\"o\" value=\"1\"/><gui name=\"g\" value=\"3\"/>", true, 0, 0, 1, nullptr},
        {"<other name=\"o\"/>", false, 0, 0, 0, "Attribute (value) required not defined"},
        {"<param value=\"1\"/>", false, 0, 0, 0, "Attribute (name) required not defined"},
        {"<other data=\"Zm9v\" name=\"d\"/>", true, 0, 1, 0, nullptr}, // any element may carry data
        {"<param name=\"d\" data=\"Zm9v!mFy\"/>", true, 0, 1, 0,
            " Error while reading preference (bad data for data pref d)"},
        {"<param name=\"a\" value=\"1", false, 0, 0, 0, "[XML] Error on parse preferences file "},
    };
    for (const auto& c : cases) {
        WriteFile(c.elements);
        Preferences preferences;
        EXPECT_EQ(preferences.Load(), c.ok) << c.elements;
        EXPECT_EQ(preferences.paramValues.size(), c.values) << c.elements;
        EXPECT_EQ(preferences.paramData.size(), c.data) << c.elements;
        EXPECT_EQ(preferences.guiValues.size(), c.gui) << c.elements;
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged)) << c.elements;
        }
    }

    // Numbers are read as far as they make sense: "abc" gives 0, "1,5" stops at the comma, and "
    // 2.5e1x" gives 25 with the space and the x passed over. Decoding "Zm9v!mFy" stops at the '!'
    // after the three bytes of "foo".
    WriteFile("<param name=\"d\" data=\"Zm9v!mFy\"/><param name=\"n\" value=\"abc\"/>"
              "<param name=\"c\" value=\"1,5\"/><param name=\"e\" value=\" 2.5e1x\"/>");
    Preferences preferences;
    ASSERT_TRUE(preferences.Load());
    EXPECT_EQ(preferences.paramData[0].data, (std::vector<uint8_t>{'f', 'o', 'o'})); // decoded before the fault
    EXPECT_EQ(preferences.paramValues[0].value, 0.0f); // not a number
    EXPECT_EQ(preferences.paramValues[1].value, 1.0f); // '.' is the decimal point
    EXPECT_EQ(preferences.paramValues[2].value, 25.0f);

    std::filesystem::remove(ExpectedPath());
    // Load empties the collections even when the file cannot be opened, so an earlier value does
    // not survive the failure.
    preferences.guiValues["kept"] = 1.0f;
    EXPECT_FALSE(preferences.Load());
    EXPECT_TRUE(preferences.guiValues.empty());
    EXPECT_TRUE(log.Contains("[ Norvak::WrapperLib::Preferences::Load ]  Error on opening preferences XML file : " + ExpectedPath()));
}

TEST_F(PreferencesTest, UnwritableFileFailsWithALogLine)
{
    LogCapture log({"gui"});
    // Opening a folder for writing fails for every user, whereas removed write permissions would
    // not stop a test run as root.
    std::filesystem::create_directories(ExpectedPath()); // a folder where the file should be
    Preferences preferences;
    preferences.SetParamValue("volume", 0.5f);
    EXPECT_FALSE(preferences.Save());
    EXPECT_TRUE(log.Contains(" Failed to save preferences on file " + ExpectedPath()));
}

} // namespace
