// The parameter mapping vocabulary: which mapping families exist (a hardware knob
// page, a macro), which destination parameters a source of each family may drive
// and which it drives by default. It comes from the product's mapping file
// "mapping.pref.xml" in the resources folder:
//
//   <rootnode>
//     <block name="Page" nbblock="8">              copies Page1_.. to Page8_..
//       <param name="KnobMap" dest_slot="0"         a family: Page1_KnobMap, ...
//              allow_empty="1" default_mapping="1" prefix_slot1="A: ">
//         <dest name="Volume" selectable="1"/>      one list of destinations,
//       </param>                                    or <instrument name=..> lists
//     </block>                                      by catalogue row, or <slot id=..>
//   </rootnode>                                     lists by slot
//
// A family serves the mapping parameters whose name, without its trailing digits,
// is the family's name (KnobMap serves KnobMap1, KnobMap2, ...).
//
// The file is product data, but it is read defensively: its size, the copies of a
// block, the nesting, the number of families and destinations and the slot numbers
// are bounded; a file that breaks a rule is refused as a whole with the reason in
// LastError() and the log, and the families read before stay as they were.
// Message thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

// One destination a source of a family may drive (the audio side's
// MappingDestination is another thing: a destination as it is published).
struct MappingChoice {
    std::string name;
    bool selectable = true;
};

struct MappingFamily {
    enum Type : int32_t { kDefault = 0,
        kInstrument = 1,
        kSlot = 2 };
    static constexpr int32_t kCurrentSlot = -1; // "current": the slot being loaded
    static constexpr int32_t kAnySlot = -2; // "any": destinations named by full identifier

    std::string name;
    int32_t type = kDefault;
    std::vector<std::vector<MappingChoice>> destinations;
    bool defaultMapping = true;
    std::array<std::string, 3> slotPrefixes;
    bool allowEmpty = true;
    int32_t destSlot = kCurrentSlot;
};

class ParamMappingMgr {
public:
    static constexpr const char* kFileName = "mapping.pref.xml";
    // The bounds a mapping file must keep.
    static constexpr uint64_t kMaxFileBytes = 4u << 20;
    static constexpr uint32_t kMaxBlockCopies = 64;
    static constexpr uint32_t kMaxNesting = 8;
    static constexpr size_t kMaxFamilies = 4096;
    static constexpr size_t kMaxDestinations = 4096; // per list
    static constexpr size_t kMaxEntries = 100000; // elements visited, block copies included
    static constexpr int32_t kSlotCount = 3;
    static constexpr size_t kInstrumentLists = 29;

    // Reads the mapping file of the resources folder (see LoadFile).
    bool LoadConfig(const std::string& resourcesFolder);
    // Reads a mapping file. On success its families replace the current ones; on
    // failure (missing, unreadable, malformed, out of bounds) the current families
    // stay, LastError() says why and false is answered. A missing file is only
    // logged at info level: without it no parameter is a mapping source.
    bool LoadFile(const std::string& path);

    const std::vector<MappingFamily>& Families() const { return families; }
    // The family of that full name; null when none.
    const MappingFamily* FindFamily(const std::string& name) const;
    // The family a mapping parameter belongs to: its name without trailing digits
    // (a name made only of digits is its own family name).
    static std::string FamilyNameOf(const std::string& paramName);
    const std::string& LastError() const { return lastError; }

private:
    std::vector<MappingFamily> families;
    std::string lastError;
};

} // namespace WrapperLib
} // namespace Norvak
