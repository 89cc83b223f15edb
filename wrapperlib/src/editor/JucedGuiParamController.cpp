/*
 * Connects an editor widget's binding to one parameter of the manager: widget edits go out through
 * SetValueNormalized and SetData, and changes come back through OnParamChanged, which refreshes
 * the view. The origin tag from registration separates the two directions, so a write of its own
 * is not echoed into the widget. A second strand keeps the MIDI-learn facet's flags in step with
 * the reserved and mapping-mode parameters and turns clicks into learning, mapping or a typed
 * value. Edits are bracketed by BeginEdit and EndEdit, and the manager hears of the gesture once a
 * value is written inside it. Rebind moves all of this to another id.
 */
#include "editor/JucedGuiParamController.h"

#include "Log.h"
#include "Params/IParamManager.h"
#include "Params/ParamMappingMgr.h"
#include "Params/ParameterDescriptors.h"
#include "midi/MidiConfigManager.h"
#include "midi/ParamMidiAssignDialog.h"
#include "vst3/BaseController.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace Norvak {
namespace WrapperLib {

using JuceNorvakLib::DeclarativeUI::IViewControlled;
using JuceNorvakLib::DeclarativeUI::MidiAssignable;
using JuceNorvakLib::DeclarativeUI::ParamData;

namespace {

// Ids with the top bit set are internal parameters. BindLearnFacet refuses them MIDI learn
// whatever their description says; the reserved ids such as 0x80000001 are of this kind.
constexpr uint32_t kInternalBit = 0x80000000u;
// Bit 0 of the VST3 parameter flags: the host may automate the parameter, which also makes it a
// possible mapping destination here.
constexpr uint32_t kCanAutomate = 1u;
// The height of the "Enter value" field, at most the widget's own.
constexpr int kValueFieldHeight = 24;
// The well-known parameters of the mapping modes.
constexpr uint32_t kMapAssignModeOn = ParamMappingMgr::kWellKnownMapAssignModeOn,
                   kMapControllerTab = ParamMappingMgr::kWellKnownMapControllerTab,
                   kMacroEdited = ParamMappingMgr::kWellKnownMacroEdited,
                   kMacroAssignIndex = ParamMappingMgr::kWellKnownMacroAssignIndex,
                   kCurrentTarget = ParamMappingMgr::kWellKnownCurrentTarget;

JucedGuiParamController::MenuRunner& LearnMenuRunner()
{
    // One runner serves all controllers. While it is empty, ShowLearnMenu uses the pop-up menu
    // itself.
    static JucedGuiParamController::MenuRunner runner;
    return runner;
}

} // namespace

void JucedGuiParamController::SetLearnMenuRunner(MenuRunner runner)
{
    LearnMenuRunner() = std::move(runner);
}

JucedGuiParamController::JucedGuiParamController(IParamManager* manager, uint32_t id, void* widget,
    IViewControlled* view, const ParamDescriptor* descriptor)
    : IParameterController(static_cast<int32_t>(id)), manager(manager), id(id), widget(widget), view(view),
      descriptor(descriptor)
{
    // The tag returned here marks this controller's writes; OnParamChanged compares against it to
    // drop their echoes. Without a manager it stays 0 and nothing is registered.
    if (manager) originTag = manager->AddListener(id, this);
    BindLearnFacet();
}

JucedGuiParamController::~JucedGuiParamController()
{
    *alive = false;
    // Gestures end first, while the manager still knows this listener, so no begin is left without
    // its end. The `alive` member is declared last and so destroyed first: callbacks holding a
    // weak pointer to it find it expired before the value field and the facet go.
    heldGesture.Close();
    EndSentGesture(id);
    ListenToReserved(false);
    if (manager) manager->RemoveListener(id, this);
}

// ---- MIDI learn

void JucedGuiParamController::BindLearnFacet()
{
    MidiAssignable::Traits traits;
    if (descriptor) {
        // Being assignable needs both the description's flag and a non-internal id; the other two
        // traits come from the description alone.
        traits.assignable = descriptor->mMidiAssignable && (id & kInternalBit) == 0;
        traits.mappable = descriptor->mMappable != 0;
        traits.automatable = (descriptor->mVst3Flags & kCanAutomate) != 0;
    }
    IMidiAssignmentManager* midi = manager ? manager->GetMidiAssignmentManager() : nullptr;
    auto* owner = view ? static_cast<juce::Component*>(view->GetOwner()) : nullptr;
    // Only parameters that can be learnt, mapped or be a mapping's destination get
    // the facet's children.
    const bool any = traits.assignable || traits.mappable || traits.automatable;
    // An owner on the facet means it was initialised before. Such a facet goes on to SetParam even
    // when the new parameter has no trait, so that the traits of the previous one do not linger
    // after a Rebind.
    if (!owner || !midi || (!learn.GetOwner() && !any)) {
        ListenToReserved(false);
        return;
    }
    if (learn.GetOwner())
        learn.SetParam(static_cast<int32_t>(id), traits);
    else
        learn.Init(midi, owner, static_cast<int32_t>(id), traits);
    // Listening is settled before the refresh, because RefreshLearnFlags returns at once while the
    // controller is not listening.
    ListenToReserved(any);
    RefreshLearnFlags();
}

std::vector<BaseParameter*> JucedGuiParamController::FlagParameters() const
{
    std::vector<BaseParameter*> found;
    if (!manager) return found;
    // A reserved parameter the manager does not have may be answered with an exception; it is
    // skipped and the others are still collected.
    for (uint32_t reserved : {kMidiAssignId, kSelectedForLearnId, kAssignmentChangedId}) {
        try {
            found.push_back(manager->GetParamInterface(reserved));
        } catch (const std::exception&) {
        }
    }
    for (uint32_t index : {kMapAssignModeOn, kMacroAssignIndex, kCurrentTarget})
        found.push_back(manager->GetWellKnownParam(index));
    // This controller's own parameter is left out as well as the missing ones: the constructor or
    // Rebind has already registered for it, and a second registration would be one too many.
    found.erase(std::remove_if(found.begin(), found.end(), [this](BaseParameter* p) { return !p || p->GetId() == id; }),
        found.end());
    return found;
}

void JucedGuiParamController::ListenToReserved(bool on)
{
    // Repeated calls with the same state do nothing, so a listener is added once however often
    // BindLearnFacet runs.
    if (!manager || on == listensToReserved) return;
    for (BaseParameter* p : FlagParameters()) {
        if (on)
            p->AddListener(this);
        else
            p->RemoveListener(this);
    }
    listensToReserved = on;
}

float JucedGuiParamController::WellKnownFloat(uint32_t index, float absent) const
{
    BaseParameter* p = manager ? manager->GetWellKnownParam(index) : nullptr;
    const ParamValue* v = p ? p->GetValue() : nullptr;
    // `absent` also stands in for a parameter without a value or with one that is not a float, so
    // callers choose what a missing mode means: 0 for off, -1 for no target.
    return v && v->IsFloat() ? v->GetFloat() : absent;
}

bool JucedGuiParamController::IsMappingControl() const
{
    if (!manager) return false;
    // Two more parameters count here than FlagParameters listens to: the controller tab and the
    // edited macro are controls of the modes, but their changes set no flag.
    for (uint32_t index : {kMapAssignModeOn, kMapControllerTab, kMacroEdited,
             kMacroAssignIndex, kCurrentTarget})
        if (BaseParameter* p = manager->GetWellKnownParam(index); p && p->GetId() == id) return true;
    return false;
}

float JucedGuiParamController::ReservedFloat(uint32_t reservedId) const
{
    if (!manager) return 0.0f;
    try {
        BaseParameter* p = manager->GetParamInterface(reservedId);
        const ParamValue* v = p ? p->GetValue() : nullptr;
        return v && v->IsFloat() ? v->GetFloat() : 0.0f;
    } catch (const std::exception&) {
        return 0.0f;
    }
}

void JucedGuiParamController::RefreshLearnFlags()
{
    if (!listensToReserved) return;
    learn.SetMidiLearnOn(ReservedFloat(kMidiAssignId) > 0.0f);
    RefreshSelectionFlags();
    learn.UpdateMidiCCLabel();
}

// Recomputes the flags from the parameters' present values rather than from the change that
// arrived, so one function serves any of them and the order of notifications does not matter.
void JucedGuiParamController::RefreshSelectionFlags()
{
    const auto self = static_cast<int32_t>(id);
    const auto selected = static_cast<int32_t>(ReservedFloat(kSelectedForLearnId));
    // A mappable parameter with a single mapping stands for its destination.
    learn.SetSelected(selected != -1 && (selected == self || (learn.IsMappable() && SingleMappedParam() == selected)));
    // The mapping modes' own controls stay usable while the modes are on.
    const bool control = IsMappingControl();
    // For a mapping control both modes read as off, whatever their parameters hold.
    const bool mapOn = !control && WellKnownFloat(kMapAssignModeOn, 0.0f) > 0.0f;
    const bool macroOn = !control && WellKnownFloat(kMacroAssignIndex, 0.0f) > 0.0f;
    const bool destination = learn.IsAutomatable();
    // Map-assign concerns sources (mappable) and destinations (automatable); macro-assign below
    // concerns destinations alone, since the macro is the source.
    learn.SetMapAssignModeOn(mapOn && (learn.IsMappable() || destination));
    learn.SetMacroAssignOn(macroOn && destination);
    // In macro-assign mode the edited macro is the source; in map-assign mode the
    // source clicked last.
    learn.SetMappingSourceSelected(destination && (macroOn || (mapOn && selected != -1)));
    // With map-assign on and parameter 12 clicked last, an automatable parameter is shown as
    // having a source; with -1 selected it is not, unless macro-assign is on. The target mark goes
    // to the one whose id equals the current target.
    learn.SetMappingTarget(
        destination && static_cast<int32_t>(WellKnownFloat(kCurrentTarget, -1.0f)) == self);
}

int32_t JucedGuiParamController::SingleMappedParam() const
{
    auto* controller = dynamic_cast<BaseController*>(manager);
    // A manager that is not a BaseController has no mappings to ask for and gives -1. Callers rule
    // out -1 on their side before comparing, so "no mapping" never matches "no selection".
    return controller ? controller->GetParamMappingMgr().GetSingleMappedParam(static_cast<int32_t>(id)) : -1;
}

bool JucedGuiParamController::OnParamClicked(bool rightButton)
{
    if (!manager || !learn.GetOwner()) return false;
    learn.EnsureHooked();
    // The menu is tried before the assignment modes, so a right click on an assignable parameter
    // opens it even in learn mode. A right click with nothing to offer goes on and is treated like
    // a left one.
    if (rightButton && (learn.IsAssignable() || CanEnterValue())) {
        ShowLearnMenu();
        return true;
    }
    if (!learn.IsInAssignmentMode()) return false;
    // Learning wins when several modes are on. The press is reported as taken in any assignment
    // mode, so the widget does not change its value by accident.
    if (learn.IsMidiLearnOn())
        StartLearning();
    else if (learn.IsMapAssignModeOn() || learn.IsMacroAssignOn())
        manager->SetLastSelectedParameterId(static_cast<int32_t>(id), false, 0);
    return true;
}

void JucedGuiParamController::ShowLearnMenu()
{
    // Needs a manager, which OnParamClicked has checked. A controller number still at -1 after the
    // query means nothing is assigned, and "Forget" is then greyed out.
    int32_t controller = -1, channel = -1;
    if (IMidiAssignmentManager* midi = manager->GetMidiAssignmentManager())
        midi->GetMidiCCAssignedToParam(static_cast<int32_t>(id), controller, channel);
    juce::PopupMenu menu;
    if (learn.IsAssignable()) {
        menu.addItem(kMenuLearn, "MIDI Learn");
        menu.addItem(kMenuForget, "Forget", controller != -1);
    }
    if (CanEnterValue()) menu.addItem(kMenuEnterValue, "Enter value");
    const auto options = juce::PopupMenu::Options().withTargetComponent(learn.GetOwner());
    learn.SetMenuOpen(true);
    std::weak_ptr<bool> guard = alive;
    // The answer may come after the controller is gone, so the guard is tested before any member
    // is touched. The open state is cleared before the item is acted on, because a choice can open
    // a dialog or a field.
    auto done = [this, guard](int item) {
        if (guard.expired()) return;
        learn.SetMenuOpen(false);
        OnLearnMenuResult(item);
    };
    if (LearnMenuRunner())
        LearnMenuRunner()(menu, options, done);
    else
        menu.showMenuAsync(options, done);
}

void JucedGuiParamController::OnLearnMenuResult(int item)
{
    // A dismissed menu reports 0, which matches no item and changes nothing.
    if (item == kMenuLearn)
        StartLearning();
    else if (item == kMenuForget)
        Forget();
    else if (item == kMenuEnterValue)
        OpenValueField();
}

bool JucedGuiParamController::CanEnterValue() const
{
    auto* owner = view ? static_cast<juce::Component*>(view->GetOwner()) : nullptr;
    // Beyond an enabled widget outside the assignment modes, this needs a parameter that is
    // neither stepped nor a block of data, since the field types a single continuous value.
    return owner && owner->isEnabled() && !learn.IsInAssignmentMode() && !IsDiscrete() && !IsData() &&
        Parameter() != nullptr;
}

void JucedGuiParamController::OpenValueField()
{
    // Chosen later than the menu opened: the widget may have changed since.
    if (valueField || !CanEnterValue()) return;
    auto* owner = static_cast<juce::Component*>(view->GetOwner());
    std::weak_ptr<bool> guard = alive;
    // The field reports its end through this callback, which drops it so that the next "Enter
    // value" can open another. The guard covers a field being torn down together with the
    // controller.
    valueField = std::make_unique<JuceNorvakLib::ValueField>(*this, heldGesture, [this, guard] {
        if (!guard.expired()) valueField.reset();
    });
    const juce::Rectangle<int> area = owner->getLocalBounds();
    // The field keeps the widget's width and is centred in height: an 80 by 60 widget gets an 80
    // by 24 field starting at y 18, an 80 by 16 one is covered exactly.
    valueField->setBounds(area.withSizeKeepingCentre(area.getWidth(), std::min(area.getHeight(), kValueFieldHeight)));
    owner->addAndMakeVisible(*valueField);
    // Focus comes last, as a component has to be showing before it can take the keyboard.
    valueField->grabKeyboardFocus();
}

void JucedGuiParamController::StartLearning()
{
    if (ReservedFloat(kMidiAssignId) <= 0.0f) manager->SetValue(originTag, kMidiAssignId, ParamValue(1.0f));
    manager->SetLastSelectedParameterId(static_cast<int32_t>(id), false, 0);
    // The selection is read back rather than assumed: if the manager did not take this parameter,
    // the dialog must not open for it.
    if (static_cast<int32_t>(ReservedFloat(kSelectedForLearnId)) != static_cast<int32_t>(id)) return;
    juce::Component* owner = learn.GetOwner();
    if (auto* dialog = owner ? JuceNorvakLib::ParamMidiAssignDialog::FindAbove(*owner) : nullptr)
        dialog->ShowFor(static_cast<int32_t>(id), owner);
}

void JucedGuiParamController::Forget()
{
    IMidiAssignmentManager* midi = manager->GetMidiAssignmentManager();
    if (!midi) return;
    // The label is not touched here; it is updated when the assignment change is notified to
    // OnParamChanged.
    midi->ForgetMidiCCs(static_cast<int32_t>(id));
}

BaseParameter* JucedGuiParamController::Parameter() const
{
    return manager ? manager->GetParamInterface(id) : nullptr;
}

float JucedGuiParamController::GetValueNormalized() const
{
    BaseParameter* p = Parameter();
    const ParamValue* v = p ? p->GetValue() : nullptr;
    return v ? v->GetFloat() : 0.0f;
}

ParamData JucedGuiParamController::GetData() const
{
    BaseParameter* p = Parameter();
    const ParamValue* v = p ? p->GetValue() : nullptr;
    if (!v) return {};
    const void* bytes = nullptr;
    uint64_t size = 0;
    v->GetData(bytes, size);
    return {bytes, static_cast<uint32_t>(size)};
}

std::string JucedGuiParamController::GetDataAsString() const
{
    const ParamData data = GetData();
    if (!data.data || data.size == 0) return {};
    const char* bytes = static_cast<const char*>(data.data);
    // The bytes need no terminator: the text ends at the first null or at the data's size, so 8
    // bytes holding "abc" and five nulls give "abc".
    return std::string(bytes, strnlen(bytes, data.size));
}

bool JucedGuiParamController::IsDiscrete() const
{
    return descriptor && descriptor->mDiscrete;
}

int JucedGuiParamController::GetNbDiscreteValues() const
{
    // Counts the item texts, so a discrete parameter described without texts answers 0 and its
    // value text comes from the view.
    return descriptor ? static_cast<int>(descriptor->mItemTexts.size()) : 0;
}

float JucedGuiParamController::GetDefaultValueNormalized() const
{
    BaseParameter* p = Parameter();
    return p ? p->GetDefaultValue() : 0.0f;
}

int JucedGuiParamController::GetProcessorParamIndex() const
{
    return descriptor ? static_cast<int>(descriptor->mProcessorParamId) : -1;
}

std::string JucedGuiParamController::GetName() const
{
    return descriptor ? descriptor->mName : std::string();
}

std::string JucedGuiParamController::GetDisplayName() const
{
    return descriptor ? descriptor->mDisplayName : std::string();
}

std::string JucedGuiParamController::GetCurrentName() const
{
    // Asks the live parameter for its name, while GetName answers from the description.
    BaseParameter* p = Parameter();
    return p ? p->GetName() : std::string();
}

std::vector<std::string> JucedGuiParamController::GetTextArray() const
{
    return descriptor ? descriptor->mItemTexts : std::vector<std::string>();
}

bool JucedGuiParamController::IsData() const
{
    return descriptor && descriptor->mData.IsData();
}

bool JucedGuiParamController::IsValid() const
{
    return descriptor && !descriptor->mName.empty();
}

bool JucedGuiParamController::IsResetable() const
{
    return descriptor && descriptor->mResetable;
}

bool JucedGuiParamController::IsSetModified() const
{
    return descriptor && !descriptor->HasStorageFlag(kNotSetModified);
}

bool JucedGuiParamController::IsMidiAssignable() const
{
    // The description's flag alone; the facet's trait also rules out internal ids.
    return descriptor && descriptor->mMidiAssignable != 0;
}

bool JucedGuiParamController::IsMappable() const
{
    return descriptor && descriptor->mMappable != 0;
}

bool JucedGuiParamController::IsAutomatable() const
{
    return descriptor && (descriptor->mVst3Flags & 1u) != 0;
}

std::string JucedGuiParamController::GetUnit() const
{
    return descriptor ? descriptor->mUnitText : std::string();
}

MappingTools::Mapping JucedGuiParamController::GetMapping() const
{
    return descriptor ? descriptor->mMapping : MappingTools::Mapping();
}

std::string JucedGuiParamController::UnitText(const std::string& viewText) const
{
    if (!descriptor || descriptor->mUnit != kUnitSecondsMilliseconds) {
        // A unit starting with a colon is joined without a space; others get one, as in "-6 dB".
        const std::string unit = GetUnit();
        return viewText + (unit.rfind(':', 0) == 0 ? "" : " ") + unit; // a ratio reads "4:1"
    }
    float x = 0.0f;
    try {
        x = std::stof(viewText);
    } catch (const std::exception&) {
        return viewText; // not a number (or out of range): shown as it is
    }
    // The text is taken as seconds and shown in the unit that suits its size: "1.5" becomes "1.500
    // s" and "0.25" becomes "250 ms". Exactly 1 counts as seconds.
    const bool seconds = x >= 1.0f;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, seconds ? "%.3f s" : "%.0f ms", seconds ? x : x * 1000.0f);
    return buffer;
}

