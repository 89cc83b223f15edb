// Arrays of the GUI description: an element with "replace" (and "group") children
// expands into an ordered list of entries, each an alias map (alias -> text) with the
// element whose children are read once more under it. The reader applies each map
// to the string constants and reads the entry's element.
#pragma once

#include <rapidxml.hpp>

#include <map>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

struct AliasEntry {
    std::map<std::string, std::string> aliases;
    rapidxml::xml_node<char>* node = nullptr;
};

enum class IndexKind { Number,
    Lower,
    Upper };

// Ranges are bounded: ends must be finite and within +-kMaxRangeEnd, and one element
// expands into at most kMaxEntries entries.
constexpr double kMaxRangeEnd = 1000000.0;
constexpr size_t kMaxEntries = 10000;

std::vector<AliasEntry> ReplaceNodeGetListOfAliasMap(rapidxml::xml_node<char>* element,
    const std::map<std::string, double>& numericConstants);
// Every alias must already be a string constant; its value becomes the alias text
// with the constants substituted.
void ApplyAliasMap(const std::map<std::string, std::string>& aliases, std::map<std::string, std::string>& constants);
std::string IndexToString(long value, IndexKind kind);

} // namespace Norvak::JuceNorvakLib::DeclarativeUI

namespace Norvak::JuceNorvakLib {

namespace DeclarativeUI {
struct UIBuilderContext;
}

// The text of the GUI's string constant of exactly that name; a missing one throws
// "Color constant is missing : " + name.
std::string GetConstStringAlias(const DeclarativeUI::UIBuilderContext& context, const std::string& name);
// The GUI's numeric constant of exactly that name in single precision; a missing one
// throws "Font size constant is missing : " + name.
float GetConstFloatAlias(const std::map<std::string, double>& numericConstants, const std::string& name);

} // namespace Norvak::JuceNorvakLib
