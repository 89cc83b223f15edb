#include "Preset/PresetData.h"

#include <iterator>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <boost/archive/detail/archive_serializer_map.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_text_iarchive.ipp>
#include <boost/archive/impl/text_iarchive_impl.ipp>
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

// The text archive reader, refusing a text length or an item count that the rest of
// the input cannot hold, before anything is allocated for it. A text of n characters
// needs n characters of input; every item of a list or map needs at least two (a
// value and its separator). The stream must be seekable.
class BoundedTextIArchive : public boost::archive::text_iarchive_impl<BoundedTextIArchive> {
    using Base = boost::archive::text_iarchive_impl<BoundedTextIArchive>;

public:
    explicit BoundedTextIArchive(std::istream& stream) : Base(stream, 0), end_(EndOf(stream)) { init(); }

    using Base::load;
    void load(boost::serialization::collection_size_type& count)
    {
        std::size_t items = 0;
        Base::load(items);
        const std::size_t left = Remaining();
        if (items > left / 2)
            Refuse("a list of " + std::to_string(items) + " items", left);
        count = boost::serialization::collection_size_type(items);
    }
    void load(std::string& text)
    {
        std::size_t size = 0;
        Base::load(size);
        is.get(); // the separator
        const std::size_t left = Remaining();
        if (size > left)
            Refuse("a text of " + std::to_string(size) + " characters", left);
        text.resize(size);
        if (size > 0)
            is.read(text.data(), static_cast<std::streamsize>(size));
    }

private:
    static std::streamoff EndOf(std::istream& stream)
    {
        const std::streampos at = stream.tellg();
        if (at == std::streampos(-1) || !stream.seekg(0, std::ios::end))
            return -1;
        const std::streampos end = stream.tellg();
        stream.seekg(at);
        return end == std::streampos(-1) ? -1 : std::streamoff(end);
    }
    // Characters left in the input; none once the stream has failed.
    std::size_t Remaining()
    {
        const std::streampos at = is.tellg();
        if (at == std::streampos(-1) || end_ < 0 || std::streamoff(at) > end_)
            return 0;
        return static_cast<std::size_t>(end_ - std::streamoff(at));
    }
    [[noreturn]] static void Refuse(const std::string& what, std::size_t left)
    {
        throw std::runtime_error("Damaged preset: " + what + " with " + std::to_string(left) +
            " characters left. Can't read preset.");
    }

    const std::streamoff end_;
};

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
    // The reader bounds what it allocates by the input left, so it needs to know
    // where the input ends: a stream that cannot tell is read into memory first.
    std::istream* in = &stream;
    std::istringstream copy;
    if (stream.tellg() == std::streampos(-1)) {
        copy.str(std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()));
        in = &copy;
    }
    PresetData loaded;
    {
        BoundedTextIArchive ia(*in);
        ia >> loaded;
    }
    preset = std::move(loaded);
}

} // namespace JuceNorvakLib
} // namespace Norvak

template class boost::archive::detail::archive_serializer_map<Norvak::JuceNorvakLib::BoundedTextIArchive>;
template class boost::archive::basic_text_iarchive<Norvak::JuceNorvakLib::BoundedTextIArchive>;
template class boost::archive::text_iarchive_impl<Norvak::JuceNorvakLib::BoundedTextIArchive>;
