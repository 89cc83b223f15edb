/*
 * Loads an XML actions file into a document owned by the caller and expands array elements into
 * sets of name substitutions. ReadActionsFile checks size, encoding and nesting before it parses.
 * ExpandActionsArray builds one map per repetition on top of the outer map, and uses
 * SubstituteAliases while doing so, so that later names can be composed from earlier ones. Bad
 * input is reported by throwing.
 */
#include "actions/ParamActionsFile.h"

#include "Exception.h"
#include "Params/ContentLoader.h"
#include "actions/ParamActionHost.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>

namespace Norvak {
namespace WrapperLib {

namespace {

bool IsLetter(const std::string& s)
{
    return s.size() == 1 && std::isalpha(static_cast<unsigned char>(s[0]));
}

int64_t WholeNumber(const std::string& text)
{
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Parsing must reach the end of the text, so "12a" is refused, as are a leading space or plus
    // sign and a number too large for int64_t.
    if (text.empty() || ec != std::errc() || ptr != end) NORVAK_THROW("[XML] Array range is not a whole number: " + text);
    return value;
}

std::string Attribute(const xml_tools::Node* node, const char* name)
{
    const xml_tools::Attribute* a = node->first_attribute(name);
    return a ? AttributeText(a) : std::string();
}

} // namespace

void ReadActionsFile(const std::string& path, ActionsDocument& out)
{
    // Opening at the end makes tellg answer the file size, which is checked before any memory is
    // reserved for the content.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) NORVAK_THROW("Cannot open the actions file " + path);
    const std::streamoff size = file.tellg();
    if (size < 0) NORVAK_THROW("Cannot read the actions file " + path);
    if (static_cast<uint64_t>(size) > ActionsDocument::kMaxBytes)
        NORVAK_THROW("Actions file larger than " + std::to_string(ActionsDocument::kMaxBytes) + " bytes: " + path);
    std::string text(static_cast<size_t>(size), '\0');
    file.seekg(0);
    if (!file.read(text.data(), size)) NORVAK_THROW("Cannot read the actions file " + path);
    if (const std::string bad = FindInvalidUtf8(text); !bad.empty())
        NORVAK_THROW("Actions file is not valid UTF-8: " + bad);
    // Depth is measured on the raw text because rapidxml descends into nested elements by
    // recursion, and a very deep file could exhaust the stack.
    if (XmlNestingDepth(text, ActionsDocument::kMaxDepth) > ActionsDocument::kMaxDepth)
        NORVAK_THROW("Actions file nested deeper than " + std::to_string(ActionsDocument::kMaxDepth) + " elements");
    out.text.assign(text.begin(), text.end());
    // rapidxml parses in place and needs the closing zero. Its nodes point into this buffer, so
    // out.text must stay unchanged for as long as the document is used.
    out.text.push_back('\0');
    out.document.clear();
    try {
        out.document.parse<rapidxml::parse_default>(out.text.data());
    } catch (const rapidxml::parse_error& e) {
        const ptrdiff_t offset = e.where<char>() ? e.where<char>() - out.text.data() : -1;
        NORVAK_THROW(std::string("XML parse error: ") + e.what() + " at offset " + std::to_string(offset));
    }
    out.root = out.document.first_node(xml_tools::kRootNodeName);
    if (!out.root) xml_tools::ThrowMissingNode(NORVAK_SOURCE_FILE, __LINE__, xml_tools::kRootNodeName);
}

std::vector<AliasMap> ExpandActionsArray(const xml_tools::Node* array, const AliasMap& outer, size_t limit)
{
    std::vector<AliasMap> sets;
    bool anyReplace = false;
    for (const xml_tools::Node* replace = array->first_node("replace"); replace;
         replace = replace->next_sibling("replace")) {
        anyReplace = true;
        const std::string src = Attribute(replace, "src");
        const std::string fromText = Attribute(replace, "from");
        const std::string toText = Attribute(replace, "to");
        const bool letters = IsLetter(fromText) && IsLetter(toText);
        const bool upper = letters && std::isupper(static_cast<unsigned char>(fromText[0]));
        // Letters count from 0 without regard to case, and the case of "from" decides the output:
        // "C" to "e" gives 2 to 4, hence C, D, E. A letter paired with anything but another letter
        // is read as a number and refused. A missing number counts as 0.
        auto position = [&](const std::string& t) -> int64_t {
            if (letters) return std::tolower(static_cast<unsigned char>(t[0])) - 'a';
            return t.empty() ? 0 : WholeNumber(t);
        };
        const int64_t from = position(fromText);
        const int64_t to = position(toText);
        const int64_t low = std::min(from, to);
        const int64_t high = std::max(from, to);
        // The difference is one less than the number of sets to add, hence the >=. With a limit of
        // 10 and 8 sets present, 1 to 2 still fits and 1 to 3 is refused. The inner min keeps the
        // unsigned subtraction from wrapping below zero.
        if (static_cast<uint64_t>(high - low) >= limit - std::min(limit, sets.size()))
            NORVAK_THROW("[XML] Array repeats its actions more than " + std::to_string(limit) + " times");
        for (int64_t k = 0; k <= high - low; ++k) {
            // The direction is kept: from 3 to 1 yields 3, 2, 1.
            const int64_t i = from <= to ? low + k : from - k;
            AliasMap map = outer;
            if (!src.empty())
                map[src] = letters ? std::string(1, static_cast<char>((upper ? 'A' : 'a') + i)) : std::to_string(i);
            for (const xml_tools::Node* item = replace->first_node("item"); item; item = item->next_sibling("item")) {
                // Pairs are read as src/dest, src2/dest2, src3/dest3 and so on up to the first
                // missing src, so a pair after a gap in the numbering is not read. The first src
                // is required, and so is a dest for every src found.
                for (int n = 1;; ++n) {
                    const std::string suffix = n == 1 ? std::string() : std::to_string(n);
                    const xml_tools::Attribute* s = item->first_attribute(("src" + suffix).c_str());
                    if (!s) {
                        if (n == 1) xml_tools::RequireAttribute(s, NORVAK_SOURCE_FILE, __LINE__, "src");
                        break;
                    }
                    const xml_tools::Attribute* d = item->first_attribute(("dest" + suffix).c_str());
                    xml_tools::RequireAttribute(d, NORVAK_SOURCE_FILE, __LINE__, "dest" + suffix);
                    // The map built so far is applied to the dest, so it may use the counter and
                    // earlier pairs: with N as 2, "OscN" is stored as "Osc2".
                    map[AttributeText(s)] = SubstituteAliases(AttributeText(d), map);
                }
            }
            sets.push_back(std::move(map));
        }
    }
    // An array without replace elements still runs its actions once, with the outer names.
    if (!anyReplace) sets.push_back(outer);
    return sets;
}

std::string SubstituteAliases(const std::string& text, const AliasMap& aliases)
{
    if (aliases.empty()) return text;
    std::vector<const AliasMap::value_type*> order;
    // An empty name would match everywhere and advance the scan by nothing, so the loop below
    // would not end.
    for (const auto& entry : aliases)
        if (!entry.first.empty()) order.push_back(&entry);
    // Longer names are tried first, so that with both "N" and "NOTE" defined, "NOTE1" is not taken
    // apart at its N.
    std::stable_sort(order.begin(), order.end(),
        [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const AliasMap::value_type* hit = nullptr;
        for (const auto* entry : order)
            if (text.compare(at, entry->first.size(), entry->first) == 0) {
                hit = entry;
                break;
            }
        if (hit) {
            // Inserted text is not scanned again: with A as B and B as A, "AB" becomes "BA".
            out += hit->second;
            at += hit->first.size();
        } else {
            out += text[at++];
        }
    }
    return out;
}

} // namespace WrapperLib
} // namespace Norvak
