/*
 * Checks the colour table, the parsers that turn texts into ARGB values, and the lookups through
 * skins and XML attributes. The table is a process-wide singleton, so the tests that change it run
 * in a fixture that kills it around each of them. Parser tests compare values for accepted texts
 * and message prefixes for refused ones. The XML tests parse small documents in memory and pass
 * their nodes, along with a map of string constants, to the code under test.
 */
#include "Skin/AColour.h"

#include "Exception.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <rapidxml.hpp>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Norvak::JuceNorvakLib;

namespace {

// SetColour() and ReadSkin() change the shared instance, so without the kill on both sides a
// redefined colour would leak into whichever test runs next.
struct FreshColours : ::testing::Test {
    void SetUp() override { AColour::Kill(); }
    void TearDown() override { AColour::Kill(); }
};

// Gives the error message of a refused text, or an empty string when it was accepted. Standard
// exceptions get the prefix "std: ", so one that escapes the parser can't match an expected
// message that is compared from its first character.
std::string ErrorOf(const std::string& text)
{
    try {
        StringToColour(text);
    } catch (const Norvak::CException& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("std: ") + e.what();
    }
    return "";
}

} // namespace

TEST_F(FreshColours, DefaultsAndUnknownNames)
{
    AColour* colours = AColour::GetInstance();
    EXPECT_EQ(AColour::Defaults().size(), 19u);
    EXPECT_EQ(colours->GetColour("popupmenu-bg"), 0xFF2A2F39u);
    // The top byte is alpha, so this default is a fully transparent white.
    EXPECT_EQ(colours->GetColour("sc-hover"), 0x00FFFFFFu);
    EXPECT_EQ(colours->GetColour("vosk-blue"), 0xFF008FF7u);
    for (const auto& [name, value] : AColour::Defaults())
        EXPECT_EQ(colours->GetColour(name), value) << name;

    Norvak::test::LogCapture log({"gui"});
    // Reading an unknown name falls back to opaque red and a log line, while writing one throws,
    // as checked below.
    EXPECT_EQ(colours->GetColour("no-such-colour"), 0xFFFF0000u);
    EXPECT_TRUE(log.Contains("Colour no-such-colour not found."));

    colours->SetColour("popupmenu-bg", 0x11223344u);
    EXPECT_EQ(colours->GetColour("popupmenu-bg"), 0x11223344u);
    // The inner handler checks the message and throws again, so that EXPECT_THROW still sees the
    // exception type.
    EXPECT_THROW(
        {
            try {
                colours->SetColour("no-such-colour", 1);
            } catch (const Norvak::CException& e) {
                EXPECT_NE(std::string(e.what()).find("Colour no-such-colour not defined."), std::string::npos);
                throw;
            }
        },
        Norvak::CException);
    // Still the red fallback: the refused SetColour() must not have added the name with the value
    // 1.
    EXPECT_EQ(colours->GetColour("no-such-colour"), 0xFFFF0000u);
    // A killed table starts again from the defaults.
    AColour::Kill();
    // The instance is fetched again because `colours` was obtained before the kill.
    EXPECT_EQ(AColour::GetInstance()->GetColour("popupmenu-bg"), 0xFF2A2F39u);
}

