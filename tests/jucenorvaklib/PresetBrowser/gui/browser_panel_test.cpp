// The preset browser panel over the 30-preset tree: binding, rows and counts,
// filter clicks, the search bar's delay, sorting, the result list's clicks, keys and
// favourite star, and its drawing at two scales.
#include "tests/jucenorvaklib/PresetBrowser/gui/BrowserGuiFixture.h"

#include "Preset/InstrumentCatalogue.h"
#include "Skin/IconGlyphs.h"
#include "Skin/JuceText.h"

#include <algorithm>
#include <sstream>

namespace Norvak::test {
namespace {

using JuceNorvakLib::FilledItem;
using JuceNorvakLib::PresetBrowserResultList;
using JuceNorvakLib::PresetBrowserResultListFooter;
using JuceNorvakLib::PresetBrowserResultListHeader;
using JuceNorvakLib::ResultList;
using JuceNorvakLib::SBrowserRow;
using JuceNorvakLib::SmartFilledComponent;
using JuceNorvakLib::SmartSearchBar;

// Records what the result list reports.
struct Recorder : PresetBrowserResultList::IListener {
    void OnRowClicked(int row, bool single) override
    {
        events.push_back("clicked " + std::to_string(row) + (single ? "" : " double"));
    }
    void OnDeleteRows(const std::vector<int>& rows) override
    {
        std::string text = "delete";
        for (int r : rows)
            text += " " + std::to_string(r);
        events.push_back(text);
    }
    void OnSelectionChanged(const std::vector<int>& rows) override
    {
        events.push_back("selection " + std::to_string(rows.size()));
    }
    void OnFavoriteToggled(int row, const SBrowserRow& record) override
    {
        events.push_back("favourite " + std::to_string(row) + (record.isFavorite ? " on" : " off"));
    }
    std::vector<std::string> events;
};

struct BrowserPanelTest : BrowserGuiTest {
    // The browser with every filter list and the search bar wired to a refresh.
    std::string BuildWired(const BrowserParts& parts = {})
    {
        const std::string error = BuildBrowser(parts);
        if (!error.empty())
            return error;
        for (const char* list : {"Packs Filter", "Types Filter", "Characteristics Filter"})
            SignalConnector(builder->FindSignals(list), builder->FindSlots("Smart_preset_browser"))
                .Connect("MouseDownVoid", "UpdateResult");
        SignalConnector(builder->FindSignals("searchbar"), builder->FindSlots("Smart_preset_browser"))
            .Connect("SearchChanged", "UpdateResult");
        list = Get<PresetBrowserResultList>("PRL Body");
        footer = Get<PresetBrowserResultListFooter>("PRL Footer");
        header = Get<PresetBrowserResultListHeader>("PRL Header");
        return "";
    }
    // The database count of listed presets of the product under an extra condition.
    int Count(const std::string& joins, const std::string& condition)
    {
        return std::stoi(Single(Controller().GetDatabase(),
            "SELECT COUNT(DISTINCT pi.key_id) FROM Preset_Id pi " + joins +
                " WHERE pi.hide_in_browser = 0 AND pi.instrument_key = '28'" + condition));
    }
    int Rows() { return list->size(); }
    static void Click(SmartFilledComponent& filter, const std::string& name)
    {
        for (int i = 0; i < filter.GetShownCount(); ++i) {
            FilledItem* item = filter.GetItem(i);
            if (item->text != name)
                continue;
            item->forcedHover = true;
            item->mouseUp(MouseAt(*item, 2, 2));
            item->forcedHover = false;
            return;
        }
        ADD_FAILURE() << "no item " << name;
    }

