/*
 * Checks how images and drawables are loaded, cached and reloaded by the image manager, and how
 * image sizes are read from raw file headers. The fixture writes small solid-coloured files into a
 * scratch resource folder, so the colour of one pixel tells which file was loaded. Tests then
 * change the skin, the size or the resource folder and ask again with the same key. The header
 * tests feed handmade byte sequences and need no decodable image.
 */
#include "Skin/NorvakImageManager.h"

#include "SkinFixture.h"
#include "tests/support/JuceGui.h"
#include "tests/support/LogCapture.h"

#include <string>
#include <vector>

using namespace Norvak::JuceNorvakLib;
using Norvak::test::ColourNear;

namespace {

// The manager is fetched anew on each use, so no test holds a pointer to it across the fixture's
// set-up.
struct Images : Norvak::test::ScratchImages<Norvak::test::SkinResources> {
    NorvakImageManager& manager() { return *NorvakImageManager::Instance(); }

    // A solid image written in a framework format into the scratch resources.
    std::string WriteImage(const std::string& relative, juce::Colour colour, int w = 4, int h = 4,
        bool jpeg = false)
    {
        juce::Image image(juce::Image::ARGB, w, h, true);
        image.clear(image.getBounds(), colour);
        juce::MemoryOutputStream out;
        if (jpeg)
            juce::JPEGImageFormat().writeImageToStream(image, out);
        else
            juce::PNGImageFormat().writeImageToStream(image, out);
        // The length is passed explicitly because encoded images contain NUL bytes, at which a
        // plain C string would end. The returned path can be handed directly to
        // ReadImageFileSize().
        return WriteScratch(relative, std::string(static_cast<const char*>(out.getData()), out.getDataSize()));
    }
};

// Builds binary text from ints, so bytes above 0x7F can be listed without a narrowing error and
// zeros are kept.
std::string ByteString(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

} // namespace

TEST_F(Images, PlaceholderKeysReloadOnSkinAndSizeChange)
{
    // One colour for each folder the test passes through: dark/1x is red, light/1x lime and
    // light/2x blue.
    WriteImage("img/dark/1x/bg.png", juce::Colours::red);
    WriteImage("img/light/1x/bg.png", juce::Colours::lime);
    WriteImage("img/light/2x/bg.png", juce::Colours::blue);
    WriteImage("img/plain.png", juce::Colours::white);
    manager().SetSkin("dark");
    manager().SetSize("1x");
    const std::string key = "img/__SKIN__/__SIZE__/bg.png";
    manager().ReloadImage(key);
    manager().ReloadImage("img/plain.png");
    ASSERT_NE(manager().FindImage(key), nullptr);
    EXPECT_TRUE(ColourNear(manager().FindImage(key)->getPixelAt(1, 1), juce::Colours::red));

    // No ReloadImage() follows: changing the skin reloads the entry itself. The entry is still
    // found under the key with its placeholders, not under the expanded path.
    manager().SetSkin("light");
    EXPECT_TRUE(ColourNear(manager().FindImage(key)->getPixelAt(1, 1), juce::Colours::lime));
    juce::Image* const plain = manager().FindImage("img/plain.png");
    // This copy shares the pixel data and keeps it alive, so a reloaded image could not get the
    // same address by chance and pass the comparison below.
    const juce::Image before = *plain;
    manager().SetSize("2x");
    EXPECT_TRUE(ColourNear(manager().FindImage(key)->getPixelAt(1, 1), juce::Colours::blue));
    // Keys without placeholders keep their image; the same key twice keeps one entry.
    EXPECT_EQ(manager().FindImage("img/plain.png")->getPixelData(), before.getPixelData());
    manager().ReloadImage(key);
    // One entry for `key` and one for the plain image; neither the skin and size changes nor the
    // second reload added another.
    EXPECT_EQ(manager().ImageCount(), 2u);
}

TEST_F(Images, StripsAndPredefinedImages)
{
    // A strip is asked for by its base name and a number, which goes before the extension:
    // "a/knob.png" with 3 is the file a/knob3.png.
    WriteImage("a/knob3.png", juce::Colours::yellow);
    manager().ReloadImageStrip("a/knob.png");
    EXPECT_TRUE(ColourNear(manager().GetImageStrip("a/knob.png", 3).getPixelAt(0, 0), juce::Colours::yellow));
    // A strip image that was not loaded comes back as an invalid image, not as a null pointer.
    EXPECT_FALSE(manager().GetImageStrip("a/other.png", 3).isValid());

    // The predefined images the build draws.
    UseResources(NORVAK_GUI_RESOURCES_DIR);
    juce::Image* cross = manager().GetImage(0);
    ASSERT_NE(cross, nullptr);
    EXPECT_EQ(cross->getWidth(), 16);
    EXPECT_FALSE(NorvakImageManager::IsImageFullyTransparent(*cross));
    // These predefined images are fetched as drawables through their path, unlike image 0 above.
    // The id 13 is the first one past the end.
    for (int id = 3; id <= 12; ++id)
        EXPECT_NE(manager().GetDrawable(manager().GetPredefinedImagePath(id)), nullptr) << id;
    Norvak::test::LogCapture log({"gui"});
    EXPECT_EQ(manager().GetImage(13), nullptr);
    EXPECT_TRUE(log.Contains("Predefined image path not found : 13"));
}

TEST_F(Images, DrawablesAreCachedOnlyWhenFound)
{
    // Asked for before the file exists, so that the later success shows a miss is not cached.
    EXPECT_EQ(manager().GetDrawable("d/icon.svg"), nullptr);
    WriteScratch("d/icon.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
                               "<rect width='8' height='8' fill='#ff0000'/></svg>");
    juce::Drawable* icon = manager().GetDrawable("d/icon.svg");
    ASSERT_NE(icon, nullptr); // the miss before was not remembered
    manager().SetSkin("other");
    // The same pointer means that a skin change keeps cached drawables, so callers can go on using
    // theirs.
    EXPECT_EQ(manager().GetDrawable("d/icon.svg"), icon);
}

TEST_F(Images, MissingImageIsNullAndLoggedOnce)
{
    Norvak::test::LogCapture log({"description", "gui"});
    manager().ReloadImage("img/absent.png");
    // A missing file still gets an entry, so a non-null result is not enough: callers have to test
    // isValid() as well.
    ASSERT_NE(manager().FindImage("img/absent.png"), nullptr);
    EXPECT_FALSE(manager().FindImage("img/absent.png")->isValid());
    const auto lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& l) { return l.find("File not found") != std::string::npos; }),
        1);
}

