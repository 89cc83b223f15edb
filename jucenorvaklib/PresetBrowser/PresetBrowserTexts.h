// The fixed texts that the preset browser, the preset loaders and the preset storage
// share: folder names, labels, element and attribute names of the GUI description,
// signal and slot names, looked-up titles, preference names, drag descriptions and
// the information panel's queries. Each text exists once, here; they are compared
// byte for byte.
#pragma once

#include <string_view>

namespace Norvak {
namespace JuceNorvakLib {
namespace BrowserTexts {

// Preset model.
inline constexpr std::string_view kFactoryFolder = "Factory";
// Being inline constexpr, each text is one object for the whole program however many files include
// this header, and a view of a string literal never dangles. PresetBrowserController::updatePreset
// spells "Factory" and "User" as literals of its own when it builds a pack's folder, so a change
// to either text has to be made there too.
inline constexpr std::string_view kUserFolder = "User";
inline constexpr std::string_view kFactoryEditFolder = "FactoryEdit";
inline constexpr std::string_view kNewMultiName = "New Multi";
inline constexpr std::string_view kSampleDurationMetadata = "SampleDuration";
inline constexpr std::string_view kModifiedMarker = "*";
// The view covers a literal, so data() ends in a NUL byte here. A part cut out with substr does
// not, so copy it into a std::string before passing it on as a C string.
inline constexpr std::string_view kPlaylistFileName = "plugin.playlist.xml";

// Labels.
inline constexpr std::string_view kAllPacks = "ALL PACKS";
inline constexpr std::string_view kAllTypes = "ALL TYPES";
inline constexpr std::string_view kFilter = "FILTER";
inline constexpr std::string_view kMultipleSelection = "Multiple Selection";
inline constexpr std::string_view kReservedName = "Reserved Name";
inline constexpr std::string_view kPresetNameTitle = "Preset Name";
// The leading space is part of the text. The quoted name repeats kNewMultiName by hand and nothing
// ties the two together, so change both at once.
inline constexpr std::string_view kReservedNameMessage = " 'New Multi' is a reserved name.";

// Elements of the GUI description.
inline constexpr std::string_view kPresetLoaderElement = "presetloader";
inline constexpr std::string_view kPresetMultiLoaderElement = "presetmultiloader";
// Element names follow no single style: some use underscores, some hyphens, and others run the
// words together. Copy the spelling exactly, because a near match is a different element.
inline constexpr std::string_view kBrowserToolbarElement = "browser_toolbar_preset";
inline constexpr std::string_view kEditableButtonElement = "editablebutton";
inline constexpr std::string_view kPresetBrowserElement = "presetbrowser";
inline constexpr std::string_view kPresetViewerElement = "preset-viewer";
inline constexpr std::string_view kSmartFilledElement = "smartfilledcomponent";
inline constexpr std::string_view kCharacteristicsHolderElement = "filtercharacteristicsholder";
// This text ends with the whole of kSmartFilledElement, so the two are told apart only by
// comparing complete names, not by searching for one in the other.
inline constexpr std::string_view kEditableSmartFilledElement = "editablesmartfilledcomponent";
inline constexpr std::string_view kSmartFilledIconElement = "smartfilledicon";
inline constexpr std::string_view kPlaylistElement = "playlistcomponent";
inline constexpr std::string_view kSearchBarElement = "smartsearchbar";
inline constexpr std::string_view kDropPresetElement = "droppresetcomponent";
// The header and footer names both begin with the complete text of kResultListElement. A prefix
// test for the list would match all three, so compare the full length.
inline constexpr std::string_view kResultListHeaderElement = "presetbrowserresultlistheader";
inline constexpr std::string_view kResultListElement = "presetbrowserresultlist";
inline constexpr std::string_view kResultListFooterElement = "presetbrowserresultlistfooter";
inline constexpr std::string_view kSavePopupElement = "preset-save-popup";
inline constexpr std::string_view kBrowserComboboxElement = "browsercombobox";
inline constexpr std::string_view kSampleMissingPopupElement = "sample-missing-popup";

// Filter list names in the browser panel.
inline constexpr std::string_view kPacksFilter = "Packs Filter";
inline constexpr std::string_view kTypesFilter = "Types Filter";
inline constexpr std::string_view kCharacteristicsFilter = "Characteristics Filter";
inline constexpr std::string_view kPlaylistsFilter = "Playlists Filter";
inline constexpr std::string_view kVariationsFilter = "Variations Filter";
// "VariationsBottom" is written without a space, unlike the gap before "Filter". It names a
// different list from kVariationsFilter.
inline constexpr std::string_view kVariationsBottomFilter = "VariationsBottom Filter";
inline constexpr std::string_view kResultListBody = "PRL Body";

// Titles looked up in the built GUI.
inline constexpr std::string_view kPresetBrowserTitle = "Smart_preset_browser";
// A title is not an element name: this popup's element is "preset-save-popup", and neither text
// can stand in for the other in a lookup.
inline constexpr std::string_view kSavePopupTitle = "PresetSavePopup";
inline constexpr std::string_view kSampleMissingPopupTitle = "SampleMissingPopup";

// Stored preferences.
inline constexpr std::string_view kResultColumn1Preference = "Pref_presetbrowserresultlist_column1_type";
// The two preference names differ only in the column digit. They are keys of stored values, so a
// value saved under the old text is not found under a changed one.
inline constexpr std::string_view kResultColumn2Preference = "Pref_presetbrowserresultlist_column2_type";

// Drag descriptions.
inline constexpr std::string_view kRowPresetDrag = "ROW_PRESET_DRAG";
inline constexpr std::string_view kPlaylistDrag = "DRAG_PLAYLIST";

// Signals and slots.
inline constexpr std::string_view kNewPresetSelected = "NewPresetSelected";
inline constexpr std::string_view kNewPresetToDisplay = "NewPresetToDisplay";
inline constexpr std::string_view kSetInstrumentCategories = "SetInstrumentCategories";
inline constexpr std::string_view kHotswap = "Hotswap";
inline constexpr std::string_view kUpdateResult = "UpdateResult";
// Begins with the complete text of kUpdateResult, as kUpdateResultStr does; the three are separate
// names and need an exact comparison.
inline constexpr std::string_view kUpdateResultPlaylist = "UpdateResultPlaylist";
inline constexpr std::string_view kScrollToCurrentPreset = "ScrollToCurrentPresetOnResultList";
inline constexpr std::string_view kSwitchInstrumentCategories = "SwitchInstrumentCategories";
inline constexpr std::string_view kUpdateResultStr = "UpdateResultStr";
inline constexpr std::string_view kSetSelectedPreset = "SetSelectedPreset";
inline constexpr std::string_view kSaveAs = "SaveAs";
inline constexpr std::string_view kUpdatePresetInfo = "UpdatePresetInfo";
// From here on, hyphenated lower-case names are mixed with the joined capitalised ones. The style
// is part of each name, so making them uniform on one side only would break the match.
inline constexpr std::string_view kComponentEvent = "component-event";
inline constexpr std::string_view kSwitchEditMode = "switch-edit-mode";
inline constexpr std::string_view kDeletePreset = "delete-preset";
inline constexpr std::string_view kUpdateListenersColor = "UpdateListenersColor";
inline constexpr std::string_view kIsEmpty = "IsEmpty";
inline constexpr std::string_view kSelectionChanged = "SelectionChanged";
inline constexpr std::string_view kUpdateFilledComponent = "update-filled-component";
inline constexpr std::string_view kUpdateComponentsView = "update-components-view";
inline constexpr std::string_view kClearSelectionVoid = "clear-selection-void";
// This is the beginning of kClearSelectionVoid, so a prefix test would take one for the other.
inline constexpr std::string_view kClearSelection = "clear-selection";
inline constexpr std::string_view kStartDraggingPreset = "StartDraggingPreset";
inline constexpr std::string_view kStartDraggingPresetList = "StartDraggingPresetList";
inline constexpr std::string_view kSearchChanged = "SearchChanged";
inline constexpr std::string_view kSlotToLoad = "SlotToLoad";
inline constexpr std::string_view kGetNext = "GetNext";
inline constexpr std::string_view kGetPrevious = "GetPrevious";

// The preset loader's "mode" attribute: "single" 0, "multi" 1, "all" (and anything
// else) 2.
constexpr int LoaderMode(std::string_view text)
{
    // The comparison is exact and case-sensitive: "single" gives 0 and "multi" gives 1, while
    // "Single", "multi " and an empty text all give 2. A missing attribute passed as empty text
    // therefore behaves like "all".
    return text == "single" ? 0 : text == "multi" ? 1
                                                  : 2;
}

} // namespace BrowserTexts
} // namespace JuceNorvakLib
} // namespace Norvak
