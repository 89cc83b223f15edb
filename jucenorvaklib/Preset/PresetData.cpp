/*
 * Compares and describes preset identities and converts presets between a plain single and a
 * two-slot Velmora preset. Slot n lives in three places that must change together: children[n -
 * 1], groups[n - 1], and the entries of both value maps whose names begin with the slot's prefix.
 * Slot 0 stands for the preset itself and is turned down by the conversions. Those check their
 * arguments before touching anything, so a false result means an unchanged preset.
 */
#include "Preset/PresetData.h"

#include <utility>
#include <vector>

#include "Log.h"
#include "Preset/InstrumentCatalogue.h"
#include "Preset/PresetLog.h"
#include "Preset/StlUtils.h"

namespace Norvak {
namespace JuceNorvakLib {

// The pack comes before the name here. All four parameters are strings, so swapped arguments still
// compile.
PresetDataId::PresetDataId(const std::string& pack_, const std::string& name_, const std::string& type_,
    const std::string& soundDesigner_)
    : name(name_), pack(pack_), soundDesigner(soundDesigner_), type(type_) {}

// This is equality of stored state, not a test for the same preset: a changed favorite mark or
// save time already makes two identities differ.
bool PresetDataId::operator==(const PresetDataId& o) const
{
    return name == o.name && soundDesigner == o.soundDesigner && pack == o.pack && type == o.type &&
        instrumentId == o.instrumentId && favorite == o.favorite && characteristics == o.characteristics &&
        comment == o.comment && factory == o.factory && timeLastSave == o.timeLastSave &&
        instrumentVersion == o.instrumentVersion && flag0 == o.flag0 && flag1 == o.flag1 && flag2 == o.flag2 &&
        mode == o.mode;
}

// Factory presets keep the earlier instrument id unless forced, while the type is renamed for all.
// The type is looked up once, so a new name is not itself looked up again. The result is true even
// when nothing changed.
bool PresetDataId::UpdateLegacyFields(bool force)
{
    if (instrumentId == static_cast<int32_t>(kEarlierThisInstrument) && (!factory || force))
        instrumentId = static_cast<int32_t>(kThisInstrument);
    const auto renamed = LegacyTypeNames().find(type);
    if (renamed != LegacyTypeNames().end())
        type = renamed->second;
    return true;
}

std::string PresetDataId::ToString() const
{
    const std::string characteristicsText = stlutils::join(", ", characteristics);
    return "p : " + name + " sd : " + soundDesigner + " pk : " + pack + " i : " +
        GetInstrumentName(static_cast<unsigned>(instrumentId)) + " " + std::to_string(instrumentVariation) +
        " t : " + type + " m : " + (mode == 0 ? "Single" : "Multi") + " c : [" + characteristicsText + "] (" +
        (factory ? "Factory" : "User") + ")";
}

// For Velmora the outer id only names the container, so the first child answers. The mode is not
// checked, so a multi gives the instrument of its slot 1; 0 means there are no children.
unsigned PresetData::GetSingleInstrumentId() const
{
    if (id.instrumentId != static_cast<int32_t>(kVelmoraInstrument))
        return static_cast<unsigned>(id.instrumentId);
    if (children.empty()) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::GetSingleInstrumentId",
            "This preset is a Single of Velmora, it should have children - ", ToString());
        return 0;
    }
    return static_cast<unsigned>(children.front().instrumentId);
}

// Slots count from 1 and children from 0: with two children, slot 2 reads children[1] and slot 3
// gives 0.
unsigned PresetData::GetInstrumentIdOnSlot(unsigned slot) const
{
    if (slot == 0)
        return static_cast<unsigned>(id.instrumentId);
    if (slot <= children.size())
        return static_cast<unsigned>(children[slot - 1].instrumentId);
    CLog::Log("preset", CLog::eInfo, "Cannot get instrument on slot ", slot, " - only ", children.size(),
        " slots availables");
    return 0;
}

namespace {

// A text shorter than the prefix compares unequal. The empty prefix matches everything, which
// ConvertPresetToVelmoraSlot uses to rename all entries.
bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The entries of `map` under `from`, renamed to `to` + the rest of their name.
template <class Map>
Map MovePrefix(Map& map, const std::string& from, const std::string& to)
{
    // With from "_Slot1_" and an empty to, "_Slot1_Gain" becomes "Gain". Other entries stay
    // behind, and the moved ones are left there without their values, so callers assign the result
    // over the source map, which drops the rest. Names sharing a prefix differ after it, so no two
    // collide.
    Map moved;
    for (auto& [name, value] : map)
        if (StartsWith(name, from))
            moved.emplace(to + name.substr(from.size()), std::move(value));
    return moved;
}

std::string SlotPrefix(unsigned slot)
{
    // The closing underscore keeps slot 1 from also matching names of a slot 10.
    return "_Slot" + std::to_string(slot) + "_";
}

} // namespace

bool PresetData::ConvertPresetToVelmoraSlot(unsigned slot, int32_t mode)
{
    if (slot == 0) {
        CLog::Log("preset", CLog::eInfo, "Cannot load a preset on slot 0 ", ToString());
        return false;
    }
    if (slot >= 3) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::ConvertPresetToVelmoraSlot",
            "Cannot convert on slot bigger than 2 (velmora slots nb)", ToString());
        return false;
    }
    // The id is copied before its instrument and mode change, because the child must keep the
    // original ones while the outer id keeps the name and pack. For slot 2 the children become a
    // default identity and the old id, the old children move to groups[1], and "Gain" becomes
    // "_Slot2_Gain". The former groups are dropped, as there is no deeper level to hold them.
    const PresetDataId keptId = id;
    std::vector<PresetDataId> keptChildren = std::move(children);
    children.assign(2, PresetDataId());
    groups.assign(2, std::vector<PresetDataId>());
    children[slot - 1] = keptId;
    groups[slot - 1] = std::move(keptChildren);
    id.instrumentId = static_cast<int32_t>(kVelmoraInstrument);
    id.mode = mode;

    const std::string prefix = SlotPrefix(slot);
    values = MovePrefix(values, "", prefix);
    dataValues = MovePrefix(dataValues, "", prefix);
    return true;
}

