// The product's factory preset pack. Each preset starts from the defaults of the
// product's parameter description, so every value in it is one the plug-in accepts,
// and differs where the pack names a parameter and an item (or a value) and where
// the sound of its model and microphone set-up, from the processor's table of them
// (tools/product-data/pianos.txt), says: the model's voicing (tuning, hammers,
// dynamics, unison, lid, ...) and the set-up's microphones. A preset so plays as
// its model and set-up chosen alone, whatever was chosen before it. The
// presets are gathered through the same converter that saves user presets, written
// by the preset file writer under <presets>/<product folder>/Factory/Factory/ with
// the name and pack of their place (so reading them never repairs anything), and
// named in order by the product's copy of the featured list; the first is the
// preset a fresh instance starts from. The same description gives the same bytes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Preset/PresetData.h"
#include "piano_table.h"

namespace Norvak::FactoryPack {

struct PresetRecipe {
    std::string name;
    std::string type;
    // Discrete parameters set to the item of that text.
    std::vector<std::pair<std::string, std::string>> items;
    // Parameters set to a normalised value.
    std::vector<std::pair<std::string, float>> values;
    // What the browser shows and filters by besides the name and type.
    std::vector<std::string> characteristics = {};
    std::string designer = "Factory";
    std::string comment = {};
};

// Several presets for each of our pianos, each its own sound (model, microphones,
// room, voicing, effects); the first is the concert grand as the player hears it.
std::vector<PresetRecipe> ProductPack();

// The preset of `recipe` over the description at row 0 of the description table,
// with its model's voicing and its set-up's microphones from `pianos` (values
// outside a parameter's range held to it), then the recipe's own values (a
// recipe's "Hammer Hardness" scales the three hardness levels). False with the reason when the recipe names a parameter or item the
// description lacks, or a value outside [0, 1].
bool MakePreset(const PresetRecipe& recipe, const PianoTable::Table& pianos, JuceNorvakLib::PresetData& preset,
    std::string& error);

// The featured list naming `paths` (relative to the presets folder) in order.
std::string FeaturedListXml(int version, const std::vector<std::pair<std::string, std::string>>& namesAndPaths);

// Reads the description at `descriptionPath` and the table of models and set-ups at
// `tablePath` and writes the pack and its featured list into `presetsFolder`. False
// with the reason on any failure.
bool WritePack(const std::string& descriptionPath, const std::string& tablePath, const std::string& presetsFolder,
    const std::vector<PresetRecipe>& pack, int listVersion, std::string& error);

} // namespace Norvak::FactoryPack
