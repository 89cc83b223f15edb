// Every word the editor compares against has one spelling. The texts on the right
// are copied from the product's word lists; each must equal the declared constant.
#include "DeclarativeUI/Easing.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/SignalSlotType.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/SmartComponentMover.h"
#include "DeclarativeUI/UIBuilder.h"
#include "Skin/AColour.h"
#include "Skin/NorvakImageManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;

namespace {

// One row of the table below: a declared constant paired with the text typed out by hand. The text
// has to stay a literal. If it were built from the constant, the comparison would hold for every
// spelling and catch nothing.
struct Word {
    // Binding a std::string constant to this reference reads no characters from it. The table can
    // therefore be set up before the constants of other sources are constructed; their contents
    // are first read when the test runs.
    const std::string& constant;
    const char* text;
};
using SC = SmartComponent;
using VC = IViewControlled;
using UB = UIBuilder;
using PA = ParametersAttributes;

// Only constants with a row here are compared, so a new word needs a new row. Some texts appear
// twice on purpose: "predefined-style" is declared by both UB and SC, and "multiple_params" by
// both UB and PA. Each declaration is a separate constant that could drift from the other, so each
// has its own row.
const Word kWords[] = {
    // Signals of every component, with their codes checked below.
    {SC::SIGNAL_COMPONENT_CHANGED, "ComponentChanged"},
    {SC::SIGNAL_MOUSE_DOWN, "MouseDown"},
    {SC::SIGNAL_MOUSE_DOWN_VOID, "MouseDownVoid"},
    {SC::SIGNAL_MOUSE_UP_VOID, "MouseUpVoid"},
    {SC::SIGNAL_MOUSE_DOUBLE_CLICK_VOID, "MouseDoubleClickVoid"},
    {SmartComponentMouseGroup::SIGNAL_MOUSE_ENTER_VOID, "MouseEnterVoid"},
    {SmartComponentMouseGroup::SIGNAL_MOUSE_EXIT_VOID, "MouseExitVoid"},
    {SmartComponentMouseGroup::ELEMENT, "smartcomponentmousegroup"},
    {SC::SIGNAL_IS_VISIBLE, "IsVisible"},
    {SC::SIGNAL_IS_NOT_VISIBLE, "IsNotVisible"},
    {SC::SIGNAL_HEIGHT_CHANGED, "HeightChanged"},
    {SC::SIGNAL_WIDTH_CHANGED, "WidthChanged"},
    {SC::SIGNAL_COMPONENT_DRAGGED_Y, "ComponentDraggedY"},
    {SC::SIGNAL_TEXT_CHANGED, "TextChanged"},
    {SC::SIGNAL_TEXT_CHANGED_VOID, "TextChangedVoid"},
    // Slots of every component.
    {SC::SLOT_SET_SKIN, "SetSkin"},
    {SC::SLOT_UPDATE_ON_COLOR_CHANGED, "UpdateOnColorChanged"},
    {SC::SLOT_SET_TEXT, "SetText"},
    {SC::SLOT_SET_TEXT_COLOR, "SetTextColor"},
    {SC::SLOT_SET_BACKGROUND_COLOR, "SetBackgroundColor"},
    {SC::SLOT_SET_BORDER_COLOR, "SetBorderColor"},
    {SC::SLOT_OPEN_COMPONENT, "OpenComponent"},
    {SC::SLOT_CLOSE_COMPONENT, "CloseComponent"},
    {SC::SLOT_OPEN_COMPONENT_VOID, "OpenComponentVoid"},
    {SC::SLOT_CLOSE_COMPONENT_VOID, "CloseComponentVoid"},
    {SC::SLOT_OPEN_OR_CLOSE_VOID, "OpenOrCloseVoid"},
    {SC::SLOT_OPEN_OR_CLOSE, "OpenOrClose"},
    {SC::SLOT_CLOSE_OR_OPEN, "CloseOrOpen"},
    {SC::SLOT_SET_HEIGHT, "SetHeight"},
    {SC::SLOT_SET_WIDTH, "SetWidth"},
    {SC::SLOT_SIMULATE_MOUSE_DOWN, "SimulateMouseDown"},
    {SC::SLOT_SET_ENABLED, "SetEnabled"},
    {SC::SLOT_SET_DISABLED, "SetDisabled"},
    // Every parameter-bound component.
    {VC::SIGNAL_PARAMETER_VALUE_CHANGED, "ParameterValueChanged"},
    {VC::SIGNAL_PARAMETER_VALUE_CHANGED_WITH_PARAM_ID, "ParameterValueChangedWithParamId"},
    {VC::SIGNAL_DISCRETE_PARAMETER_VALUE_CHANGED, "DiscreteParameterValueChanged"},
    {VC::SLOT_SWITCH_PARAM, "SwitchParam"},
    {VC::SLOT_PARAMETER_NOTIFY_ALL, "Parameter_NotifyAll"},
    {VC::SLOT_PARAMETER_NOTIFY_FIRST, "Parameter_NotifyFirst"},
    {VC::SLOT_PARAMETER_NOTIFY_IDX, "Parameter_NotifyIdx"},
    {VC::SLOT_RESET_PARAM, "ResetParam"},
    {VC::SLOT_SET_PARAM_VALUE, "SetParamValue"},
    {VC::SLOT_SET_PARAM_ID_FOR_INDEX, "SetParamIdForIndex"},
    // Component element names of the core, structural and shared elements, children.
    {SC::ELEMENT_SMARTCOMPONENT, "smartcomponent"},
    {SC::ELEMENT_LABEL, "label"},
    {SC::ELEMENT_TOOLBAR_PRESET, "toolbar_preset"},
    {UB::SMARTCOMPONENTOVER, "smartcomponentover"},
    {UB::ARRAY, "array"},
    {UB::XMLFILE_COMPONENT, "xmlfile_component"},
    {UB::TEXT_TOOLTIP, "text_tooltip"},
    {UB::MESSAGEMANAGER, "messagemanager"},
    {UB::DIALOG_MIDI_ASSIGN, "dialog_midi_assign"},
    {UB::DEBUGTOOLBAR, "debugtoolbar"},
    {UB::COLOR_SELECTOR, "color_selector"},
    {UB::PREDEFINED_STYLE, "predefined-style"},
    {UB::CONNECT, "connect"},
    {UB::MULTI_CONNECT, "multi_connect"},
    {UB::VIEW_COMPONENT, "View Component"},
    {SC::ELEMENT_GRAPHICS, "graphics"},
    {UB::MULTIPLE_PARAMS, "multiple_params"},
    {UB::SUBMENU, "submenu"},
    {UB::INPUT_SUBMENU, "input-submenu"},
    {UB::OUTPUT_SUBMENU, "output-submenu"},
    {SC::ELEMENT_DRAWABLE, "drawable"},
    {SC::ELEMENT_LINE, "line"},
    {SC::ELEMENT_DRAWABLE_IMAGE, "drawable-image"},
    // Macro names and path placeholders.
    {SC::MACRO_PW, "PW"},
    {SC::MACRO_PH, "PH"},
    {SC::MACRO_PXB, "PXB"},
    {SC::MACRO_PXE, "PXE"},
    {SC::MACRO_PYB, "PYB"},
    {SC::MACRO_PYE, "PYE"},
    {SC::MACRO_FILL, "FILL"},
    {PA::PARAM_MIN, "PARAM_MIN"},
    {PA::PARAM_MAX, "PARAM_MAX"},
    {PA::PARAM_IDX, "PARAM_IDX"},
    {UB::BLOCK_IDX, "BLOCK_IDX"},
    {UB::SKIN_PLACEHOLDER, "__SKIN__"},
    {UB::SIZE_PLACEHOLDER, "__SIZE__"},
    // Attributes of every component.
    {SC::ATTR_X, "x"},
    {SC::ATTR_Y, "y"},
    {SC::ATTR_W, "w"},
    {SC::ATTR_H, "h"},
    {SC::ATTR_OFFSET_X, "offset-x"},
    {SC::ATTR_OFFSET_Y, "offset-y"},
    {SC::ATTR_BG_IMAGE, "bg-image"},
    {SC::ATTR_BG_IMAGE_HOVER, "bg-image-hover"},
    {SC::ATTR_FG_COLOR, "fg-color"},
    {SC::ATTR_HOVER_COLOR, "hover-color"},
    {SC::ATTR_DISABLE, "disable"},
    {SC::ATTR_DISABLE_COLOR, "disable-color"},
    {SC::ATTR_TEXT_DISABLE_COLOR, "text-disable-color"},
    {SC::ATTR_BG_GRADIENT, "bg-gradient"},
    {SC::ATTR_FG_GRADIENT, "fg-gradient"},
    {SC::ATTR_URL, "url"},
    {SC::ATTR_TOOLTIP, "tooltip"},
    {SC::ATTR_CHECK_BOUNDS, "check-bounds"},
    {SC::ATTR_SHOULD_SAVE_BOUNDS, "should-save-bounds"},
    {SC::ATTR_ALPHA_HIT_TEST, "alpha-hit-test"},
    {SC::ATTR_ALPHA_HIT_TEST_THRESHOLD, "alpha-hit-test-threshold"},
    {SC::ATTR_INTERCEPT_MOUSE, "intercept-mouse"},
    {SC::ATTR_ALLOW_CLICK_ON_CHILDREN, "allow-click-on-children"},
    {SC::ATTR_HIDE_IF_HOSTED, "hide-if-hosted"},
    {SC::ATTR_DISABLE_IF_HOSTED, "disable-if-hosted"},
    {SC::ATTR_DROPSHADOW, "dropshadow"},
    {SC::ATTR_IS_RESIZING, "is-resizing"},
    {SC::ATTR_SAVE_BUFFER_TO_IMAGE, "save-buffer-to-image"},
    {SC::ATTR_IS_OPAQUE, "is-opaque"},
    {SC::ATTR_SCALE, "scale"},
    {SC::ATTR_PREDEFINED_STYLE, "predefined-style"},
    {SC::ATTR_TITLE, "title"},
    // Attributes of a parameter-bound component.
    {PA::PARAM, "param"},
    {PA::PARAMS, "params"},
    {PA::MULTI_PARAM, "multi-param"},
    {PA::PARAM_IDX_MIN, "param-idx-min"},
    {PA::PARAM_IDX_MAX, "param-idx-max"},
    {PA::MULTIPLE_PARAMS, "multiple_params"},
    {PA::INTERNAL, "internal"},
    {PA::PARAM_TOOLTIP, "param-tooltip"},
    {PA::PARAM_TOOLTIP_NAME, "param-tooltip-name"},
    {PA::MACRO_PARAM_ID, "macro-param-id"},
};

} // namespace