    PresetBrowserResultList* list = nullptr;
    PresetBrowserResultListFooter* footer = nullptr;
    PresetBrowserResultListHeader* header = nullptr;
};

TEST_F(BrowserPanelTest, BindsAndShowsTheResults)
{
    ASSERT_EQ(BuildWired(), "");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->IsBound());
    EXPECT_EQ(Controller().GetBrowser(), panel);
    const int all = Count("", "");
    EXPECT_EQ(all, 27);
    EXPECT_EQ(Rows(), all);
    EXPECT_EQ(footer->text, "0 of 27 Selected");
    // Defaults: featured order, then type; the second column shows the type.
    EXPECT_EQ(panel->GetSortKeys().primary, 6);
    EXPECT_EQ(panel->GetSortKeys().secondary, 2);
    for (int r = 0; r < Rows(); ++r)
        EXPECT_EQ(list->access(r, 1), Controller().GetResultRows()[static_cast<size_t>(r)].id.type);
    EXPECT_EQ(header->GetColumns()[0].title, "Name, featured first");
    EXPECT_EQ(header->GetColumns()[1].title, "Type");
    EXPECT_EQ(Get("Types Filter")->Items(), (std::vector<std::string>{"Experimental", "Processed", "Standard"}));
    EXPECT_EQ(panel->GetPlaylists(), Get<JuceNorvakLib::PlaylistComponent>("Playlists Filter"));
}

TEST_F(BrowserPanelTest, MissingChildrenFailTheBuild)
{
    struct Case {
        std::function<void(BrowserParts&)> spoil;
        std::string message;
    };
    for (const Case& c : {
             Case{[](BrowserParts& p) { p.body.clear(); }, "Failed to load mandatory component PRL Body"},
             Case{[](BrowserParts& p) { p.types.clear(); }, "Failed to load mandatory types filters"},
             Case{[](BrowserParts& p) { p.search.clear(); }, "Failed to load mandatory component searchbar"},
             Case{[](BrowserParts& p) { p.playlists.clear(); }, "Failed to load mandatory playlists filter"},
             // A list of another kind under the name does not stand in for it.
             Case{[](BrowserParts& p) {
                      p.playlists = FilterList("smartfilledcomponent", "Playlists Filter", "Playlists", "idx", 320);
                  },
                 "Failed to load mandatory playlists filter"},
             Case{[](BrowserParts& p) {
                      p.header = "<presetbrowserresultlistheader title='PRL Header' x='200' y='0' w='400' h='40'/>";
                  },
                 "PRL component is missing : PRL Header Fav Button"},
         }) {
        BrowserParts parts;
        c.spoil(parts);
        const std::string error = BuildBrowser(parts);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST_F(BrowserPanelTest, FilterClicksChangeRowsAndMarkUnavailableItems)
{
    ASSERT_EQ(BuildWired(), "");
    struct Case {
        std::string list;
        std::string item;
        std::string joins;
        std::string condition;
    };
    for (const Case& c : {
             Case{"Types Filter", "Standard", "JOIN Types t ON t.key_id = pi.type", " AND t.name = 'Standard'"},
             Case{"Characteristics Filter", "Dark",
                 "JOIN Preset_Characteristics pc ON pc.preset_key = pi.key_id JOIN Characteristics c ON c.key_id = "
                 "pc.characteristic_key",
                 " AND c.name = 'Dark'"},
         }) {
        auto* filter = Get(c.list);
        ASSERT_NE(filter, nullptr);
        Click(*filter, c.item);
        EXPECT_EQ(filter->GetSelection(), std::vector<std::string>{c.item});
        EXPECT_EQ(Rows(), Count(c.joins, c.condition)) << c.item;
        EXPECT_EQ(footer->text, "0 of " + std::to_string(Rows()) + " Selected");
        // The packs still offered under the filter are live, the others greyed out.
        auto* packs = Get("Packs Filter");
        int greyed = 0;
        for (int i = 0; i < packs->GetShownCount(); ++i) {
            const std::string name = packs->GetItem(i)->text;
            const bool offered = Count(c.joins + " JOIN Packs p2 ON p2.key_id = pi.pack",
                                     c.condition + " AND p2.name = '" + name + "'") > 0;
            EXPECT_EQ(packs->GetItem(i)->isEnabled(), offered) << c.item << " / " << name;
            greyed += !offered;
        }
        (void)greyed;
        // Clicking the selected item again lists everything.
        Click(*filter, c.item);
        EXPECT_EQ(Rows(), Count("", ""));
    }
}

TEST_F(BrowserPanelTest, SearchRefiltersAfterTheDelay)
{
    ASSERT_EQ(BuildWired(), "");
    auto* bar = Get<SmartSearchBar>("searchbar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetRefreshDelay(), 250);
    for (const std::string text : {"0001", "preset 00", "zzz", ""}) {
        bar->editor.setText(JuceNorvakLib::ToJuceString(text), false);
        bar->keyPressed(juce::KeyPress('x'), &bar->editor);
        EXPECT_TRUE(bar->isTimerRunning());
        bar->timerCallback();
        EXPECT_FALSE(bar->isTimerRunning());
        EXPECT_EQ(Rows(),
            Count("", " AND LOWER(pi.name) LIKE '%" + text + "%'"))
            << text;
    }
    // The editor refuses characters outside the name set and past 21 characters.
    bar->editor.setText("", false);
    bar->editor.insertTextAtCaret("ab#c" + juce::String::repeatedString("d", 30));
    EXPECT_EQ(bar->GetText(), "abc" + std::string(18, 'd'));
}

TEST_F(BrowserPanelTest, SortClicksMoveTheKeys)
{
    ASSERT_EQ(BuildWired(), "");
    const auto& columns = header->GetColumns();
    ASSERT_NE(columns[1].sortButton, nullptr);
    // The type column's sort button: the type becomes the primary key, featured the
    // secondary; the same button again only flips the direction and the glyph.
    auto glyphArea = [&](float scale) {
        const juce::Image image = SnapshotViaPng(*header, scale);
        return image.getClippedImage(columns[1].sortButton->getBounds() * scale).createCopy();
    };
    const juce::Image before[] = {glyphArea(1.0f), glyphArea(2.0f)};
    header->onSmartComponentClicked(columns[1].sortButton, MouseAt(*columns[1].sortButton, 1, 1));
    EXPECT_EQ(panel->GetSortKeys().primary, 2);
    EXPECT_EQ(panel->GetSortKeys().secondary, 6);
    EXPECT_FALSE(panel->GetSortKeys().primaryDescending);
    header->onSmartComponentClicked(columns[1].sortButton, MouseAt(*columns[1].sortButton, 1, 1));
    EXPECT_TRUE(panel->GetSortKeys().primaryDescending);
    EXPECT_EQ(columns[1].sortButton->GetIconAttributes().text, JuceNorvakLib::ICON_SORT_OFF);
    for (int i = 0; i < 2; ++i) {
        const juce::Image after = glyphArea(static_cast<float>(i + 1));
        int changed = 0;
        for (int y = 0; y < after.getHeight(); ++y)
            for (int x = 0; x < after.getWidth(); ++x)
                changed += std::abs(after.getPixelAt(x, y).getBrightness() - before[i].getPixelAt(x, y).getBrightness()) > 0.2f;
        EXPECT_GT(changed, 4 * (i + 1) * (i + 1)) << "scale " << i + 1;
    }
    std::vector<std::string> types;
    for (int r = 0; r < Rows(); ++r)
        types.push_back(list->access(r, 1));
    EXPECT_TRUE(std::is_sorted(types.rbegin(), types.rend()));
    // The field menu: "Designer" for column 1 shows designers and is stored.
    header->SetMenuRunner([](juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)> done) {
        done(2);
    });
    header->onSmartComponentClicked(columns[1].fieldButton, MouseAt(*columns[1].fieldButton, 1, 1));
    EXPECT_EQ(columns[1].title, "Designer");
    EXPECT_EQ(panel->GetSortKeys().primary, 3);
    EXPECT_FLOAT_EQ(manager.preferences["Pref_presetbrowserresultlist_column2_type"], 3.0f);
    for (int r = 0; r < Rows(); ++r)
        EXPECT_EQ(list->access(r, 1), Controller().GetResultRows()[static_cast<size_t>(r)].id.soundDesigner);
    // A dismissed menu changes nothing.
    header->SetMenuRunner([](juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)> done) {
        done(0);
    });
    header->onSmartComponentClicked(columns[1].fieldButton, MouseAt(*columns[1].fieldButton, 1, 1));
    EXPECT_EQ(columns[1].title, "Designer");
}

TEST_F(BrowserPanelTest, ResultListClicksAndKeys)
{
    ASSERT_EQ(BuildWired(), "");
    Recorder recorder;
    list->AddListener(&recorder);
    const int w = list->getWidth();
    const int n = Rows();
    struct Step {
        int row;
        juce::ModifierKeys mods;
        std::vector<int> selection;
    };
    const auto ctrl = juce::ModifierKeys(juce::ModifierKeys::commandModifier);
    const auto shift = juce::ModifierKeys(juce::ModifierKeys::shiftModifier);
    for (const Step& s : {Step{5, {}, {5}}, Step{2, ctrl, {5, 2}}, Step{7, shift, {2, 3, 4, 5, 6, 7}},
             Step{4, ctrl, {2, 3, 5, 6, 7}}, Step{1, {}, {1}}}) {
        juce::ModifierKeys::currentModifiers = s.mods;
        list->ClickRow(s.row, 10, ResultList::kSingleClick);
        EXPECT_EQ(list->GetSelection(), s.selection) << s.row;
    }
    juce::ModifierKeys::currentModifiers = {};
    EXPECT_EQ(footer->text, "1 of " + std::to_string(n) + " Selected");
    // A plain click selects the preset in the controller.
    EXPECT_EQ(Controller().GetSelectedPath(), Controller().GetResultRows()[1].path);

    // Keys: Up from row 0 wraps to the last row, Down from the last to row 0, Delete
    // reports the selection; other keys are not taken.
    struct Key {
        int code;
        bool taken;
        std::vector<int> selection;
        std::string event;
    };
    // After Delete the panel refreshes and shows the current preset's row (none here).
    list->SetSelectedRows({0});
    for (const Key& k : {Key{juce::KeyPress::upKey, true, {n - 1}, "clicked " + std::to_string(n - 1)},
             Key{juce::KeyPress::downKey, true, {0}, "clicked 0"}, Key{juce::KeyPress::deleteKey, true, {}, "delete 0"},
             Key{'a', false, {}, ""}}) {
        recorder.events.clear();
        EXPECT_EQ(list->keyPressed(juce::KeyPress(k.code)), k.taken) << k.code;
        EXPECT_EQ(list->GetSelection(), k.selection) << k.code;
        EXPECT_EQ(recorder.events.empty() ? "" : recorder.events.front(), k.event) << k.code;
    }
    // A double click selects its row alone and reports a non-single click.
    recorder.events.clear();
    list->ClickRow(3, 10, ResultList::kDoubleClick);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"selection 1", "clicked 3 double"}));

    // The star square toggles the favourite (also in the database) and selects nothing.
    const int rowH = list->GetRowHeight();
    const bool before = list->GetRows()[4].isFavorite;
    recorder.events.clear();
    list->ClickRow(4, static_cast<int>(w - 2.0 * rowH), ResultList::kSingleClick);
    EXPECT_EQ(recorder.events, std::vector<std::string>{before ? "favourite 4 off" : "favourite 4 on"});
    EXPECT_EQ(Controller().GetResultRows()[4].id.favorite, !before);
    EXPECT_EQ(list->GetRows()[4].isFavorite, !before);
    EXPECT_EQ(list->GetSelection(), std::vector<int>{3});
    // Exactly on the square's edge it is an ordinary click.
    recorder.events.clear();
    list->ClickRow(4, static_cast<int>(w - 2.5 * rowH), ResultList::kSingleClick);
    EXPECT_EQ(recorder.events.back(), "clicked 4");
    list->RemoveListener(&recorder);
}