std::string JucedGuiParamController::GetValueText() const
{
    const int n = GetNbDiscreteValues();
    // A count above 0 implies a descriptor, so it can be read below. An index past the last text
    // falls through to the view's own text.
    if (n > 0) {
        const int index = GetDiscreteIndex();
        if (index < n) return descriptor->mItemTexts[static_cast<size_t>(index)];
    }
    if (!view) return {};
    return UnitText(view->GetParamValueString(static_cast<int32_t>(id)));
}

void JucedGuiParamController::BeginEdit()
{
    // One gesture of a parameter at a time: one held open after a wheel step or a
    // typed value ends when another opens.
    JuceNorvakLib::HeldGesture::CloseHeldOf(static_cast<int32_t>(id));
    // Counted after the close, so that an end caused by closing a held gesture of this controller
    // is not charged to the new one. Nothing is sent to the manager yet.
    ++gestureDepth;
}

void JucedGuiParamController::EndEdit()
{
    // With a reset inside a press the depth goes 1, 2, 1, 0 and the end is sent at 0. A surplus
    // EndEdit at depth 0 leaves it there and sends nothing unless a gesture is open.
    if (gestureDepth > 0 && --gestureDepth > 0) return;
    gestureDepth = 0;
    EndSentGesture(id);
}

void JucedGuiParamController::OpenGestureForValue()
{
    // A value written outside BeginEdit and EndEdit goes out without a gesture, and later values
    // in the same gesture do not open it again.
    if (gestureDepth == 0 || gestureSent || !manager) return;
    gestureSent = true;
    manager->BeginEdit(originTag, id);
}

