#include "Preset/PresetData.h"

#include <utility>

#include "Log.h"
#include "Preset/InstrumentCatalogue.h"

namespace Norvak {
namespace JuceNorvakLib {

PresetDataId::PresetDataId(const std::string& pack_, const std::string& name_, const std::string& type_,
    const std::string& soundDesigner_)
    : name(name_), pack(pack_), soundDesigner(soundDesigner_), type(type_) {}

bool PresetDataId::operator==(const PresetDataId& o) const
{
    return name == o.name && soundDesigner == o.soundDesigner && pack == o.pack && type == o.type &&
        instrumentId == o.instrumentId && favorite == o.favorite && characteristics == o.characteristics &&
        comment == o.comment && factory == o.factory && timeLastSave == o.timeLastSave &&
        instrumentVersion == o.instrumentVersion && flag0 == o.flag0 && flag1 == o.flag1 && flag2 == o.flag2 &&
        mode == o.mode;
}

bool PresetDataId::UpdateLegacyFields(bool force)
{
    if (instrumentId == static_cast<int32_t>(kEarlierThisInstrument) && (!factory || force))
        instrumentId = static_cast<int32_t>(kThisInstrument);
    if (type == "Percussive")
        type = "Percussion";
    else if (type == "Guitar")
        type = "Keys";
    return true;
}

std::string PresetDataId::ToString() const
{
    std::string characteristicsText;
    for (std::size_t i = 0; i < characteristics.size(); ++i)
        characteristicsText += (i ? ", " : "") + characteristics[i];
    return "p : " + name + " sd : " + soundDesigner + " pk : " + pack + " i : " +
        GetInstrumentName(static_cast<unsigned>(instrumentId)) + " " + std::to_string(instrumentVariation) +
        " t : " + type + " m : " + (mode == 0 ? "Single" : "Multi") + " c : [" + characteristicsText + "] (" +
        (factory ? "Factory" : "User") + ")";
}

bool PresetData::ConvertPresetToVelmoraSlot(unsigned slot, int32_t mode)
{
    if (slot == 0) {
        CLog::Log("preset", CLog::eInfo, "Cannot load a preset on slot 0 ", ToString());
        return false;
    }
    if (slot >= 3) {
        CLog::Log("preset", CLog::eError, "PresetData:", __LINE__,
            " [ Norvak::JuceNorvakLib::PresetData::ConvertPresetToVelmoraSlot ] ",
            "Cannot convert on slot bigger than 2 (velmora slots nb)", ToString());
        return false;
    }
    const PresetDataId keptId = id;
    std::vector<PresetDataId> keptChildren = std::move(children);
    children.assign(2, PresetDataId());
    groups.assign(2, std::vector<PresetDataId>());
    children[slot - 1] = keptId;
    groups[slot - 1] = std::move(keptChildren);
    id.instrumentId = static_cast<int32_t>(kVelmoraInstrument);
    id.mode = mode;

    const std::string prefix = "_Slot" + std::to_string(slot) + "_";
    std::map<std::string, float> movedValues;
    for (auto& [name, value] : values)
        movedValues.emplace(prefix + name, value);
    values.swap(movedValues);
    std::map<std::string, std::string> movedData;
    for (auto& [name, text] : dataValues)
        movedData.emplace(prefix + name, std::move(text));
    dataValues.swap(movedData);
    return true;
}

} // namespace JuceNorvakLib
} // namespace Norvak
