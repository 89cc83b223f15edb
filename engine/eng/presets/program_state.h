// An engine instance's program slots and its saved state.
//
// ProgramsManager links the instance's settings (EngineSettings, part 0: the
// sound's values and the header of the preset it came from) with persistence:
//   - saveState: the current sound as a settings stream (the state a host saves);
//   - loadState: such a stream, or an FXP program file holding one, read back and
//     applied to the settings, all of it or the groups a selector picks;
//   - the program slots, filled from the preset list's default presets.
// A loaded sound has its identity taken again from the stored preset of the same
// bank and name, and its instrument checked against the preset list.
//
// A state that cannot be used (unreadable, empty, or a sound without values
// whose instrument is missing) changes nothing and fails. A sound with values
// whose instrument is missing keeps its values, so saving it again loses nothing;
// playableInstrument() then names the instrument to play instead, and a warning
// says so. Settings are touched only under the write lock of part 0; preset list
// calls made from there take the store's lock after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "eng/params/all_user_params.h"
#include "eng/params/param_group.h"
#include "eng/presets/preset_catalog.h"
#include "eng/presets/presets.h"

namespace kelm {

// What the program slots ask of the instance's preset list. The per-engine
// preset view answers it; every returned preset stays valid until the list is
// synchronised again.
class ProgramPresetSource {
public:
    virtual ~ProgramPresetSource() = default;

    // Brings the list up to date with the preset store (a folder scan when forced).
    virtual void sync(bool force) = 0;
    // Up to `max` whole presets, the first of each instrument, in preset order.
    virtual std::vector<const Preset*> defaultPresets(size_t max) = 0;
    // The first preset of `partType` whose own bank and name are exactly these.
    virtual const Preset* findPreset(const std::string& bank, const std::string& name, uint32_t partType) = 0;
    // The first preset of `partType`; null when the list has none.
    virtual const Preset* firstPreset(uint32_t partType) = 0;
    // Whether the instrument list holds the key (aliases included).
    virtual bool hasInstrument(const InstrumentKey& key) = 0;
    // For values marked empty: the stored preset to take instead (the same
    // instrument's preset nearest by name, else the default one). Null for values
    // that are not marked empty.
    virtual const Preset* matchStoredPreset(const PresetHeader& header, const AllUserParams& params) = 0;
    // The instrument's definition; null when the key names none.
    virtual const InstrumentData* instrumentData(const InstrumentKey& key) = 0;
};

// The program slots' questions answered from a view's catalog of copies. The
// view derives from it (or owns one) and supplies synchronisation and instrument
// data, which need the store; by themselves these do nothing and know none.
class CatalogPresetSource : public ProgramPresetSource {
public:
    explicit CatalogPresetSource(const PresetCatalog& catalog) : catalog_(&catalog) {}

    void sync(bool) override {}
    std::vector<const Preset*> defaultPresets(size_t max) override { return catalog_->defaultPresets(max); }
    const Preset* findPreset(const std::string& bank, const std::string& name, uint32_t partType) override
    {
        return catalog_->findPreset(bank, name, partType);
    }
    const Preset* firstPreset(uint32_t partType) override
    {
        return catalog_->presetCount(partType) ? catalog_->presetAt(0, partType) : nullptr;
    }
    bool hasInstrument(const InstrumentKey& key) override { return catalog_->findInstrument(key, true) != nullptr; }
    const Preset* matchStoredPreset(const PresetHeader& header, const AllUserParams& params) override
    {
        return catalog_->matchStoredPreset(header, params);
    }
    const InstrumentData* instrumentData(const InstrumentKey&) override { return nullptr; }

private:
    const PresetCatalog* catalog_;
};

class ProgramsManager {
public:
    // How an instrument reference was settled.
    enum class Resolution {
        Held, // the list holds the instrument
        StoredPresetTaken, // values marked empty: a stored preset of the instrument
        UnknownKept, // instrument missing; the values are kept, a fallback plays
        FirstPresetTaken, // instrument missing and no values: the first whole preset
        Unresolved, // nothing to play: no values and no whole preset
    };

    ProgramsManager(EngineSettings& settings, size_t slotCount);
    ProgramsManager(const ProgramsManager&) = delete;
    ProgramsManager& operator=(const ProgramsManager&) = delete;

    // Binds the preset list and fills the slots with its default presets (slots
    // beyond them repeat the first). False, slots untouched, when there is none.
    bool attach(ProgramPresetSource* presets);

    // The current sound (header and values) copied out of the settings.
    void capture(Preset& out);

    // The preset as a settings stream. 0, or -1 when it cannot be written (values
    // that fail their check, more than kMaxEngineStateBytes); `out` is then empty.
    int getState(Preset& preset, std::vector<uint8_t>& out);

    // Reads a settings stream into `out`. 0 on success and for no bytes at all
    // (`out` untouched); -1 when the stream cannot be read or the sound cannot be
    // played (`out` untouched, lastError() says why).
    int setState(const uint8_t* data, size_t size, Preset& out);
    int setState(const std::vector<uint8_t>& bytes, Preset& out) { return setState(bytes.data(), bytes.size(), out); }

    // Applies the groups of `mask` of the preset to the settings; the whole mask
    // (group 144) takes all of it. Part presets go through Preset::applyTo.
    // False, settings unchanged, when the result would have nothing to play.
    bool apply(const Preset& preset, const ParamGroup& mask);
    bool applyWhole(const Preset& preset);

    // Settles the instrument of a sound against the preset list (see Resolution);
    // values that still need their derived fields get them from the instrument.
    Resolution resolveInstrument(PresetHeader& header, AllUserParams& params);

    // A loaded whole preset takes the identity of the stored preset with the same
    // bank and name (kind, part type, creator, date, digest, file, bank index,
    // match name) and keeps every descriptive text of its own.
    void adoptStoredIdentity(Preset& loaded);

    // The engine state, as the host saves it: false (no data) when it cannot be
    // written.
    bool saveState(std::vector<uint8_t>& out);
    // Restores a saved engine state: a settings stream, optionally behind the
    // 60-byte header of an FXP program file. Selector 0 restores everything,
    // selector 1 the groups of elementary group 25. The list is synchronised
    // first. False (lastError() set) and the settings unchanged for a state that
    // is empty, too large, unreadable or unplayable, or for another selector.
    bool loadState(const uint8_t* data, size_t size, int selector);

    // The instrument to build the sound from: the settings' own when the list
    // holds it, else the instrument of the first whole preset (empty key when
    // there is none).
    InstrumentKey playableInstrument();

    const std::string& lastError() const { return lastError_; }
    const ProgramList& programs() const { return programs_; }
    ProgramPresetSource* presets() const { return presets_; }

    // Elementary group restored by selector 1.
    static constexpr int kSelectorOneGroup = 25;

private:
    void fail(const std::string& text) { lastError_ = text; }
    // The key itself when the list holds it, else the first whole preset's.
    InstrumentKey fallbackFor(const InstrumentKey& key);

    EngineSettings* settings_;
    ProgramPresetSource* presets_ = nullptr;
    ProgramList programs_;
    std::string lastError_;
};

} // namespace kelm