void JucedGuiParamController::EndSentGesture(uint32_t ofId)
{
    // The flag is cleared before the call, so each begin sent is matched by one end even if
    // several paths ask for it.
    if (!gestureSent) return;
    gestureSent = false;
    if (manager) manager->EndEdit(originTag, ofId);
}

void JucedGuiParamController::SetValueNormalized(float value, bool notify)
{
    CLog::Log("gui", CLog::eInfo, "Gui change to ", value, " - update value for parameter ", GetName(), " id:", id);
    // The gesture has to open before the value is set, so that the value falls inside it.
    OpenGestureForValue();
    if (manager) manager->SetValue(originTag, id, ParamValue(value));
    // The notification of this write carries the own tag and is ignored, so a view that is to show
    // the value must be refreshed here.
    if (notify && view) view->UpdateViewFromModel(static_cast<int32_t>(id));
}

void JucedGuiParamController::SetData(ParamData data, bool notify)
{
    ParamValue value;
    value.SetData(data.data, data.size);
    OpenGestureForValue();
    if (manager) manager->SetValue(originTag, id, value);
    if (notify && view) view->UpdateViewFromModel(static_cast<int32_t>(id));
}

bool JucedGuiParamController::AssignmentRecordParam(const ParamValue& value, int32_t& outParam)
{
    const void* bytes = nullptr;
    uint64_t size = 0;
    value.GetData(bytes, size);
    // At least the 4 bytes of the id are needed; on false `outParam` keeps the caller's value. The
    // id is copied out because the data need not be aligned for an integer.
    if (!value.IsData() || !bytes || size < sizeof(int32_t)) return false;
    std::memcpy(&outParam, bytes, sizeof outParam);
    return true;
}

