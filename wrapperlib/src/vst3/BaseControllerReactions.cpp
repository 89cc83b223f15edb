// The controller's reactions to its own parameters: the keyboard split capture, the
// choice of hardware controller, preset and filter browsing from hardware encoders
// and buttons, the hardware display, the takeover mode of MIDI learn and the key
// colours shown on a host's keyboard; and the stand-alone host's device choice.
#include "vst3/BaseController.h"

#include "Log.h"
#include "Preset/InstrumentCatalogue.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace Norvak {
namespace WrapperLib {

namespace {
// Length of a run of consecutive parameter ids, one per MIDI key; InRun uses it for both the
// keyboard notes and the note colours.
constexpr int32_t kNoteIdRun = 128;
constexpr int32_t kEncoderRest = 64;

// Positions in the reserved host-visible list.
enum ReservedVst : uint32_t {
    // Each value is the position handed to GetReservedVstParamId, so renumbering one ties its
    // reaction to another parameter. Position 0 is missing here because ProgramParamId uses it for
    // the program parameter.
    kPresetLoadingVst = 1,
    kSelectPresetTimeout = 2,
    kBrowsePreset = 3,
    kValidatePreset = 4,
    kBrowseFilter = 5,
    kValidateFilter = 6,
    kSelectMultiFilter = 7,
    kClearFilters = 8,
    kActiveFilterPreset = 9,
    kActiveFilterCategory = 10,
    kSendValuesToController = 11,
};
// Positions in the reserved internal list.
enum ReservedInternal : uint32_t {
    kMidiControllerChoice = 2,
    kHardwareDisplay = 3,
};

// Ids compare as unsigned: an internal id has the top bit set.
bool InRun(int32_t first, uint32_t id)
{
    // The id is compared with the start before subtracting, so the unsigned difference cannot
    // wrap, and no end id is computed that could overflow. With a run starting at 200, id 327
    // gives 127 and is inside, while 328 gives 128 and is outside. A first id of -1 means the
    // product has no such run.
    const uint32_t start = static_cast<uint32_t>(first);
    return first != -1 && id >= start && id - start < static_cast<uint32_t>(kNoteIdRun);
}

std::atomic<MidiOutputDevicesFactory> midiOutputFactory{nullptr};
} // namespace

// StartHardwareOutput reads the factory once, when it builds the output manager, so a factory set
// later has no effect until the output is started again. Null is accepted: the manager is then
// built without devices.
void SetMidiOutputDevicesFactory(MidiOutputDevicesFactory factory)
{
    midiOutputFactory.store(factory);
}

MidiOutputDevicesFactory GetMidiOutputDevicesFactory()
{
    return midiOutputFactory.load();
}

void BaseController::OnParamChanged(uint32_t id, const ParamValue* value, uint32_t origin)
{
    OnInternalParamChanged(id, value, origin);
}

// Dispatches one change in a fixed order: loading and learn flags, then keyboard notes, then the
// reserved parameters or the takeover mode, and last the key colours. A keyboard note returns from
// its own branch and never reaches the later steps. A missing or non-float value is treated as 0.
void BaseController::OnInternalParamChanged(uint32_t id, const ParamValue* value, uint32_t origin)
{
    if (origin == kOriginTakeoverTarget) return;
    const float v = value && value->IsFloat() ? value->GetFloat() : 0.0f;
    const int32_t sid = static_cast<int32_t>(id);

    if (sid == GetWellKnownParamId(kEngineLoading, 0)) engineLoading_ = v >= 0.5f;
    if (id == (kInternalParamBit | 1u)) learnTaken_ = -1; // "MIDI Assign": a learn starts or ends

    const int32_t notes = GetWellKnownParamId(kKeyboardNote, 0);
    if (InRun(notes, id)) {
        const uint8_t key = static_cast<uint8_t>(sid - notes);
        if (keyboardNotifier_) keyboardNotifier_->SetKeyPressed(key, v > 0.0f);
        const std::array<int32_t, 4> zones = {GetWellKnownParamId(kSlot1Low, 0), GetWellKnownParamId(kSlot1High, 0),
            GetWellKnownParamId(kSlot2Low, 0), GetWellKnownParamId(kSlot2High, 0)};
        // The split capture writes all four zone limits together, so it is skipped when the
        // product lacks even one of them.
        const bool haveZones = std::find(zones.begin(), zones.end(), -1) == zones.end();
        // Key releases stop here: the keyboard display has already been told above, and a release
        // must neither set nor undo a split.
        if (!splitCaptureHeld_ || v <= 0.0f || !haveZones) return;
        // A repeat of the same key with the same value is dropped, so one press reported twice
        // does not count as the second press that undoes the split.
        if (key == splitLastKey_ && v == splitLastValue_) return;
        // These defaults open both slots to the full range and are sent when the split key is
        // pressed again. For example, key 60 at 0.5 sends the limits of SplitZonesAt(60), key 60
        // at 0.6 then sends 0, 1, 0, 1, and a different key instead moves the split there. The
        // order must match that of the zones array.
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
    if (OnReservedParamChanged(id, v, origin)) {
        // handled
    } else if (sid == GetWellKnownParamId(kTakeOverMode, 0)) {
        BaseParameter* p = FindParamInterface(id);
        const int32_t mode = p ? ItemIndexOf(v, p->ItemTexts().size()) : 0;
        if (mode < 3) SetTakeoverMode(mode);
    }
    UpdateKeyColours(id);
}

// Takes just the id of what changed and reads values back through FloatOf, so the parameter must
// already hold its new value when this is called. An id of -1 means the product lacks that
// parameter, and its colouring is skipped.
void BaseController::UpdateKeyColours(uint32_t id)
{
    if (!keyboardNotifier_) return;
    IKeyboardNotifier& notifier = *keyboardNotifier_;
    const int32_t sid = static_cast<int32_t>(id);

    const int32_t firstPlayable = GetWellKnownParamId(kFirstPlayableNote, 0);
    // Runs on each call, whichever parameter changed, and comes first so that the colours set
    // below are painted over it. An item index of 36 marks keys 0 to 35 as outside.
    if (firstPlayable != -1) {
        BaseParameter* p = FindParamInterface(static_cast<uint32_t>(firstPlayable));
        const int32_t upTo = p ? ItemIndexOf(FloatOf(firstPlayable), p->ItemTexts().size()) : 0;
        ColourKeys(notifier, 0, upTo - 1, KeyColour::kOutside);
    }
    const int32_t colours = GetWellKnownParamId(kNoteColor, 0);
    if (InRun(colours, id)) {
        const uint8_t key = static_cast<uint8_t>(sid - colours);
        const unsigned instrument = JuceNorvakLib::GetCurrentInstrumentIndex();
        // For these two instruments the parameter's own colour is ignored and the key's position
        // decides: 21 to 108 inclusive are playable, the rest are outside.
        if (instrument == 9 || instrument == 17)
            notifier.SetKeyColour(key, key >= 21 && key <= 108 ? KeyColour::kPlayable : KeyColour::kOutside);
        else
            notifier.SetKeyColour(key, static_cast<uint8_t>(static_cast<int32_t>(FloatOf(sid))));
    }
    const int32_t splitPoint = GetWellKnownParamId(kSplitPoint, 0);
    const int32_t splitMode = GetWellKnownParamId(kSplitMode, 0);
    // A product without a split mode parameter is coloured as if its split were on.
    if (splitPoint != -1 && (sid == splitPoint || sid == splitMode))
        ColourSplit(notifier, splitMode == -1 || FloatOf(splitMode) != 0.0f, FloatOf(splitPoint));
    const int32_t bass = GetWellKnownParamId(kBass, 0);
    const int32_t grey = GetWellKnownParamId(kGreyKeys, 0);
    if (bass != -1 && grey != -1 && (sid == bass || sid == grey))
        ColourBass(notifier, FloatOf(bass) != 0.0f, FloatOf(grey) != 0.0f);
    const int32_t midiMode = GetWellKnownParamId(kMidiMode, 0);
    if (midiMode != -1) {
        // The normalized value spreads over modes 0 to 4, so 0.25 gives mode 1. That mode alone
        // depends on the lower and upper split, which is why a change of either repaints the keys
        // in it, while the other modes repaint only when the mode itself changes.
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

// Returns true whenever the id belongs to a reserved parameter handled here, even if nothing could
// be done for want of a browser or controller. False lets the caller go on to try the takeover
// mode.
bool BaseController::OnReservedParamChanged(uint32_t id, float v, uint32_t origin)
{
    auto reserved = [this, id](uint32_t position) {
        int32_t rid = -1;
        return GetReservedVstParamId(position, rid, 0) && rid != -1 && static_cast<uint32_t>(rid) == id;
    };
    const bool pressed = v >= 0.5f;
    const int32_t choice = GetReservedInternalParamId(kMidiControllerChoice, 0);
    if (choice != -1 && static_cast<uint32_t>(choice) == id) {
        BaseParameter* p = FindParamInterface(id);
        if (!p || p->ItemTexts().empty()) return true;
        const std::string name = p->ItemTexts()[static_cast<size_t>(ItemIndexOf(v, p->ItemTexts().size()))];
        SetCurrentMidiConfig(name);
        if (!hardwareControllers_) return true;
        hardwareControllers_->SelectController(name);
        const std::string output = hardwareControllers_->SelectedOutputName();
        // A choice that came from the stand-alone host is not reported back to it:
        // OnStandaloneHostEvent sets the item with kOriginHost, which ends the exchange here.
        if (origin != kOriginHost && !output.empty() && standaloneListener_)
            standaloneListener_->OnStandaloneHostEvent(1, output);
        return true;
    }
    IHardwareBrowser* browser = hardwareBrowser_;
    if (reserved(kSelectPresetTimeout)) {
        OnEncoder(id, v, [browser](int32_t step) {
            if (browser) browser->BrowsePreset(step);
        });
    } else if (reserved(kBrowsePreset)) {
        OnEncoder(id, v, [this, browser](int32_t step) {
            if (browser) ShowOnHardwareDisplay(CurrentPresetLine() + ":\n" + browser->MoveSelection(step));
        });
    } else if (reserved(kValidatePreset)) {
        // The press starts the validation timer, and the release puts the current preset's name
        // back on the display in place of the browsed one.
        if (!pressed)
            ShowOnHardwareDisplay(CurrentPresetDisplayText());
        else if (browser)
            browser->StartValidateTimer();
    } else if (reserved(kBrowseFilter)) {
        OnEncoder(id, v, [this, browser](int32_t step) {
            if (browser) ShowFilterEntry(browser->MoveFilterFocus(step));
        });
    } else if (reserved(kValidateFilter)) {
        if (browser) ShowFilterEntry(browser->SelectFocusedFilter(pressed));
    } else if (reserved(kSelectMultiFilter) || reserved(kClearFilters) || reserved(kActiveFilterPreset) ||
        reserved(kActiveFilterCategory)) {
        // Buttons of a learned MIDI controller only; the editor's own changes pass.
        if (origin != kOriginMidiLearned || !browser) return true;
        // Tested before the check for a press because this button acts on its release too: held it
        // sets column 4, let go it returns to column 0. The three buttons after it act on the
        // press alone.
        if (reserved(kSelectMultiFilter)) {
            browser->SetFilterColumn(pressed ? 4 : 0);
        } else if (!pressed) {
            return true;
        } else if (reserved(kClearFilters)) {
            browser->ClearFilters();
        } else if (reserved(kActiveFilterPreset)) {
            if (const std::optional<std::string> name = browser->RefreshResults())
                ShowOnHardwareDisplay(CurrentPresetLine() + ":\n" + *name);
        } else {
            ShowFilterEntry(browser->NextFilterGroup());
        }
    } else if (reserved(kPresetLoadingVst)) {
        // Exactly 0 marks the end of a load, when the display can show the name of the preset now
        // current.
        if (v == 0.0f) ShowOnHardwareDisplay(CurrentPresetDisplayText());
    } else if (reserved(kSendValuesToController)) {
        if (pressed && hardwareControllers_) hardwareControllers_->SendCurrentValues();
    } else {
        return false;
    }
    return true;
}

// An encoder rests at 64/127; any other value but 0 is one step back or forth, after
// which the encoder is put back at rest.
void BaseController::OnEncoder(uint32_t id, float v, const std::function<void(int32_t)>& act)
{
    if (v == 0.0f) return;
    // The value is brought back to the 0 to 127 scale, then its distance from rest is cut to a
    // single step: 70/127 gives +1 and 60/127 gives -1, however far the encoder moved.
    const int32_t n = std::clamp(RoundHalfAway(v * 127.0), 0, 127);
    if (n == kEncoderRest) return;
    act(std::clamp(n - kEncoderRest, -1, 1));
    // Without this reset a second turn to the same position would not show as a change. If the
    // rest value comes back through this method it rounds to 64 and stops above, so it causes no
    // further step.
    NotifyGuiParamChanged(kSetObject, kOriginController, id, ParamValue(kEncoderRest / 127.0f));
}

void BaseController::ShowFilterEntry(const std::optional<FilterEntry>& entry)
{
    // An asterisk marks a selected filter and a space keeps the names aligned. With no entry the
    // display keeps its present text.
    if (entry) ShowOnHardwareDisplay(entry->listTitle + ":\n" + (entry->selected ? "*" : " ") + entry->name);
}

void BaseController::ShowOnHardwareDisplay(const std::string& text)
{
    if (hardwareDisplay_) hardwareDisplay_->SendText(text);
}

// A mapping source with a single mapping stands for its destination: the display
// shows the destination's value under the source's mapped name, or nothing when the
// source drives nothing.
void BaseController::ShowMovedOnHardwareDisplay(uint32_t id, float value)
{
    if (!hardwareDisplay_ || !hardwareOutput_ || !hardwareOutput_->CurrentDisplaysValues()) return;
    std::string title;
    // Follows single mappings from source to destination until a parameter that is not such a
    // source is reached. The title is overwritten at each hop, so the name shown is that of the
    // last source in the chain; it stays empty when the moved parameter is no source at all.
    for (uint32_t hops = 0;; ++hops) {
        const ParamDescriptor& desc = Proxy().GetDescriptor(id);
        if (!desc.mMappable || desc.mMappingCount != 1) break;
        // Bounds the walk, so mappings that lead back to each other end without a display instead
        // of looping for ever.
        if (hops == ParamMappingMgr::kMaxNesting) return;
        title = paramMapping_.GetMappedParamName(static_cast<int32_t>(id), true);
        const int32_t destination = paramMapping_.GetSingleMappedParam(static_cast<int32_t>(id));
        if (destination == -1) return;
        id = static_cast<uint32_t>(destination);
    }
    hardwareDisplay_->GetParamValueText(Proxy().GetDescriptor(id), value, title);
}

// Builds the display first and on its own, so a product without a controllers file still gets one.
// The output manager follows: clock, controllers, listeners, then the choice of controller.
void BaseController::StartHardwareOutput()
{
    const int32_t display = GetReservedInternalParamId(kHardwareDisplay, 0);
    if (display != -1) {
        const ParamDescriptor& desc = Proxy().GetDescriptor(static_cast<uint32_t>(display));
        // A parameter of variable size sets no limit on the text, which the largest 64-bit value
        // expresses; otherwise the limit is the size of its data.
        const uint64_t size = desc.HasStorageFlag(kVariableSize) ? std::numeric_limits<uint64_t>::max()
                                                                 : desc.mData.GetDataSize();
        if (!desc.mData.IsFloat())
            hardwareDisplay_ = std::make_unique<OutputHWDisplay>(this, display, size, [this] { return Now(); });
    }
    if (controllersXml_.empty()) return;
    const MidiOutputDevicesFactory factory = GetMidiOutputDevicesFactory();
    hardwareOutput_ = std::make_unique<OutputMidiManager>(this, factory ? factory() : nullptr);
    hardwareOutput_->SetClock([this] {
        return static_cast<int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Now().time_since_epoch()).count());
    });
    // A file that fails to load is logged and the start goes on, leaving the manager in place with
    // whatever it holds.
    try {
        hardwareOutput_->LoadMIDIControllersFromFile(controllersXml_,
            [this](const std::string& name) { return Slot0ParamId(name); });
    } catch (const std::exception& e) {
        CLog::Log("midi", CLog::eError, "hardware controllers not loaded: ", e.what());
    }
    hardwareOutput_->AddParamListeners();
    // A connected controller wins over the file's default. The choice is shown before
    // the reaction to it is wired, so that the device opened here is not opened again.
    const std::string detected = hardwareOutput_->DetectConnectedController();
    if (!detected.empty() && detected != hardwareOutput_->GetCurrentControllerName())
        hardwareOutput_->SelectController(detected);
    SetHardwareControllerItem(hardwareOutput_->GetCurrentControllerName(), kOriginController);
    // Set last, so the reactions that test this pointer leave the manager alone until it is ready.
    // It points at the object hardwareOutput_ owns and must not outlive it.
    hardwareControllers_ = hardwareOutput_.get();
}

// Order matters: the display is blanked while it still exists, the listeners are removed before
// their manager goes, and the plain pointer is cleared before the object behind it is destroyed.
// That pointer is left alone if it refers to some other object.
void BaseController::StopHardwareOutput()
{
    ShowOnHardwareDisplay({});
    if (hardwareOutput_) hardwareOutput_->RemoveParamListeners();
    if (hardwareControllers_ == hardwareOutput_.get()) hardwareControllers_ = nullptr;
    hardwareOutput_.reset();
    hardwareDisplay_.reset();
}

// Returns false, changing nothing, when the choice parameter is missing or the name is not among
// its items. An empty name is accepted and selects the first item.
bool BaseController::SetHardwareControllerItem(const std::string& name, uint32_t origin)
{
    const int32_t choice = GetReservedInternalParamId(kMidiControllerChoice, 0);
    BaseParameter* p = choice == -1 ? nullptr : FindParamInterface(static_cast<uint32_t>(choice));
    if (!p) return false;
    const std::vector<std::string>& items = p->ItemTexts();
    float value = 0.0f;
    if (!name.empty()) {
        const auto it = std::find(items.begin(), items.end(), name);
        if (it == items.end()) return false;
        const size_t index = static_cast<size_t>(it - items.begin());
        // Items are spread evenly over 0 to 1, so index 2 of 5 gives 0.5. A list of one item gives
        // 0, which avoids dividing by zero.
        value = items.size() > 1 ? static_cast<float>(index) / static_cast<float>(items.size() - 1) : 0.0f;
    }
    NotifyGuiParamChanged(kSetObject, origin, static_cast<uint32_t>(choice), ParamValue(value));
    return true;
}

int32_t BaseController::Slot0ParamId(const std::string& name)
{
    uint32_t index = 0;
    return Proxy().FindParamIndexByName(0, name, index) ? static_cast<int32_t>(index) : -1;
}

std::string BaseController::CurrentPresetLine()
{
    const int32_t part = hardwareBrowser_ ? hardwareBrowser_->GetLoadTarget() : 0;
    return part != 0 ? "Preset (Part" + std::to_string(part) + ")" : std::string("Preset");
}

std::string BaseController::CurrentPresetDisplayText()
{
    std::string name;
    if (presetManager_) {
        const JuceNorvakLib::PresetData& current = presetManager_->GetCurrent().preset;
        const int32_t part = hardwareBrowser_ ? hardwareBrowser_->GetLoadTarget() : 0;
        // Parts count from 1 and children from 0, so part 2 shows children[1]. Part 0, or a part
        // beyond the children, shows the name of the whole preset.
        name = part >= 1 && static_cast<size_t>(part) <= current.children.size()
            ? current.children[static_cast<size_t>(part - 1)].name
            : current.id.name;
    }
    return CurrentPresetLine() + ":\n*" + name;
}

void BaseController::SetStandaloneHostListener(IStandaloneHostListener* listener)
{
    standaloneListener_ = listener;
    if (!listener || !hardwareControllers_) return;
    // The controller may have been chosen before the listener was set, so a new listener is told
    // at once of the output in use.
    const std::string output = hardwareControllers_->CurrentMidiOutputName();
    if (!output.empty()) listener->OnStandaloneHostEvent(1, output);
}

void BaseController::OnStandaloneHostEvent(int32_t code, const std::string& text)
{
    // Code 0 carries the name of a device the host chose; code 1 goes the other way, to the
    // listener. The parameter is updated only after a controller matching that name was selected,
    // so the shown item does not change for an unknown device.
    if (code != 0 || text.empty() || !hardwareControllers_) return;
    if (!hardwareControllers_->SelectControllerByMidiName(text)) return;
    SetHardwareControllerItem(hardwareControllers_->CurrentControllerName(), kOriginHost);
}

} // namespace WrapperLib
} // namespace Norvak
