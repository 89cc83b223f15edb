#include "norvak-factory-presets/factory_pack.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InitialPreset.h"
#include "Params/ContentLoader.h"
#include "Params/ParameterDescriptors.h"
#include "Preset/PresetData.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetVocabulary.h"
#include "XMLReader.h"
#include "eng/presets/presets.h"
#include "processor/brisant/brisant_data.h"
#include "tests/jucenorvaklib/PresetBrowser/FilterPanels.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempFolder.h"
#include "xml_tools.h"

using Norvak::JuceNorvakLib::PresetData;
namespace fs = std::filesystem;

namespace {

// Every file below `root`, relative path -> bytes.
std::map<std::string, std::string> Tree(const std::string& root)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), root).string()] = kelm_test::Slurp(entry.path().string());
    return files;
}

int RunTool(const std::string& out)
{
    const std::string command = std::string(NORVAK_FACTORY_PRESETS_TOOL) + " '" + NORVAK_PRODUCT_DESCRIPTION + "' '" +
        NORVAK_PIANO_TABLE + "' '" + out + "' > /dev/null 2>&1";
    return std::system(command.c_str());
}

// The pack's preset names, in order.
std::vector<std::string> PackNames()
{
    std::vector<std::string> names;
    for (const auto& recipe : Norvak::FactoryPack::ProductPack())
        names.push_back(recipe.name);
    return names;
}

// The bank whose piano the processor's model `model` plays: the instrument its
// settings chunk names (empty for a model the processor does not have).
std::string BankOfModel(int model)
{
    const Norvak::Processor::Data::Chunk c = Norvak::Processor::Data::modelChunk(model);
    if (!c.data || !kelm::hasFxpChunkHeader(c.data, c.size))
        return "";
    kelm::Preset preset;
    std::string error;
    if (!kelm::readSettingsStream(preset, c.data + kelm::kFxpHeaderBytes, c.size - kelm::kFxpHeaderBytes, true, error))
        return "";
    return preset.params.instrumentKey.name;
}

} // namespace

TEST(FactoryPack, ToolWritesTheSameBytesEveryTimeAndPresetsNeedNoRepair)
{
    TempFolder tmp;
    ASSERT_EQ(RunTool(tmp / "a"), 0);
    ASSERT_EQ(RunTool(tmp / "b"), 0);
    const auto a = Tree(tmp / "a");
    EXPECT_EQ(a, Tree(tmp / "b"));
    const std::vector<std::string> kNames = PackNames();
    ASSERT_EQ(a.size(), kNames.size() + 1);

    for (const std::string& name : kNames) {
        const std::string path = tmp / ("a/Ostinel V2/Factory/Factory/" + name);
        const std::string before = kelm_test::Slurp(path);
        PresetData p;
        ASSERT_TRUE(PresetData::ReadPresetFile(path, p, true, true)) << name;
        EXPECT_EQ(kelm_test::Slurp(path), before) << name; // the place matches: nothing rewritten
        EXPECT_EQ(p.id.name, name);
        EXPECT_EQ(p.id.pack, "Factory");
        EXPECT_TRUE(p.id.factory);
        EXPECT_EQ(p.id.instrumentId, 28);
        EXPECT_EQ(p.id.instrumentVersion, "2.0.0.1183");
        EXPECT_EQ(p.id.timeLastSave, 0u);
        EXPECT_FALSE(p.values.empty());
        for (const auto& [key, value] : p.values)
            EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << name << " " << key;
        // Neither loading flags nor meters travel in a preset.
        EXPECT_EQ(p.values.count("PresetLoading"), 0u);
        EXPECT_EQ(p.values.count("Master VuMeter L"), 0u);
    }

    // The featured list names the pack in order; the first is where a fresh instance starts.
    const std::string list = tmp / "a/Ostinel/presets.featured.xml";
    const Norvak::XMLReader reader(list);
    ASSERT_TRUE(reader.valid);
    std::vector<std::string> paths;
    for (Norvak::xml_tools::ChildIterator it(reader.root, "item"), end; it != end; ++it)
        paths.push_back(it->first_attribute("path")->value());
    ASSERT_EQ(paths.size(), kNames.size());
    for (std::size_t i = 0; i < kNames.size(); ++i)
        EXPECT_EQ(paths[i], "Ostinel V2/Factory/Factory/" + kNames[i]);
    EXPECT_EQ(Norvak::WrapperLib::FindInitialPresetPath("Ostinel V2", tmp / "a", "presets.featured.xml"), paths[0]);
}

