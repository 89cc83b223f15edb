/*
 * Carries the engine's current sound between the live settings, presets and saved state bytes.
 * Saving copies the settings under a read lock and then writes them out. Loading decodes the bytes
 * into a scratch preset, settles which instrument it can play, and then merges it into copies of
 * the live settings, which are committed only if that merged sound can be played too. Loading
 * needs the preset source given to `attach`, because instruments, stored presets and fallbacks are
 * looked up there.
 */
#include "eng/presets/program_state.h"

#include "bas/error.h"

namespace kelm {

namespace {

// Bit 0 of the flags set means no sound values of its own: flags 0 or 2 give true, 1 or 3 give
// false.
bool holdsSound(const AllUserParams& params) { return (params.flags & 1u) == 0; }

// For messages only: family "a" with name "b" gives "a/b", and an empty key gives "(none)".
std::string describe(const InstrumentKey& key)
{
    std::string text = key.familyKey;
    if (!key.name.empty())
        text += "/" + key.name;
    return text.empty() ? std::string("(none)") : text;
}

} // namespace

ProgramsManager::ProgramsManager(EngineSettings& settings, size_t slotCount)
    : settings_(&settings), programs_(slotCount)
{
}

bool ProgramsManager::attach(ProgramPresetSource* presets)
{
    presets_ = presets;
    if (!KELM_CHECK(presets_ != nullptr))
        return false;
    // Only the first default is required. A missing or null one is replaced by it, so three slots
    // with defaults {A, null} all receive A.
    const std::vector<const Preset*> defaults = presets_->defaultPresets(programs_.presets.size());
    if (!KELM_CHECK(!defaults.empty() && defaults[0] != nullptr)) {
        fail("No default preset!");
        return false;
    }
    for (size_t i = 0; i < programs_.presets.size(); ++i) {
        const Preset* source = i < defaults.size() && defaults[i] ? defaults[i] : defaults[0];
        programs_.presets[i] = *source;
    }
    return true;
}

void ProgramsManager::capture(Preset& out)
{
    // One lock spans both copies, so the header and the parameters belong to the same moment.
    ReadLock lock(*settings_, kPartParams);
    out.assignHeader(settings_->programInfo());
    out.params = settings_->userParams();
}

int ProgramsManager::getState(Preset& preset, std::vector<uint8_t>& out)
{
    std::string error;
    if (!writeSettingsStream(preset, true, out, error)) {
        // A failed write leaves no partial stream for the caller to store.
        out.clear();
        fail(error);
        return -1;
    }
    return 0;
}

int ProgramsManager::setState(const uint8_t* data, size_t size, Preset& out)
{
    lastError_.clear();
    // Empty input counts as success and leaves `out` untouched.
    if (size == 0)
        return 0;
    if (!KELM_CHECK(presets_ != nullptr)) {
        fail("no preset list");
        return -1;
    }

    // Read into a scratch preset: nothing reaches `out` unless all went well.
    Preset loaded;
    std::string error;
    if (!readSettingsStream(loaded, data, size, true, error)) {
        fail(error.empty() ? std::string("unreadable state") : error);
        return -1;
    }
    // A preset for a single part is handed over as read; the instrument lookup below concerns
    // whole sounds only.
    if (loaded.partType != kPartWhole) {
        out = loaded;
        return 0;
    }

    // This comes before the instrument is resolved, because the header it completes is part of
    // what is matched against the stored presets.
    adoptStoredIdentity(loaded);
    // Copied, since resolving may overwrite the parameters and the messages must name the key that
    // was asked for.
    const InstrumentKey ownKey = loaded.params.instrumentKey;
    switch (resolveInstrument(loaded, loaded.params)) {
    case Resolution::FirstPresetTaken:
    case Resolution::Unresolved:
        // A sound without values of its own and no instrument to take them from:
        // playing some other sound instead would hide the loss.
        fail("The instrument " + describe(ownKey) + " of \"" + loaded.name + "\" is not available");
        return -1;
    case Resolution::UnknownKept:
        warning("uins", "The instrument %s of \"%s\" is not available; %s plays instead until it is installed",
            describe(ownKey).c_str(), loaded.name.c_str(), describe(fallbackFor(ownKey)).c_str());
        break;
    case Resolution::Held:
    case Resolution::StoredPresetTaken:
        break;
    }
    out = loaded;
    return 0;
}

void ProgramsManager::adoptStoredIdentity(Preset& loaded)
{
    if (!presets_)
        return;
    const Preset* stored = presets_->findPreset(loaded.bank, loaded.name, kPartWhole);
    if (!stored)
        return;
    // The copy is taken first because the next assignment overwrites the header. The names, texts,
    // attachment and items of the loaded state are then put back; the other header fields stay
    // those of the stored preset.
    const PresetHeader own = loaded;
    loaded.assignHeader(*stored);
    loaded.setNames(own.name, own.bank, 0);
    loaded.copyright = own.copyright;
    loaded.bankText = own.bankText;
    loaded.extraText = own.extraText;
    loaded.attachmentDigest = own.attachmentDigest;
    loaded.attachment = own.attachment;
    loaded.items = own.items;
}

// Changes the header and parameters in place and reports how. With an unknown instrument, flags 0
// keep the values as they are, while flags 1 take over the first whole preset, or give Unresolved
// with nothing changed when the list has none.
ProgramsManager::Resolution ProgramsManager::resolveInstrument(PresetHeader& header, AllUserParams& params)
{
    if (!KELM_CHECK(presets_ != nullptr))
        return Resolution::Unresolved;

    Resolution result = Resolution::Held;
    InstrumentKey deriveKey = params.instrumentKey;
    if (!presets_->hasInstrument(params.instrumentKey)) {
        if (holdsSound(params)) {
            // Keep the user's values; the sound is built from a fallback instrument.
            result = Resolution::UnknownKept;
        } else {
            const Preset* first = presets_->firstPreset(kPartWhole);
            if (!first)
                return Resolution::Unresolved;
            header.assignHeader(*first);
            params = first->params;
            deriveKey = params.instrumentKey;
            result = Resolution::FirstPresetTaken;
        }
    } else if (const Preset* stored = presets_->matchStoredPreset(header, params)) {
        header.assignHeader(*stored);
        params = stored->params;
        result = Resolution::StoredPresetTaken;
    }

    // The special strike point value requests derivation even when the flag was not set. Without
    // instrument data the flag simply stays set.
    if (!params.derivePending && params.hammer.strikePoint == AllUserParams::kDeriveStrikePoint)
        params.derivePending = true;
    if (params.derivePending)
        if (const InstrumentData* data = presets_->instrumentData(deriveKey))
            params.updateDerived(*data);
    return result;
}

bool ProgramsManager::apply(const Preset& preset, const ParamGroup& mask)
{
    // Held until return, so the settings cannot change between the copies taken below and the
    // commit.
    WriteLock lock(*settings_, kPartParams);
    if (preset.partType != kPartWhole) {
        const bool applied = preset.applyTo(settings_->userParams(), 0);
        lock.countChange = applied;
        return applied;
    }

    // Work on copies, so that a sound that cannot be played changes nothing.
    PresetHeader header = settings_->programInfo();
    AllUserParams params = settings_->userParams();
    // Must be read before the merge, which may replace the flags. It decides whether taking the
    // first preset is acceptable: yes if the settings held no sound, no if they did.
    const bool hadSound = holdsSound(params);
    if (mask.allSet(ParamGroup::kEverything)) {
        header.assignHeader(preset);
        params = preset.params;
    } else {
        if (mask.flag(ParamGroup::kProgramInfo))
            header.copyHeader(preset);
        if (mask.flag(ParamGroup::kPresetItems))
            header.items = preset.items;
        ParamGroup::copySelected(mask, preset.params, params);
    }
    // Resolved again even after `setState`, because a partial mask can combine the preset with an
    // instrument already in the settings.
    const Resolution r = resolveInstrument(header, params);
    if (r == Resolution::Unresolved || (r == Resolution::FirstPresetTaken && hadSound)) {
        // Never trade the user's sound for the first preset of the list.
        lock.countChange = false;
        fail("nothing to play");
        return false;
    }
    settings_->programInfo() = header;
    settings_->userParams() = params;
    return true;
}

bool ProgramsManager::applyWhole(const Preset& preset)
{
    ParamGroup everything;
    everything.set(ParamGroup::kEverything, true);
    return apply(preset, everything);
}

bool ProgramsManager::saveState(std::vector<uint8_t>& out)
{
    lastError_.clear();
    Preset preset;
    capture(preset);
    return getState(preset, out) == 0 && !out.empty();
}

bool ProgramsManager::loadState(const uint8_t* data, size_t size, int selector)
{
    lastError_.clear();
    if (selector != 0 && selector != 1) {
        fail("invalid arg");
        return false;
    }
    // The size limit is tested before the program header is stripped, so it includes those bytes.
    if (!data || size == 0 || size > kMaxEngineStateBytes) {
        fail("invalid state");
        return false;
    }
    if (!KELM_CHECK(presets_ != nullptr)) {
        fail("no preset list");
        return false;
    }
    // A state saved as an FXP program file: the settings stream follows the header.
    if (hasFxpChunkHeader(data, size)) {
        data += kFxpHeaderBytes;
        size -= kFxpHeaderBytes;
    }

    // Brings the list up to date before `setState` and `apply` look anything up in it.
    presets_->sync(true);
    ParamGroup mask;
    // Selector 0 replaces the whole sound, selector 1 a single parameter group.
    mask.set(selector == 0 ? int(ParamGroup::kEverything) : kSelectorOneGroup, true);
    Preset loaded;
    if (setState(data, size, loaded) != 0)
        return false;
    return apply(loaded, mask);
}

// A known key comes back unchanged, otherwise the key of the first whole preset; an empty key when
// there is no source or no such preset.
InstrumentKey ProgramsManager::fallbackFor(const InstrumentKey& key)
{
    if (!presets_)
        return {};
    if (presets_->hasInstrument(key))
        return key;
    const Preset* first = presets_->firstPreset(kPartWhole);
    return first ? first->params.instrumentKey : InstrumentKey();
}

InstrumentKey ProgramsManager::playableInstrument()
{
    InstrumentKey key;
    {
        // The lock covers only the copy of the key; the preset lookups run after it is released.
        ReadLock lock(*settings_, kPartParams);
        key = settings_->userParams().instrumentKey;
    }
    return fallbackFor(key);
}

} // namespace kelm
