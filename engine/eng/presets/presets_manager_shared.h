// The engine's process-wide preset store and the lists it keeps: the preset
// list with its (bank, name, part type) index, the instrument list derived from
// the whole presets, the records of the banks loaded and the user banks (the
// folders directly inside the two preset folders).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bas/fstools.h"
#include "bas/mutex.h"
#include "bas/sigslot.h"
#include "eng/params/instrument_data.h"
#include "eng/presets/presets.h"
#include "eng/storage/bank_collection.h"

namespace kelm {

class SampleSet;

// ---- Instrument list ----------------------------------------------------------------

// One instrument that some whole preset uses; `key` is the key as the first such
// preset (the introducing preset) holds it.
struct InstrumentListEntry {
    InstrumentKey key;
    std::vector<InstrumentKey> aliases; // further keys under which the entry is found
    uint32_t type = 0; // the instrument identity's class
    std::string text6;
    FsPath fileRef; // file of the introducing preset
    std::string group; // the identity's first text
    int32_t groupRank = 0; // smallest rank of the entries of the group; 0 without group
    bool fromKindZero = false; // the introducing preset is an engine sub-preset
    int32_t rank = 0;
    int32_t bankIndex = 0;
    uint32_t number = 0;
};

class InstrumentList : public std::vector<InstrumentListEntry> {
public:
    // The key of the entry that `key` designates: an entry with an equal key;
    // with aliases, then an entry that has the key as an alias, then (for a key
    // with a second text) the key without its second text. Null when none.
    const InstrumentKey* find(const InstrumentKey& key, bool useAliases) const;
};

// ---- Bank file records --------------------------------------------------------------

struct BankFileRecord {
    static constexpr uint32_t kNoNumber = 121212121;

    int32_t origin = 0;
    FsPath fileRef; // the provider's name as a file path
    std::string title;
    std::string date;
    uint32_t number = kNoNumber;
    int32_t state = 1; // state of the last load: 0 read, 1 to 5 failures (1 until loaded)
};

// ---- User banks ---------------------------------------------------------------------

// A folder name found directly inside a preset folder, with every folder of
// that name (one per preset folder that has it).
struct UserBank {
    std::string name;
    std::vector<FsPath> folders;
};

struct UserBankList {
    std::vector<UserBank> banks;
    std::vector<FsPath> roots; // preset folder 0, then preset folder 1

    // The user bank of a preset file or bank folder: the name of the folder
    // directly inside a root that holds the file (or is the folder); "" when
    // the path is not at that depth below a root. A relative path, or a call
    // before the roots are set, is an internal error ("").
    std::string bankNameOf(const FsPath& path) const;
    // Lists a bank folder under its bank (new bank at the end).
    void addFolder(const FsPath& path, bool atFront);
    // Forgets a bank folder; banks left without folders go.
    void removeFolder(const FsPath& path);
    // Makes `preset` the user preset of a file: kind 2, whole sound, the file
    // reference, the bank of its folder and the file name without extension as
    // its name. A relative path is taken below preset folder 0 and refused
    // (false) when it would leave that folder.
    bool fillUserPresetHeader(const FsPath& path, Preset& preset) const;
    // Where a user preset of that bank and name is kept: preset folder 0, the
    // bank's folder, the file name (presetFileName) with the extension. Both
    // names are sanitised, so the path always lies two levels inside the root.
    // Empty when preset folder 0 is disabled.
    FsPath userPresetPath(const std::string& bank, const std::string& name, const std::string& ext = "fxp") const;
};

// ---- Preset list --------------------------------------------------------------------

// The store's owned presets in list order, with an index of the first preset of
// each (bank, name, part type) so that replacing by that triple does not scan
// the list. The names of a listed preset must not change while it is listed.
class PresetList {
public:
    using Entry = std::unique_ptr<Preset>;

    size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    const Preset& operator[](size_t i) const { return *list_[i]; }
    Preset& at(size_t i) { return *list_[i]; }
    std::vector<Entry>::const_iterator begin() const { return list_.begin(); }
    std::vector<Entry>::const_iterator end() const { return list_.end(); }

    // Replaces the first preset with the same bank, name and part type (the old
    // one is deleted) and returns true; otherwise appends and returns false.
    // A null preset is an internal error (nothing changes, false).
    bool add(Entry preset);
    // Appends without the replacement test; a null preset is an internal error.
    void append(Entry preset);
    // Position of the first preset with that bank, name and part type; -1.
    long find(const std::string& bank, const std::string& name, uint32_t partType) const;

    // Deletes every preset the predicate selects, keeping the order of the
    // others; returns how many went.
    template <class Pred>
    size_t removeIf(Pred pred)
    {
        size_t kept = 0;
        for (size_t i = 0; i < list_.size(); ++i)
            if (!pred(static_cast<const Preset&>(*list_[i])))
                list_[kept++] = std::move(list_[i]);
        const size_t removed = list_.size() - kept;
        if (removed) {
            list_.resize(kept);
            rebuildIndex();
        }
        return removed;
    }
    void clear();

private:
    struct Key {
        std::string bank;
        std::string name;
        uint32_t partType = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    static Key keyOf(const Preset& p) { return {p.bankOf(0), p.nameOf(0), p.partType}; }
    void rebuildIndex();

    std::vector<Entry> list_;
    std::unordered_map<Key, size_t, KeyHash> index_;
};

// ---- Scan throttle ------------------------------------------------------------------

// Seconds of the clock that paces folder scans: the C library's time unless a
// test sets another.
using ScanClock = int64_t (*)();
int64_t systemScanClock();

// A non-forced scan within `interval` seconds (kScanInterval unless given) of
// the previous one is skipped.
class ScanThrottle {
public:
    static constexpr int64_t kScanInterval = 3;

