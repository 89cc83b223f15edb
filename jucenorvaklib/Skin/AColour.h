// The editor's colour table: a fixed set of named colours with built-in defaults
// that the GUI description may redefine, and the per-skin style colours widgets use
// for their texts. Colours are 32-bit ARGB values, alpha in the top byte.
//
// Beside it: the colour text syntax of every colour attribute (StringToColour) and
// the attribute readers widgets call for colours. Message thread only.
#pragma once

#include "Singleton.h"

#include <rapidxml.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace Norvak::JuceNorvakLib {

using Argb = uint32_t;
using StringConstants = std::map<std::string, std::string>;
using XmlNode = rapidxml::xml_node<char>;
using XmlAttribute = rapidxml::xml_attribute<char>;

// Transparent white, the colour the word "none" stands for.
constexpr Argb kColourNone = 0x00FFFFFFu;
// What an unknown colour name reads as.
constexpr Argb kColourUnknown = 0xFFFF0000u;

class AColour : public CSingleton<AColour> {
public:
    AColour();

    // The named colour; an unknown name is logged ("gui", error) and reads as red.
    Argb GetColour(const std::string& name) const;
    // Replaces a registered colour; throws "Colour <name> not defined." otherwise.
    void SetColour(const std::string& name, Argb colour);
    // The style's colour in a skin's table. Throws "This skin doesn't exist" or
    // "This font style doesn't exist".
    Argb GetColour(const std::string& skin, const std::string& style) const;
    bool HasSkin(const std::string& skin) const { return skins.count(skin) != 0; }

    // Reads one "skin" element of the look-and-feel section: from its first "style"
    // child on, every following sibling element is a style ("name", "color").
    void ReadSkin(const XmlNode* skinElement, const StringConstants& constants);

    // The registered names, in table order of their defaults.
    static const std::map<std::string, Argb>& Defaults();

private:
    std::map<std::string, Argb> colours;
    std::map<std::string, std::map<std::string, Argb>> skins;
};

// Colour text: a web colour name of the framework (case ignored, trimmed), the exact
// text "white", or six (RGB, opaque) or eight (ARGB) hexadecimal digits with an
// optional "0x" prefix. Anything else throws "Attribute color malformed <text>".
Argb StringToColour(const std::string& text);
// The text as one hexadecimal number (std::stoul, base 16) taken as ARGB / as RGB
// with alpha 0xFF. Throws std::invalid_argument / std::out_of_range as stoul does.
Argb ParseHexARGB(const std::string& text);
Argb ParseHexRGB(const std::string& text);

// The colour of an attribute, its value through the string constants first.
// A null attribute throws "Attribute color empty - should be tested before calling
// function".
Argb GetColourFromAttribute(const XmlAttribute* attribute, const StringConstants& constants);
// The attribute looked up on the element, else on its predefined style; missing:
// the required-attribute error (with the context text) / the default.
Argb GetRequiredColourAttribute(const std::string& name, const XmlNode* element, const XmlNode* style,
    const StringConstants& constants, const std::string& context);
Argb GetColourAttribute(const std::string& name, const XmlNode* element, const XmlNode* style, Argb defaultColour,
    const StringConstants& constants);

} // namespace Norvak::JuceNorvakLib