// Each preset carries what its model and microphone set-up play when chosen alone
// (the processor's table), besides what its recipe names, and nothing else apart
// from the defaults.
TEST(FactoryPack, PresetsCarryTheirModelAndSetupAndDifferElsewhereOnlyWhereThePackSaysSo)
{
    using namespace Norvak::WrapperLib;
    InstrumentParamDescArray::Kill();
    ProcessorDescriptors::Kill();
    ContentLoader loader(0, {});
    loader.mPath = NORVAK_PRODUCT_DESCRIPTION;
    loader.SetResourceRoots({fs::path(NORVAK_PRODUCT_DESCRIPTION).parent_path().string()});
    ASSERT_EQ(loader.ReadContent(), 0) << loader.LastError();

    Norvak::PianoTable::Table pianos;
    std::string tableError;
    ASSERT_TRUE(Norvak::PianoTable::ReadFile(NORVAK_PIANO_TABLE, pianos, tableError)) << tableError;
    std::map<std::string, PresetData> made;
    for (const auto& recipe : Norvak::FactoryPack::ProductPack()) {
        std::string error;
        ASSERT_TRUE(Norvak::FactoryPack::MakePreset(recipe, pianos, made[recipe.name], error)) << error;
    }
    // Each preset plays the bank its piano belongs to: its model, as the processor
    // receives it, loads a settings chunk of that bank's piano; the microphone
    // setups are those of its family ("Mic Setup Type" 0 upright, 1 grand).
    const auto* desc = InstrumentParamDescArray::GetInstance()->Find(0);
    ASSERT_NE(desc, nullptr);
    uint32_t modelParam = 0;
    ASSERT_TRUE(desc->FindParamIndexByName("Piano Model", modelParam));
    const struct {
        const char* preset;
        const char* bank;
        float setupType;
    } banks[] = {{"Concert Grand", "concert-grand", 1.0f}, {"Concert Grand Hall", "concert-grand", 1.0f},
        {"Bright Stage Grand", "concert-grand", 1.0f}, {"Soft Grand", "concert-grand", 1.0f},
        {"Baroque Grand 415", "concert-grand", 1.0f}, {"Jazz Club Grand", "concert-grand", 1.0f},
        {"Medium Grand", "medium-grand", 1.0f}, {"Medium Grand Room", "medium-grand", 1.0f},
        {"Medium Grand Studio", "medium-grand", 1.0f}, {"Upright", "upright", 0.0f},
        {"Honky Tonk Saloon", "upright", 0.0f}, {"Felt Upright", "upright", 0.0f},
        {"Tremolo Upright", "upright", 0.0f}, {"Old Upright", "upright", 0.0f}};
    ASSERT_EQ(std::size(banks), made.size());
    // A value as the description's mapping makes it plain.
    const auto plain = [&](const PresetData& p, const std::string& name) {
        uint32_t index = 0;
        EXPECT_TRUE(desc->FindParamIndexByName(name, index)) << name;
        return desc->GetDescriptor(index).mMapping.NormalizedToPlain(p.values.at(name));
    };
    for (const auto& b : banks) {
        const PresetData& p = made.at(b.preset);
        const int model = desc->GetDescriptor(modelParam).GetProcessorValue(p.values.at("Piano Model"));
        EXPECT_EQ(BankOfModel(model), b.bank) << b.preset << " plays model " << model;
        EXPECT_EQ(p.values.at("Mic Setup Type"), b.setupType) << b.preset;
        // Its model's tuning and its hammers; the controls that scale them at
        // their defaults but for a recipe's own hardness.
        const auto& voicing = pianos.models[std::size_t(model)].values;
        EXPECT_NEAR(plain(p, "Tuning"), voicing.at(10), 0.01) << b.preset;
        EXPECT_NEAR(plain(p, "Pitch Center"), 440.0f, 0.01) << b.preset;
        EXPECT_NEAR(plain(p, "Unison"), voicing.at(12), 1e-3) << b.preset;
        for (int level = 23; level <= 25; ++level)
            EXPECT_NEAR(plain(p, level == 23 ? "Hammer Hardness Piano" : level == 24 ? "Hammer Hardness Mezzo"
                                                                                     : "Hammer Hardness Forte"),
                std::clamp(voicing.at(level), 0.0f, 2.0f), 1e-3)
                << b.preset << " " << level;
        if (std::string(b.preset) != "Soft Grand") // its recipe's own hardness
            EXPECT_NEAR(plain(p, "Hammer Hardness"), 1.0f, 1e-3) << b.preset;
        // Its set-up's microphones.
        const bool upright = b.setupType == 0.0f;
        uint32_t setupParam = 0;
        ASSERT_TRUE(desc->FindParamIndexByName(upright ? "Mic Setup Upright" : "Mic Setup Grand", setupParam));
        const int setup = desc->GetDescriptor(setupParam).GetProcessorValue(p.values.at(upright ? "Mic Setup Upright" : "Mic Setup Grand"));
        const auto& mixer = (upright ? pianos.upright.data() : pianos.grand.data())[setup].mixer;
        for (int k = 0; k < 4; ++k) {
            const std::string mic = "Mic " + std::to_string(k + 1) + " ";
            EXPECT_EQ(p.values.at(mic + "Mute"), mixer[std::size_t(k)][0]) << b.preset << " " << mic;
            EXPECT_NEAR(plain(p, mic + "Gain"), mixer[std::size_t(k)][1], 0.01) << b.preset << " " << mic;
            EXPECT_NEAR(plain(p, mic + "Pan"), mixer[std::size_t(k)][2], 1e-4) << b.preset << " " << mic;
            EXPECT_NEAR(plain(p, mic + "Left/Right Delay"), mixer[std::size_t(k)][3], 1e-3) << b.preset << " " << mic;
        }
    }
    // The baroque grand and the old upright keep their own A.
    EXPECT_NEAR(plain(made.at("Baroque Grand 415"), "Tuning"), 415.0f, 0.01f);
    EXPECT_NEAR(plain(made.at("Old Upright"), "Tuning"), 435.0f, 0.01f);

    // Beside its model's and set-up's values, each differs from the defaults only
    // where its recipe says, and from every other preset of the pack; each says
    // what it is for the browser.
    PresetData defaults;
    std::string error;
    ASSERT_TRUE(Norvak::FactoryPack::MakePreset({"Defaults", "Standard", {}, {}}, pianos, defaults, error)) << error;
    std::set<std::string> modelAndSetup = {"Dynamics", "Tuning", "Octave Stretching", "Unison",
        "Hammer Hardness Piano", "Hammer Hardness Mezzo", "Hammer Hardness Forte", "Hammer Position",
        "Hammer Noise", "Impedance", "Key Noise", "Sustain Pedal Noise", "Lid Position"};
    for (int k = 1; k <= 4; ++k)
        for (const char* what : {"Mute", "Gain", "Pan", "Left/Right Delay"})
            modelAndSetup.insert("Mic " + std::to_string(k) + " " + what);
    std::set<std::map<std::string, float>> sounds;
    const auto& types = Norvak::JuceNorvakLib::CategoryTypeNames(2);
    const auto& characteristics = Norvak::JuceNorvakLib::CategoryCharacteristicNames(2);
    for (const auto& recipe : Norvak::FactoryPack::ProductPack()) {
        const PresetData& preset = made.at(recipe.name);
        std::set<std::string> named = modelAndSetup;
        for (const auto& item : recipe.items)
            named.insert(item.first);
        for (const auto& value : recipe.values)
            named.insert(value.first);
        ASSERT_EQ(preset.values.size(), defaults.values.size()) << recipe.name;
        for (const auto& [key, value] : preset.values) {
            if (!named.count(key)) {
                EXPECT_EQ(value, defaults.values.at(key)) << recipe.name << " " << key;
            }
        }
        EXPECT_TRUE(sounds.insert(preset.values).second) << recipe.name << " sounds like another preset";
        EXPECT_NE(std::find(types.begin(), types.end(), preset.id.type), types.end()) << recipe.name;
        EXPECT_FALSE(preset.id.characteristics.empty()) << recipe.name;
        for (const std::string& c : preset.id.characteristics)
            EXPECT_NE(std::find(characteristics.begin(), characteristics.end(), c), characteristics.end()) << c;
        EXPECT_FALSE(preset.id.soundDesigner.empty()) << recipe.name;
        // The browser's information panel shows and edits a name and a designer of at
        // most 21 characters: a longer one would show cut and be saved cut.
        EXPECT_LE(preset.id.name.size(), 21u) << recipe.name;
        EXPECT_LE(preset.id.soundDesigner.size(), 21u) << recipe.name;
        EXPECT_FALSE(preset.id.comment.empty()) << recipe.name;
    }
    EXPECT_EQ(made.at("Concert Grand").values, defaults.values); // the model and set-up of the defaults

    // Names the description lacks are refused with the reason.
    struct Case {
        Norvak::FactoryPack::PresetRecipe recipe;
        const char* error;
    } cases[] = {
        {{"X", "Keys", {{"No Such", "A"}}, {}}, "no parameter No Such"},
        {{"X", "Keys", {{"Piano Model", "Harpsichord"}}, {}}, "no item Harpsichord in Piano Model"},
        {{"X", "Keys", {}, {{"Volume", 1.5f}}}, "value outside [0, 1] for Volume"},
        {{"../X", "Keys", {}, {}}, "unusable preset name ../X"},
    };
    for (const Case& c : cases) {
        PresetData p;
        std::string error;
        EXPECT_FALSE(Norvak::FactoryPack::MakePreset(c.recipe, pianos, p, error));
        EXPECT_EQ(error, c.error);
    }
    InstrumentParamDescArray::Kill();
    ProcessorDescriptors::Kill();
}

