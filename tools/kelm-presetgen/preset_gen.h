// Writes a presets tree for the preset database's tests and benchmarks: N presets
// of this product (and some of the multi-instrument product) in our own packs, with
// types, characteristics, designers, variations and metadata, a featured list and a
// playlist file. Every preset goes through the preset storage's own writer. The
// same count and seed give the same tree.
#pragma once

#include <string>
#include <vector>

namespace Norvak {
namespace PresetGen {

struct GeneratedPreset {
    std::string path; // as written
    std::string name;
    std::string pack;
    int instrument = 0;
    bool factory = false;
};

struct GeneratedTree {
    std::vector<GeneratedPreset> presets;
    std::string featuredFile;
    std::string playlistFile;
};

// Writes `count` presets below `root` (the presets folder); `playlistFile`, when not
// empty, receives two playlists over the first presets. False when a file could not
// be written.
bool GeneratePresetTree(const std::string& root, int count, const std::string& playlistFile, GeneratedTree& tree);

} // namespace PresetGen
} // namespace Norvak