TEST(Vocabulary, EveryDeclaredWordHasItsSpelling)
{
    // EXPECT_EQ compares the characters of the string with the literal and does not stop at a
    // mismatch, so one run reports every wrong spelling, showing both texts.
    for (const Word& w : kWords)
        EXPECT_EQ(w.constant, w.text);
}

TEST(Vocabulary, SignatureEasingAndColourNames)
{
    // The position in this list is the numeric code of the signature: "e_void_void" is 0,
    // "e_void_int" is 1, "e_void_string" is 4. The codes in the next test rely on the same
    // numbering, so reordering the declared names breaks both.
    const char* signatures[] = {"e_void_void", "e_void_int", "e_void_int_int", "e_void_int_float", "e_void_string",
        "e_void_string_string", "e_void_string_int", "e_void_double", "e_void_double_double", "e_void_double_int"};
    // The bound is the library's own count, while the list above has ten texts. The two must grow
    // together: a larger count would index past the list, and a smaller one would leave its last
    // texts uncompared.
    for (int code = 0; code < kSignalSlotTypeCount; ++code)
        EXPECT_EQ(SIGNAL_SLOT_TYPE_NAMES[code], signatures[code]);
    // Thirty-one names in index order, from "Linear" at 0 to "BounceEaseInOut" at 30. As with the
    // signatures, order is part of what is checked, and kEasingCount must match the length of this
    // list.
    const char* easings[] = {"Linear", "InQuad", "OutQuad", "InOutQuad", "InCubic", "OutCubic", "InOutCubic", "InQuart",
        "OutQuart", "InOutQuart", "InQuint", "OutQuint", "InOutQuint", "SineEaseIn", "SineEaseOut", "SineEaseInOut",
        "CircularEaseIn", "CircularEaseOut", "CircularEaseInOut", "ExponentialEaseIn", "ExponentialEaseOut",
        "ExponentialEaseInOut", "ElasticEaseIn", "ElasticEaseOut", "ElasticEaseInOut", "BackEaseIn", "BackEaseOut",
        "BackEaseInOut", "BounceEaseIn", "BounceEaseOut", "BounceEaseInOut"};
    for (int i = 0; i < kEasingCount; ++i)
        EXPECT_EQ(EASING_NAMES[i], easings[i]);
    // Colours are compared as a set because only the names matter here, not their order or their
    // values.
    const std::set<std::string> colours = {"sc-default-text", "sc-hover", "window-bg", "window-title-text",
        "window-title-text-inactive", "window-title-bg", "combobox-text", "combobox-bg", "popupmenu-bg",
        "popupmenu-active-bg", "popupmenu-text", "popupmenu-active-text", "label-passive", "label-active-blue",
        "label-active-orange", "bg-darkblue", "vosk-darkgrey", "vosk-grey", "vosk-blue"};
    std::set<std::string> declared;
    // Only the key of each default is kept; the colour bound beside it is not checked.
    for (const auto& [name, colour] : AColour::Defaults())
        declared.insert(name);
    // Equality of the whole sets works in both directions: a default that was removed or renamed
    // fails, and so does a new default that is not added to the list above.
    EXPECT_EQ(declared, colours);
    // The conversion to std::string makes this a comparison of characters. The UB placeholders in
    // the word table are held to the same two texts, which keeps both classes in agreement.
    EXPECT_EQ(std::string(NorvakImageManager::kSkinPlaceholder), "__SKIN__");
    EXPECT_EQ(std::string(NorvakImageManager::kSizePlaceholder), "__SIZE__");
}

