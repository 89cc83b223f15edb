// MIDI assignment files: what the manager writes reads back into a fresh manager
// entry for entry; hand-written files with bad entries are refused with what was
// read before them kept; assignments outside the 16 x 130 table are skipped.
#include "Params/ContentLoader.h"
#include "Params/ParameterDescriptors.h"
#include "Params/ProcessorDescriptors.h"
#include "midi/MidiConfigManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "xml_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

using Norvak::WrapperLib::ContentLoader;
using Norvak::WrapperLib::InstrumentParamDescArray;
using Norvak::WrapperLib::MidiConfigManager;
using Norvak::WrapperLib::ParamDescriptor;
using Norvak::WrapperLib::ProcessorDescriptors;

namespace {

bool Has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

namespace {

// Every field of every assignment the reader fills in is compared.
void ExpectSameEntries(MidiConfigManager& a, MidiConfigManager& b)
{
    // Index 0 is the user's list and index 1 the hardware controllers' list; each has its own
    // current configuration.
    const auto& x = a.GetCurrentMidiConfig(0).entries;
    const auto& y = b.GetCurrentMidiConfig(0).entries;
    for (size_t i = 0; i < x.size(); ++i) {
        SCOPED_TRACE(i);
        // A failed ASSERT returns from this helper only, so the calling test goes on with its next
        // statement.
        ASSERT_EQ(x[i].assigned, y[i].assigned);
        EXPECT_EQ(x[i].released, y[i].released);
        // A slot that was learned and forgotten can still hold its old range and mode in memory,
        // so the fields of free slots are not compared.
        if (!x[i].assigned) continue;
        EXPECT_EQ(x[i].paramId, y[i].paramId);
        EXPECT_EQ(x[i].relative, y[i].relative);
        EXPECT_EQ(x[i].minimum, y[i].minimum);
        EXPECT_EQ(x[i].maximum, y[i].maximum);
        EXPECT_EQ(x[i].takeover, y[i].takeover);
    }
}

} // namespace

TEST(MidiConfigFile, WrittenConfigurationsReadBackIntoAFreshManager)
{
    Norvak::test::TempDir dir;
    MidiConfigManager written;
    written.GetCurrentMidiConfig(0).name = "Stage";
    struct Entry {
        int32_t controller, channel, paramId;
        bool relative;
        uint8_t minimum, maximum;
        // The number of a takeover mode, which the file holds as a word: 0 is none, 1 hook, 2
        // scale and 4 legacy_relative.
        int32_t takeover;
    };
    // The entries touch the limits of the table: 129 and 15 are the highest controller and
    // channel, 0 is a valid parameter, and a range may run downwards, as 127 to 0 does.
    const Entry entries[] = {
        {7, 0, 12, false, 64, 127, 0},
        {129, 15, static_cast<int32_t>(0x80000004u), true, 0, 1, 4}, // top bit set: negative on file
        {1, 0, 4, false, 0, 127, 1},
        {74, 9, 0, true, 127, 0, 2},
        {128, 3, 77, false, 13, 100, 3},
    };
    for (const Entry& e : entries) {
        // The order matters: a fresh slot takes the takeover mode set at that moment, and
        // assigning resets the slot to absolute with the full range, so the relative flag and the
        // range are set afterwards.
        written.SetTakeoverMode(e.takeover);
        ASSERT_TRUE(written.AssignEntry(e.paramId, e.controller, e.channel));
        written.SetRelativeEntry(e.relative, e.controller, e.channel);
        written.SetRangeEntry(e.minimum, e.maximum, e.controller, e.channel);
    }
    // A controller learned and forgotten stays free.
    ASSERT_TRUE(written.AssignEntry(30, 21, 0));
    // With -1 for controller and channel the parameter is taken off its slot, here 21 on channel
    // 0, and the slot is marked released.
    ASSERT_TRUE(written.AssignEntry(30, -1, -1));
    const std::string path = dir / "plugin.prefmidi.xml";
    ASSERT_TRUE(written.SaveMIDIConfigs(path));

    const std::string text = Norvak::test::ReadWholeFile(path);
    EXPECT_NE(text.find("<defaultmidiconfig name=\"Stage\""), std::string::npos) << text;
    EXPECT_NE(text.find("min=\"0.503937\""), std::string::npos) << text; // 64 / 127
    EXPECT_NE(text.find("max=\"1.000000\""), std::string::npos) << text;
    // 0x80000004 is 2147483652 unsigned; less 4294967296 that is -2147483644 as a signed 32-bit
    // number, and so it is written.
    EXPECT_NE(text.find("paramid=\"-2147483644\""), std::string::npos) << text;
    EXPECT_NE(text.find("takeover=\"legacy_relative\""), std::string::npos) << text;
    EXPECT_EQ(text.find("takeover=\"none\""), std::string::npos) << text; // the default goes unwritten

    MidiConfigManager read;
    ASSERT_TRUE(read.LoadMIDIConfigs(path));
    EXPECT_EQ(read.GetCurrentMidiConfig(0).name, "Stage");
    EXPECT_TRUE(Has(read.MidiConfigNames(0), "Empty"));
    // Two tables without assignments would also compare equal, so each slot is first shown to be
    // in use.
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.controller);
        EXPECT_TRUE(read.GetCurrentMidiConfig(0).entries[MidiConfigManager::EntryIndex(e.controller, e.channel)].assigned);
    }
    EXPECT_TRUE(read.GetCurrentMidiConfig(0).entries[MidiConfigManager::EntryIndex(21, 0)].released);
    ExpectSameEntries(written, read);
}

