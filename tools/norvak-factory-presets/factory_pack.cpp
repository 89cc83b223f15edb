/*
 * Turns a list of preset recipes into preset files plus an XML list that names them in order.
 * WritePack loads the table of models and set-ups and the parameter description, then hands each
 * recipe to MakePreset and saves the result. MakePreset fills an in-memory parameter store in
 * three layers over the defaults: the recipe's items, the sound of the chosen model and microphone
 * set-up, then the recipe's own values. Later layers overwrite earlier ones, so their order
 * matters. Failures travel up as false with a reason in the error string, and the first one stops
 * the run.
 */
#include "factory_pack.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "InitialPreset.h"
#include "Params/ContentLoader.h"
#include "Params/InternalParamValues.h"
#include "Params/PresetManager.h"
#include "PathTools.h"
#include "Preset/InstrumentCatalogue.h"
#include "Preset/PresetFileWriter.h"
#include "Preset/PresetFolders.h"
#include "xml_tools.h"

namespace Norvak::FactoryPack {

namespace {

using namespace Norvak::WrapperLib;
using JuceNorvakLib::PresetData;

// The parameters of slot 0 at their defaults, in memory.
class DefaultValues : public IParametersModifier {
public:
    // Keeps a reference to the description, not a copy, so the description must outlive this
    // object.
    explicit DefaultValues(const InstrumentParamDesc& desc) : desc_(desc)
    {
        // Values are pushed in descriptor order, so a parameter's id is its position in the
        // vector. The getter and setter below index by id and depend on this.
        for (const ParamDescriptor& d : desc.mVstParamDescriptors)
            vst_.push_back(d.mData.GetFloat());
        internal_.InitFromDescriptors(desc);
    }
    float GetVstParameterValue(uint32_t id) override
    {
        // An id past the end reads as 0 instead of touching memory outside the vector.
        return id < vst_.size() ? vst_[id] : 0.0f;
    }
    void SetVstValue(uint32_t id, float value, uint32_t) override
    {
        if (id < vst_.size())
            vst_[id] = value;
    }
    void GetInternalValue(uint32_t id, uint64_t& size, const void*& bytes) override
    {
        // Both outputs are cleared first, so an id with no stored value gives size 0 and a null
        // pointer, not whatever the caller had there.
        size = 0;
        bytes = nullptr;
        if (const ParamValue* v = internal_.GetValue(id))
            v->GetData(bytes, size);
    }
    bool SetInternalValue(uint32_t id, uint64_t size, const void* bytes, uint32_t) override
    {
        // The store takes a signed 32-bit size. The bound is the largest such number, and testing
        // it before the cast keeps a huge size from turning negative.
        return size <= 0x7FFFFFFF && internal_.SetValue(id, static_cast<int32_t>(size), bytes);
    }

    // Sets a parameter by name to a normalised value. SetItem and SetPlain both end here, so the
    // name lookup, the range check and the choice between the two stores apply to them too.
    bool Set(const std::string& name, float value, std::string& error)
    {
        uint32_t index = 0;
        if (!desc_.FindParamIndexByName(name, index)) {
            error = "no parameter " + name;
            return false;
        }
        // Written as a negated "inside" test so that NaN is refused as well: every comparison with
        // NaN is false, and a plain "below 0 or above 1" test would let it through.
        if (!(value >= 0.0f && value <= 1.0f)) {
            error = "value outside [0, 1] for " + name;
            return false;
        }
        // Internal parameters live in a separate store that holds raw bytes, so their float is
        // passed by address and size. The others go into the float vector.
        if (!IsInternalParamId(index)) {
            SetVstValue(index, value, 0);
            return true;
        }
        if (SetInternalValue(index, sizeof value, &value, 0))
            return true;
        error = "refused value for " + name;
        return false;
    }

    // Finds the item by its exact text, case included, and converts its position in the list to a
    // normalised value.
    bool SetItem(const std::string& name, const std::string& item, std::string& error)
    {
        uint32_t index = 0;
        if (!desc_.FindParamIndexByName(name, index)) {
            error = "no parameter " + name;
            return false;
        }
        const ParamDescriptor& d = desc_.GetDescriptor(index);
        // Items are spread evenly over [0, 1]: with three items, the positions 0, 1 and 2 give 0,
        // 0.5 and 1. A single item gives 0, which avoids dividing by zero. If two items share a
        // text, the first one wins.
        for (std::size_t i = 0; i < d.mItemTexts.size(); ++i)
            if (d.mItemTexts[i] == item)
                return Set(name, d.mItemTexts.size() > 1 ? float(i) / float(d.mItemTexts.size() - 1) : 0.0f, error);
        error = "no item " + item + " in " + name;
        return false;
    }

