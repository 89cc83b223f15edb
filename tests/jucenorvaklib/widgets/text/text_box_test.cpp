/*
 * Checks text boxes, both plain and bound to a parameter, from their XML attributes to the text,
 * bytes or value they end up with. Text moves in two stages: typing passes through a filter into
 * the editor, which GetText reads, and a commit normalises it into the kept text, raises signals
 * and, for a bound box, writes the parameter. Most tests build the box through the editor builder
 * and call its handlers directly. The last two need a real window and keyboard focus, and skip
 * without a display.
 */
#include "widgets/text/TextBox.h"

#include "Skin/ALookAndFeel.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Norvak::test;
using Norvak::JuceNorvakLib::RemoveCharactersFilter;
using Norvak::JuceNorvakLib::TextBox;
using Norvak::JuceNorvakLib::TextBoxControlled;
using Strings = std::vector<std::string>;

namespace {

// The XML strings below spell this id out as param='9', so the two must change together.
constexpr int32_t kParam = 9;

// Records the box's signals and listener calls as lines.
struct Recorder : Slots, ISmartComponentListener {
    Strings lines;
    // Becomes null when the box is deleted, so a recorder can outlive a box that a rebuild has
    // replaced.
    juce::Component::SafePointer<SmartComponent> listened;
    // A recorder is local to a test while the box lives on in the fixture, so it must unregister
    // before it goes.
    ~Recorder() override { Stop(); }
    void Stop()
    {
        if (listened)
            listened->RemoveSmartComponentListener(this);
    }
    void Listen(SmartComponent* box)
    {
        // Leaves the previous box first, which lets one recorder follow several builds in turn.
        Stop();
        listened = box;
        RegisterSlot<void(const std::string&)>("text", [this](const std::string& s) { lines.push_back("TextChanged " + s); });
        RegisterSlot<void()>("ret", [this] { lines.push_back("Return"); });
        RegisterSlot<void()>("esc", [this] { lines.push_back("Escape"); });
        // A failed assertion here returns from Listen only; the calling test carries on without
        // the remaining connections.
        ASSERT_TRUE(SignalConnector(box, this).Connect("TextChanged", "text"));
        ASSERT_TRUE(SignalConnector(box, this).Connect("ReturnKeyPressed", "ret"));
        ASSERT_TRUE(SignalConnector(box, this).Connect("EscapeKeyPressed", "esc"));
        box->AddSmartComponentListener(this);
    }
    void onSmartComponentClicked(SmartComponent*, const juce::MouseEvent&) override {}
    void onSmartComponentTextChanged(SmartComponent*) override { lines.push_back("listener changed"); }
    void onSmartComponentTextValidated(SmartComponent*) override { lines.push_back("listener validated"); }
    Strings Take()
    {
        // Taking empties the record, so each expectation covers just the events since the previous
        // one.
        Strings taken;
        taken.swap(lines);
        return taken;
    }
};

struct TextBoxWidget : ActionsTest {
    std::string Build(const std::string& attributes)
    {
        // Clearing the views lets a test build several boxes in a row, each starting with no views
        // left in the model.
        params.model.views.clear();
        return ActionsTest::Build("<textbox title='t' x='0' y='0' w='100' h='24' " + attributes + "/>", "");
    }
    TextBox* Box() { return dynamic_cast<TextBox*>(builder->GetComponent("t")); }
    // Gives null for a box built without a parameter, so it is for use after a build with
    // param='9'.
    TextBoxControlled* Bound() { return dynamic_cast<TextBoxControlled*>(builder->GetComponent("t")); }
    // Must be set before the build when the box should start from these bytes. The length matters
    // too, as it fixes how many bytes a commit can write.
    void Data(std::vector<uint8_t> bytes) { params.model.data[kParam] = std::move(bytes); }
    std::vector<uint8_t> Bytes() { return params.model.data[kParam]; }
};

} // namespace

