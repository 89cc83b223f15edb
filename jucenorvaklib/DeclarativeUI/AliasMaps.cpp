/*
 * Turns the array notation of the GUI description into a flat list of alias maps, and looks up
 * named constants. ReplaceNodeGetListOfAliasMap takes the element and its groups, counts through
 * each replace range and emits an entry per index, or per index and item where items are given.
 * ApplyAliasMap then writes one entry's map into the string constants, which has to happen before
 * that entry's node is read. Bad ranges, exceeded limits and missing names end in exceptions, and
 * no state is kept between calls.
 */
#include "AliasMaps.h"

#include "ArithmeticExpression.h"
#include "Exception.h"
#include "Log.h"
#include "SubstituteConstants.h"
#include "UIBuilderContext.h"
#include "UIBuilderUtils.h"
#include "xml_tools.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace Norvak::JuceNorvakLib::DeclarativeUI {

namespace {

constexpr const char* kSource = "Norvak::JuceNorvakLib::DeclarativeUI::ReplaceNodeGetListOfAliasMap";

// Accepts exactly one alphabetic character, so "b" is a letter index while "b1" and "12" are left
// to the expression path. The cast is needed because std::isalpha is undefined for negative char
// values.
bool IsLetter(const XmlAttribute* a)
{
    return a && a->value_size() == 1 && std::isalpha(static_cast<unsigned char>(a->value()[0]));
}

// An end of a range: an expression truncated to an integer, 0 when absent. Ends
// that are not finite or lie beyond kMaxRangeEnd are refused.
long RangeEnd(const XmlAttribute* a, const std::map<std::string, double>& constants, const std::string& element)
{
    if (!a)
        return 0;
    const double value = ArithmeticExpression::evaluate(AttributeText(a), constants);
    // The test has to precede the cast, since converting a double that long can't hold is
    // undefined. The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
    if (!std::isfinite(value) || std::fabs(value) > kMaxRangeEnd)
        throw CException("Array range end " + AttributeText(a) + " of " + element + " is out of range (limit +-" + std::to_string(static_cast<long>(kMaxRangeEnd)) + ")",
            kSource, __LINE__);
    return static_cast<long>(value);
}

struct ExtraAlias {
    std::string name;
    long offset; // from the low end of the range
    IndexKind kind;
};

} // namespace

// Letters count from 0, so Lower with 2 gives "c". The value is not checked here; the callers in
// this file keep letter indices within 0 to 25.
std::string IndexToString(long value, IndexKind kind)
{
    switch (kind) {
    case IndexKind::Lower:
        return std::string(1, static_cast<char>('a' + value));
    case IndexKind::Upper:
        return std::string(1, static_cast<char>('A' + value));
    case IndexKind::Number:
        break;
    }
    return std::to_string(value);
}