    // Plain value `plain` of parameter `name`, normalised through its mapping and
    // held to the values the parameter offers.
    bool SetPlain(const std::string& name, float plain, std::string& error)
    {
        uint32_t index = 0;
        if (!desc_.FindParamIndexByName(name, index)) {
            error = "no parameter " + name;
            return false;
        }
        // Clamping means a plain value beyond the parameter's range lands on its nearest end
        // instead of failing in Set. NaN needs its own case because clamp passes it through.
        // Negative zero also survives clamp, and adding 0 makes it positive, so the stored bytes
        // do not depend on the sign of a zero.
        const float x = desc_.GetDescriptor(index).mMapping.PlainToNormalized(plain);
        return Set(name, std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f) + 0.0f, error); // never -0
    }

    // The plain value parameter `name` holds (0 for one the description lacks).
    float Plain(const std::string& name)
    {
        uint32_t index = 0;
        if (!desc_.FindParamIndexByName(name, index)) return 0.0f;
        return desc_.GetDescriptor(index).mMapping.NormalizedToPlain(GetVstParameterValue(index));
    }

    // The processor's value of parameter `name` (a model or a set-up number).
    int ProcessorValue(const std::string& name)
    {
        // An unknown name gives -1, which the range checks in SetModelAndSetup reject along with
        // other numbers outside the table.
        uint32_t index = 0;
        if (!desc_.FindParamIndexByName(name, index)) return -1;
        return desc_.GetDescriptor(index).GetProcessorValue(GetVstParameterValue(index));
    }

private:
    const InstrumentParamDesc& desc_;
    std::vector<float> vst_;
    InternalParamValues internal_;
};

// The parameter that carries each engine value of a model's voicing ("Pitch
// Center" and "Hammer Hardness" stay at their defaults: the processor scales the
// tuning and the three hardness levels by them).
const std::map<int, std::vector<std::string>>& VoicingParameters()
{
    // Keys are the engine value numbers used in the table of models. Each maps to a list of names,
    // so one engine value can drive several parameters; here each drives one. A number that
    // appears in a model's table but not here makes SetModelAndSetup fail.
    static const std::map<int, std::vector<std::string>> names = {{9, {"Dynamics"}}, {10, {"Tuning"}},
        {11, {"Octave Stretching"}}, {12, {"Unison"}}, {23, {"Hammer Hardness Piano"}}, {24, {"Hammer Hardness Mezzo"}},
        {25, {"Hammer Hardness Forte"}}, {26, {"Hammer Position"}}, {27, {"Hammer Noise"}},
        {32, {"Impedance"}}, {36, {"Key Noise"}}, {37, {"Sustain Pedal Noise"}}, {39, {"Lid Position"}}};
    return names;
}

// The sound a preset's model and microphone set-up make when chosen alone: the
// model's voicing and the set-up's four microphones (mute, gain, pan, delay).
bool SetModelAndSetup(DefaultValues& values, const PianoTable::Table& pianos, std::string& error)
{
    // The model is read back from the values, not passed in, so the recipe's items must already be
    // applied. Otherwise the voicing would be that of the default model.
    const int model = values.ProcessorValue("Piano Model");
    if (model < 0 || model >= PianoTable::kModels) {
        error = "no model " + std::to_string(model) + " in the table";
        return false;
    }
    // Writes over whatever these parameters held before, including anything a recipe's items set.
    // An engine value without a parameter is an error rather than a skipped entry, so a preset is
    // not made with part of its voicing missing.
    for (const auto& [engine, value] : pianos.models[std::size_t(model)].values) {
        const auto names = VoicingParameters().find(engine);
        if (names == VoicingParameters().end()) {
            error = "no parameter for engine value " + std::to_string(engine);
            return false;
        }
        for (const std::string& name : names->second)
            if (!values.SetPlain(name, value, error)) return false;
    }
    // The model alone decides which set-up parameter is read and which table is used. "Mic Setup
    // Type" is not consulted, so a recipe has to name the type that fits its model.
    const bool upright = PianoTable::IsUpright(model);
    const int setup = values.ProcessorValue(upright ? "Mic Setup Upright" : "Mic Setup Grand");
    if (setup < 0 || setup >= (upright ? PianoTable::kUprightSetups : PianoTable::kGrandSetups)) {
        error = "no set-up " + std::to_string(setup) + " in the table";
        return false;
    }
    // The index was checked against the size of the same table just above. Going through data()
    // lets both branches yield a plain pointer to the same element type.
    const PianoTable::Sound& mics = (upright ? pianos.upright.data() : pianos.grand.data())[setup];
    for (int k = 0; k < PianoTable::kMics; ++k) {
        const std::string mic = "Mic " + std::to_string(k + 1) + " ";
        // The table counts microphones from 0 and the parameter names from 1, so k = 0 sets "Mic 1
        // Mute", "Mic 1 Gain" and so on. Mute is stored as a number and becomes an item, with
        // anything above 0.5 meaning "On"; the other three are plain values and are held to their
        // ranges.
        const auto& [mute, gain, pan, delay] = mics.mixer[std::size_t(k)];
        if (!values.SetItem(mic + "Mute", mute > 0.5f ? "On" : "Off", error) || !values.SetPlain(mic + "Gain", gain, error) ||
            !values.SetPlain(mic + "Pan", pan, error) || !values.SetPlain(mic + "Left/Right Delay", delay, error))
            return false;
    }
    return true;
}

} // namespace

