// The per-engine view of the process-wide preset store: the copies and readers
// of PresetCatalog, refreshed from the store when its change counter moved, and
// the lookups that need the banks themselves, forwarded to the store.
#pragma once

#include <cstdint>

#include "bas/mutex.h"
#include "eng/presets/preset_catalog.h"
#include "eng/presets/presets_manager_shared.h"
#include "eng/presets/program_state.h"

namespace kelm {

// A view of the process-wide store for one owner (the library, or one engine
// instance). Its readers (PresetCatalog) take no lock: the owner calls them and
// sync from one control thread. Preset pointers it hands out stay valid until
// the next sync that changes the view.
class PresetsManager : public PresetCatalog, public CatalogPresetSource {
public:
    static constexpr uint32_t kGuard = 0x87366328u;
    static constexpr uint32_t kDeadGuard = 0x78366328u;

    // Acquires the store, makes sure it is initialised and synchronises with a
    // forced folder scan.
    PresetsManager();
    ~PresetsManager();
    PresetsManager(const PresetsManager&) = delete;
    PresetsManager& operator=(const PresetsManager&) = delete;

    // Lets the store rescan its folders (always when forced, else at most every
    // few seconds) and copies it when its change counter moved since the last
    // copy. Takes the view's lock, then the store's.
    void sync(bool force) override;
    // Loads a bank held in memory into the store, then synchronises. The
    // memory must outlive the store.
    BankFileRecord loadMemoryBank(const uint8_t* data, size_t size);

    // Forwarded to the store, which takes its lock.
    const InstrumentData* instrumentData(const InstrumentKey& key) override;
    bool instrumentSamples(const InstrumentKey& key, const BankInstrument*& instrument, SampleSet& set) const;
    bool findReverb(const ReverbKey& key, const ReverbParams*& reverb, SampleSet& set) const;

    // The program slots' questions, answered from the copies.
    using CatalogPresetSource::defaultPresets;
    using CatalogPresetSource::findPreset;
    using CatalogPresetSource::matchStoredPreset;
    using PresetCatalog::defaultPresets;
    using PresetCatalog::findPreset;
    using PresetCatalog::matchStoredPreset;

    int32_t seenGeneration() const { return seenGeneration_; }

private:
    PresetsManagerSharedData* store_ = nullptr;
    int32_t seenGeneration_ = 0;
    uint32_t guard_ = kGuard;
    Mutex lock_;
};

} // namespace kelm