// A released click waits out the double-click delay, then goes to the row it was
// released on: also the very first click after the list is built, and when the
// rows are refilled in another order during the delay.
TEST_F(BrowserPanelTest, ADeferredClickReachesTheRowItWasMadeOn)
{
    const std::vector<std::string> names = {"A", "B", "C", "D"};
    struct Case {
        std::vector<std::string> refill; // the rows during the delay; none: unchanged
        std::vector<std::string> events;
    };
    for (const Case& c : {Case{{}, {"selection 1", "clicked 1"}}, Case{{"D", "C", "B", "A"}, {"selection 1", "clicked 2"}},
             Case{{"A", "C"}, {}}}) {
        PresetBrowserResultList fresh("PRL Body", JuceNorvakLib::BrowserStyle{});
        fresh.setSize(400, 20);
        fresh.UpdateAfterChildrenLoading();
        const auto rows = [](const std::vector<std::string>& texts) {
            std::vector<SBrowserRow> out;
            for (const std::string& t : texts)
                out.push_back({t, t + " type"});
            return out;
        };
        fresh.SetRows(rows(names));
        Recorder recorder;
        fresh.AddListener(&recorder);
        const int rowH = fresh.GetRowHeight();
        fresh.mouseUp(MouseAt(fresh, 10.0f, 1.5f * static_cast<float>(rowH)));
        ASSERT_TRUE(fresh.isTimerRunning()) << "the first click was taken for a double click";
        if (!c.refill.empty())
            fresh.SetRows(rows(c.refill));
        fresh.timerCallback();
        EXPECT_EQ(recorder.events, c.events) << c.refill.size();
        fresh.RemoveListener(&recorder);
    }
}

