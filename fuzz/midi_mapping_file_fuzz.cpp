// The MIDI mapping store's files ("*.svlm" in the user's MidiMappings folder):
// the store reads the input as a file of its own. A file that does not read is
// skipped with one warning and leaves the store as it was; one that reads
// replaces the set of its name, and the built-in sets stay first.
#include <string>

#include "eng/midi/midi_mappings_manager.h"
#include "eng/params/param_ref.h"
#include "fuzz/fuzz_support.h"

using namespace kelm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static MidiMappingsManagerSharedData* store = [] {
        fuzzing::require(ParamRegistry::acquire(), "no parameter registry");
        MidiMappingsManagerSharedData* s = MidiMappingsManagerSharedData::acquire();
        s->ensureDefaultSets();
        return s;
    }();
    static const std::string path = fuzzing::scratchFolder() + "/Fuzz.svlm";
    fuzzing::require(fuzzing::writeFile(path, data, size), "the input cannot be written");

    StoredMidiMappingSets before;
    uint32_t generation = 0;
    store->fetchSets(before, false, generation);
    fuzzing::resetWarnings();
    store->loadFile(FsPath(path, true));
    StoredMidiMappingSets after;
    uint32_t seen = generation;
    const bool changed = store->fetchSets(after, false, seen);
    if (fuzzing::g_warnings > 0) {
        fuzzing::require(fuzzing::g_warnings == 1 && fuzzing::g_lastWarningTag == "mmfl",
            "a refused mapping file gives more than its one warning");
        fuzzing::require(!changed, "a refused mapping file changed the store");
        return 0;
    }
    fuzzing::require(changed, "a mapping file read without a warning but changed nothing");
    fuzzing::require(after.size() >= 3 && after[0]->builtIn && after[1]->builtIn && after.back()->set.name == "Fuzz" &&
            after.back()->set.hashed,
        "a read mapping file is not the store's last set");
    return 0;
}
