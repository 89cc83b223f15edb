/*
 * Converts bytes to a juce::String, making a repaired copy only when the UTF-8 check fails.
 */
#include "Skin/JuceText.h"

#include "PathTools.h"

namespace Norvak::JuceNorvakLib {

juce::String ToJuceString(std::string_view bytes)
{
    // Without a NUL, find gives npos and substr keeps the whole view.
    bytes = bytes.substr(0, bytes.find('\0'));
    if (bytes.empty())
        return {};
    if (IsValidUtf8(bytes))
        return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
    const std::string valid = ToValidUtf8(bytes);
    return juce::String::fromUTF8(valid.data(), static_cast<int>(valid.size()));
}

} // namespace Norvak::JuceNorvakLib