// The order of the recipes becomes the order of the featured list. The helper lin does not clamp,
// and its bounds are typed by hand, so they must match the range of the parameter. For example, a
// threshold of -18 over [-50, 0] gives 32 / 50 = 0.64, and a hardness of 0.7 over [0, 2] gives
// 0.35. A result outside [0, 1] is refused later by Set.
std::vector<PresetRecipe> ProductPack()
{
    // Each piano's presets start with its dry sound from the player's seat; the
    // first of all, the description's own defaults, is the preset a fresh instance
    // starts from. Every preset sets the model it plays and its microphone family.

    // Plain value `v` of a parameter mapped linearly over [lo, hi], normalised.
    const auto lin = [](float v, float lo, float hi) { return (v - lo) / (hi - lo); };
    const std::string standard = "Standard", processed = "Processed", experimental = "Experimental";
    const std::string designer = "Norvak Sound Design";
    // Fields are positional: name, type, items, values, characteristics, designer, comment. An
    // empty pair of braces before the characteristics means the recipe has no values of its own,
    // and it cannot be dropped without shifting the fields after it.
    return {
        // The concert grand (concert-grand bank).
        {"Concert Grand", standard, {{"Piano Model", "Concert Grand"}, {"Mic Setup Type", "Grand"}}, {},
            {"Clean"}, designer, "The concert grand as the player hears it, dry: the starting point."},
        {"Concert Grand Hall", standard,
            {{"Piano Model", "Concert Grand"}, {"Mic Setup Type", "Grand"}, {"Mic Setup Grand", "Hall"},
                {"Reverb Bypass", "Off"}, {"Reverb Room", "Concert Hall"}},
            {{"Reverb Wet", lin(30, 0, 100)}}, {"Ambient"}, designer,
            "Microphones in the stalls and the concert hall around them."},
        {"Bright Stage Grand", processed,
            {{"Piano Model", "Concert Grand Bright"}, {"Mic Setup Type", "Grand"}, {"Mic Setup Grand", "Close"},
                {"Compressor Bypass", "Off"}, {"Eq Bypass", "Off"}, {"Equalizer High Shelf Active", "On"}},
            {{"Compressor Threshold", lin(-18, -50, 0)}, {"Equalizer High Shelf Gain", lin(3, -18, 18)}},
            {"Bright"}, designer, "Close microphones, hard hammers, compressed: cuts through a band."},
        {"Soft Grand", standard,
            {{"Piano Model", "Concert Grand Soft"}, {"Mic Setup Type", "Grand"}, {"Mic Setup Grand", "Far"},
                {"Reverb Bypass", "Off"}, {"Reverb Room", "Chamber Hall"}},
            {{"Hammer Hardness", lin(0.7f, 0, 2)}, {"Reverb Wet", lin(25, 0, 100)}}, {"Mellow", "Dark"}, designer,
            "Soft hammers and a half-closed lid, heard from afar in a chamber hall."},
        {"Baroque Grand 415", standard,
            {{"Piano Model", "Concert Grand Baroque"}, {"Mic Setup Type", "Grand"}, {"Mic Setup Grand", "Player"},
                {"Reverb Bypass", "Off"}, {"Reverb Room", "Stone Church"}},
            {{"Reverb Wet", lin(35, 0, 100)}}, {"Mellow", "Ambient"}, designer,
            "Tuned to A 415 Hz with lighter unisons, in a stone church."},
        {"Jazz Club Grand", standard,
            {{"Piano Model", "Concert Grand Jazz"}, {"Mic Setup Type", "Grand"}, {"Mic Setup Grand", "Stage"},
                {"Reverb Bypass", "Off"}, {"Reverb Room", "Salon"}},
            {{"Reverb Wet", lin(20, 0, 100)}}, {"Bright"}, designer,
            "A lively grand with a little detuning, on stage in a small room."},
        // The medium grand (medium-grand bank).
        {"Medium Grand", standard, {{"Piano Model", "Medium Grand"}, {"Mic Setup Type", "Grand"}}, {}, {"Clean"},
            designer, "The medium grand from the player's seat, dry."},
        {"Medium Grand Room", standard,
            {{"Piano Model", "Medium Grand"}, {"Mic Setup Type", "Grand"}, {"Mic Setup Grand", "Wide"},
                {"Reverb Bypass", "Off"}, {"Reverb Room", "Music Room"}},
            {{"Reverb Wet", lin(30, 0, 100)}}, {"Ambient", "Mellow"}, designer,
            "A wide pair in a wooden music room: a home piano, warm and near."},
        {"Medium Grand Studio", processed,
            {{"Piano Model", "Medium Grand Bright"}, {"Mic Setup Type", "Grand"}, {"Mic Setup Grand", "Recording"},
                {"Compressor Bypass", "Off"}},
            {{"Compressor Threshold", lin(-20, -50, 0)}}, {"Bright", "Clean"}, designer,
            "The brighter medium grand under the studio microphones, gently compressed for a mix."},
        // The upright (upright bank).
        {"Upright", standard, {{"Piano Model", "Upright"}, {"Mic Setup Type", "Upright"}}, {}, {"Clean"}, designer,
            "The upright from the player's seat, dry."},
        {"Honky Tonk Saloon", experimental,
            {{"Piano Model", "Upright Honky Tonk"}, {"Mic Setup Type", "Upright"}, {"Mic Setup Upright", "Room"},
                {"Reverb Bypass", "Off"}, {"Reverb Room", "Salon"}},
            {{"Reverb Wet", lin(20, 0, 100)}}, {"Bright", "Bizarre"}, designer,
            "Unisons far apart and hard hammers: the saloon's piano."},
        {"Felt Upright", standard,
            {{"Piano Model", "Upright Felt"}, {"Mic Setup Type", "Upright"}, {"Mic Setup Upright", "Close"}}, {},
            {"Dark", "Mellow"}, designer, "Felt between hammers and strings, close microphones: quiet and intimate."},
        {"Tremolo Upright", experimental,
            {{"Piano Model", "Upright Bright"}, {"Mic Setup Type", "Upright"}, {"Mic Setup Upright", "Wide"},
                {"Tremolo On/Off", "On"}, {"Delay Bypass", "Off"}},
            {{"Delay Dry/Wet", lin(20, 0, 100)}, {"Delay Feedback", lin(30, 0, 100)}}, {"Vibrato", "Ambient"},
            designer, "A bright upright through a tremolo and a short echo."},
        {"Old Upright", standard,
            {{"Piano Model", "Upright Old"}, {"Mic Setup Type", "Upright"}, {"Mic Setup Upright", "Back"}}, {},
            {"Thin", "Dark"}, designer, "An old upright tuned low, heard from behind its back panel."},
    };
}