TEST(Vocabulary, BuiltInSignalsAndSlotsHaveTheirCodes)
{
    // Nothing is configured after construction, so the signals and slots looked up below must
    // already be registered by then.
    SmartComponent c("c");
    const struct {
        const char* name;
        // Expected signature code, an index into the signature names checked above. "SetHeight"
        // has 1, which is "e_void_int"; "SetSkin" has 4, which is "e_void_string".
        int code;
        // Selects the lookup: GetSignal when true, GetSlot when false.
        bool signal;
    } entries[] = {{"ComponentChanged", 4, true}, {"MouseDown", 4, true}, {"MouseDownVoid", 0, true},
        {"HeightChanged", 1, true}, {"ComponentDraggedY", 1, true}, {"TextChanged", 4, true},
        {"SetSkin", 4, false}, {"UpdateOnColorChanged", 0, false}, {"OpenOrClose", 1, false},
        {"SetHeight", 1, false}, {"SimulateMouseDown", 0, false}, {"SetDisabled", 1, false}};
    for (const auto& e : entries) {
        // A fresh entry for each row, so a type found for an earlier name cannot be mistaken for
        // the result of this one.
        SignalSlotEntry entry;
        // A failed lookup ends the test here, because the type compared next would not come from a
        // found entry. The rows after it are then not tried.
        ASSERT_TRUE(e.signal ? c.GetSignal(e.name, entry) : c.GetSlot(e.name, entry)) << e.name;
        EXPECT_EQ(entry.type, e.code) << e.name;
    }
}

