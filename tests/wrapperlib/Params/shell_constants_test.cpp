/*
 * Pins chosen entries of the positional name tables, then the numbers, prefixes and stems that
 * must agree with them. Each case pairs an entry with its expected text, and one loop compares the
 * two, taking an expected null to mean that the position has no name. An entry inserted early in a
 * list shifts those behind it, which the checks at later positions are there to catch.
 */
#include "Params/IParametersModifier.h"
#include "Params/ShellConstants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Norvak::WrapperLib;

// The name lists are read by position: spot-check each list's ends and the
// positions other code relies on, and the sizes derived from them.
TEST(ShellConstants, NameListsByPosition)
{
    struct Case {
        const char* got;
        const char* expected; // null: the position names no parameter
    };
    const Case cases[] = {
        {MidiControllerParamNames[0], "VST3_PitchBend"},
        {MidiControllerParamNames[3], "VST3_CtrlSustenutoOnOff"},
        {MidiControllerParamNames[13], "VST3_CtrlPolyModeOn"},
        {ReservedVstParamNames[0], "VST_ProgramChange"},
        {ReservedVstParamNames[1], "VST_PresetLoading"},
        {ReservedVstParamNames[11], "SendValuesToMIDIController"},
        {ReservedVstParamNames[13], "Next Preset"},
        {ReservedInternalParamNames[0], "__Mapped__0"},
        {ReservedInternalParamNames[1], "__HW_Mapped__0"},
        {ReservedInternalParamNames[2], "MIDI Controller"},
        {ReservedInternalParamNames[4], nullptr},
        {ReservedInternalParamNames[9], "BrowserFoldPlaylists"},
        {WellKnownParamNames[0], "KeyboardNote1"},
        {WellKnownParamNames[8], "StateSynchronisation"},
        {WellKnownParamNames[9], nullptr},
        {WellKnownParamNames[35], "Slot2_TransposeOctave"},
    };
    for (const Case& c : cases) {
        if (!c.expected) {
            EXPECT_EQ(c.got, nullptr);
        } else {
            // A null entry ends the whole test here, so the cases after it are not compared.
            ASSERT_NE(c.got, nullptr) << c.expected;
            EXPECT_STREQ(c.got, c.expected);
        }
    }
    // 129 is VST3's number for pitch bend, above the MIDI controller range of 0 to 127, and
    // belongs to the name at position 0 above; 64 is the sustain pedal.
    EXPECT_EQ(MidiControllerNumbers[0], 129);
    EXPECT_EQ(MidiControllerNumbers[2], 64);
    EXPECT_EQ(std::string(kMappedPrefix) + "0", ReservedInternalParamNames[0]);
    EXPECT_EQ(std::string(kHwMappedPrefix) + "0", ReservedInternalParamNames[1]);
    EXPECT_EQ(std::string(kKeyboardNoteStem) + "1", WellKnownParamNames[0]);
    EXPECT_EQ(std::string(kNoteColorStem) + "1", WellKnownParamNames[1]);
    EXPECT_EQ(kReservedInternalRoom, 48u);
    EXPECT_EQ(std::strlen(kAllowedNameCharacters), 74u);
}