// A hand-written user list whose assignment takes over with "hook": the list
// saved again, as the controller does when it ends, keeps the mode.
TEST(MidiConfigFile, ATakeoverModeSurvivesASecondSave)
{
    Norvak::test::TempDir dir;
    const std::string input = std::string(NORVAK_TEST_DATA_DIR) + "/fuzz-findings/midi-mapping-takeover-dropped.prefmidi.xml";
    MidiConfigManager first;
    ASSERT_TRUE(first.LoadMIDIConfigs(input));
    // Checked before saving, so that a mode lost in the first load is told apart from one lost in
    // the save.
    ASSERT_EQ(first.GetCurrentMidiConfig(0).entries[MidiConfigManager::EntryIndex(1, 0)].takeover, 1);
    const std::string saved = dir / "plugin.prefmidi.xml";
    ASSERT_TRUE(first.SaveMIDIConfigs(saved));
    MidiConfigManager second;
    ASSERT_TRUE(second.LoadMIDIConfigs(saved));
    EXPECT_EQ(second.GetCurrentMidiConfig(0).entries[MidiConfigManager::EntryIndex(1, 0)].takeover, 1);
    ExpectSameEntries(first, second);
}

// A hand-written user list that releases a controller and then lists it again for
// no parameter: the controller drives nothing, not the hardware list's default for
// it either, and so it stays after the list is saved and read again.
TEST(MidiConfigFile, AReleasedControllerListedAgainForNoParameterStaysReleasedWhenSaved)
{
    Norvak::test::TempDir dir;
    // The hardware slot is filled by hand in each manager, because the files loaded here go to the
    // user's list. Without a hardware default on controller 21, FindAssignment would give nullptr
    // for a merely free slot too, and the test could not see the released mark at work.
    const auto withHardware = [](MidiConfigManager& manager) {
        auto& hardware = manager.GetCurrentMidiConfig(1).entries[MidiConfigManager::EntryIndex(21, 0)];
        hardware.assigned = 1;
        hardware.paramId = 1021;
    };
    MidiConfigManager first;
    withHardware(first);
    ASSERT_TRUE(first.LoadMIDIConfigs(std::string(NORVAK_TEST_DATA_DIR) +
        "/fuzz-findings/midi-assignment-released-then-unassigned.prefmidi.xml"));
    ASSERT_EQ(first.FindAssignment(21, 0), nullptr);
    const std::string saved = dir / "plugin.prefmidi.xml";
    ASSERT_TRUE(first.SaveMIDIConfigs(saved));
    MidiConfigManager second;
    withHardware(second);
    ASSERT_TRUE(second.LoadMIDIConfigs(saved));
    const auto* found = second.FindAssignment(21, 0);
    // The message is evaluated only when the check fails, and then found is not null, so paramId
    // can be read.
    EXPECT_EQ(found, nullptr) << "controller 21 drives parameter " << found->paramId;
    EXPECT_TRUE(second.GetCurrentMidiConfig(0).entries[MidiConfigManager::EntryIndex(21, 0)].released);
}