bool JucedGuiParamController::AssignmentConcernsBinding(int32_t changedParam) const
{
    const auto self = static_cast<int32_t>(id);
    if (changedParam == -1 || changedParam == self) return true;
    // The parameter the view shows now, or the one a single mapping stands for.
    if (view && view->GetCurrentIndex() >= 0 && view->GetParamIdFromIdx(view->GetCurrentIndex()) == changedParam)
        return true;
    // -1 was answered above, so a parameter without a single mapping cannot match here.
    return learn.IsMappable() && SingleMappedParam() == changedParam;
}

void JucedGuiParamController::CopyToPrimaryBindings(uint32_t changed, const ParamValue& value)
{
    if (!view || !manager || view->GetCurrentIndex() < 0) return;
    if (view->GetParamIdFromIdx(view->GetCurrentIndex()) != static_cast<int32_t>(changed)) return;
    // The copies carry the controller origin, not the learned one, so their notifications do not
    // start another round of copying. They also lack the own tag, so the widget is refreshed by
    // them.
    for (size_t i = 0; i < view->GetBindingCount(); ++i)
        if (view->IsBindingSelected(static_cast<int>(i)))
            manager->SetValue(kOriginController, static_cast<uint32_t>(view->GetParamIdFromIdx(static_cast<int>(i))), value);
}