// The pack as the build writes it, indexed by the browser: grands and the upright
// are told apart by their variation, and each variation lists its own presets.
TEST(FactoryPack, BrowserFiltersThePianosByTheirVariation)
{
    TempFolder tmp;
    ASSERT_EQ(RunTool(tmp / "Presets"), 0);
    Norvak::JuceNorvakLib::PresetBrowserOptions options;
    options.playlistFile = tmp / "playlists.xml";
    Norvak::JuceNorvakLib::PresetBrowserController c(tmp / "Presets/db.db3", nullptr, {"Ostinel V2"}, options);
    c.WaitForUpdate();
    Norvak::test::FilterPanels panels;
    panels.AttachTo(c);
    EXPECT_EQ(panels.variations.Items(), (std::vector<std::string>{"Piano Grand", "Piano Upright"}));

    // Every type and characteristic of the pack is offered.
    std::vector<std::string> grands, uprights;
    std::set<std::string> types, characteristics;
    for (const auto& recipe : Norvak::FactoryPack::ProductPack()) {
        const bool upright = std::count(recipe.items.begin(), recipe.items.end(),
                                 std::pair<std::string, std::string>{"Mic Setup Type", "Upright"}) > 0;
        (upright ? uprights : grands).push_back(recipe.name);
        types.insert(recipe.type);
        characteristics.insert(recipe.characteristics.begin(), recipe.characteristics.end());
    }
    const auto offered = [](const Norvak::test::FilterPanels::List& list) {
        const auto items = list.Items();
        return std::set<std::string>(items.begin(), items.end());
    };
    EXPECT_EQ(offered(panels.types), types);
    EXPECT_EQ(offered(panels.characteristics), characteristics);
    std::sort(grands.begin(), grands.end());
    std::sort(uprights.begin(), uprights.end());

    const struct {
        const char* variation;
        std::vector<std::string> presets;
    } cases[] = {{"Piano Grand", grands}, {"Piano Upright", uprights}};
    for (const auto& k : cases) {
        panels.variations.ClearSelection();
        panels.variations.Select(k.variation);
        c.filterPresetList("", false, 2, 1, false, 0, false);
        std::vector<std::string> names;
        for (const auto& row : c.GetResultRows())
            names.push_back(row.id.name);
        EXPECT_EQ(names, k.presets) << k.variation;
    }
}
