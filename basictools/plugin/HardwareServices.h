// What the controller's reactions to hardware encoders, buttons, MIDI bank selects
// and program changes and the choice of hardware controller use of the services
// that carry them out: preset browsing (the preset database's browser) and the
// hardware controller definitions with their MIDI output. The controller works
// without either: a reaction whose service is missing does nothing. All calls are
// made on the message thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Norvak {
namespace WrapperLib {

// One entry of the browser's filter lists.
struct FilterEntry {
    std::string listTitle;
    std::string name;
    bool selected = false;
};

class IHardwareBrowser {
public:
    virtual ~IHardwareBrowser() = default;
    // Moves the selection by `step` rows (wrapping) and starts the one-second
    // selection timer.
    virtual void BrowsePreset(int32_t step) = 0;
    // Moves the selection by `step` rows (wrapping); the selected row's name.
    virtual std::string MoveSelection(int32_t step) = 0;
    // Starts the short timer that loads the selected row.
    virtual void StartValidateTimer() = 0;
    // Moves the focus among the filter entries; the focused entry, if any.
    virtual std::optional<FilterEntry> MoveFilterFocus(int32_t step) = 0;
    // Selects or deselects the focused filter entry; that entry, if any.
    virtual std::optional<FilterEntry> SelectFocusedFilter(bool selected) = 0;
    virtual void SetFilterColumn(int32_t column) = 0;
    // Clears the search text and the filters and refreshes the results.
    virtual void ClearFilters() = 0;
    // Refreshes the results; the current row's name, if any.
    virtual std::optional<std::string> RefreshResults() = 0;
    // Moves the focus to the next filter group; the focused entry, if any.
    virtual std::optional<FilterEntry> NextFilterGroup() = 0;
    // A MIDI bank select: shows the playlist at that position; false when there is
    // none.
    virtual bool SelectBank(int32_t bank) = 0;
    // A MIDI program change: loads that entry of the playlist shown; false when
    // refused.
    virtual bool SelectProgram(int32_t program) = 0;
    // A hardware tab button (0 to 2) chooses the part of the current preset that
    // browsing loads into; false when refused. `text` receives the display's text
    // for the part chosen.
    virtual bool SelectSlotFromHardware(int32_t button, std::string& text) = 0;
    // The part browsing loads into: 0 for the whole preset, 1 or 2 for a part.
    virtual int32_t GetLoadTarget() = 0;
};

class IHardwareControllers {
public:
    virtual ~IHardwareControllers() = default;
    // Selects the definition of that name (the default one when unknown) with the
    // MIDI output chosen automatically.
    virtual void SelectController(const std::string& name) = 0;
    // The MIDI output name of the selected definition; empty when it has none.
    virtual std::string SelectedOutputName() = 0;
    // The MIDI output in use; empty when none.
    virtual std::string CurrentMidiOutputName() = 0;
    // Selects the definition that belongs to a MIDI device; false when none does or
    // nothing changed.
    virtual bool SelectControllerByMidiName(const std::string& device) = 0;
    virtual std::string CurrentControllerName() = 0;
    // Sends the current values of the selected definition's value and LED actions.
    virtual void SendCurrentValues() = 0;
};

} // namespace WrapperLib
} // namespace Norvak
