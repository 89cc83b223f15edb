// The parameter access object behind one binding of an editor widget: reads
// values, texts and description fields, writes values with host gestures and,
// as a listener of its parameter, pushes changes back into the widget.
//
// Registration gives it an origin tag: its own writes carry the tag and the
// notifications that carry it are ignored. Message thread only. Texts never
// throw into a paint: a value text that does not convert is shown as it is.
#pragma once

#include "DeclarativeUI/IParameterController.h"
#include "DeclarativeUI/IViewControlled.h"
#include "Params/BaseParameter.h"
#include "actions/LocalPresetManager.h"
#include "widgets/MidiAssignable.h"
#include "widgets/text/ValueField.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class IParamManager;
struct ParamDescriptor;

class JucedGuiParamController : public IParamListener,
                                public JuceNorvakLib::DeclarativeUI::IParameterController,
                                public JuceNorvakLib::ILocalPresetStorage {
public:
    // The parameter id of "ParamIdMidiAssignmentChanged", whose value is a record
    // starting with the id whose assignment changed.
    static constexpr uint32_t kAssignmentChangedId = 0x80000004u;
    static constexpr uint32_t kAssignmentRecordBytes = 24;
    static constexpr uint32_t kUnitSecondsMilliseconds = 8;
    static constexpr uint32_t kOriginMidiLearned = 5, kOriginTakeover = 6, kOriginController = 2;
    // "MIDI Assign" (learn mode on above 0) and
    // "CurrentParamIdSelectedForMidiCCAssignment" (the parameter being learnt).
    static constexpr uint32_t kMidiAssignId = 0x80000001u, kSelectedForLearnId = 0x80000002u;
    // The items of a widget's right-click menu.
    enum LearnMenuItem { kMenuLearn = 1,
        kMenuForget = 2,
        kMenuEnterValue = 3 };
    // Shows a learn menu and reports the chosen item (0: dismissed) later, never
    // within the call. Tests put their own in place of the pop-up menu.
    using MenuRunner = std::function<void(juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)>)>;
    static void SetLearnMenuRunner(MenuRunner runner);

    JucedGuiParamController(IParamManager* manager, uint32_t id, void* widget,
        JuceNorvakLib::DeclarativeUI::IViewControlled* view, const ParamDescriptor* descriptor);
    ~JucedGuiParamController() override;
    JucedGuiParamController(const JucedGuiParamController&) = delete;
    JucedGuiParamController& operator=(const JucedGuiParamController&) = delete;

    // ---- IParameterController
    float GetValueNormalized() const override;
    JuceNorvakLib::DeclarativeUI::ParamData GetData() const override;
    std::string GetDataAsString() const override;
    bool IsDiscrete() const override;
    int GetNbDiscreteValues() const override;
    float GetDefaultValueNormalized() const override;
    int GetProcessorParamIndex() const override;
    std::string GetName() const override;
    std::string GetDisplayName() const override;
    std::string GetValueText() const override;
    std::vector<std::string> GetTextArray() const override;
    bool IsData() const override;
    void BeginEdit() override;
    void EndEdit() override;
    void SetValueNormalized(float value, bool notify) override;
    void SetData(JuceNorvakLib::DeclarativeUI::ParamData data, bool notify) override;
    // In learn mode a press selects the parameter, in map-assign and macro-assign
    // modes it picks a mapping source or assigns a destination; the right button
    // opens the widget's menu: "MIDI Learn" and "Forget" for a MIDI-assignable
    // parameter, "Enter value" for a continuous one while the widget is enabled and
    // no assignment mode is on (it opens a ValueField over the widget). True when
    // the press was taken for that and the widget is not to edit its value.
    bool OnParamClicked(bool rightButton) override;
    JuceNorvakLib::DeclarativeUI::MidiAssignable* GetMidiAssignable() override { return &learn; }

    // The field "Enter value" opened over the widget, or null.
    JuceNorvakLib::ValueField* GetValueField() const { return valueField.get(); }

    bool IsValid() const;
    bool IsResetable() const;
    // The description's answers: a change marks the preset modified (storage bit
    // "notsetmodified" clear, so local presets keep the parameter), the parameter
    // can be MIDI-assigned, mapped, automated by the host.
    bool IsSetModified() const override;
    bool IsMidiAssignable() const;
    bool IsMappable() const;
    bool IsAutomatable() const;
    std::string GetUnit() const override;
    // The description's range and curve: value texts show plain values.
    MappingTools::Mapping GetMapping() const override;
    std::string GetCurrentName() const;

    // ---- IParamListener
    void OnParamChanged(uint32_t id, const ParamValue* value, uint32_t origin) override;

    // Points the controller at another parameter (its listener registration moves).
    void Rebind(uint32_t id, const ParamDescriptor* descriptor);
    uint32_t GetOriginTag() const { return originTag; }
    uint32_t GetId() const { return id; }
    // The parameter id a "ParamIdMidiAssignmentChanged" record names, -1 meaning
    // this controller's own; false for a record too short to hold one.
    static bool AssignmentRecordParam(const ParamValue& value, int32_t& outParam);

    // The view's refresh requests (tests count them).
    int viewUpdates = 0;

