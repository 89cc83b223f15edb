/*
 * Reads the mapping file into a list of families and answers lookups by family name. LoadConfig
 * builds the path and hands it to LoadFile, which checks the size, parses the XML and lets a
 * Reader walk the tree. The Reader recurses through the blocks, builds a family for every param
 * element and block copy it meets, and reports a broken rule by throwing. LoadFile catches what is
 * thrown, puts the text in lastError and the log, and swaps the new list in only once the whole
 * tree has been read.
 */
#include "Params/ParamMappingMgr.h"

#include "Exception.h"
#include "Log.h"
#include "Preset/InstrumentCatalogue.h"
#include "xml_tools.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace Norvak {
namespace WrapperLib {

namespace {

using xml_tools::Node;

constexpr const char* kMappingCategory = "parameters";

// The length is passed explicitly, so the name needs no terminating zero.
std::string NodeName(const Node* n)
{
    return std::string(n->name(), n->name_size());
}

std::string NodeAttributeText(const Node* n, const char* name)
{
    const auto* a = n->first_attribute(name);
    // An absent attribute reads as empty text, so callers cannot tell it from an empty one.
    return a ? std::string(a->value(), a->value_size()) : std::string();
}

// The attribute's text; throws "Attribute (name) required not defined" without it.
std::string RequiredAttribute(const Node* n, const char* name)
{
    const auto* a = n->first_attribute(name);
    // Has to run before the next line, which dereferences the attribute.
    xml_tools::RequireAttribute(a, NORVAK_SOURCE_FILE, __LINE__, name);
    return std::string(a->value(), a->value_size());
}

bool OptionalBool(const Node* n, const char* name, bool fallback)
{
    const auto* a = n->first_attribute(name);
    return a ? xml_tools::GetAttributeBool(a, NodeName(n)) : fallback;
}

// A refusal of the file: a rule of the format or one of its bounds broken.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Walks the tree depth first and appends finished families to the caller's vector, which must
// outlive it. A throw leaves the families read up to then in that vector, so the caller passes a
// scratch one. The counters run over the whole walk.
class Reader {
public:
    explicit Reader(std::vector<MappingFamily>& out) : families(out) {}

    void LoadMappedParams(const Node* node, const std::string& prefix, uint32_t depth)
    {
        // The root comes in at depth 0, so eight nested blocks pass and a ninth is refused.
        if (depth > ParamMappingMgr::kMaxNesting)
            throw Refused("blocks nested deeper than " + std::to_string(ParamMappingMgr::kMaxNesting));
        for (const Node* e = node->first_node(); e; e = e->next_sibling()) {
            // Counts visits, not elements: an element inside a block of 64 copies counts 64 times,
            // which keeps nested copies from multiplying without bound.
            if (++visited > ParamMappingMgr::kMaxEntries)
                throw Refused("more than " + std::to_string(ParamMappingMgr::kMaxEntries) + " entries to read");
            // An element of another kind also needs a name and counts against the bounds, though
            // nothing else of it is used.
            const std::string name = RequiredAttribute(e, "name");
            // Prefix "Page1" and name "KnobMap" give "Page1_KnobMap"; an empty name or prefix adds
            // no underscore.
            const std::string full = prefix.empty() ? name : (name.empty() ? prefix : prefix + "_" + name);
            Spend(full.size());
            const std::string kind = NodeName(e);
            if (kind == "block") {
                const unsigned long n = std::stoul(RequiredAttribute(e, "nbblock"));
                if (n > ParamMappingMgr::kMaxBlockCopies)
                    throw Refused("block " + full + " asks for " + std::to_string(n) + " copies, at most " +
                        std::to_string(ParamMappingMgr::kMaxBlockCopies) + " are allowed");
                // Each copy reads the same children again under its own prefix. With n = 2 "Page"
                // becomes Page1 and Page2, with n = 1 it stays "Page", and with n = 0 the block
                // yields nothing.
                for (unsigned long i = 1; i <= n; ++i)
                    LoadMappedParams(e, full + (n >= 2 ? std::to_string(i) : std::string()), depth + 1);
            } else if (kind == "param") {
                ReadParam(e, full);
            }
        }
    }

private:
    // Block copies repeat their names in every family below them: what the read
    // keeps is bounded in bytes, not only in counts.
    void Spend(size_t bytes)
    {
        // The fixed share per name makes a flood of empty names reach the bound too.
        kept += bytes + sizeof(MappingChoice);
        if (kept > ParamMappingMgr::kMaxReadBytes)
            throw Refused("the file expands into more than " + std::to_string(ParamMappingMgr::kMaxReadBytes) +
                " bytes of names");
    }