// Works on local objects and assigns the output only at the end, so on failure the caller's preset
// is unchanged and only the error is set.
bool MakePreset(const PresetRecipe& recipe, const PianoTable::Table& pianos, PresetData& preset, std::string& error)
{
    const InstrumentParamDesc* desc = InstrumentParamDescArray::GetInstance()->Find(0);
    if (!desc) {
        error = "no description";
        return false;
    }
    DefaultValues values(*desc);
    // Items come first because they choose the model and the set-up that the next step looks up.
    for (const auto& [name, item] : recipe.items)
        if (!values.SetItem(name, item, error))
            return false;
    if (!SetModelAndSetup(values, pianos, error))
        return false;
    // Applied last so that a recipe can override the model's voicing or a microphone value. Unlike
    // the table's values, these are not clamped: one outside [0, 1] fails the preset.
    for (const auto& [name, value] : recipe.values) {
        if (!values.Set(name, value, error))
            return false;
    }

    // The manager reads from the values object, so all three layers have to be in place before the
    // preset is gathered from it.
    PresetManager manager(values, nullptr);
    manager.Wrapper().PrepareSave();
    PresetData made;
    manager.Wrapper().GetCurrentPreset(made, 0);
    // The identity is built afresh from the recipe, replacing whatever the gathered preset
    // carried. The fields set below must follow this assignment, since it overwrites the whole id.
    made.id = JuceNorvakLib::PresetDataId("Factory", recipe.name, recipe.type, recipe.designer);
    made.id.characteristics = recipe.characteristics;
    made.id.comment = recipe.comment;
    made.id.instrumentId = static_cast<int32_t>(JuceNorvakLib::kThisInstrument);
    made.id.factory = true;
    made.children.clear();
    made.groups.clear();
    PresetData::UpdateInstrumentVariation(made);
    manager.StampVersions(made);
    // The name also ends the path that WritePack puts in the featured list, so one that cannot
    // serve as a file name is refused before anything is written for it.
    if (!IsUsablePresetFileName(recipe.name)) {
        error = "unusable preset name " + recipe.name;
        return false;
    }
    preset = std::move(made);
    return true;
}