TEST_F(TextBoxWidget, CreationErrors)
{
    // Each message is looked for as a part of the error. The offsets 2147483648 and -2147483649
    // lie one past either end of a 32-bit int, and the colours show that fully transparent white
    // is refused with or without the 0x prefix.
    const std::pair<std::string, std::string> cases[] = {
        {"data-type='octal'", "textbox: unknown data type 'octal'"},
        {"password-char='ab'", "textbox: password-char: must be only one character."},
        {"password-char=''", "textbox: password-char: must be only one character."},
        {"highlight-color='00FFFFFF'",
            "Cannot use transparentwhite colour for attribute highlight-color on component textbox as it is the default value"},
        {"focused-border-color='0x00FFFFFF'",
            "Cannot use transparentwhite colour for attribute focused-border-color on component textbox as it is the default value"},
        {"discrete-offset='2147483648'", "attribute discrete-offset is not a whole number in range: 2147483648"},
        // Numbers no int holds, or none at all, are refused where they are read.
        {"max-length='0-9999999999'", "attribute max-length is not a whole number in range: 0-9999999999"},
        {"max-length='0/0'", "attribute max-length is not a whole number in range: 0/0"},
        {"discrete-offset='0/0'", "attribute discrete-offset is not a whole number in range: 0/0"},
        {"discrete-offset='-2147483649'", "attribute discrete-offset is not a whole number in range: -2147483649"},
    };
    for (const auto& [attribute, message] : cases) {
        SCOPED_TRACE(attribute);
        const std::string error = Build(attribute);
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
    // Bound boxes: the parameter must be data or discrete, a discrete one numeric.
    params.model.items[kParam] = 4;
    // With an item count of 4 the parameter is discrete, so string is refused and hex accepted.
    // Once the count is erased it is neither discrete nor data, and even a numeric type fails.
    EXPECT_EQ(Build("param='9' data-type='string'"),
        "t: TextBox with discrete param must have data-type=\"dec\" or data-type=\"hex\".");
    EXPECT_EQ(Build("param='9' data-type='hex'"), "");
    params.model.items.erase(kParam);
    EXPECT_EQ(Build("param='9' data-type='dec'"), "t: TextBox parameter must be data or discrete.");
}

// What a commit keeps, by data type.
TEST_F(TextBoxWidget, CommittedTextIsNormalised)
{
    struct Case {
        const char* attributes;
        const char* input;
        const char* kept;
        const char* log;
    };
    // A null log means the log is not checked. Too large a decimal is capped at 4294967295, the
    // largest unsigned 32-bit number. For filenames, characters are removed before the length
    // limit applies: "a/b:c*d" becomes "abcd", which fits in 5, whereas cutting first would leave
    // "abc".
    const Case cases[] = {
        {"data-type='dec'", "007", "7", nullptr},
        {"data-type='dec'", "99999999999", "4294967295", "the integer entered in textbox is too big : 99999999999."},
        {"data-type='dec'", "x1", "", "the text entered in textbox is non decimal : x1"},
        {"data-type='dec'", "", "", nullptr},
        {"data-type='hex'", "FF", "0xff", nullptr},
        {"data-type='hex'", "0x1F", "0x1f", nullptr},
        {"data-type='hex'", "zz", "", "the text entered in textbox is non hexadecimal : zz"},
        {"data-type='filename' max-length='5'", "a/b:c*d", "abcd", nullptr},
        {"data-type='filename'", "x\\y?z\"<>|w", "xyzw", nullptr},
        {"data-type='limited-string'", "a~b%c", "abc", nullptr},
        {"data-type='string' max-length='3'", "abcdef", "abc", nullptr},
        {"", "any / text", "any / text", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attributes) + " " + c.input);
        ASSERT_EQ(Build(c.attributes), "");
        LogCapture log({"gui"});
        // SetText commits immediately, so the kept and the shown text must agree afterwards.
        Box()->SetText(c.input);
        EXPECT_EQ(Box()->GetKeptText(), c.kept);
        EXPECT_EQ(Box()->GetText(), c.kept);
        if (c.log)
            EXPECT_TRUE(log.Contains(c.log));
    }
}

