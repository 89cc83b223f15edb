/*
 * Keeps two colour tables and turns attribute text into ARGB values. The named table starts as a
 * copy of the defaults and never gains a name, while the skin table is empty until skin elements
 * are read into it. Attribute values pass through the string constants and then the colour parser,
 * which tries colour names before hexadecimal digits. A missing named colour reads as a visible
 * fallback, but a missing skin or style throws.
 */
#include "AColour.h"

#include "Exception.h"
#include "MethodLog.h"
#include "Skin/JuceText.h"
#include "SubstituteConstants.h"
#include "xml_tools.h"

#include <juce_graphics/juce_graphics.h>

#include <cctype>

namespace Norvak::JuceNorvakLib {

const std::map<std::string, Argb>& AColour::Defaults()
{
    static const std::map<std::string, Argb> defaults = {
        {"combobox-text", 0xFFFFFFFFu},
        {"combobox-bg", 0xFF050505u},
        {"popupmenu-bg", 0xFF2A2F39u},
        {"popupmenu-active-bg", 0xFFD3D3D3u},
        {"popupmenu-text", 0xFFD3D3D3u},
        {"popupmenu-active-text", 0xFF2A2F39u},
        {"label-passive", 0xFF7AACDEu},
        {"label-active-blue", 0xFFBFDFFFu},
        {"label-active-orange", 0xFFFF9900u},
        {"bg-darkblue", 0xFF0F1D2Au},
        {"vosk-darkgrey", 0xFF1A1A1Au},
        {"vosk-grey", 0xFFD1D1D1u},
        {"vosk-blue", 0xFF008FF7u},
        {"sc-default-text", 0xFF000000u},
        {"sc-hover", kColourNone},
        {"window-bg", 0xFF2B2B2Bu},
        {"window-title-text", 0xFFB3B3B3u},
        {"window-title-text-inactive", 0xFFB3B3B3u},
        {"window-title-bg", 0xFF2B2B2Bu},
    };
    return defaults;
}

AColour::AColour() : colours(Defaults()) {}

Argb AColour::GetColour(const std::string& name) const
{
    const auto it = colours.find(name);
    if (it != colours.end())
        return it->second;
    NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::AColour::GetColour", "Colour ", name, " not found.");
    return kColourUnknown;
}

void AColour::SetColour(const std::string& name, Argb colour)
{
    // Only an existing entry is overwritten, so a mistyped name throws instead of adding a colour
    // that no reader asks for.
    const auto it = colours.find(name);
    if (it == colours.end())
        throw CException("Colour " + name + " not defined.", "Norvak::JuceNorvakLib::AColour::SetColour", __LINE__);
    it->second = colour;
}

Argb AColour::GetColour(const std::string& skin, const std::string& style) const
{
    const auto table = skins.find(skin);
    if (table == skins.end())
        NORVAK_THROW("This skin doesn't exist");
    const auto entry = table->second.find(style);
    if (entry == table->second.end())
        NORVAK_THROW("This font style doesn't exist");
    return entry->second;
}

void AColour::ReadSkin(const XmlNode* skinElement, const StringConstants& constants)
{
    const std::string skinName = xml_tools::GetRequiredAttributeString(skinElement, "name");
    for (const XmlNode* style = skinElement->first_node("style"); style; style = style->next_sibling()) {
        // A style without a name would make an unreachable entry: refused.
        const std::string styleName = xml_tools::GetRequiredAttributeString(style, "name");
        // A missing "color" gives a null attribute here, which throws in the callee.
        const Argb colour = GetColourFromAttribute(style->first_attribute("color"), constants);
        // The skin's entry is first created here, so a skin without styles stays unknown to
        // HasSkin. A repeated style name overwrites the earlier colour, and styles stored before a
        // later one throws remain.
        skins[skinName][styleName] = colour;
    }
}

namespace {

// Some text is left after an optional "0x"/"0X" prefix, and all of it is hexadecimal.
bool IsPlainHex(const std::string& digits)
{
    if (digits.empty())
        return false;
    // The cast matters because isxdigit is undefined for negative char values.
    for (const char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

Argb ParseHexARGB(const std::string& text) { return static_cast<Argb>(std::stoul(text, nullptr, 16)); }

// Any alpha in the text is masked off and replaced by 0xFF: "80102030" gives 0xFF102030.
Argb ParseHexRGB(const std::string& text) { return 0xFF000000u | (ParseHexARGB(text) & 0x00FFFFFFu); }

Argb StringToColour(const std::string& text)
{
    // Colour names and hexadecimal numbers are plain ASCII; other bytes, perhaps no
    // valid UTF-8, must not reach the framework's string (it measures such text
    // wrongly and reads past it).
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            NORVAK_THROW("Attribute color malformed " + text);
    // White doubles as the "not found" answer, so a white result proves nothing and the text
    // itself is compared next. "White" in another letter case therefore falls through to the digit
    // check and is refused.
    const juce::Colour named = juce::Colours::findColourForName(ToJuceString(text), juce::Colours::white);
    if (named != juce::Colours::white)
        return named.getARGB();
    if (text == "white")
        return juce::Colours::white.getARGB();
    const bool prefixed = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = prefixed ? text.substr(2) : text;
    // A character that is not a hexadecimal digit would end the number early and
    // silently give another colour: such a text is malformed.
    if (!IsPlainHex(digits))
        NORVAK_THROW("Attribute color malformed " + text);
    // The length is counted without the prefix, but the whole text is parsed, as stoul in base 16
    // accepts "0x" itself. "0x102030" has six digits and gives 0xFF102030; "80102030" has eight
    // and keeps its alpha 0x80. With at most eight digits the number fits 32 bits.
    if (digits.size() == 6)
        return ParseHexRGB(text);
    if (digits.size() == 8)
        return ParseHexARGB(text);
    NORVAK_THROW("Attribute color malformed " + text);
}

Argb GetColourFromAttribute(const XmlAttribute* attribute, const StringConstants& constants)
{
    if (!attribute)
        NORVAK_THROW("Attribute color empty - should be tested before calling function");
    // The explicit size matters because rapidxml can leave values without a terminating zero.
    const std::string value(attribute->value(), attribute->value_size());
    return StringToColour(SubstituteConstants(value, constants));
}

Argb GetRequiredColourAttribute(const std::string& name, const XmlNode* element, const XmlNode* style,
    const StringConstants& constants, const std::string& context)
{
    const XmlAttribute* attribute = xml_tools::FindAttribute(name, element, style);
    xml_tools::RequireAttribute(attribute, NORVAK_SOURCE_FILE, __LINE__, name, context);
    return GetColourFromAttribute(attribute, constants);
}

Argb GetColourAttribute(const std::string& name, const XmlNode* element, const XmlNode* style, Argb defaultColour,
    const StringConstants& constants)
{
    const XmlAttribute* attribute = xml_tools::FindAttribute(name, element, style);
    // The default covers only an absent attribute; one that is present but malformed still throws.
    return attribute ? GetColourFromAttribute(attribute, constants) : defaultColour;
}

} // namespace Norvak::JuceNorvakLib