    explicit ScanThrottle(int64_t interval = kScanInterval) : interval_(interval) {}

    // True (and the scan time noted) when a scan is due now.
    bool begin(bool force);
    // Notes a scan that happens whatever the throttle says.
    void mark() { last_ = clock_(); }
    void reset() { last_ = 0; }
    int64_t lastScan() const { return last_; }
    void setClock(ScanClock clock) { clock_ = clock ? clock : systemScanClock; }

private:
    ScanClock clock_ = systemScanClock;
    int64_t interval_;
    int64_t last_ = 0; // 0 until the first scan
};

// ---- The store ----------------------------------------------------------------------

// The process-wide store of everything that can be offered as a sound or part
// of one: the bank collection, the preset list (factory sub-presets, bank
// presets, user presets from FXP and mini-FXP files) and the lists derived from
// them. Engine instances reach it only through their preset views, which copy
// it when `generation` moved.
//
// Sources: the default bank and the sub-presets (initialise); "svl" bank files
// in the two add-on folders (depth 1) and "fxp"/"mfxp" files in the bank
// folders of the two preset folders (depth 2), scanned on demand at most once
// every ScanThrottle::kScanInterval seconds; memory banks handed in by the host.
//
// Counted singleton: singleton() creates it and counts a holder, release()
// uncounts and the last one destroys it; both count under the library mutex, so
// a last release never overlaps an acquisition on another thread. Lock order:
// library mutex, a view's lock, the store lock, the bank collection's lock, the
// user folder manager's lock.
class PresetsManagerSharedData : public sigslot::HasSlots {
public:
    using ReverbName = std::pair<std::string, std::string>; // (name, key)

    // Display name of the alias that lets keys of the first grand model find
    // its successor.
    static constexpr const char* kFirstModelAliasName = "Grand (first model)";

    static PresetsManagerSharedData* singleton();
    // Drops one holder; the last one destroys the store.
    void release();
    // The live store or null; counts no holder.
    static PresetsManagerSharedData* current();

    // The one-time filling: default bank, factory sub-presets, derived lists,
    // preset roots. Later calls do nothing. No folder is scanned here.
    void initialise();

    // Loads a bank and refreshes the derived lists; returns its record. The
    // memory of a memory bank must outlive the store.
    BankFileRecord loadMemoryBank(const void* data, uint64_t size);
    BankFileRecord loadAddonFile(const FsPath& path);
    // The common part; the caller holds the lock and refreshes afterwards.
    BankFileRecord loadBank(std::unique_ptr<UStreamProvider> provider, int32_t origin);
    // Reads one user preset file and adds it; a file that cannot be read is
    // reported as a warning and skipped. True when the preset was added.
    bool loadUserPresetFile(const FsPath& path);

    // Scans the add-on and preset folders unless the last scan is recent.
    void rescan(bool force);
    void scanAddons();
    void scanUserPresets();
    // Re-reads the folders from scratch (the user folders changed).
    void onFoldersChanged();

    // Takes ownership; replaces the preset of the same bank, name and part type
    // in place, or appends.
    void addPreset(std::unique_ptr<Preset> preset);
    // Takes ownership and appends without the replacement test.
    void appendPreset(std::unique_ptr<Preset> preset);
    void removePresetsOfFile(const FsPath& path);

    void buildInstrumentList();
    void collectReverbNames();
    void refreshInstrumentNames();
    void refreshDerivedPresets();
    // The four above, in this order.
    void refresh();

    // The most recently loaded reverb whose key equals key.longName; for a
    // reverb of named impulses, whether its impulse item was added to `set`.
    // Without any reverb loaded: false, reported once ("nrvl").
    bool findReverb(const ReverbKey& key, const ReverbParams*& reverb, SampleSet& set);
    // The first reverb loaded, or null.
    const ReverbParams* defaultReverb();
    // Adds every sample item the instrument of `key` needs to `set`; false when
    // there is no such instrument or one of its required items is missing.
    bool instrumentSamples(const InstrumentKey& key, const BankInstrument*& instrument, SampleSet& set);

    // The owner name the host gives the library's view; kept for the host's use.
    void setOwnerName(const std::string& name);
    std::string ownerName();

    // The clock of the scan throttle (tests).
    void setScanClock(ScanClock clock);

    // State for the views; read and used under lock().
    Mutex& lock() { return lock_; }
    int32_t generation() const { return generation_; }
    const PresetList& presets() const { return presets_; }
    const InstrumentList& instruments() const { return instruments_; }
    const std::vector<ReverbName>& reverbNames() const { return reverbNames_; }
    const std::vector<BankFileRecord>& bankFiles() const { return bankFiles_; }
    const UserBankList& userBanks() const { return userBanks_; }
    BankCollection& banks() { return banks_; }
    int32_t users() const { return users_; }
    bool isInitialised() const { return initialised_; }
    int64_t lastScan() const { return throttle_.lastScan(); }

private:
    PresetsManagerSharedData();
    ~PresetsManagerSharedData() override;
    PresetsManagerSharedData(const PresetsManagerSharedData&) = delete;
    PresetsManagerSharedData& operator=(const PresetsManagerSharedData&) = delete;

    void setPresetRoots();
    void scanBoth();

    BankCollection banks_;
    PresetList presets_;
    InstrumentList instruments_;
    std::vector<BankFileRecord> bankFiles_;
    UserBankList userBanks_;
    std::vector<ReverbName> reverbNames_;
    Mutex lock_;
    int32_t users_ = 0;
    bool initialised_ = false;
    int32_t generation_ = 0;
    FolderScanner addonScanner_;
    FolderScanner presetScanner_;
    ScanThrottle throttle_;
    std::string ownerName_;
    bool reportedNoReverb_ = false;
};

} // namespace kelm