// Typing goes through the data type's filter and, with immediate update, commits at
// once; Return commits through the signals, Escape restores the kept text.
TEST_F(TextBoxWidget, TypingReturnAndEscape)
{
    ASSERT_EQ(Build("data-type='dec' editable='1'"), "");
    TextBox* box = Box();
    Recorder recorder;
    recorder.Listen(box);
    // The filter drops the letters and leaves 007, which the immediate commit turns into 7.
    box->editor.insertTextAtCaret("0a0b7");
    // JUCE delivers text changes through the message queue, so the listener and the commit are
    // reached only after pumping.
    PumpMessages();
    EXPECT_EQ(box->GetText(), "7");
    EXPECT_EQ(recorder.Take(), (Strings{"listener changed", "TextChanged 7"}));

    // This build destroys the box the recorder was listening to; Listen then moves it to the new
    // one.
    ASSERT_EQ(Build("data-type='hex' editable='1' immediate-text-update='0'"), "");
    box = Box();
    recorder.Listen(box);
    box->editor.insertTextAtCaret("fFgz");
    PumpMessages();
    // Without immediate update the typed text stays as it is, g and z filtered out, and nothing is
    // kept until Return.
    EXPECT_EQ(box->GetText(), "fF");
    EXPECT_EQ(box->GetKeptText(), "");
    box->textEditorReturnKeyPressed(box->editor);
    EXPECT_EQ(box->GetText(), "0xff");
    EXPECT_EQ(recorder.Take(), (Strings{"listener changed", "TextChanged 0xff", "Return", "listener validated"}));
    box->editor.insertTextAtCaret("1");
    PumpMessages();
    // Escape drops the typed character and raises no TextChanged, since the kept text stays 0xff.
    box->textEditorEscapeKeyPressed(box->editor);
    EXPECT_EQ(box->GetText(), "0xff");
    EXPECT_EQ(recorder.Take(), (Strings{"listener changed", "Escape"}));
    // The same text again changes nothing.
    box->SetText("0xff");
    EXPECT_EQ(recorder.Take(), Strings{});

    // A filename box that is full takes nothing more; over a selection, as much as
    // the selection held.
    ASSERT_EQ(Build("data-type='filename' max-length='5' editable='1' immediate-text-update='0'"), "");
    box = Box();
    box->editor.insertTextAtCaret("abcde");
    box->editor.insertTextAtCaret("f");
    EXPECT_EQ(box->GetText(), "abcde");
    // The selection covers positions 1 and 2, "bc". The room left is 5 - 5 + 2 = 2 characters, so
    // "XYZ" is cut to "XY" and the result is "aXYde".
    box->editor.setHighlightedRegion({1, 3});
    box->editor.insertTextAtCaret("XYZ");
    EXPECT_EQ(box->GetText(), "aXYde");

    // A multi-line box without "return-starts-new-line" never commits on Return.
    ASSERT_EQ(Build("multiline='1' editable='1'"), "");
    recorder.Listen(Box());
    Box()->textEditorReturnKeyPressed(Box()->editor);
    EXPECT_EQ(recorder.Take(), Strings{});
}

TEST_F(TextBoxWidget, ReadOnlyBox)
{
    // Without the editable attribute the box is read-only: its editor is disabled and it takes the
    // disable colour. Making it editable switches to the normal background, opaque black here.
    ASSERT_EQ(Build("disable-color='FF123456'"), "");
    TextBox* box = Box();
    EXPECT_FALSE(box->IsEditable());
    EXPECT_FALSE(box->editor.isEnabled());
    EXPECT_EQ(box->backgroundColour, 0xFF123456u);
    Call<void(int)>("t", "SetEditable", 1);
    EXPECT_TRUE(box->editor.isEnabled());
    EXPECT_EQ(box->backgroundColour, 0xFF000000u);
    Call<void(const std::string&)>("t", "SetTextBoxText", "shown");
    EXPECT_EQ(box->GetText(), "shown");
}

TEST_F(TextBoxWidget, PasswordCharacter)
{
    ASSERT_EQ(Build("password-char='*' editable='1'"), "");
    EXPECT_EQ(Box()->editor.getPasswordCharacter(), static_cast<juce::juce_wchar>('*'));
}

