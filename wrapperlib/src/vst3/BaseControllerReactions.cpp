// The controller's reactions to its own parameters: the keyboard split capture,
// the takeover mode of MIDI learn and the key colours shown on a host's keyboard.
#include "vst3/BaseController.h"

#include "Preset/InstrumentCatalogue.h"

#include <algorithm>

namespace Norvak {
namespace WrapperLib {

namespace {
constexpr int32_t kNoteRun = 128;

// Ids compare as unsigned: an internal id has the top bit set.
bool InRun(int32_t first, uint32_t id)
{
    const uint32_t start = static_cast<uint32_t>(first);
    return first != -1 && id >= start && id - start < static_cast<uint32_t>(kNoteRun);
}
} // namespace

void BaseController::OnParamChanged(uint32_t id, const ParamValue* value, uint32_t origin)
{
    OnInternalParamChanged(id, value, origin);
}

void BaseController::OnInternalParamChanged(uint32_t id, const ParamValue* value, uint32_t origin)
{
    if (origin == kOriginTakeoverTarget) return;
    const float v = value && value->IsFloat() ? value->GetFloat() : 0.0f;
    const int32_t sid = static_cast<int32_t>(id);

    if (sid == GetWellKnownParamId(kEngineLoading, 0)) engineLoading_ = v >= 0.5f;

    const int32_t notes = GetWellKnownParamId(kKeyboardNote, 0);
    if (InRun(notes, id)) {
        const uint8_t key = static_cast<uint8_t>(sid - notes);
        if (keyboardNotifier_) keyboardNotifier_->SetKeyPressed(key, v > 0.0f);
        const std::array<int32_t, 4> zones = {GetWellKnownParamId(kSlot1Low, 0), GetWellKnownParamId(kSlot1High, 0),
            GetWellKnownParamId(kSlot2Low, 0), GetWellKnownParamId(kSlot2High, 0)};
        const bool haveZones = std::find(zones.begin(), zones.end(), -1) == zones.end();
        if (!splitCaptureHeld_ || v <= 0.0f || !haveZones) return;
        if (key == splitLastKey_ && v == splitLastValue_) return;
        std::array<float, 4> limits{0.0f, 1.0f, 0.0f, 1.0f};
        if (splitPending_ && key == splitLastKey_) {
            splitPending_ = false;
        } else {
            splitPending_ = true;
            limits = SplitZonesAt(key);
        }
        splitLastKey_ = key;
        splitLastValue_ = v;
        for (size_t i = 0; i < zones.size(); ++i)
            NotifyGuiParamChanged(kSetObject, kOriginController, static_cast<uint32_t>(zones[i]), ParamValue(limits[i]));
        return;
    }
    if (sid == GetWellKnownParamId(kTakeOverMode, 0)) {
        BaseParameter* p = FindParamInterface(id);
        const int32_t mode = p ? ItemIndexOf(v, p->ItemTexts().size()) : 0;
        if (mode < 3) SetTakeoverMode(mode);
    }
    UpdateKeyColours(id);
}

void BaseController::UpdateKeyColours(uint32_t id)
{
    if (!keyboardNotifier_) return;
    IKeyboardNotifier& notifier = *keyboardNotifier_;
    const int32_t sid = static_cast<int32_t>(id);

    const int32_t firstPlayable = GetWellKnownParamId(kFirstPlayableNote, 0);
    if (firstPlayable != -1) {
        BaseParameter* p = FindParamInterface(static_cast<uint32_t>(firstPlayable));
        const int32_t upTo = p ? ItemIndexOf(FloatOf(firstPlayable), p->ItemTexts().size()) : 0;
        ColourKeys(notifier, 0, upTo - 1, KeyColour::kOutside);
    }
    const int32_t colours = GetWellKnownParamId(kNoteColor, 0);
    if (InRun(colours, id)) {
        const uint8_t key = static_cast<uint8_t>(sid - colours);
        const unsigned instrument = JuceNorvakLib::GetCurrentInstrumentIndex();
        if (instrument == 9 || instrument == 17)
            notifier.SetKeyColour(key, key >= 21 && key <= 108 ? KeyColour::kPlayable : KeyColour::kOutside);
        else
            notifier.SetKeyColour(key, static_cast<uint8_t>(static_cast<int32_t>(FloatOf(sid))));
    }
    const int32_t splitPoint = GetWellKnownParamId(kSplitPoint, 0);
    const int32_t splitMode = GetWellKnownParamId(kSplitMode, 0);
    if (splitPoint != -1 && (sid == splitPoint || sid == splitMode))
        ColourSplit(notifier, splitMode == -1 || FloatOf(splitMode) != 0.0f, FloatOf(splitPoint));
    const int32_t bass = GetWellKnownParamId(kBass, 0);
    const int32_t grey = GetWellKnownParamId(kGreyKeys, 0);
    if (bass != -1 && grey != -1 && (sid == bass || sid == grey))
        ColourBass(notifier, FloatOf(bass) != 0.0f, FloatOf(grey) != 0.0f);
    const int32_t midiMode = GetWellKnownParamId(kMidiMode, 0);
    if (midiMode != -1) {
        const int32_t mode = RoundHalfAway(FloatOf(midiMode) * 4.0);
        const int32_t lower = GetWellKnownParamId(kLowerSplit, 0);
        const int32_t upper = GetWellKnownParamId(kUpperSplit, 0);
        if (mode == 1) {
            if (lower != -1 && upper != -1 && (sid == midiMode || sid == lower || sid == upper))
                ColourMidiMode(notifier, mode, FloatOf(lower), FloatOf(upper));
        } else if (sid == midiMode) {
            ColourMidiMode(notifier, mode, 0.0f, 0.0f);
        }
    }
}

} // namespace WrapperLib
} // namespace Norvak