std::vector<AliasEntry> ReplaceNodeGetListOfAliasMap(rapidxml::xml_node<char>* element,
    const std::map<std::string, double>& numericConstants)
{
    const std::string elementName(element->name(), element->name_size());
    // The element comes first and its groups follow in document order, which fixes the order of
    // the entries. The element keeps its place even when it has groups.
    std::vector<rapidxml::xml_node<char>*> items{element};
    bool seenGroup = false;
    for (auto* child = element->first_node(); child; child = child->next_sibling()) {
        // Children ahead of the first group may be of any kind; after it only further groups are
        // accepted, so a replace of the element itself has to stand before them.
        if (std::strcmp(child->name(), "group") == 0) {
            seenGroup = true;
            items.push_back(child);
        } else if (seenGroup) {
            throw CException("Group failed in " + elementName + ": as soon as there is a group, we cant have different children - move it to a group wihtout "
                                                                "replace",
                kSource, __LINE__);
        }
    }
    std::vector<AliasEntry> entries;
    const auto append = [&](AliasEntry entry) {
        // The limit counts the entries of all ranges and groups together, so ranges that fit
        // singly can still exceed it as a whole.
        if (entries.size() >= kMaxEntries)
            throw CException("Array " + elementName + " expands into more than " + std::to_string(kMaxEntries) + " entries",
                kSource, __LINE__);
        entries.push_back(std::move(entry));
    };
    for (auto* item : items) {
        auto* replace = item->first_node("replace");
        if (!replace) {
            // Without a replace the node is read once, under no aliases.
            append({{}, item});
            continue;
        }
        for (; replace; replace = replace->next_sibling("replace")) {
            const XmlAttribute* fromA = replace->first_attribute("from");
            const XmlAttribute* toA = replace->first_attribute("to");
            const std::string src = AttributeText(replace->first_attribute("src"));
            long from = 0, to = 0;
            IndexKind kind = IndexKind::Number;
            // A letter range needs letters at both ends; otherwise both ends are evaluated as
            // expressions. The case of "from" decides for the whole range, so "A" to "c" gives A,
            // B, C.
            if (IsLetter(fromA) && IsLetter(toA)) {
                const char f = fromA->value()[0], t = toA->value()[0];
                kind = std::islower(static_cast<unsigned char>(f)) ? IndexKind::Lower : IndexKind::Upper;
                from = std::tolower(static_cast<unsigned char>(f)) - 'a';
                to = std::tolower(static_cast<unsigned char>(t)) - 'a';
            } else {
                from = RangeEnd(fromA, numericConstants, elementName);
                to = RangeEnd(toA, numericConstants, elementName);
            }
            std::vector<ExtraAlias> extras;
            // Numbering stops at the first gap: a src4 without a src3 is not read.
            for (int n = 2;; ++n) {
                const std::string srcName = "src" + std::to_string(n);
                const XmlAttribute* srcN = replace->first_attribute(srcName.c_str());
                if (!srcN)
                    break;
                const XmlAttribute* fromN = replace->first_attribute(("from" + std::to_string(n)).c_str());
                if (IsLetter(fromN)) {
                    const char l = fromN->value()[0];
                    const long start = std::tolower(static_cast<unsigned char>(l)) - 'a';
                    // The extra letter runs as far as the main range. With 1 to 5 the span is 4,
                    // so a start at "v" (21) just reaches "z" (25), while "w" is refused.
                    if (start + (std::max(from, to) - std::min(from, to)) > 25)
                        NORVAK_THROW("Can't use letters in array node because it would go after Z.");
                    // The offset is relative to the low end: for a range 3 to 5 and from2 "b" (1)
                    // it is -2, so index 3 becomes 1, which is "b" again.
                    extras.push_back({AttributeText(srcN), start - std::min(from, to),
                        std::islower(static_cast<unsigned char>(l)) ? IndexKind::Lower : IndexKind::Upper});
                } else {
                    extras.push_back({AttributeText(srcN), RangeEnd(fromN, numericConstants, elementName) - std::min(from, to),
                        IndexKind::Number});
                }
            }
            std::sort(extras.begin(), extras.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
            const bool descending = to < from;
            const long low = std::min(from, to), high = std::max(from, to);
            // Refuses a huge range before any map is built. Both ends count, so a span of 9999 is
            // the largest allowed and gives 10000 indices.
            if (static_cast<unsigned long>(high - low) >= kMaxEntries)
                throw CException("Array " + elementName + " expands into more than " + std::to_string(kMaxEntries) + " entries",
                    kSource, __LINE__);
            // The main alias follows the written direction while the extras always rise. From 3 to
            // 1 with from2 = 10 gives the pairs 3/10, 2/11 and 1/12.
            for (long k = 0; k <= high - low; ++k) {
                const long i = low + k;
                std::map<std::string, std::string> map;
                if (!src.empty())
                    map[src] = IndexToString(descending ? from - k : i, kind);
                // Written after src, so an extra of the same name replaces the main alias.
                for (const auto& extra : extras)
                    map[extra.name] = IndexToString(i + extra.offset, extra.kind);
                auto* item0 = replace->first_node("item");
                if (item0) {
                    // The map is not reset between the items of one index: a later item also
                    // carries the earlier items' aliases unless it overwrites them. Two items over
                    // a range 1 to 3 give six entries.
                    for (auto* it = item0; it; it = it->next_sibling("item")) {
                        for (int n = 1;; ++n) {
                            const std::string suffix = n == 1 ? "" : std::to_string(n);
                            const XmlAttribute* s = it->first_attribute(("src" + suffix).c_str());
                            // The unnumbered pair is demanded of each item; further pairs end at
                            // the first missing number, but a numbered src that is present needs
                            // its dest.
                            if (!s && n > 1)
                                break;
                            xml_tools::RequireAttribute(s, NORVAK_SOURCE_FILE, __LINE__, "src" + suffix);
                            const XmlAttribute* d = it->first_attribute(("dest" + suffix).c_str());
                            xml_tools::RequireAttribute(d, NORVAK_SOURCE_FILE, __LINE__, "dest" + suffix);
                            // The dest text may use the index aliases and the pairs set before it,
                            // because the substitution reads the map being filled.
                            map[AttributeText(s)] = SubstituteConstants(AttributeText(d), map);
                        }
                        CLog::Log("gui", CLog::eNotice, "[XML] Array - Duplicate node - Item - Add one duplicate. Src = ",
                            AttributeText(it->first_attribute("src")), " Dest = ",
                            AttributeText(it->first_attribute("dest")));
                        append({map, item});
                    }
                } else {
                    CLog::Log("gui", CLog::eNotice, "[XML] Array - Duplicate node - No item - Add one duplicate. Src = ",
                        src, " Dest = ", i);
                    append({map, item});
                }
            }
        }
    }
    CLog::Log("gui", CLog::eNotice, "[XML] Array - Duplicate node ", entries.size(), " times.");
    return entries;
}

void ApplyAliasMap(const std::map<std::string, std::string>& aliases, std::map<std::string, std::string>& constants)
{
    // Aliases are applied in name order, and each value sees the constants already changed by
    // earlier names. An unknown name throws midway and leaves those earlier changes in place.
    for (const auto& [name, value] : aliases) {
        const auto it = constants.find(name);
        if (it == constants.end())
            NORVAK_THROW("Constants " + name + " has not be defined in constants");
        it->second = SubstituteConstants(value, constants);
    }
}

} // namespace Norvak::JuceNorvakLib::DeclarativeUI

namespace Norvak::JuceNorvakLib {

std::string GetConstStringAlias(const DeclarativeUI::UIBuilderContext& context, const std::string& name)
{
    const auto found = context.stringConstants.find(name);
    if (found == context.stringConstants.end())
        throw CException("Color constant is missing : " + name, "Norvak::JuceNorvakLib::GetConstStringAlias", __LINE__);
    return found->second;
}

float GetConstFloatAlias(const std::map<std::string, double>& numericConstants, const std::string& name)
{
    const auto found = numericConstants.find(name);
    if (found == numericConstants.end())
        throw CException("Font size constant is missing : " + name, "Norvak::JuceNorvakLib::GetConstFloatAlias", __LINE__);
    return static_cast<float>(found->second);
}

} // namespace Norvak::JuceNorvakLib
