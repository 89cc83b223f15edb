// Reading the parameter actions file ("<product>_actions.xml"): its text is checked
// before it is parsed (size, UTF-8, nesting), its root element must be "rootnode",
// and "array" elements repeat their "actions" children once per alias set.
//
// An "array" holds one or more "replace" children: "src" names the alias, "from"
// and "to" give the range (whole numbers, or two single letters a..z / A..Z), and
// "item" children with "src"/"dest" pairs add further aliases per step. Nested
// arrays see the aliases of the arrays around them. Every fault, including a file
// that would expand to more than kMaxActions actions, is a CException.
#pragma once

#include "xml_tools.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

using AliasMap = std::map<std::string, std::string>;

// A parsed actions file. The document points into `text`.
struct ActionsDocument {
    static constexpr size_t kMaxBytes = size_t{4} << 20;
    static constexpr uint32_t kMaxDepth = 64;
    // Every action a file may create, arrays expanded.
    static constexpr size_t kMaxActions = 65536;

    std::vector<char> text;
    xml_tools::Document document;
    const xml_tools::Node* root = nullptr;
};

// Reads and parses the file; throws CException naming the fault.
void ReadActionsFile(const std::string& path, ActionsDocument& out);

// The alias sets of an "array" element, each holding `outer` as well, in order.
// Throws CException for a malformed range, a missing attribute, or more than
// `limit` sets.
std::vector<AliasMap> ExpandActionsArray(const xml_tools::Node* array, const AliasMap& outer, size_t limit);

// `text` with every alias name replaced by its value, longer names first.
std::string SubstituteAliases(const std::string& text, const AliasMap& aliases);

} // namespace WrapperLib
} // namespace Norvak