// Preset files whose texts are not UTF-8 (the stored inputs: lines of file name,
// type, designer and characteristic): the browser lists them, and its rows, filter
// lists and drawing show U+FFFD where the bytes are bad.
struct BrowserBadTextTest : BrowserPanelTest {
    void SetUp() override
    {
        for (const char* input : {"browser-preset-type-not-utf8.in", "browser-preset-file-name-not-utf8.in"}) {
            std::istringstream in(ReadWholeFile(std::string(NORVAK_TEST_DATA_DIR) + "/fuzz-findings/" + input));
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            ASSERT_EQ(lines.size(), 4u) << input;
            JuceNorvakLib::PresetData preset;
            preset.id.instrumentId = 28;
            preset.id.pack = "Texts";
            preset.id.name = lines[0];
            preset.id.type = lines[1];
            preset.id.soundDesigner = lines[2];
            preset.id.characteristics = {lines[3]};
            preset.values["Volume"] = 0.5f;
            const std::string path = preset.id.GetFilePath(tree.root + "/" + JuceNorvakLib::GetInstrumentDisplayName(28));
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            ASSERT_TRUE(JuceNorvakLib::PresetData::WritePresetFile(path, preset)) << input;
            names.push_back(lines[0]);
            types.push_back(lines[1]);
        }
        BrowserPanelTest::SetUp();
    }
    std::vector<std::string> names, types;
};