TEST(ImagePaths, ExtensionsAndSvgTest)
{
    EXPECT_TRUE(NorvakImageManager::IsSvgPath("a/b.svg"));
    // The test is case-sensitive and looks at the last path component; both kinds of slash end a
    // folder name, so a dot in a folder doesn't count.
    for (const char* path : {"a/b.SVG", "a.svg\\b", "noext", "", "a.svg/b"})
        EXPECT_FALSE(NorvakImageManager::IsSvgPath(path)) << path;
    EXPECT_EQ(NorvakImageManager::GetFileExtension("x/knob.png"), ".png");
    EXPECT_EQ(NorvakImageManager::GetFileExtension("a.b\\c"), "");
}

TEST_F(Images, ReadsSizesFromHeadersAndRefusesBadOnes)
{
    // References written by the framework's own encoders.
    int w = 0, h = 0;
    // Width and height differ, so swapped values would show.
    ASSERT_TRUE(NorvakImageManager::ReadImageFileSize(WriteImage("ref.png", juce::Colours::red, 37, 21), w, h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(37, 21));
    ASSERT_TRUE(NorvakImageManager::ReadImageFileSize(WriteImage("ref.jpg", juce::Colours::red, 45, 19, true), w, h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(45, 19));

    // The first 16 bytes of a PNG: signature, chunk length 13 and the type IHDR. Width and height
    // follow as big-endian numbers, so {0, 0, 1, 0} is 256 and the header is complete after 24
    // bytes.
    const std::string png = ByteString({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
    const std::string pad(16, '\0');
    // GIF sizes are little-endian: 0x2C, 0x01 is 300. A JPEG frame stores the height before the
    // width, and segment lengths include their own two bytes: the length 4 at offset 4 leads to
    // the next marker at offset 8. In the cut-short row the length 20 leads to offset 24, where
    // only three bytes remain.
    const struct {
        const char* name;
        std::string bytes;
        bool ok;
        int width, height;
    } cases[] = {
        {"png", png + ByteString({0, 0, 1, 0, 0, 0, 0, 3}), true, 256, 3},
        {"png with a width past 2^31", png + ByteString({0x80, 0, 0, 0, 0, 0, 0, 3}), false, 0, 0},
        {"png without IHDR", png.substr(0, 12) + "IDAT" + ByteString({0, 0, 1, 0, 0, 0, 0, 3}), false, 0, 0},
        {"23 bytes", (png + ByteString({0, 0, 1, 0, 0, 0, 0, 3})).substr(0, 23), false, 0, 0},
        {"gif", "GIF89a" + ByteString({0x2C, 0x01, 0x10, 0x00}) + pad, true, 300, 16},
        {"progressive jpeg", ByteString({0xFF, 0xD8, 0xFF, 0xC2, 0, 17, 8, 0, 40, 0, 50}) + pad, true, 50, 40},
        {"jpeg, app0 then sof0",
            ByteString({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC0, 0, 17, 8, 1, 2, 3, 4}) + pad, true, 0x0304, 0x0102},
        {"jpeg, sof cut short", ByteString({0xFF, 0xD8, 0xFF, 0xE0, 0, 20}) + std::string(18, 'x') + ByteString({0xFF, 0xC0, 0}),
            false, 0, 0},
        {"jpeg, segment length past the end", ByteString({0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xF0}) + pad + pad, false, 0, 0},
        {"jpeg, segment not starting with 0xFF", ByteString({0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0x00, 0xC0}) + pad, false, 0, 0},
        {"jpeg, zero-length segments to the end", ByteString({0xFF, 0xD8}) + [] {
             // A length of 0 can't cover its own two bytes; the reader has to give up on such a
             // chain instead of looping.
             std::string s;
             for (int i = 0; i < 64; ++i)
                 s += ByteString({0xFF, 0xE1, 0, 0});
             return s;
         }(),
            false, 0, 0},
        {"unknown", std::string(64, 'A'), false, 0, 0},
    };
    for (const auto& c : cases) {
        int width = -1, height = -1;
        // The files have no extension, so the format has to be recognised from the bytes.
        const std::string path = WriteScratch(std::string("hdr/") + c.name, c.bytes);
        EXPECT_EQ(NorvakImageManager::ReadImageFileSize(path, width, height), c.ok) << c.name;
        // Sizes are compared for accepted files alone; what a refusal leaves in them is not fixed
        // here.
        if (c.ok) {
            EXPECT_EQ(std::make_pair(width, height), std::make_pair(c.width, c.height)) << c.name;
        }
    }
    EXPECT_FALSE(NorvakImageManager::ReadImageFileSize(scratch.path() + "/none.png", w, h));
}