private:
    BaseParameter* Parameter() const;
    // The learn facet's traits from the description, its widget and its flags from
    // the reserved parameters.
    void BindLearnFacet();
    void RefreshLearnFlags();
    // `selected` and the mapping modes' flags from their parameters.
    void RefreshSelectionFlags();
    void ListenToReserved(bool on);
    // The parameters whose changes set the facet's flags: the reserved ones and the
    // mapping modes' (those the product has).
    std::vector<BaseParameter*> FlagParameters() const;
    float ReservedFloat(uint32_t reservedId) const;
    float WellKnownFloat(uint32_t index, float absent) const;
    // Whether this parameter drives a mapping mode itself (its widget is never tinted
    // nor taken by those modes).
    bool IsMappingControl() const;
    // The destination of this parameter when it is a mapping source with a single
    // mapping; -1 otherwise.
    int32_t SingleMappedParam() const;
    // A typed value can be given now: a continuous parameter, its widget enabled and
    // no assignment mode on.
    bool CanEnterValue() const;
    void OpenValueField();
    // An assignment change of this parameter (-1), the view's current one or this
    // parameter's single mapped destination.
    bool AssignmentConcernsBinding(int32_t changedParam) const;
    void CopyToPrimaryBindings(uint32_t changed, const ParamValue& value);
    void ShowLearnMenu();
    void OnLearnMenuResult(int item);
    // Learn mode on, this parameter selected and the assignment dialog beside the widget.
    void StartLearning();
    void Forget();
    // The value text with the unit; a seconds-milliseconds text that is not a
    // number is answered raw.
    std::string UnitText(const std::string& viewText) const;

    IParamManager* manager;
    uint32_t id;
    uint32_t originTag = 0;
    void* widget;
    JuceNorvakLib::DeclarativeUI::IViewControlled* view;
    const ParamDescriptor* descriptor;
    JuceNorvakLib::DeclarativeUI::MidiAssignable learn;
    bool listensToReserved = false;
    // The host hears of a gesture with its first value: a press that writes
    // nothing (each click of a double click) tells it nothing. `gestureDepth`
    // counts the gestures the widget opened (a reset inside a press opens a second
    // one); `gestureSent` is set while the host's gesture is open.
    void OpenGestureForValue();
    void EndSentGesture(uint32_t ofId);
    int gestureDepth = 0;
    bool gestureSent = false;
    // The gesture of a value typed into the field, held open a while after it.
    JuceNorvakLib::HeldGesture heldGesture;
    std::unique_ptr<JuceNorvakLib::ValueField> valueField;
    // Cleared when the controller goes: a learn menu still up then does nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace WrapperLib
} // namespace Norvak
