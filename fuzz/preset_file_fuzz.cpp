// A preset file read from its place in the preset tree: the identity alone,
// then the whole preset, each setting the name and pack from the file and its
// folder (rewriting the file when they differ). A file that does not read is
// refused, stays as it was and leaves the caller's preset alone; one that
// reads gives the file's name and pack, and a rewritten file reads back with
// them.
#include <filesystem>
#include <string>

#include "Preset/PresetData.h"
#include "fuzz/fuzz_support.h"

using namespace Norvak::JuceNorvakLib;
namespace fuzzing = kelm::fuzzing;

namespace {

void writeInput(const std::string& path, const uint8_t* data, size_t size)
{
    fuzzing::require(fuzzing::writeFile(path, data, size), "the input cannot be written");
}

// What the file holds now against the input: unchanged, or a preset with the
// file's name and pack.
void checkFileAfter(const std::string& path, const uint8_t* data, size_t size, bool read)
{
    const fuzzing::Bytes now = fuzzing::readFile(path);
    if (now == fuzzing::Bytes(data, data + size)) return;
    fuzzing::require(read, "a refused preset file was changed");
    PresetDataId id;
    fuzzing::require(PresetData::ReadPresetIdFromFile(path, id), "a rewritten preset file does not read back");
    fuzzing::require(id.name == "Name" && id.pack == "Pack", "a rewritten preset file lost its name or pack");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = [] {
        const std::string folder = fuzzing::scratchFolder() + "/Presets/Piano/User/Pack";
        std::filesystem::create_directories(folder);
        return folder + "/Name";
    }();

    writeInput(path, data, size);
    PresetDataId id;
    id.name = "Kept";
    const bool idRead = PresetData::ReadPresetIdFromFile(path, id);
    if (idRead)
        fuzzing::require(id.name == "Name" && id.pack == "Pack", "the identity read is not the file's");
    else
        fuzzing::require(id.name == "Kept", "a refused identity changed the caller's");
    checkFileAfter(path, data, size, idRead);

    writeInput(path, data, size);
    PresetData preset;
    preset.id.name = "Kept";
    const bool read = PresetData::ReadPresetFile(path, preset, true, false);
    if (read)
        fuzzing::require(preset.id.name == "Name" && preset.id.pack == "Pack", "the preset read is not the file's");
    else
        fuzzing::require(preset.id.name == "Kept" && preset.values.empty(), "a refused preset changed the caller's");
    checkFileAfter(path, data, size, read);
    return 0;
}
