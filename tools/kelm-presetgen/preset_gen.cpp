/*
 * Derives the fields of each preset from its running index, then writes XML lists that refer to
 * the presets. GeneratePresetTree saves a preset through PresetData::SaveToFile and records its
 * path in the tree; the featured list and the optional playlist are built from those records, so
 * the presets must come first. No clock or random source is read here, so the index alone decides
 * a preset's fields. A failed write ends the run with false and leaves the files already written
 * in place.
 */
#include "kelm-presetgen/preset_gen.h"

#include <fstream>

#include <boost/filesystem.hpp>

#include "Preset/InstrumentCatalogue.h"
#include "Preset/PresetData.h"
#include "xml_tools.h"

namespace Norvak {
namespace PresetGen {

using JuceNorvakLib::PresetData;

namespace {

// Names that exercise quoting and the LIKE wildcards.
std::string PresetName(int i)
{
    // Index 5 gives "O'Brien 5", 11 gives "Bass_11", 17 gives "Full 100% 17", and the pattern
    // repeats every 23. Each name ends in the index, so no two presets share one.
    switch (i % 23) {
    case 5: return "O'Brien " + std::to_string(i);
    case 11: return "Bass_" + std::to_string(i);
    case 17: return "Full 100% " + std::to_string(i);
    default: {
        std::string digits = std::to_string(i);
        // Pads to five digits: 42 becomes "Preset 00042". The size test matters from 100000 on,
        // where the unsigned 5 - digits.size() would wrap to a huge length.
        return "Preset " + std::string(digits.size() < 5 ? 5 - digits.size() : 0, '0') + digits;
    }
    }
}

} // namespace

bool GeneratePresetTree(const std::string& root, int count, const std::string& playlistFile, GeneratedTree& tree)
{
    static const char* const kTypes[] = {"Standard", "Processed", "Experimental"};
    static const char* const kCharacteristics[] = {"Ambient", "Bright", "Dark", "Mellow", "Clean", "Vibrato", "Thin"};
    // Drops whatever the caller's tree held; after a false return it lists only the presets saved
    // so far.
    tree = {};
    for (int i = 0; i < count; ++i) {
        PresetData preset;
        // Every tenth preset belongs to the multi-instrument product.
        const int instrument = i % 10 == 9 ? 1 : 28;
        preset.id.instrumentId = instrument;
        preset.id.name = PresetName(i);
        preset.id.factory = i % 3 != 0;
        preset.id.pack = preset.id.factory ? "Gen Factory " + std::to_string(i % 4) : "Gen User " + std::to_string(i % 5);
        // The type uses the same i % 3 as the factory flag, so in product 28 "Standard" falls on
        // user presets only. Index 9 is in product 1: type "Keys", pack "Gen User 4", "Designer
        // 3".
        preset.id.type = instrument == 1 ? "Keys" : kTypes[i % 3];
        preset.id.soundDesigner = i % 13 == 0 ? "" : "Designer " + std::to_string(i % 6);
        // The offset 3 is smaller than the table's 7 entries, so the two characteristics always
        // differ.
        preset.id.characteristics = {kCharacteristics[i % 7], kCharacteristics[(i + 3) % 7]};
        preset.id.comment = i % 4 == 0 ? "It's preset " + std::to_string(i) : "";
        preset.id.mode = 0;
        preset.id.instrumentVariation = i % 2 == 0 ? -1 : 1;
        if (i % 8 == 0)
            preset.id.metadata["SampleDuration"] = std::to_string(1000 + i);
        if (i % 8 == 4)
            preset.id.metadata["Note"] = "the player's choice";
        preset.values["Mic Setup Type"] = (i % 4 == 0) ? 0.7f : 0.2f;
        preset.values["Volume"] = static_cast<float>(i % 100) / 100.0f;
        const std::string folder = root + "/" + JuceNorvakLib::GetInstrumentDisplayName(static_cast<unsigned>(instrument));
        if (!PresetData::SaveToFile(preset, folder))
            return false;
        // Uses the same folder as SaveToFile, because both lists below are made from this path.
        tree.presets.push_back({preset.id.GetFilePath(folder), preset.id.name, preset.id.pack, instrument,
            preset.id.factory});
    }

    // The first five presets of this product are featured, written with the other
    // separator once to show that either is read.
    tree.featuredFile = root + "/presets.featured.xml";
    std::ofstream featured(tree.featuredFile);
    featured << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootnode>\n";
    int listed = 0;
    for (const GeneratedPreset& p : tree.presets) {
        if (p.instrument != 28 || listed == 5)
            continue;
        // Relies on the path beginning with root exactly as passed in; what remains keeps its
        // leading separator.
        std::string relative = p.path.substr(root.size());
        if (listed == 1)
            for (char& c : relative)
                if (c == '/')
                    c = '\\';
        featured << "\t<item path=\"" << xml_tools::EscapeAttribute(relative) << "\"/>\n";
        ++listed;
    }
    featured << "</rootnode>\n";
    if (!featured)
        return false;

    if (!playlistFile.empty()) {
        tree.playlistFile = playlistFile;
        boost::system::error_code ec;
        // With ec the call does not throw; a folder that could not be made shows up as a failed
        // open of the list.
        boost::filesystem::create_directories(boost::filesystem::path(playlistFile).parent_path(), ec);
        std::ofstream list(playlistFile);
        list << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rootnode>\n";
        list << "\t<playlist idx=\"0\" name=\"Live set\">\n";
        for (int e = 0; e < 3 && e < static_cast<int>(tree.presets.size()); ++e)
            list << "\t\t<item idx=\"" << e << "\" path=\""
                 << xml_tools::EscapeAttribute(boost::filesystem::canonical(tree.presets[e].path, ec).string()) << "\"/>\n";
        list << "\t</playlist>\n\t<playlist idx=\"3\" name=\"Rock 'n' roll\">\n";
        // Needs a fifth preset. Its item index 5 and the playlist index 3 leave gaps, so a reader
        // cannot take an index for a position.
        if (tree.presets.size() > 4)
            list << "\t\t<item idx=\"5\" path=\""
                 << xml_tools::EscapeAttribute(boost::filesystem::canonical(tree.presets[4].path, ec).string()) << "\"/>\n";
        list << "\t</playlist>\n</rootnode>\n";
        if (!list)
            return false;
    }
    return true;
}

} // namespace PresetGen
} // namespace Norvak
