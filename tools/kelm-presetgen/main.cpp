// kelm-presetgen <presets folder> <count> [playlist file]: writes a presets tree of
// generated presets for the preset database's tests and benchmarks.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "PresetBrowser/PresetVocabulary.h"
#include "kelm-presetgen/preset_gen.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: kelm-presetgen <presets folder> <count> [playlist file]\n");
        return 2;
    }
    const int count = std::atoi(argv[2]);
    if (count <= 0 || count > 1000000) {
        std::fprintf(stderr, "kelm-presetgen: the count must lie between 1 and 1000000\n");
        return 2;
    }
    Norvak::JuceNorvakLib::InstallInstrumentVariations();
    Norvak::PresetGen::GeneratedTree tree;
    if (!Norvak::PresetGen::GeneratePresetTree(argv[1], count, argc > 3 ? argv[3] : "", tree)) {
        std::fprintf(stderr, "kelm-presetgen: cannot write the presets below %s\n", argv[1]);
        return 1;
    }
    std::printf("%zu presets written below %s\n", tree.presets.size(), argv[1]);
    return 0;
}