// Ids count up from 0 in the order given, so the first pair gets id 0. Names and paths are escaped
// because they stand inside quoted attributes, where a quote or an ampersand would break the XML.
// An empty list still gives a complete root element.
std::string FeaturedListXml(int version, const std::vector<std::pair<std::string, std::string>>& namesAndPaths)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootnode version=\"" + std::to_string(version) + "\">\n";
    int id = 0;
    for (const auto& [name, path] : namesAndPaths)
        xml += "  <item id=\"" + std::to_string(id++) + "\" name=\"" + xml_tools::EscapeAttribute(name) + "\" path=\"" + xml_tools::EscapeAttribute(path) +
            "\"/>\n";
    return xml + "</rootnode>\n";
}

// Stops at the first failure without removing presets already saved. The featured list is written
// last, so it is replaced only once every preset it names has been saved.
bool WritePack(const std::string& descriptionPath, const std::string& tablePath, const std::string& presetsFolder,
    const std::vector<PresetRecipe>& pack, int listVersion, std::string& error)
{
    PianoTable::Table pianos;
    if (!PianoTable::ReadFile(tablePath, pianos, error))
        return false;
    ContentLoader loader(0, {});
    loader.mPath = descriptionPath;
    // Resources are looked up beside the description: for "data/piano.xml" the root is "data".
    loader.SetResourceRoots({std::filesystem::path(descriptionPath).parent_path().string()});
    // Zero means success. This must come before the loop, because MakePreset is not given the
    // description but fetches it from the shared array.
    if (loader.ReadContent() != 0) {
        error = "cannot read the description " + descriptionPath + ": " + loader.LastError();
        return false;
    }
    const std::string folder = kProductPresetFolder;
    std::vector<std::pair<std::string, std::string>> featured;
    for (const PresetRecipe& recipe : pack) {
        PresetData preset;
        if (!MakePreset(recipe, pianos, preset, error))
            return false;
        if (!PresetData::SaveToFile(preset, presetsFolder + "/" + folder)) {
            error = "cannot write the preset " + recipe.name;
            return false;
        }
        // Paths are relative to the presets folder and use the recipe's name as their last part,
        // such as "Factory/Factory/Soft Grand" under the product folder.
        featured.emplace_back(recipe.name, folder + "/Factory/Factory/" + recipe.name);
    }
    // The list goes into a folder named by a different constant from the one the presets are saved
    // under. Its entries still resolve, since they start from the presets folder and not from the
    // place of the list.
    const std::string list = presetsFolder + "/" + kEarlierProductPresetFolder + "/" +
        JuceNorvakLib::GetFeaturedPresetsFileName();
    std::string why;
    if (!JuceNorvakLib::ReplaceFileContents(list, FeaturedListXml(listVersion, featured), {}, &why)) {
        error = "cannot write " + list + ": " + why;
        return false;
    }
    return true;
}

} // namespace Norvak::FactoryPack