TEST(ColourText, ReadsNamesAndHexadecimalForms)
{
    // Six digits get the alpha FF, so "ff0000" gives 0xFFFF0000; eight digits bring their own, so
    // "80ff0000" gives 0x80FF0000. Some names are taken in another case or with blanks around
    // them, but that is no general rule: the next test refuses "WHITE" and " white".
    const struct {
        const char* text;
        Argb colour;
    } cases[] = {
        {"0xFF0000", 0xFFFF0000u},
        {"ff0000", 0xFFFF0000u},
        {"0x80FF0000", 0x80FF0000u},
        {"80ff0000", 0x80FF0000u},
        {"0XFF00FF00", 0xFF00FF00u},
        {"00ff00", 0xFF00FF00u},
        {"0x00ff00", 0xFF00FF00u},
        {"Red", 0xFFFF0000u},
        {"RED", 0xFFFF0000u},
        {"white", 0xFFFFFFFFu},
        {"ffffff", 0xFFFFFFFFu},
        {"0x00FFFFFF", 0x00FFFFFFu},
        {"lightgrey", 0xFFD3D3D3u},
        {"  navy ", 0xFF000080u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringToColour(c.text), c.colour) << c.text;
}

TEST(ColourText, RefusesMalformedTexts)
{
    // Every row is refused with the malformed-colour message naming the text; the
    // texts with a letter beyond f used to be read up to that letter and give
    // another colour without a word.
    // Texts with bytes beyond ASCII (perhaps no valid UTF-8) are refused before any
    // name lookup.
    for (const char* text : {"0x123", "ff00ff0", "", "WHITE", " white", "0x", "0x12zz56", "zzzzzz", "12345g",
             "0xff00ff0g", "0x-12345", "+1234567", "0\377\377_\300\000", "red\300",
             "\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377"}) {
        // rfind(prefix, 0) looks at position 0 alone, so the result 0 means "starts with". The row
        // that ends in \000 loses that byte, since a const char* text stops at its first NUL.
        EXPECT_EQ(ErrorOf(text).rfind(std::string("Attribute color malformed ") + text, 0), 0u)
            << "'" << text << "' gave: " << ErrorOf(text);
    }
}

TEST(ColourText, HexReadersKeepTheirStandardErrors)
{
    EXPECT_EQ(ParseHexARGB("80ff0000"), 0x80FF0000u);
    EXPECT_EQ(ParseHexRGB("0x123456"), 0xFF123456u);
    // Without a leading digit there is nothing to convert; the 19 digits in the next line need
    // more than 64 bits.
    EXPECT_THROW(ParseHexARGB("zz"), std::invalid_argument);
    EXPECT_THROW(ParseHexARGB("123456789abcdef0123"), std::out_of_range);
}

TEST_F(FreshColours, SkinsCollectStylesFromEveryFollowingSibling)
{
    // rapidxml parses in place: it writes into this buffer and its nodes point there, so the
    // string must be modifiable and outlive `doc`.
    std::string text = "<lookandfeel>"
                       "<skin name='dark'><style name='title' color='0xFFFFFFFF'/><style name='body' color='grey'/>"
                       "<other name='note' color='TEXT_COLOUR'/></skin>"
                       "<skin name='dark'><style name='body' color='0x102030'/></skin>"
                       "<skin name='empty'/>"
                       "</lookandfeel>";
    rapidxml::xml_document<char> doc;
    doc.parse<0>(text.data());
    const auto* root = doc.first_node();
    const StringConstants constants = {{"TEXT_COLOUR", "0xFF445566"}};
    // Both 'dark' elements feed one skin in document order: "title" survives from the first, while
    // "body" changes from grey to 0x102030.
    for (auto* skin = root->first_node("skin"); skin; skin = skin->next_sibling("skin"))
        AColour::GetInstance()->ReadSkin(skin, constants);

    AColour* colours = AColour::GetInstance();
    EXPECT_EQ(colours->GetColour("dark", "title"), 0xFFFFFFFFu);
    EXPECT_EQ(colours->GetColour("dark", "body"), 0xFF102030u); // the later skin element wins
    EXPECT_EQ(colours->GetColour("dark", "note"), 0xFF445566u); // any element name, constant substituted
    // An element without styles leaves no skin behind.
    EXPECT_FALSE(colours->HasSkin("empty"));
    // Lookups within a skin have no red fallback; a missing style and a missing skin both throw.
    EXPECT_THROW(colours->GetColour("dark", "foot"), Norvak::CException);
    EXPECT_THROW(colours->GetColour("light", "title"), Norvak::CException);
    // The throw itself is demanded by the two lines above, so this block just checks the text that
    // tells the two failures apart.
    try {
        colours->GetColour("light", "title");
    } catch (const Norvak::CException& e) {
        EXPECT_NE(std::string(e.what()).find("This skin doesn't exist"), std::string::npos);
    }
    try {
        colours->GetColour("dark", "foot");
    } catch (const Norvak::CException& e) {
        EXPECT_NE(std::string(e.what()).find("This font style doesn't exist"), std::string::npos);
    }
}

TEST(ColourAttributes, LookUpTheElementThenItsStyle)
{
    // The element has only fg-color and the style has both, so each lookup below ends at a
    // different stage: element, style, default.
    std::string text = "<r><e fg-color='BLUE_ISH'/><s fg-color='red' bg-color='0x40000000'/></r>";
    rapidxml::xml_document<char> doc;
    doc.parse<0>(text.data());
    const auto* element = doc.first_node()->first_node("e");
    const auto* style = doc.first_node()->first_node("s");
    const StringConstants constants = {{"BLUE_ISH", "0x0000C0"}};
    // The element wins over the style's red, and its text goes through the constants first:
    // BLUE_ISH becomes 0x0000C0, then 0xFF0000C0.
    EXPECT_EQ(GetColourAttribute("fg-color", element, style, 0, constants), 0xFF0000C0u);
    EXPECT_EQ(GetColourAttribute("bg-color", element, style, 0, constants), 0x40000000u);
    EXPECT_EQ(GetColourAttribute("hover-color", element, style, 0x12345678u, constants), 0x12345678u);
    try {
        // The required variant has no default to fall back on; the last argument opens the
        // message, so the reader learns which item lacks the colour.
        GetRequiredColourAttribute("hover-color", element, style, constants, "knob");
        ADD_FAILURE() << "a missing required colour was accepted";
    } catch (const Norvak::CException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("knob: Attribute (hover-color) required not defined", 0), 0u);
    }
    try {
        // A null attribute is reported as an exception, so optional attributes have to be tested
        // by the caller first.
        GetColourFromAttribute(nullptr, constants);
        ADD_FAILURE();
    } catch (const Norvak::CException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Attribute color empty - should be tested before calling function", 0),
            0u);
    }
}