    void ReadParam(const Node* e, const std::string& full)
    {
        // Counts the kinds of child present, not the children: two instrument elements give 1, an
        // instrument beside a dest gives 2 and is refused.
        const int kinds = (e->first_node("instrument") ? 1 : 0) + (e->first_node("slot") ? 1 : 0) +
            (e->first_node("dest") ? 1 : 0);
        if (kinds != 1)
            throw Refused("mapping file: 'param' node must have either 'instrument' or 'slot' or "
                          "'default_param_name' as children");
        if (families.size() >= ParamMappingMgr::kMaxFamilies)
            throw Refused("more than " + std::to_string(ParamMappingMgr::kMaxFamilies) + " mapping families");
        MappingFamily family;
        family.name = full;
        family.defaultMapping = OptionalBool(e, "default_mapping", true);
        const std::string slot = RequiredAttribute(e, "dest_slot");
        if (slot == "current")
            family.destSlot = MappingFamily::kCurrentSlot;
        else if (slot == "any")
            family.destSlot = MappingFamily::kAnySlot;
        else
            family.destSlot = std::stoi(slot);
        // Accepts -2 to 2, so the file may also write "any" as -2 and "current" as -1.
        if (family.destSlot < MappingFamily::kAnySlot || family.destSlot >= ParamMappingMgr::kSlotCount)
            throw Refused("family " + full + " names the destination slot " + slot);
        family.allowEmpty = OptionalBool(e, "allow_empty", true);
        for (int k = 0; k < 3; ++k) {
            family.slotPrefixes[static_cast<size_t>(k)] = NodeAttributeText(e, ("prefix_slot" + std::to_string(k)).c_str());
            Spend(family.slotPrefixes[static_cast<size_t>(k)].size());
        }
        // The type decides what the index into destinations means: a catalogue row, a slot, or
        // just 0.
        if (e->first_node("instrument")) {
            family.type = MappingFamily::kInstrument;
            ReadInstruments(e, family);
        } else if (e->first_node("slot")) {
            family.type = MappingFamily::kSlot;
            ReadSlots(e, family);
        } else {
            family.type = MappingFamily::kDefault;
            family.destinations.resize(1);
            if (!ReadDestList(e, family, 0))
                throw Refused("family " + full + " has no destination");
        }
        families.push_back(std::move(family));
    }

    // Fills list k from the dest children and answers false when there are none. The list is
    // cleared first, so a repeated instrument or slot element replaces the earlier list instead of
    // adding to it.
    bool ReadDestList(const Node* node, MappingFamily& family, size_t k)
    {
        auto& list = family.destinations.at(k);
        list.clear();
        for (const Node* d = node->first_node("dest"); d; d = d->next_sibling("dest")) {
            if (list.size() >= ParamMappingMgr::kMaxDestinations)
                throw Refused("family " + family.name + " lists more than " +
                    std::to_string(ParamMappingMgr::kMaxDestinations) + " destinations");
            list.push_back({RequiredAttribute(d, "name"), OptionalBool(d, "selectable", true)});
            Spend(list.back().name.size());
        }
        return !list.empty();
    }

    void ReadInstruments(const Node* e, MappingFamily& family)
    {
        // The table has its full size from the start, so rows the file does not name keep an empty
        // list. Row 0 stays empty because index 0 means "not found" below.
        family.destinations.assign(ParamMappingMgr::kInstrumentLists, {});
        for (const Node* i = e->first_node("instrument"); i; i = i->next_sibling("instrument")) {
            const std::string name = RequiredAttribute(i, "name");
            unsigned index = JuceNorvakLib::GetInstrumentIndexFromName(name);
            if (index == 0)
                index = JuceNorvakLib::GetInstrumentIndexFromDisplayName(name);
            if (index == 0 || index >= ParamMappingMgr::kInstrumentLists)
                throw Refused("[XML] Mapping : bad instrument name found : " + name);
            if (!ReadDestList(i, family, index))
                throw Refused("[XML] Mapping : instrument " + JuceNorvakLib::GetInstrumentName(index) + " not found.");
        }
    }