void JucedGuiParamController::OnParamChanged(uint32_t changed, const ParamValue* value, uint32_t origin)
{
    // A hardware control's position shown while it takes over changes no decoration.
    if (listensToReserved && changed != id && origin != kOriginTakeover) {
        learn.EnsureHooked();
        if (changed == kMidiAssignId && value && value->IsFloat()) {
            learn.SetMidiLearnOn(value->GetFloat() > 0.0f);
        } else if (changed == kAssignmentChangedId && value) {
            int32_t m = -1;
            if (AssignmentRecordParam(*value, m) && AssignmentConcernsBinding(m)) learn.UpdateMidiCCLabel();
        } else {
            // The selection or a mapping mode's parameter.
            RefreshSelectionFlags();
        }
    }
    if (changed == kAssignmentChangedId && value && value->IsData() && view && origin != kOriginTakeover) {
        // A wrong size is logged but does not stop the update: a record of 8 bytes still names its
        // parameter in the first 4.
        if (value->GetDataSize() != kAssignmentRecordBytes)
            CLog::Log("gui", CLog::eError, "ParamIdMidiAssignmentChanged data value size is wrong for param :", id,
                ", is ", value->GetDataSize(), " should be :", kAssignmentRecordBytes);
        int32_t m = -1;
        if (AssignmentRecordParam(*value, m) && AssignmentConcernsBinding(m))
            view->SetFeedbackValue(static_cast<int32_t>(id), -1.0f);
    }
    // A value learned from MIDI for the parameter the view shows goes to every
    // parameter the view writes.
    if (origin == kOriginMidiLearned && value) CopyToPrimaryBindings(changed, *value);
    // From here on it is the bound parameter, changed by someone else. A takeover position goes to
    // the view as feedback alone and the displayed value is not refreshed.
    if (origin == originTag || changed != id) return;
    if (origin == kOriginTakeover) {
        if (view && value && value->IsFloat()) view->SetFeedbackValue(static_cast<int32_t>(id), value->GetFloat());
        return;
    }
    ++viewUpdates;
    if (view) view->UpdateViewFromModel(static_cast<int32_t>(id));
}

void JucedGuiParamController::Rebind(uint32_t newId, const ParamDescriptor* newDescriptor)
{
    const uint32_t old = id;
    if (old != newId) {
        // The gesture is ended under the old id before anything moves, so begin and end name the
        // same parameter. With the depth at 0, an EndEdit still to come from the widget does
        // nothing.
        heldGesture.Close();
        EndSentGesture(old);
        gestureDepth = 0;
    }
    id = newId;
    // The base class holds its own copy of the id, which must follow.
    paramId = static_cast<int32_t>(newId);
    descriptor = newDescriptor;
    if (old != newId && manager) manager->ChangeRegisteredController(this, old, newId);
    // Traits and flags are derived from `id` and `descriptor`, so this runs after both are set. It
    // also runs for an unchanged id, whose description may be a new one.
    BindLearnFacet();
}

} // namespace WrapperLib
} // namespace Norvak