TEST_F(BrowserBadTextTest, TextsThatAreNotUtf8AreShownWithReplacementCharacters)
{
    ASSERT_EQ(BuildWired(), "");
    const std::string r = "\xEF\xBF\xBD";
    for (const std::string& type : types) {
        const std::vector<std::string> items = Get("Types Filter")->Items();
        EXPECT_NE(std::find(items.begin(), items.end(), type), items.end()) << type;
    }
    std::vector<std::string> shown;
    for (int row = 0; row < Rows(); ++row)
        for (int column = 0; column < 2; ++column)
            if (JuceNorvakLib::ToJuceString(list->access(row, column)).toStdString().find(r) != std::string::npos)
                shown.push_back(list->access(row, column));
    std::sort(shown.begin(), shown.end());
    std::vector<std::string> expected = {names[1], types[0]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);
    for (const float scale : {1.0f, 2.0f})
        EXPECT_FALSE(SnapshotViaPng(*panel, scale).isNull()) << scale;
}

TEST_F(BrowserPanelTest, ResultTableDrawsRowsStarsAndCounts)
{
    ASSERT_EQ(BuildWired(), "");
    std::vector<SBrowserRow> rows = list->GetRows();
    ASSERT_GE(rows.size(), 4u);
    for (SBrowserRow& row : rows)
        row.isFavorite = row.isFeatured = false;
    rows[0].isFavorite = true;
    rows[0].isFeatured = true;
    list->SetRows(rows);
    list->SetSelectedRows({2});
    footer->SetCounts(1, 27);
    for (const float scale : {1.0f, 2.0f}) {
        const juce::Image image = SnapshotViaPng(*panel, scale);
        if (const char* folder = std::getenv("NORVAK_TEST_TMP"); folder != nullptr && *folder != 0) {
            const juce::File file(juce::String(folder) + "/widgets/preset-browser@" + juce::String(int(scale)) + "x.png");
            file.getParentDirectory().createDirectory();
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat().writeImageToStream(image, out);
        }
        auto region = [&](juce::Component& c, int x, int y, int w, int h) {
            const auto origin = panel->getLocalPoint(&c, juce::Point<int>(x, y));
            return juce::Rectangle<int>(origin.x, origin.y, w, h) * scale;
        };
        const int w = list->getWidth(), rowH = list->GetRowHeight();
        const int clear = static_cast<int>(w - 1.45 * rowH);
        // The selected row's background, an odd row's plain background, an even row's shade.
        EXPECT_TRUE(ColourNear(MeanColour(image, region(*list, clear, 2 * rowH + 2, 6, rowH - 4)),
            juce::Colour(0xFF2060C0u)))
            << scale;
        EXPECT_TRUE(ColourNear(MeanColour(image, region(*list, clear, rowH + 2, 6, rowH - 4)),
            juce::Colour(0xFF202020u)))
            << scale;
        EXPECT_TRUE(ColourNear(MeanColour(image, region(*list, clear, 3 * rowH + 2, 6, rowH - 4)),
            juce::Colour(0xFF202020u).darker(0.1f)))
            << scale;
        // Ink in the star and featured cells of row 0, none in the star cell of row 2.
        auto ink = [&](juce::Rectangle<int> r, juce::Colour background) {
            int count = 0;
            for (int y = r.getY(); y < r.getBottom(); ++y)
                for (int x = r.getX(); x < r.getRight(); ++x)
                    count += std::abs(image.getPixelAt(x, y).getBrightness() - background.getBrightness()) > 0.2f;
            return count;
        };
        const juce::Colour even = juce::Colour(0xFF202020u).darker(0.1f);
        EXPECT_GT(ink(region(*list, static_cast<int>(w - 2.5 * rowH), 0, rowH, rowH), even), 0) << scale;
        EXPECT_GT(ink(region(*list, w / 2 - rowH, 0, rowH, rowH), even), 0) << scale;
        EXPECT_EQ(ink(region(*list, static_cast<int>(w - 2.5 * rowH), 2 * rowH, rowH, rowH), juce::Colour(0xFF2060C0u)),
            0)
            << scale;
        // The footer's count is drawn in its middle, in the highlight colour.
        EXPECT_GT(ink(region(*footer, 100, 10, 200, 25), juce::Colour(0xFF202020u)), 0) << scale;
        EXPECT_EQ(ink(region(*footer, 5, 20, 20, 15), juce::Colour(0xFF202020u)), 0) << scale;
    }
}

} // namespace
} // namespace Norvak::test