TEST_F(TextBoxWidget, DataParameterEncodings)
{
    struct Case {
        const char* type;
        std::vector<uint8_t> before;
        const char* input;
        std::vector<uint8_t> after;
        const char* shown;
    };
    const std::vector<uint8_t> sixteen(16, 0);
    // The buffer keeps its size whatever is written. Short strings are padded with zeros; twenty
    // characters are cut to sixteen with no terminator, and an empty buffer takes nothing. Numbers
    // are stored low byte first: 300 is 1 * 256 + 44, giving 2C 01, and 258 in two bytes gives 02
    // 01.
    const Case cases[] = {
        {"string", sixteen, "abc", {'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "abc"},
        {"string", sixteen, "abcdefghijklmnopqrst",
            {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'}, "abcdefghijklmnop"},
        {"string", {}, "abc", {}, ""},
        {"dec", {0, 0, 0, 0}, "300", {0x2C, 0x01, 0, 0}, "300"},
        {"hex", {0, 0, 0, 0}, "0x12c", {0x2C, 0x01, 0, 0}, "0x12c"},
        {"dec", {1, 0}, "258", {2, 1}, "258"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.input);
        Data(c.before);
        ASSERT_EQ(Build(std::string("param='9' data-type='") + c.type + "'"), "");
        Bound()->SetText(c.input);
        EXPECT_EQ(Bytes(), c.after);
        // The data coming back from the model is shown as the box's kind of text.
        params.model.Change(kParam, 0.0f);
        // The text shown comes from the bytes just written, not from the 0.0f passed with the
        // change.
        EXPECT_EQ(Bound()->GetKeptText(), c.shown);
    }
    // Data shown by kind: 300 as decimal and as hexadecimal.
    Data({0x2C, 0x01, 0, 0});
    // The bytes are read during the build, so the text is there without any commit.
    ASSERT_EQ(Build("param='9' data-type='hex'"), "");
    EXPECT_EQ(Bound()->GetText(), "0x12c");
}

// Text that is not a 32-bit number of the box's kind never reaches the parameter:
// the commit is refused, logged, and the parameter's value shown again.
TEST_F(TextBoxWidget, UnreadableNumbersAreRefused)
{
    // Unlike a plain decimal box, which caps 99999999999, a bound box refuses it. The hexadecimal
    // case has nine digits, 36 bits, and so is too wide as well.
    const std::pair<const char*, const char*> cases[] = {
        {"dec", "abc"},
        {"dec", "99999999999"},
        {"hex", "0xfffffffff"},
        {"hex", "zz"},
    };
    for (const auto& [type, input] : cases) {
        SCOPED_TRACE(std::string(type) + " " + input);
        Data({0x2C, 0x01, 0, 0});
        ASSERT_EQ(Build(std::string("param='9' data-type='") + type + "'"), "");
        const std::string shown = Bound()->GetText();
        // Cleared after the build, so that only calls made by the commit would be counted.
        params.model.calls.clear();
        LogCapture log({"gui"});
        Bound()->SetText(input);
        EXPECT_EQ(Bytes(), (std::vector<uint8_t>{0x2C, 0x01, 0, 0}));
        EXPECT_EQ(params.model.calls, Strings{});
        EXPECT_EQ(Bound()->GetText(), shown);
        EXPECT_TRUE(log.Contains("text refused"));
    }
}

TEST_F(TextBoxWidget, DiscreteParameterWithOffset)
{
    struct Case {
        const char* type;
        const char* input;
        float value;
        const char* shown;
    };
    // With 5 items and offset 1, the text is index + 1 and the value is index / 4. Thus "3" is
    // index 2, or 0.5. Indexes out of range are clamped: "9" gives index 8, held to 4, or 1.0, and
    // "0" gives -1, held to 0. A refused text leaves the value at 0.75, shown as 4.
    const Case cases[] = {
        {"dec", "1", 0.0f, "1"},
        {"dec", "5", 1.0f, "5"},
        {"dec", "9", 1.0f, "5"},
        {"dec", "0", 0.0f, "1"},
        {"dec", "3", 0.5f, "3"},
        {"dec", "1234567890", 0.75f, "4"}, // ten characters: refused
        {"hex", "0x3", 0.5f, "0x3"},
        {"hex", "0xffffffff", 0.75f, "0x4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.input);
        params.model.items[kParam] = 5;
        // The start value differs from both ends of the range, so a refused text cannot be
        // mistaken for a clamped one.
        params.model.values[kParam] = 0.75f;
        ASSERT_EQ(Build(std::string("param='9' discrete-offset='1' data-type='") + c.type + "'"), "");
        EXPECT_EQ(Bound()->GetText(), std::string(c.type) == "hex" ? "0x4" : "4");
        Bound()->SetText(c.input);
        EXPECT_FLOAT_EQ(params.model.values[kParam], c.value);
        EXPECT_EQ(Bound()->GetText(), c.shown);
    }
}

TEST(RemoveCharactersFilterTest, RemovesAndLimits)
{
    RemoveCharactersFilter filter("/:", 4);
    juce::TextEditor editor;
    // The editor is empty, so the whole limit is free: removal leaves "abcde", then four
    // characters pass.
    EXPECT_EQ(filter.filterNewText(editor, "a/b:cde"), "abcd");
    editor.setText("abc", false);
    // With nothing selected, the three characters present leave room for one more.
    editor.setHighlightedRegion({0, 0});
    EXPECT_EQ(filter.filterNewText(editor, "xyz"), "x");
    // Selecting all three frees their places: 4 - 3 + 3 = 4 characters pass.
    editor.setHighlightedRegion({0, 3});
    EXPECT_EQ(filter.filterNewText(editor, "vwxyz"), "vwxy");
    // A limit of 0 means no limit.
    RemoveCharactersFilter unlimited("/", 0);
    EXPECT_EQ(unlimited.filterNewText(editor, "p/q"), "pq");
}

namespace {
struct TextBoxOnScreen : WidgetKit {
    // A left click at (x, y) of the window.
    void Click(int x, int y)
    {
        Inject(x, y, juce::ModifierKeys::leftButtonModifier);
        // The same position without a button is the release that completes the click.
        Inject(x, y, {});
        PumpMessages();
    }
};

// Searches depth first, because the caret may sit inside nested children rather than directly
// under the field. Returns null when there is none.
const Norvak::JuceNorvakLib::FocusCaret* CaretOf(const juce::Component& component)
{
    for (const juce::Component* child : component.getChildren()) {
        if (const auto* caret = dynamic_cast<const Norvak::JuceNorvakLib::FocusCaret*>(child))
            return caret;
        if (const auto* caret = CaretOf(*child))
            return caret;
    }
    return nullptr;
}
} // namespace

// Under the display: a click in the box starts editing, typed keys go through the
// filter, and a click elsewhere ends the editing with a commit.
TEST_F(TextBoxOnScreen, ClickOutsideEndsEditing)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no display";
    auto* box = dynamic_cast<TextBox*>(
        Build("<textbox title='W' x='10' y='10' w='100' h='24' data-type='dec' editable='1' immediate-text-update='0'/>",
            200, 100));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(Show(), nullptr);
    PumpMessages();
    // The box spans 10 to 110 across and 10 to 34 down, so this point is inside it, while (150,
    // 80) below is outside but still in the window.
    Click(20, 20);
    ASSERT_TRUE(box->editor.hasKeyboardFocus(true));
    // Keys go straight to the editor after the focus check. The decimal filter drops the x,
    // leaving 42, which is not kept until focus is lost.
    for (const char key : std::string("4x2"))
        box->editor.keyPressed(juce::KeyPress(key, {}, static_cast<juce::juce_wchar>(key)));
    EXPECT_EQ(box->GetText(), "42");
    EXPECT_EQ(box->GetKeptText(), "");
    Click(150, 80);
    EXPECT_FALSE(box->editor.hasKeyboardFocus(true));
    EXPECT_EQ(box->GetKeptText(), "42");
}

// A field's caret blinks only while the field has the keyboard focus: the fields
// of an idle editor run no timer.
TEST_F(TextBoxOnScreen, CaretBlinksOnlyWhileEditing)
{
    if (!HasDisplay())
        GTEST_SKIP() << "no display";
    auto* box = dynamic_cast<TextBox*>(Build("<textbox title='W' x='10' y='10' w='100' h='24' editable='1'/>", 200, 100));
    ASSERT_NE(box, nullptr);
    // The look and feel supplies the caret, so it must be set before the caret is looked up. JUCE
    // recreates the caret when the look and feel changes, so the pointer found below is good only
    // until the reset at the end.
    box->editor.setLookAndFeel(Norvak::JuceNorvakLib::ALookAndFeel::GetInstance());
    ASSERT_NE(Show(), nullptr);
    PumpMessages();
    const auto* caret = CaretOf(box->editor);
    ASSERT_NE(caret, nullptr);
    // Showing the window alone must not start the caret; only focus does.
    EXPECT_FALSE(caret->IsBlinking());
    EXPECT_FALSE(caret->isVisible());

    Click(20, 20);
    ASSERT_TRUE(box->editor.hasKeyboardFocus(true));
    EXPECT_TRUE(caret->IsBlinking());
    EXPECT_TRUE(caret->isVisible());

    Click(150, 80);
    EXPECT_FALSE(box->editor.hasKeyboardFocus(true));
    EXPECT_FALSE(caret->IsBlinking());
    EXPECT_FALSE(caret->isVisible());
    // JUCE expects a look and feel to have no users left when it is destroyed, so the editor lets
    // go of the shared instance.
    box->editor.setLookAndFeel(nullptr);
}