// Every attribute word of these elements has a reader: it stands quoted in a source
// of the editor library or of the plug-in's editor. A word a description may carry
// with no meaning is accepted and ignored: it is listed here, has no reader, and
// docs/names.md says so. A word added to an element's vocabulary that nothing reads
// fails here.
TEST(Vocabulary, EveryAttributeWordHasAReaderOrIsDeclaredIgnored)
{
    // The key names the element in failure messages only. The search below covers all sources
    // together, so "window-title", listed for two elements, is satisfied by the same quoted
    // occurrence.
    const std::map<std::string, std::vector<std::string>> vocabulary = {
        {"dialog", {"window-title", "padding-w", "comp-h", "edit-length", "darkening-parent", "modal"}},
        {"okcanceldialog", {"window-title", "label"}},
        {"vumeter", {"horizontal", "show-peak", "go-back-to-zero", "time-to-zero", "time-show-peak", "reduction", "fg-image", "image-nb", "peak-image", "peak-image-overlap", "track-color", "scale-marks", "scale-color", "scale-width"}},
        {"buttoncontrolled", {"invert", "automatic-reset-ms", "state-on-value", "state-off-value", "state-on-discrete-value", "state-off-discrete-value", "midi-only", "text-active"}},
        {"param-selector", {"show-popup", "mapping-index", "indirection", "show-prefix", "arrow-color"}},
    };
    // A word listed here is held to the opposite rule: it must not be quoted in the sources and
    // must be documented. It also has to stay in the vocabulary above, since the loop visits only
    // words found there.
    const std::set<std::string> ignored = {"comp-h"};

    std::string sources;
    // The tests folder is not among these roots. That matters, because this file quotes every word
    // itself and would otherwise count as a reader of all of them. A missing root makes the
    // iterator throw, which fails the test.
    for (const char* folder : {"jucenorvaklib", "wrapperlib/src"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(NORVAK_SOURCE_DIR) + "/" + folder)) {
            const std::string extension = entry.path().extension().string();
            // The regular-file check keeps out a directory whose name happens to end in one of
            // these extensions.
            if (entry.is_regular_file() && (extension == ".cpp" || extension == ".h")) {
                std::ifstream in(entry.path(), std::ios::binary);
                // Stream buffer iterators copy the raw bytes, whitespace included, whereas
                // formatted extraction would drop the blanks.
                sources.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
    // Guards against a wrong source root or an almost empty scan. Without it, the check that an
    // ignored word has no reader could pass merely because nothing was read.
    ASSERT_GT(sources.size(), 100000u);
    std::ifstream namesFile(std::string(NORVAK_SOURCE_DIR) + "/docs/names.md", std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function called names. If the document cannot be opened, the string stays empty
    // and the lookup of an ignored word fails below.
    const std::string names((std::istreambuf_iterator<char>(namesFile)), std::istreambuf_iterator<char>());

    for (const auto& [element, words] : vocabulary)
        for (const std::string& word : words) {
            // The quotes are part of the searched text, so only the complete word matches:
            // "label-passive" in a source does not count as a reader of "label". The match is
            // purely textual, so a quoted word inside a comment counts too.
            const bool read = sources.find("\"" + word + "\"") != std::string::npos;
            if (ignored.count(word)) {
                EXPECT_FALSE(read) << element << ": \"" << word << "\" has a reader: it is no longer ignored";
                const size_t at = names.find("\"" + word + "\"");
                // Stops here when the word is undocumented, because the next search starts from
                // this position.
                ASSERT_NE(at, std::string::npos) << word << " is not in docs/names.md";
                // The phrase may stand anywhere after the first quoted mention of the word, up to
                // the end of the document. One that stands only before that mention does not
                // count.
                EXPECT_NE(names.find("accepted and ignored", at), std::string::npos) << word;
            } else {
                EXPECT_TRUE(read) << element << ": \"" << word << "\" is read nowhere";
            }
        }
}
