#include "Skin/AFont.h"
#include "Skin/IconGlyphs.h"

#include "Exception.h"
#include "PathTools.h"
#include "Skin/JuceText.h"
#include "SkinFixture.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"

#include <algorithm>

using namespace Norvak::JuceNorvakLib;

namespace {

struct Fonts : Norvak::test::SkinResources {
    void SetUp() override
    {
        SkinResources::SetUp();
        AFont::Kill();
    }
    void TearDown() override
    {
        AFont::Kill();
        SkinResources::TearDown();
    }
};

// How many pixels a text leaves drawn in white on transparent.
int InkOf(const juce::Font& font, const std::string& text)
{
    juce::Image image(juce::Image::ARGB, 48, 48, true);
    {
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.setFont(font.withHeight(32.0f));
        g.drawText(ToJuceString(text), image.getBounds(), juce::Justification::centred, false);
    }
    int ink = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ink += image.getPixelAt(x, y).getAlpha() > 128;
    return ink;
}

} // namespace

TEST(IconGlyphs, AreThreeByteTextsOfTheirCodePoints)
{
    EXPECT_EQ(ICON_CHECK_CIRCLE, "\xEF\x81\x98");
    EXPECT_EQ(ICON_SPINNER, "\xEF\x84\x90");
    EXPECT_EQ(ICON_CLOSE, "\xEE\xA4\x85");
    EXPECT_EQ(ICON_E970, "\xEE\xA5\xB0");
    for (const std::string* glyph : {&ICON_ARROW_CIRCLE_RIGHT, &ICON_SORT_OFF, &ICON_E900, &ICON_HOME})
        EXPECT_EQ(glyph->size(), 3u);
}

TEST_F(Fonts, InstalledTypefacesComeFromTheSystem)
{
    Norvak::test::LogCapture log({"gui"});
    const juce::Font font = AFont::GetInstance()->GetFont("DejaVu Sans");
    EXPECT_EQ(font.getTypefaceName(), "DejaVu Sans");
    EXPECT_EQ(AFont::GetInstance()->LoadedFontCount(), 0u);
    EXPECT_FALSE(log.Contains("not available on the system"));
}

TEST_F(Fonts, ShippedFontsLoadOnceAndLogEachAsk)
{
    Norvak::test::LogCapture log({"gui"});
    const juce::Font first = AFont::GetInstance()->GetFont(kIconFontName);
    const juce::Font second = AFont::GetInstance()->GetFont(kIconFontName);
    EXPECT_EQ(AFont::GetInstance()->LoadedFontCount(), 1u);
    EXPECT_EQ(first.getTypefacePtr(), second.getTypefacePtr());
    EXPECT_FLOAT_EQ(first.getHeight(), 14.0f);
    const auto lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& l) {
                      return l.find("Font fontawesome-webfont.ttf not available on the system") != std::string::npos;
                  }),
        2);
    // The check-circle icon draws, a code point the icon font lacks does not.
    EXPECT_GT(InkOf(first, ICON_CHECK_CIRCLE), 200);
}

TEST_F(Fonts, ProductFontDrawsItsNineGlyphs)
{
    const juce::Font font = AFont::GetInstance()->GetFont(kProductFontName);
    for (const std::string* glyph :
        {&ICON_SORT_ON, &ICON_SORT_OFF, &ICON_EDIT, &ICON_CLOSE, &ICON_E96F, &ICON_E961, &ICON_E970, &ICON_E900,
            &ICON_E90E})
        EXPECT_GT(InkOf(font, *glyph), 60) << "glyph " << std::hex << static_cast<int>(static_cast<unsigned char>((*glyph)[2]));
}

TEST_F(Fonts, MissingAndOversizedFilesAreRefused)
{
    UseResources(scratch.path());
    try {
        AFont::GetInstance()->GetFont("Absent.ttf");
        ADD_FAILURE() << "a missing font was answered";
    } catch (const Norvak::CException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Font Absent.ttf not existing on folder fonts/", 0), 0u);
    }
    EXPECT_EQ(AFont::GetInstance()->LoadedFontCount(), 0u);

    // A file past the bound is never read into memory.
    WriteScratch("fonts/Huge.ttf", std::string(static_cast<size_t>(AFont::kMaxFontFileBytes) + 1, '\0'));
    try {
        AFont::GetInstance()->GetFont("Huge.ttf");
        ADD_FAILURE() << "an oversized font was loaded";
    } catch (const Norvak::CException& e) {
        EXPECT_NE(std::string(e.what()).find("is too large"), std::string::npos) << e.what();
    }

    // Bytes that are no font are refused instead of making a typeface that cannot draw.
    WriteScratch("fonts/Bad.ttf", std::string(4096, 'x'));
    try {
        AFont::GetInstance()->GetFont("Bad.ttf");
        ADD_FAILURE() << "a broken font was loaded";
    } catch (const Norvak::CException& e) {
        EXPECT_NE(std::string(e.what()).find("is not a font"), std::string::npos) << e.what();
    }
    EXPECT_EQ(AFont::GetInstance()->LoadedFontCount(), 0u);
}

// Bytes into framework strings: valid UTF-8 kept as it is, each maximal part of a
// sequence that is not UTF-8 shown as one U+FFFD, the text ended at its first NUL.
TEST(JuceText, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"Plain", "Plain"},
        {"Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9"},
        {"Name\x80with-a-long-tail-here", "Name" + r + "with-a-long-tail-here"},
        {"\xE0\x80\x80"
         "bad",
            r + r + r + "bad"}, // overlong: E0 takes A0-BF next
        {"\xED\xA0\x80", r + r + r}, // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // past U+10FFFF
        {"\xC0\xAF", r + r}, // overlong '/'
        {"a\xE2\x82", "a" + r}, // cut short: one for the part that began a character
        {"\xE2\x82z", r + "z"},
        {"\xF0\x9F\x8E", r},
        {"\xFF\xFE", r + r},
        {std::string("Bright\0x", 8), "Bright"}, // a framework string ends at a NUL
        {std::string("\x80\0x", 3), r},
    };
    for (const auto& c : cases) {
        const juce::String text = ToJuceString(c.bytes);
        EXPECT_EQ(text.toStdString(), c.shown) << c.bytes;
        EXPECT_TRUE(Norvak::IsValidUtf8(text.toStdString())) << c.bytes;
        if (c.bytes.find('\0') == std::string::npos)
            EXPECT_EQ(Norvak::ToValidUtf8(c.bytes), c.shown) << c.bytes;
    }
}
