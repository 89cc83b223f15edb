// What the actions that drive widgets ask of them: the voice-group manager of a
// voice's group combobox and edit button, the exclusive-value action of a combobox's
// items. The widgets implement these; the actions hold them by these interfaces only.
#pragma once

namespace Norvak::JuceNorvakLib {

// What the manager uses of a voice's group combobox.
class IGroupVoiceCombobox {
public:
    virtual ~IGroupVoiceCombobox() = default;
    // The index of the parameter value it shows; -1 when it shows none.
    virtual int GetParamIdxDisplayed() const = 0;
    // Selects a value and writes it to its parameter, with notification.
    virtual void SetSelectedParamIdx(int index) = 0;
};

// What the manager uses of a voice's edit button.
class IGroupVoiceButton {
public:
    virtual ~IGroupVoiceButton() = default;
    virtual void SetToggleState(bool on) = 0;
};

// What a combobox offers the action: its item count and one "unavailable" flag per
// item (its popup shows a flagged item disabled, unless it is its own current item).
class IExclusiveItemList {
public:
    virtual ~IExclusiveItemList() = default;
    virtual int GetItemCount() const = 0;
    virtual void SetItemUnavailable(int item, bool unavailable) = 0;
};

} // namespace Norvak::JuceNorvakLib
