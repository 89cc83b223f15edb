// The process-wide store of MIDI mapping sets and each engine instance's view
// of it.
//
// The store holds the two built-in sets ("Minimalistic", "Full-featured")
// followed by the sets read from the "svlm" files (extension in any case)
// directly inside the user's "MidiMappings" folder; a set read from a file is
// named after the file, a file cannot replace a built-in set, and a newer file
// of the same name replaces its set in place. A file that does not read is
// skipped with a warning naming it; what the store holds stays as it was.
//
// Each engine instance holds a MidiMappingsManager: creating one makes sure
// the built-in sets exist, scans the folder and copies the store's sets; the
// instance starts from firstSet(). The store counts its managers: it is
// created by the first one and destroyed with the last (under the library
// mutex, then its own lock, so a manager created meanwhile never meets a store
// being destroyed). All of this runs on control threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bas/error.h"
#include "bas/fstools.h"
#include "bas/mutex.h"
#include "bas/sigslot.h"
#include "eng/midi/midi_mappings.h"
#include "eng/presets/presets_manager_shared.h"

namespace kelm {

class UserFolderManager;

struct StoredMidiMappingSet {
    MidiMappingSet set;
    bool builtIn = false;
    FsPath file; // empty for built-in sets
};

using StoredMidiMappingSets = std::vector<std::unique_ptr<StoredMidiMappingSet>>;

class MidiMappingsManagerSharedData : public sigslot::HasSlots {
public:
    // A non-forced fetch rescans the folder at most this often (seconds).
    static constexpr int64_t kScanInterval = 10;

    // The store (created when none exists), counted as one more user.
    static MidiMappingsManagerSharedData* acquire();
    // Uncounts one user; the last one destroys the store.
    void release();
    // The store while one exists, uncounted (tests).
    static MidiMappingsManagerSharedData* current();

    // Creates the built-in sets unless that was done since the store exists.
    void ensureDefaultSets();
    // Rescans when due (or forced); when the store's generation differs from
    // `generation`, replaces `out` by copies of the store's sets, takes the
    // generation and returns true.
    bool fetchSets(StoredMidiMappingSets& out, bool force, uint32_t& generation);

    void rescan();
    void loadFile(const FsPath& path);
    void removeFile(const FsPath& path);
    void addSet(std::unique_ptr<StoredMidiMappingSet> set);
    void createDefaultSets();
    // Slot of the user folder manager's change signal: starts over from the
    // built-in sets and scans the (new) folder.
    void onUserFolderChanged();

    int32_t users();
    uint32_t generation();
    void setClock(ScanClock clock);

private:
    MidiMappingsManagerSharedData();
    ~MidiMappingsManagerSharedData() override;

    StoredMidiMappingSets sets_;
    Mutex lock_;
    int32_t users_ = 0;
    uint32_t generation_ = 0;
    bool defaultsCreated_ = false;
    bool registryHeld_ = false;
    FolderScanner scanner_;
    ScanThrottle throttle_{kScanInterval};
    UserFolderManager* folders_ = nullptr;
};

class MidiMappingsManager {
public:
    MidiMappingsManager();
    ~MidiMappingsManager();
    MidiMappingsManager(const MidiMappingsManager&) = delete;
    MidiMappingsManager& operator=(const MidiMappingsManager&) = delete;

    // The first set of this manager's copy ("Minimalistic" unless the copy is
    // empty, which is an internal error: an empty set is answered then).
    const MidiMappingSet& firstSet() const;
    const StoredMidiMappingSets& sets() const { return sets_; }

    // Raised after a fetch that brought changes.
    sigslot::Signal0 changed;

private:
    MidiMappingsManagerSharedData* store_;
    uint32_t generation_ = 0;
    StoredMidiMappingSets sets_;
    GuardWord<0x4d4d4731> cookie_;
};

} // namespace kelm
