#include "Preset/PresetData.h"

#include <stdexcept>
#include <utility>

#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>

#include "Log.h"
#include "Preset/InstrumentCatalogue.h"

BOOST_CLASS_VERSION(Norvak::JuceNorvakLib::PresetDataId, 7)
BOOST_CLASS_VERSION(Norvak::JuceNorvakLib::PresetData, 7)

namespace Norvak {
namespace JuceNorvakLib {

namespace {
constexpr unsigned kCurrentVersion = 7;

void RefuseNewerVersion(const char* what, unsigned version)
{
    if (version > kCurrentVersion)
        throw std::runtime_error(std::string(what) + " version " + std::to_string(version) +
            " is too high. Can't read preset.");
}
} // namespace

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

template <class Archive>
void PresetDataId::serialize(Archive& ar, const unsigned int version)
{
    RefuseNewerVersion("PresetDataId", version);
    if (version == 0) {
        ar& name& soundDesigner& type& factory;
        if (Archive::is_loading::value)
            pack = factory ? "Factory" : "User";
        return;
    }
    ar& name& pack& instrumentId& soundDesigner& type& characteristics& factory& favorite& comment&
        timeLastSave& instrumentVersion;
    if (version >= 2)
        ar& flag0& flag1& flag2& mode;
    if (version >= 4)
        ar& instrumentVariation;
    if (version >= 5)
        ar& extraIds& extraText;
    if (version == 6) {
        uint64_t sampleDuration = 0;
        ar& sampleDuration;
        if (Archive::is_loading::value && sampleDuration != 0)
            metadata.emplace("SampleDuration", std::to_string(sampleDuration));
    }
    if (version >= 7)
        ar& metadata;
}

template <class Archive>
void PresetData::serialize(Archive& ar, const unsigned int version)
{
    RefuseNewerVersion("PresetData", version);
    // Presets of the first format carried a few identity fields ahead of the
    // identity and stored numbers as texts; see the conversion below.
    uint8_t headFlag1 = 0, headFlag0 = 0, headFlag2 = 0;
    int32_t headMode = 0;
    bool unused = false;
    if (version == 0)
        ar& headFlag1& headFlag0& headFlag2& headMode& unused;
    ar& id& children;
    if (version >= 3)
        ar& groups;
    ar& values& dataValues;
    if (!Archive::is_loading::value || version != 0)
        return;

    id.flag1 = headFlag1;
    id.flag0 = headFlag0;
    id.flag2 = headFlag2;
    id.mode = headMode >= 2 ? 1 : headMode;
    for (auto it = dataValues.begin(); it != dataValues.end();) {
        try {
            std::size_t used = 0;
            const float v = std::stof(it->second, &used);
            values[it->first] = v;
            it = dataValues.erase(it);
        } catch (const std::exception&) {
            ++it;
        }
    }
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

void SerializePresetData(std::ostream& stream, const PresetData& preset)
{
    {
        boost::archive::text_oarchive oa(stream); // ends the archive with a line feed
        oa << preset;
    }
    stream.flush();
}

void DeserializePresetData(PresetData& preset, std::istream& stream)
{
    boost::archive::text_iarchive ia(stream);
    ia >> preset;
}

} // namespace JuceNorvakLib
} // namespace Norvak