bool PresetData::ConvertVelmoraSlotToPluginSingle(unsigned slot)
{
    if (slot == 0) {
        CLog::Log("preset", CLog::eInfo, "Cannot convert slot 0 (Not supported) - ", ToString());
        return false;
    }
    if (id.instrumentId != static_cast<int32_t>(kVelmoraInstrument)) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::ConvertVelmoraSlotToPluginSingle",
            "Can convert ONLY velmora - ", ToString());
        return false;
    }
    // Mode 0 is a Single, which has its sound in slot 1 only.
    if (id.mode == 0 && slot != 1) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::ConvertVelmoraSlotToPluginSingle", "Cannot convert slot ",
            slot, " as the current slot is a Single - ", ToString());
        return false;
    }
    if (slot > children.size()) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::ConvertVelmoraSlotToPluginSingle", "Trying to extract slot ",
            slot, " to single when preset only has ", children.size(), " children - ", ToString());
        return false;
    }
    // The slot's identity and list are taken out first, since the assignments below overwrite the
    // vectors they come from. The groups can be shorter than the children, hence the bounds check.
    PresetDataId single = std::move(children[slot - 1]);
    std::vector<PresetDataId> singleChildren = slot - 1 < groups.size() ? groups[slot - 1] : std::vector<PresetDataId>();
    id = std::move(single);
    children = std::move(singleChildren);
    groups.resize(children.size()); // the first lists keep their contents

    const std::string prefix = SlotPrefix(slot);
    // Entries of the other slot and those without a slot prefix do not survive this.
    values = MovePrefix(values, prefix, "");
    dataValues = MovePrefix(dataValues, prefix, "");
    if (slot == 2) {
        // Hardware mappings of the second part count their targets 20 further.
        for (auto& [name, text] : dataValues) {
            // The name is tested without its slot prefix, so this loop must come after the
            // renaming above.
            if (!StartsWith(name, "__HW_Mapped__") || text.size() < 4)
                continue;
            uint32_t raw = 0;
            // The first four bytes are read with the lowest first, whatever the machine's byte
            // order. Bytes 25 0 0 0 give 25, which is written back as 5 0 0 0. The cast to
            // unsigned char keeps bytes from 128 up from being sign-extended into the higher ones.
            for (int i = 3; i >= 0; --i)
                raw = (raw << 8) | static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
            const uint32_t shifted = raw - 20u;
            text.assign(4, '\0');
            for (std::size_t i = 0; i < 4; ++i)
                text[i] = static_cast<char>((shifted >> (8 * i)) & 0xFF);
        }
    }
    return true;
}

bool PresetData::RemoveSlot(unsigned slot)
{
    if (slot == 0) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::RemoveSlot", "This preset is a Single - cannot remove slot - ",
            ToString());
        return false;
    }
    if (id.instrumentId != static_cast<int32_t>(kVelmoraInstrument)) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::RemoveSlot", "Can remove slot ONLY on velmora - ", ToString());
        return false;
    }
    if (slot > children.size()) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::RemoveSlot", "Trying to remove slot ", slot,
            " when preset only has ", children.size(), " children - ", ToString());
        return false;
    }
    // The slot is blanked rather than erased, so the other slot keeps its number and its prefix
    // stays right.
    children[slot - 1] = PresetDataId();
    if (slot - 1 < groups.size())
        groups[slot - 1].clear();
    const std::string prefix = SlotPrefix(slot);
    std::erase_if(values, [&](const auto& entry) { return StartsWith(entry.first, prefix); });
    std::erase_if(dataValues, [&](const auto& entry) { return StartsWith(entry.first, prefix); });
    return true;
}

// Here x and y count children from 0, and part names lie one higher because part 0 is the preset
// itself. Only entries under the name of x remain afterwards; children and groups are not touched.
bool PresetData::ConvertPresetChildXToChildY(unsigned x, unsigned y)
{
    if (x == y) {
        CLog::Log("preset", CLog::eInfo, "Do not convert when src and dest are identical");
        return false;
    }
    if (GetPartName(0, id.instrumentId).first.empty()) {
        NORVAK_PRESET_LOG_AT(CLog::eError, "PresetData::ConvertPresetChildXToChildY",
            "Cannot convert slot when no instrument specified - ", ToString());
        return false;
    }
    // Widened before adding, so the largest unsigned value does not wrap round to part 0.
    const std::string from = GetPartName(uint64_t{x} + 1, id.instrumentId).first;
    const std::string to = GetPartName(uint64_t{y} + 1, id.instrumentId).first;
    values = MovePrefix(values, from, to);
    dataValues = MovePrefix(dataValues, from, to);
    return true;
}

// Lists one line per child; the identities in the groups are not shown.
std::string PresetData::ToStringWithChildren() const
{
    std::string text = ToString();
    for (const auto& child : children)
        text += "\n Single - " + child.ToString();
    return text;
}

} // namespace JuceNorvakLib
} // namespace Norvak