    void ReadSlots(const Node* e, MappingFamily& family)
    {
        auto idOf = [&family](const Node* s) {
            const std::string text = RequiredAttribute(s, "id");
            const unsigned long id = std::stoul(text);
            if (id >= static_cast<unsigned long>(ParamMappingMgr::kSlotCount))
                throw Refused("family " + family.name + " names the slot " + text);
            return static_cast<size_t>(id);
        };
        // The first pass finds the highest id to size the table, the second fills it. Slots 0 and
        // 2 give three lists, with list 1 empty. idOf checks the bound before the size is used.
        size_t count = 0;
        for (const Node* s = e->first_node("slot"); s; s = s->next_sibling("slot"))
            count = std::max(count, idOf(s) + 1);
        family.destinations.assign(count, {});
        for (const Node* s = e->first_node("slot"); s; s = s->next_sibling("slot"))
            if (!ReadDestList(s, family, idOf(s)))
                throw Refused("family " + family.name + " has a slot without destination");
    }

    std::vector<MappingFamily>& families;
    size_t visited = 0;
    size_t kept = 0; // bytes of the names read so far
};

} // namespace

bool ParamMappingMgr::LoadConfig(const std::string& resourcesFolder)
{
    std::string folder = resourcesFolder;
    // "res//" becomes "res", and "/" becomes empty, which still gives a path at the root once the
    // slash is added back.
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return LoadFile(folder + "/" + kFileName);
}

bool ParamMappingMgr::LoadFile(const std::string& path)
{
    const std::string where = "Norvak::WrapperLib::ParamMappingMgr::LoadConfig";
    // Trying to open the file first separates a missing file, logged as information, from the real
    // errors below.
    if (!std::ifstream(path, std::ios::binary).is_open()) {
        lastError = "No param mapping file : " + path;
        CLog::Log(kMappingCategory, CLog::eInfo, NORVAK_SOURCE_FILE, ":", __LINE__, " [ ", where, " ] ", " ", lastError);
        return false;
    }
    std::error_code ec;
    // Checked before the text is read, so an oversized file is never loaded into memory.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxFileBytes) {
        lastError = "Error on opening mapping XML file : " + path + (ec ? std::string() : " (larger than " + std::to_string(kMaxFileBytes) + " bytes)");
        CLog::Log(kMappingCategory, CLog::eError, NORVAK_SOURCE_FILE, ":", __LINE__, " [ ", where, " ] ", " ", lastError);
        return false;
    }
    std::vector<MappingFamily> read;
    try {
        xml_tools::Document document;
        std::string text;
        const bool parsed = xml_tools::ReadTextFile(path, document, text, false);
        // The nodes belong to document, so the walk has to finish inside this block.
        const Node* root = parsed ? document.first_node(xml_tools::kRootNodeName) : nullptr;
        if (!root) {
            lastError = "Error on opening mapping XML file : " + path;
            CLog::Log(kMappingCategory, CLog::eError, NORVAK_SOURCE_FILE, ":", __LINE__, " [ ", where, " ] ", " ", lastError);
            return false;
        }
        Reader(read).LoadMappedParams(root, {}, 0);
    } catch (const std::exception& e) {
        // Also reached by the number conversions, which throw on text that is no number or out of
        // range.
        lastError = "[XML] Error on parse mapping file " + path + " : " + e.what();
        CLog::Log(kMappingCategory, CLog::eError, lastError);
        return false;
    } catch (...) {
        lastError = "[XML] Error on parse mapping file " + path;
        CLog::Log(kMappingCategory, CLog::eError, lastError);
        return false;
    }
    // Nothing can refuse the file any more, so the old families are given up only here. Pointers
    // handed out by FindFamily do not survive this.
    families = std::move(read);
    lastError.clear();
    return true;
}

const MappingFamily* ParamMappingMgr::FindFamily(const std::string& name) const
{
    // With duplicate names the first one read wins.
    for (const MappingFamily& f : families)
        if (f.name == name)
            return &f;
    return nullptr;
}

std::string ParamMappingMgr::FamilyNameOf(const std::string& paramName)
{
    size_t end = paramName.size();
    // The cast is needed because isdigit is undefined for negative char values. "KnobMap12" gives
    // "KnobMap".
    while (end > 0 && std::isdigit(static_cast<unsigned char>(paramName[end - 1])))
        --end;
    return end == 0 ? paramName : paramName.substr(0, end);
}

} // namespace WrapperLib
} // namespace Norvak