namespace Norvak::test {
namespace {

// From outside the panel: a reset of the filters (the toolbar's "ALL TYPES") also
// turns favourites-only off, and a row chosen by the controller (a playlist entry,
// the hardware) loads once, through the panel's signal, leaving the loader free.
TEST_F(BrowserPanelTest, ResetAndSelectionFromOutsideGoThroughThePanel)
{
    BrowserParts parts;
    parts.playlists += Probes({"P"});
    ASSERT_EQ(BuildWired(parts), "");
    const int all = Rows();
    Controller().SetFavorite({std::to_string(Controller().GetResultRows().at(0).key)}, true);
    JuceNorvakLib::Button* star = header->GetFavoritesButton();
    ASSERT_NE(star, nullptr);
    star->forcedHover = true;
    star->mouseUp(MouseAt(*star, 2, 2));
    star->forcedHover = false;
    ASSERT_EQ(Rows(), 1);
    Controller().ResetFilters();
    EXPECT_FALSE(star->GetToggleState());
    EXPECT_EQ(Rows(), all);
    panel->UpdateView(true, true); // a later refilter keeps every row
    EXPECT_EQ(Rows(), all);

    ASSERT_TRUE(SignalConnector(builder->FindSignals("Smart_preset_browser"), builder->FindSlots("P"))
                    .Connect("NewPresetSelected", "StrInt"));
    ASSERT_TRUE(Controller().SelectPlaylistByIndex(0));
    Take();
    for (const int row : {2, 1}) {
        ASSERT_TRUE(Controller().SelectPlaylistEntry(row));
        const auto calls = Take();
        EXPECT_EQ(calls, std::vector<std::string>{"P.StrInt(" + tree.Canonical(tree.tree.presets[row].path) + ",0)"});
        EXPECT_FALSE(manager.GetPresetLoader().HoldsPreset());
    }
}

} // namespace
} // namespace Norvak::test
