// The save popup over the indexed presets: its check list and messages, the
// identity it hands over, the overwrite question and its titles; the pack and type
// combo boxes it is built from.
#include "Preset/InstrumentCatalogue.h"
#include "PresetBrowser/gui/BrowserCombobox.h"
#include "PresetBrowser/gui/PresetSavePopup.h"
#include "tests/jucenorvaklib/PresetBrowser/gui/BrowserWidgetsFixture.h"
#include "widgets/buttons/Button.h"
#include "widgets/text/TextBox.h"

namespace Norvak::test {
namespace {

using Norvak::JuceNorvakLib::BrowserCombobox;
using Norvak::JuceNorvakLib::PresetSavePopup;
using Norvak::JuceNorvakLib::SavePopupListener;

// Keeps a copy of each saved identity and counts the closings, so a test can tell a refused entry
// (nothing saved, nothing closed) from an accepted one.
struct Listener : SavePopupListener {
    void PopupSaveOk(const PresetDataId& id) override { saved.push_back(id); }
    void PopupClosed() override { ++closed; }
    std::vector<PresetDataId> saved;
    int closed = 0;
};

struct SavePopupTest : BrowserWidgetsTest {
    PresetSavePopup* popup = nullptr;
    Listener listener;

    void SetUp() override
    {
        BrowserWidgetsTest::SetUp();
        // The message popup is built along with the save popup, which cannot be built without it.
        ASSERT_EQ(Build(SavePopupXml() + WidgetsMessagePopupXml(), ""), "");
        popup = Get<PresetSavePopup>("PresetSavePopup");
        ASSERT_NE(popup, nullptr);
    }
    // Pack and type go into the text box inside each combo box, as if typed, so names that are not
    // in its list are possible. The comment is left as it was.
    void Fill(const std::string& name, const std::string& author, const std::string& pack, const std::string& type)
    {
        popup->GetNameEditor()->SetText(name);
        popup->GetAuthorEditor()->SetText(author);
        popup->GetPackSelector()->GetTextBox()->SetText(pack);
        popup->GetTypeSelector()->GetTextBox()->SetText(type);
    }
    void Confirm() { popup->onSmartComponentClicked(popup->GetOkButton(), ClickOn(popup->GetOkButton())); }
    // An identity that passes the checks, with the current instrument as its owner. Tests change
    // single fields of it to reach a special case.
    PresetDataId Single(const std::string& name = "Soft")
    {
        PresetDataId id;
        id.name = name;
        id.pack = "Mine";
        id.type = "Keys";
        id.soundDesigner = "Me";
        id.instrumentId = static_cast<int32_t>(JuceNorvakLib::GetCurrentInstrumentIndex());
        return id;
    }
};

TEST_F(SavePopupTest, ChecksRefuseBlankAndReservedEntriesWithTheirMessage)
{
    struct Case {
        const char *name, *author, *pack, *type, *title, *message;
    };
    // Reserved names and banks are compared without the spaces around them, and the
    // path components "." and ".." are reserved too.
    const Case cases[] = {
        {"   ", "Me", "Mine", "Keys", "Missing information", "Preset Name's name is mandatory."},
        {"New Multi", "Me", "Mine", "Keys", "Reserved Name", "Preset Name 'New Multi' is a reserved name."},
        {" New Multi  ", "Me", "Mine", "Keys", "Reserved Name", "Preset Name 'New Multi' is a reserved name."},
        {"..", "Me", "Mine", "Keys", "Reserved Name", "Preset Name '..' is a reserved name."},
        {".", "Me", "Mine", "Keys", "Reserved Name", "Preset Name '.' is a reserved name."},
        {"Soft", " ", "Mine", "Keys", "Missing information", "Author's name is mandatory."},
        {"Soft", "Me", "  ", "Keys", "Missing information", "Bank's name is mandatory."},
        {"Soft", "Me", "Mine", "", "Missing information", "Type's name is mandatory."},
        {"Soft", "Me", "..", "Keys", "Reserved Name", "Bank '..' is a reserved name."},
        {"Soft", "Me", "FaCtOrY", "Keys", "Reserved bank name", "FaCtOrY is a reserved bank name"},
        {"Soft", "Me", "factory ", "Keys", "Reserved bank name", "factory  is a reserved bank name"},
    };
    // The popup is opened once for all the cases, since a refusal leaves it open and Fill replaces
    // all four checked fields.
    popup->Open(Single(), &listener, 0);
    for (const Case& c : cases) {
        Fill(c.name, c.author, c.pack, c.type);
        // The message of the previous case is closed first. Otherwise IsOpen would be true even if
        // the current entries raised no message.
        Popup()->CloseComponent({});
        Confirm();
        EXPECT_TRUE(Popup()->IsOpen()) << c.name << "|" << c.pack;
        EXPECT_EQ(PopupTitle(), c.title) << c.name << "|" << c.pack;
        // The messages treat spaces differently: " New Multi  " is quoted as 'New Multi', while
        // "factory " appears with its trailing space.
        EXPECT_EQ(PopupMessage(), c.message) << c.name << "|" << c.pack;
    }
    EXPECT_TRUE(listener.saved.empty());
    EXPECT_EQ(listener.closed, 0);
}

TEST_F(SavePopupTest, AcceptedEntriesAreSavedWithoutTrailingSpaces)
{
    popup->Open(Single(), &listener, 0);
    Fill(" Soft ", "Me  ", "Mine ", "Keys");
    popup->GetCommentEditor()->SetText("Warm, round ");
    Confirm();
    ASSERT_EQ(listener.saved.size(), 1u);
    const PresetDataId& saved = listener.saved[0];
    // Only the end is trimmed: " Soft " becomes " Soft", with the leading space kept.
    EXPECT_EQ(saved.name, " Soft");
    EXPECT_EQ(saved.soundDesigner, "Me");
    EXPECT_EQ(saved.pack, "Mine");
    // The comment is free text and keeps its trailing space, unlike the name, author and bank.
    EXPECT_EQ(saved.comment, "Warm, round ");
    EXPECT_FALSE(saved.factory);
    EXPECT_GT(saved.timeLastSave, 1700000000u);
    // A successful save also reports the closing, once.
    EXPECT_EQ(listener.closed, 1);

    // Sound-design mode saves into the factory bank.
    manager.soundDesign = true;
    popup->Open(Single(), &listener, 0);
    Fill("Soft", "Me", "Factory", "Keys");
    Confirm();
    // The listener still holds the first save, so the new one is the second entry.
    ASSERT_EQ(listener.saved.size(), 2u);
    // The bank "Factory" is refused outside sound-design mode. Here it is accepted, and the
    // identity is flagged as factory.
    EXPECT_TRUE(listener.saved[1].factory);
}

TEST_F(SavePopupTest, AnExistingPresetIsOverwrittenOnlyAfterTheQuestion)
{
    // A copy is taken, so the values to compare with do not depend on the rows after the save.
    const PresetDataId existing = Rows().at(0).id;
    popup->Open(existing, &listener, 0);
    // The popup is shown explicitly because the visibility checks below tell a cancelled question
    // from a confirmed one.
    popup->OpenComponent({});
    // Name and pack of an indexed preset are entered again, and this is what leads to the
    // question.
    Fill(existing.name, "Me", existing.pack, "Keys");
    Confirm();
    EXPECT_TRUE(listener.saved.empty());
    EXPECT_EQ(PopupTitle(), "Overwrite existing file ?");
    EXPECT_EQ(PopupMessage(), "The preset you chose already exists. Are you sure you want to overwrite it ? This "
                              "operation can not be reverted.");
    PressPopupButton(1); // Cancel: nothing saved, the save popup stays
    EXPECT_TRUE(listener.saved.empty());
    EXPECT_TRUE(popup->isVisible());

    // Cancelling ended the first question, so a new confirmation is needed to raise it again.
    Confirm();
    popup->GetAuthorEditor()->SetText("Someone else"); // read again at the confirmation
    // Button 0 accepts. The author typed while the question was open is the one saved, "Someone
    // else" and not the earlier "Me".
    PressPopupButton(0);
    ASSERT_EQ(listener.saved.size(), 1u);
    EXPECT_EQ(listener.saved[0].name, existing.name);
    EXPECT_EQ(listener.saved[0].soundDesigner, "Someone else");
    EXPECT_FALSE(popup->isVisible());
}

TEST_F(SavePopupTest, OpenPreparesTitleFieldsAndBank)
{
    struct Case {
        int instrument, mode;
        unsigned part;
        std::string title;
    };
    // The current instrument gets the plain title. The other two cases use instrument 1 in mode 1,
    // where the part decides what stands in the brackets.
    const int own = static_cast<int>(JuceNorvakLib::GetCurrentInstrumentIndex());
    const Case cases[] = {
        {own, 0, 0, "Save As"},
        {1, 1, 0, "Save As (Multi)"},
        {1, 1, 2, "Save As (" + JuceNorvakLib::GetPartName(1, 1).second + ")"},
    };
    for (const Case& c : cases) {
        PresetDataId id = Single();
        id.instrumentId = c.instrument;
        id.mode = c.mode;
        popup->Open(id, &listener, c.part);
        // Part 0 stands for the whole multi. Part 2 takes its name from GetPartName with index 1,
        // so Open counts parts from 1 and the name lookup counts from 0.
        EXPECT_EQ(popup->GetTitleButton()->text, c.title);
    }
    // A factory pack outside sound-design mode: the bank proposed is "User".
    PresetDataId factory = Rows().at(0).id;
    factory.pack = "NoSuchUserPack";
    popup->Open(factory, &listener, 0);
    EXPECT_EQ(popup->GetPackSelector()->GetText(), "User");
    // Only the bank is replaced; the preset's own name is still proposed.
    EXPECT_EQ(popup->GetNameEditor()->GetText(), factory.name);

    // "New Multi" is a reserved name that a confirmation would refuse, so the name field starts
    // empty. The author "Me" and the comment "old" are not carried over either.
    PresetDataId multi = Single("New Multi");
    multi.instrumentId = 1;
    multi.comment = "old";
    popup->Open(multi, &listener, 0);
    EXPECT_EQ(popup->GetNameEditor()->GetText(), "");
    EXPECT_EQ(popup->GetAuthorEditor()->GetText(), "User");
    EXPECT_EQ(popup->GetCommentEditor()->GetText(), "");

    // The characteristics list offers the category's names and the add entry,
    // with the preset's own selected.
    PresetDataId withCharacteristics = Single();
    std::vector<std::string> names;
    controller->GetCharacteristicsOfCategory(names,
        JuceNorvakLib::GetInstrumentCategory(static_cast<unsigned>(withCharacteristics.instrumentId)));
    // The first name is used as the selected characteristic, so the category must have at least
    // one.
    ASSERT_FALSE(names.empty());
    withCharacteristics.characteristics = {names.front()};
    popup->Open(withCharacteristics, &listener, 0);
    FilterListModel* list = popup->GetCharacteristicsEditor();
    EXPECT_EQ(list->Items().back(), PresetSavePopup::kAddItemText);
    EXPECT_EQ(list->Items().size(), names.size() + 1);
    // The selection is copied into a vector so that it can be compared with a plain list of names.
    EXPECT_EQ(std::vector<std::string>(list->Selection().begin(), list->Selection().end()),
        std::vector<std::string>{names.front()});
}

TEST_F(SavePopupTest, MissingChildOrMessagePopupFailsTheBuild)
{
    std::string xml = SavePopupXml();
    const std::string ok = "<button title='Save Buttons Ok' x='100' y='260' w='80' h='20'/>";
    // The text in ok must match the fixture's XML character for character. If it were not found,
    // replace would throw instead of removing the button.
    xml.replace(xml.find(ok), ok.size(), "");
    EXPECT_EQ(Build(xml + WidgetsMessagePopupXml(), ""), "Missing mandatory button in PresetSavePopup");
    // Position 0 means that the error begins with this text; more may follow it.
    EXPECT_EQ(Build(SavePopupXml(), "").find("Mandatory component MessagePopup not found"), 0u);
}

TEST_F(SavePopupTest, ComboboxMenuListsTheDatabaseNamesAndKeepsItsSelection)
{
    BrowserCombobox* packs = popup->GetPackSelector();
    manager.soundDesign = false;
    controller->SetSoundDesignMode(true); // every pack
    juce::PopupMenu shown;
    // The reply is the menu's item id, which counts from 1: 1 picks the item at index 0, and 0
    // means that the menu was dismissed.
    int answer = 1;
    // The runner takes the place of the real menu: it keeps a copy for inspection and replies at
    // once, so the results can be checked right after the click. It reads answer by reference, so
    // a later change needs no new runner.
    packs->SetMenuRunner([&](juce::PopupMenu& menu, const juce::PopupMenu::Options&, std::function<void(int)> done) {
        shown = menu;
        done(answer);
    });
    packs->onSmartComponentClicked(packs->GetButton(), ClickOn(packs->GetButton()));
    ASSERT_FALSE(packs->GetItems().empty());
    EXPECT_EQ(shown.getNumItems(), static_cast<int>(packs->GetItems().size()));
    EXPECT_EQ(packs->GetText(), packs->GetItems()[0]);
    EXPECT_EQ(packs->GetSelectedIndex(), 0);

    // A listed name selects its item; an unlisted one keeps the selection but is
    // not "shown", so the selected index reads 0.
    const std::string second = packs->GetItems().size() > 1 ? packs->GetItems()[1] : packs->GetItems()[0];
    // If the database holds a single pack, second is the first name again and the check still
    // applies.
    packs->SetText(second);
    EXPECT_EQ(packs->GetText(), second);
    packs->SetText("Typed pack");
    EXPECT_EQ(packs->GetText(), "Typed pack");
    EXPECT_EQ(packs->GetSelectedIndex(), 0);
    answer = 0; // dismissed: nothing changes
    packs->onSmartComponentClicked(packs->GetButton(), ClickOn(packs->GetButton()));
    EXPECT_EQ(packs->GetText(), "Typed pack");

    // A combo box without an item-type is refused when the GUI is built, as it would not know
    // which names to list.
    EXPECT_EQ(Build("<browsercombobox title='C' x='0' y='0' w='100' h='20'/>", "").find("Attribute (item-type) required not defined"),
        0u);
}

} // namespace
} // namespace Norvak::test
