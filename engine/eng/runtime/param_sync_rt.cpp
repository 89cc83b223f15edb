/*
 * Brings a private snapshot up to date with the live settings and reports which groups moved.
 * Diffs fill changed_, and the copies then use it to decide what to carry over. The parts behind
 * the change counter and the program part are handled in two separate lock scopes, each locking
 * live before snapshot.
 */
#include "eng/runtime/param_sync_rt.h"

namespace kelm {

// Returns a reference to changed_, which the next call clears and refills.
const ParamGroup& ParamSync::sync()
{
    ParamGroup mask;
    mask.set(ParamGroup::kEverything, true);
    changed_.clear();

    // Read before the live lock is taken: a change counted in between is copied now, and the newer
    // count causes one redundant comparison next time instead of a missed change.
    const std::int32_t counter = live_.changeCount();
    if (counter != seen_) {
        WriteLock live(live_, kPartParams | kPartMappings | kPartLive);
        live.countChange = false;
        WriteLock snap(snapshot_, kPartParams | kPartMappings | kPartLive);
        snap.countChange = false;
        EngineSettings& s = snapshot_;
        // The sound's mapping texts, measured against those seen last time:
        // edited ones rebuild the live set's text mappings, unedited ones
        // follow the set.
        live_.midiMappings().mergeTexts(live_.mappingTexts(), s.mappingTexts());
        // The diffs come before the copies, since a copied group no longer differs.
        ParamGroup::diffUserParams(mask, live_.userParams(), s.userParams(), changed_);
        ParamGroup::diffRenderSettings(mask, live_.renderSettings(), s.renderSettings(), changed_);
        ParamGroup::diffProgramInfo(mask, live_.programInfo(), s.programInfo(), changed_);
        ParamGroup::diffUserParamList(mask, live_.userParamList(), s.userParamList(), changed_);
        ParamGroup::diffMidiMappings(mask, live_.midiMappings(), s.midiMappings(), changed_);
        ParamGroup::diffLiveControls(mask, live_.liveControls(), s.liveControls(), changed_);
        ParamGroup::copySelected(changed_, live_.userParams(), s.userParams());
        ParamGroup::copyRenderSettings(changed_, live_.renderSettings(), s.renderSettings());
        ParamGroup::copyProgramInfo(changed_, live_.programInfo(), s.programInfo());
        ParamGroup::copyLiveControls(changed_, live_.liveControls(), s.liveControls());
        if (changed_.flag(ParamGroup::kUserParamList)) s.userParamList() = live_.userParamList();
        if (changed_.flag(ParamGroup::kMidiMappings)) s.midiMappings() = live_.midiMappings();
        // Replaced only after mergeTexts() above has used the old texts as its reference.
        if (s.mappingTexts() != live_.mappingTexts()) s.mappingTexts() = live_.mappingTexts();
        seen_ = counter;
    }
    {
        ReadLock live(live_, kPartProgram);
        WriteLock snap(snapshot_, kPartProgram);
        snap.countChange = false;
        ParamGroup::diffProgramState(mask, live_.programState(), snapshot_.programState(), changed_);
        ParamGroup::copyProgramState(changed_, live_.programState(), snapshot_.programState());
    }
    return changed_;
}

} // namespace kelm
