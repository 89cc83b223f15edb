/*
 * Resolves a font name to a usable font, asking the system first and the resource folder second. A
 * name the system knows is built anew on each call; other names are loaded from a file once and
 * then served from a cache. A file must pass the size limit and a trial opening with FreeType
 * before the framework gets its bytes.
 */
#include "AFont.h"

#include "Exception.h"
#include "MethodLog.h"
#include "Resources.h"
#include "Skin/JuceText.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fstream>
#include <vector>

namespace Norvak::JuceNorvakLib {

namespace {

// Whether FreeType reads the bytes as a font face. The framework makes a typeface
// from bytes it cannot read without checking, and then fails on first use.
bool IsReadableFont(const std::vector<char>& bytes)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0)
        return false;
    FT_Face face = nullptr;
    // FreeType reads the bytes in place without copying them, so they must stay alive until the
    // face is released. Index 0 tries the first face in the file.
    const bool readable = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                              static_cast<FT_Long>(bytes.size()), 0, &face) == 0;
    // The face goes before its library, because closing the library also frees the faces it still
    // holds.
    if (face)
        FT_Done_Face(face);
    FT_Done_FreeType(library);
    return readable;
}

} // namespace

// The system names are taken once, so fonts installed later are not seen by this object.
AFont::AFont() : systemTypefaceNames(juce::Font::findAllTypefaceNames()) {}

juce::Font AFont::GetFont(const std::string& name)
{
    const juce::String typeface = ToJuceString(name);
    if (systemTypefaceNames.contains(typeface)) {
        juce::Font font;
        font.setTypefaceName(typeface);
        return font;
    }
    NORVAK_METHOD_LOG("gui", CLog::eInfo, "Norvak::JuceNorvakLib::AFont::GetFont", "Font ", name,
        " not available on the system");
    if (const auto cached = fonts.find(name); cached != fonts.end())
        return cached->second;
    juce::Font loaded = LoadFont(name);
    // Reached only after a successful load: a failed one throws, leaves nothing cached, and is
    // tried again on the next call.
    fonts.emplace(name, loaded);
    return loaded;
}

juce::Font AFont::LoadFont(const std::string& name)
{
    constexpr const char* kMethod = "Norvak::JuceNorvakLib::AFont::LoadFont";
    const std::string relative = "fonts/" + name;
    std::string folder;
    if (!Resources::GetInstance()->FindFile(relative, folder))
        throw CException("Font " + name + " not existing on folder fonts/", kMethod, __LINE__);
    // The two parts are joined without a separator, so the folder must end with one.
    const std::string path = folder + relative;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        throw CException("Failed to open file " + path, kMethod, __LINE__);
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    // The whole file is held in memory while the typeface is made from it.
    if (length < 0 || length > kMaxFontFileBytes)
        throw CException("Font file " + path + " is too large", kMethod, __LINE__);
    in.seekg(0, std::ios::beg);
    std::vector<char> bytes(static_cast<size_t>(length));
    if (length > 0 && !in.read(bytes.data(), length))
        throw CException("Failed to open file " + path, kMethod, __LINE__);
    // An empty file gets this far and is refused here.
    if (!IsReadableFont(bytes))
        throw CException("Font file " + path + " is not a font", kMethod, __LINE__);
    juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor(bytes.data(), bytes.size());
    return juce::Font(typeface);
}

} // namespace Norvak::JuceNorvakLib