TEST(MidiConfigFile, BadEntriesAreRefusedAndOutOfRangeOnesSkipped)
{
    Norvak::test::LogCapture log({"midi", "description"});
    Norvak::test::TempDir dir;
    // A good configuration comes before the bad one and is also the default, so a refused file can
    // show that what was read earlier is kept, and an accepted one that Before becomes current.
    const auto file = [](const std::string& assignment) {
        return "<rootnode><midiconfig name=\"Before\"><assignment controller=\"1\" channel=\"0\" paramid=\"3\"/>"
               "</midiconfig><midiconfig name=\"Bad\">" +
            assignment + "</midiconfig><defaultmidiconfig name=\"Before\"/></rootnode>";
    };
    struct Case {
        const char* what;
        std::string text;
        bool loads;
        const char* logged;
    };
    // A contradictory attribute or an unknown takeover word ends the load with false. A slot
    // outside controllers 0 to 129 or channels 0 to 15 costs only that assignment, and a missing
    // channel counts as outside. Takeover words are case-sensitive: Hook is refused where hook is
    // known.
    const Case cases[] = {
        {"both names", file("<assignment controller=\"2\" channel=\"0\" paramid=\"1\" param=\"Gain\"/>"), false,
            "Can't have both 'param' and 'paramid' attributes."},
        {"name without resolver", file("<assignment controller=\"2\" channel=\"0\" param=\"Gain\"/>"), false,
            "Please use paramid instead."},
        {"takeover word", file("<assignment controller=\"2\" channel=\"0\" paramid=\"1\" takeover=\"Hook\"/>"), false,
            "Unknown takeover mode : Hook"},
        {"no root", "<other/>", false, "Error on opening XML file"},
        {"no default", "<rootnode><midiconfig name=\"Before\"/></rootnode>", false, "defaultmidiconfig"},
        {"controller 130", file("<assignment controller=\"130\" channel=\"0\" paramid=\"1\"/>"), true,
            "out of range"},
        {"channel 16", file("<assignment controller=\"2\" channel=\"16\" paramid=\"1\"/>"), true, "out of range"},
        {"no channel", file("<assignment controller=\"2\" paramid=\"1\"/>"), true, "out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Write(std::string(c.what) + ".xml", c.text);
        MidiConfigManager manager;
        EXPECT_EQ(manager.LoadMIDIConfigs(path), c.loads);
        EXPECT_TRUE(log.Contains(c.logged));
        if (c.text.find("name=\"Before\"") != std::string::npos) {
            EXPECT_TRUE(Has(manager.MidiConfigNames(0), "Before"));
        }
        if (c.loads) {
            ASSERT_TRUE(Has(manager.MidiConfigNames(0), "Bad"));
            EXPECT_EQ(manager.GetCurrentMidiConfig(0).name, "Before");
            // Parameter 3 is the one assignment of Before; the skipped ones name parameter 1, so a
            // stray slot written into this table would show.
            for (const auto& e : manager.GetCurrentMidiConfig(0).entries)
                EXPECT_TRUE(!e.assigned || e.paramId == 3);
        }
    }
}

TEST(MidiConfigFile, NamesResolveAndTheHardwareListIsFilledApart)
{
    Norvak::test::TempDir dir;
    const std::string path = dir.Write("hw.xml",
        "<rootnode><midiconfig name=\"Pads\"><assignment controller=\"74\" channel=\"9\" param=\"Gain\" "
        "takeover=\"scale\" min=\"-1\" max=\"2\"/><assignment controller=\"75\" channel=\"9\" param=\"Nope\"/>"
        "</midiconfig><defaultmidiconfig name=\"Pads\"/></rootnode>");
    MidiConfigManager manager;
    // The second argument sends the file to the hardware list, and the callback turns a
    // parameter's name into its identifier, with -1 for an unknown name.
    ASSERT_TRUE(manager.LoadMIDIConfigs(path, true, [](const std::string& name) { return name == "Gain" ? 42 : -1; }));
    EXPECT_EQ(manager.GetCurrentMidiConfig(1).name, "Pads");
    const auto& gain = manager.GetCurrentMidiConfig(1).entries[MidiConfigManager::EntryIndex(74, 9)];
    EXPECT_EQ(gain.paramId, 42);
    EXPECT_EQ(gain.takeover, 2);
    // The bounds -1 and 2 on file are held to 0 and 1 first, which gives 0 and 127.
    EXPECT_EQ(gain.minimum, 0);
    EXPECT_EQ(gain.maximum, 127);
    // An unknown name does not refuse the file: the slot keeps the -1 from the callback, that is,
    // no parameter.
    EXPECT_EQ(manager.GetCurrentMidiConfig(1).entries[MidiConfigManager::EntryIndex(75, 9)].paramId, -1);
    EXPECT_TRUE(Has(manager.MidiConfigNames(1), "Empty")); // the user list has none
    EXPECT_FALSE(Has(manager.MidiConfigNames(0), "Pads"));
}

// Ranges on file are held to 0..1 before they are scaled to 0..127, so that a bound
// out of range does not wrap round.
TEST(MidiConfigFile, RangesAreHeldToTheUnitInterval)
{
    Norvak::test::TempDir dir;
    struct Case {
        const char* minimum;
        const char* maximum;
        uint8_t storedMinimum, storedMaximum;
    };
    // The bound is limited, multiplied by 127 and rounded: 0.5 gives 63.5 and so 64, 0.3 gives
    // 38.1 and so 38. A minimum above the maximum is stored as it stands, 127 and 0, without
    // swapping; nan counts as 0 and inf as 1.
    const Case cases[] = {
        {"2", "-1", 127, 0},
        {"0.5", "1.5", 64, 127},
        {"-0.5", "0.3", 0, 38},
        {"nan", "inf", 0, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minimum);
        const std::string path = dir.Write("range.xml",
            std::string("<rootnode><midiconfig name=\"R\"><assignment controller=\"5\" channel=\"0\" paramid=\"1\" min=\"") +
                c.minimum + "\" max=\"" + c.maximum + "\"/></midiconfig><defaultmidiconfig name=\"R\"/></rootnode>");
        MidiConfigManager manager;
        ASSERT_TRUE(manager.LoadMIDIConfigs(path));
        const auto& e = manager.GetCurrentMidiConfig(0).entries[MidiConfigManager::EntryIndex(5, 0)];
        EXPECT_EQ(e.minimum, c.storedMinimum);
        EXPECT_EQ(e.maximum, c.storedMaximum);
    }
}

// A configuration name longer than 127 characters is kept cut, and the file's
// current name is looked up cut too: the configuration becomes current, and reading
// the file again replaces it instead of adding a second one.
TEST(MidiConfigFile, LongNamesAreStoredAndFoundUnderTheirCutName)
{
    Norvak::test::TempDir dir;
    const std::string name(200, 'n');
    const std::string path = dir.Write("long.xml",
        "<rootnode><midiconfig name=\"" + name + "\"><assignment controller=\"5\" channel=\"0\" paramid=\"1\"/>"
                                                 "</midiconfig><defaultmidiconfig name=\"" +
            name + "\"/></rootnode>");
    MidiConfigManager manager;
    ASSERT_TRUE(manager.LoadMIDIConfigs(path));
    // Loaded twice into the same manager: comparing the full 200 characters with the stored 127
    // would miss on the second pass and add a duplicate.
    ASSERT_TRUE(manager.LoadMIDIConfigs(path));
    const std::vector<std::string> names = manager.MidiConfigNames(0);
    EXPECT_EQ(std::count(names.begin(), names.end(), name.substr(0, 127)), 1);
    EXPECT_EQ(manager.GetCurrentMidiConfig(0).name, name.substr(0, 127));
    EXPECT_TRUE(manager.GetCurrentMidiConfig(0).entries[MidiConfigManager::EntryIndex(5, 0)].assigned);
}

// The product's own files: the factory configurations read with no name resolver,
// and the hardware controllers' configurations, whose parameter names all name
// parameters of the product's description.
TEST(MidiConfigFile, ProductFilesReadAgainstTheProductDescription)
{
    const std::filesystem::path resources = std::filesystem::path(NORVAK_PRODUCT_DESCRIPTION).parent_path();
    std::vector<std::string> names; // the host parameters in identifier order, blocks expanded
    {
        // Both hold descriptors beyond a single loader, so they are cleared before the load,
        // against leftovers from other tests, and again after it, so that later tests do not find
        // this product's.
        InstrumentParamDescArray::Kill();
        ProcessorDescriptors::Kill();
        ContentLoader loader(0, {});
        loader.mPath = NORVAK_PRODUCT_DESCRIPTION;
        loader.SetResourceRoots({resources.string()});
        ASSERT_EQ(loader.ReadContent(), 0) << loader.LastError();
        // The names are copied out before the descriptors are cleared. A name's place in the
        // vector is its parameter identifier, which the lookups below rely on.
        for (const ParamDescriptor& d : InstrumentParamDescArray::GetInstance()->Find(0)->mVstParamDescriptors)
            names.push_back(d.mName);
        InstrumentParamDescArray::Kill();
        ProcessorDescriptors::Kill();
    }
    MidiConfigManager manager;
    // No name resolver is given, so this load succeeds only if the file refers to parameters by
    // number.
    ASSERT_TRUE(manager.LoadMIDIConfigs(resources / "plugin.prefmidi.xml"));
    EXPECT_EQ(manager.GetCurrentMidiConfig(0).name, "Default");
    EXPECT_TRUE(Has(manager.MidiConfigNames(0), "Empty"));
    const auto& volume = manager.GetCurrentMidiConfig(0).entries[MidiConfigManager::EntryIndex(7, 0)];
    ASSERT_TRUE(volume.assigned);
    // A negative identifier becomes a huge index in the cast, and at then throws, which fails the
    // test instead of reading outside the vector.
    EXPECT_EQ(names.at(static_cast<size_t>(volume.paramId)), "Volume");

    std::vector<std::string> unknown;
    // Unknown names are collected because the load itself does not fail on them; -1 merely leaves
    // the slot without a parameter.
    ASSERT_TRUE(manager.LoadMIDIConfigs(resources / "controllers/controllers.prefmidi.xml", true, [&](const std::string& name) {
        const auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) unknown.push_back(name);
        return it == names.end() ? -1 : static_cast<int32_t>(it - names.begin());
    }));
    EXPECT_TRUE(unknown.empty()) << unknown.front();
    EXPECT_EQ(manager.GetCurrentMidiConfig(1).name, "Generic Encoder Box");
    EXPECT_EQ(manager.MidiConfigNames(1),
        (std::vector<std::string>{"", "Generic Encoder Box", "Generic Fader Keyboard", "Reference Surface"}));
    const auto& relative = manager.GetCurrentMidiConfig(1).entries[MidiConfigManager::EntryIndex(70, 0)];
    EXPECT_EQ(relative.relative, 1);
    EXPECT_EQ(names.at(static_cast<size_t>(relative.paramId)), "Page1_Knob1");
}
