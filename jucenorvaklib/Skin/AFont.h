// The editor's fonts: a name is first taken as an installed typeface; otherwise as
// the file name of a font shipped in the "fonts/" resource folder, loaded once and
// kept. Message thread only.
#pragma once

#include "Singleton.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <map>
#include <string>

namespace Norvak::JuceNorvakLib {

class AFont : public CSingleton<AFont> {
public:
    // Largest font file read; a bigger one is refused like a missing one.
    static constexpr int64_t kMaxFontFileBytes = 16 * 1024 * 1024;

    AFont();

    // An installed typeface by that name, else the shipped font file of that name
    // (loaded on first use). Throws when neither exists.
    juce::Font GetFont(const std::string& name);
    // Loads "fonts/<name>" from the resource folders. Throws "Font <name> not
    // existing on folder fonts/", "Failed to open file <path>", or "Font file <path>
    // is too large" past kMaxFontFileBytes.
    juce::Font LoadFont(const std::string& name);

    // How many shipped fonts are loaded.
    size_t LoadedFontCount() const { return fonts.size(); }

private:
    std::map<std::string, juce::Font> fonts;
    juce::StringArray systemTypefaceNames;
};

} // namespace Norvak::JuceNorvakLib
