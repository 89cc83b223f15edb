// The preset browser panel built from a GUI description over the 30-preset tree:
// the filter lists, the search fields, the result list with its header and footer,
// the message popup. Parts of the description can be swapped out to build hostile
// variants.
#pragma once

#include "PresetBrowser/gui/PlaylistComponent.h"
#include "PresetBrowser/gui/PresetBrowser.h"
#include "PresetBrowser/gui/SmartFilledComponent.h"
#include "PresetBrowser/gui/SmartSearchBar.h"
#include "tests/jucenorvaklib/PresetBrowser/PresetBrowserFixture.h"
#include "tests/jucenorvaklib/actions/ActionsFixture.h"

#include <map>
#include <string>

namespace Norvak::test {

// Keeps GUI preferences in a plain map, so a test can read back what the browser stored.
// SortClicksMoveTheKeys picks menu answer 2 for the second column and then finds 3.0 under
// "Pref_presetbrowserresultlist_column2_type".
class BrowserManager : public JuceNorvakLib::IPresetManager {
public:
    bool GetGuiPreference(const std::string& name, float& value) override
    {
        // Looked up with find, because operator[] would insert a 0 entry for a name that was only
        // asked about. On a miss `value` keeps what the caller put there.
        const auto found = preferences.find(name);
        if (found == preferences.end())
            return false;
        value = found->second;
        return true;
    }
    void SetGuiPreference(const std::string& name, float value) override { preferences[name] = value; }
    std::map<std::string, float> preferences;
};

// The constants the result table's style reads.
inline std::string BrowserConstants()
{
    // ResultTableDrawsRowsStarsAndCounts compares drawn pixels with 0xFF202020 and 0xFF2060C0, the
    // values of BROWSER_GLOB_COLOR_3 and BROWSER_SPEC_COLOR_3, so a change to either has to be
    // made there too.
    return "<constants>"
           "<string name='BROWSER_GLOB_COLOR_1' value='0xFFC8C8C8'/>"
           "<string name='BROWSER_GLOB_COLOR_2' value='0xFF606060'/>"
           "<string name='BROWSER_GLOB_COLOR_3' value='0xFF202020'/>"
           "<string name='BROWSER_GLOB_COLOR_6' value='0xFFFFFFFF'/>"
           "<string name='BROWSER_SPEC_COLOR_2' value='0xFFE8A33D'/>"
           "<string name='BROWSER_SPEC_COLOR_3' value='0xFF2060C0'/>"
           "<string name='BROWSER_SPEC_COLOR_4' value='0xFF404040'/>"
           "<string name='BROWSER_FONT' value='DejaVu Sans'/>"
           "<double name='BROWSER_LINE_HEIGHT' value='20'/>"
           "<double name='BROWSER_SCROLLBAR_WIDTH' value='8'/>"
           "<double name='BROWSER_FONTSIZE_TEXT' value='12'/>"
           "<double name='BROWSER_FONTSIZE_TITLE_1' value='11'/>"
           "<double name='BROWSER_FONTSIZE_TITLE_2' value='14'/>"
           "</constants>";
}

// The three buttons are numbered from right to left: 1 sits at x=200, 2 at 110 and 3 at 20.
inline std::string MessagePopupXml()
{
    return "<message-popup title='MessagePopup' x='50' y='50' w='300' h='150'>"
           "<button monostable='1' title='MessagePopup Title' x='0' y='0' w='300' h='30'/>"
           "<smartcomponent title='MessagePopup Message' x='10' y='40' w='280' h='40'/>"
           "<button monostable='1' title='MessagePopup Buttons 1' x='200' y='110' w='80' h='30'/>"
           "<button monostable='1' title='MessagePopup Buttons 2' x='110' y='110' w='80' h='30'/>"
           "<button monostable='1' title='MessagePopup Buttons 3' x='20' y='110' w='80' h='30'/>"
           "</message-popup>";
}

// The arguments are pasted in unescaped, so a quote or an angle bracket in one of them breaks the
// document. `extra` takes further attributes as raw text. `element` is free so that a list of the
// wrong kind can carry an expected title, as MissingChildrenFailTheBuild does for "Playlists
// Filter".
inline std::string FilterList(const std::string& element, const std::string& title, const std::string& table,
    const std::string& column, int y, const std::string& extra = {})
{
    return "<" + element + " title='" + title + "' x='0' y='" + std::to_string(y) +
        "' w='190' h='20' table='" + table + "' column='" + column +
        "' item-h='18' padding='2' text-color='0xFFC8C8C8' item-active-color='0xFF2060C0' item-bg-color='0xFF303030' "
        "fontsize='11' " +
        extra + "/>";
}

// Each string member is one fragment of the description, and the defaults together give a browser
// that builds. A test empties or replaces a member before BuildBrowser; an emptied one only leaves
// its elements out, so the XML stays well formed and the build fails on the absent component
// instead of on parsing.
struct BrowserParts {
    std::string packs = FilterList("smartfilledcomponent", "Packs Filter", "Packs", "pack", 0);
    std::string types = FilterList("smartfilledcomponent", "Types Filter", "Types", "type", 60);
    std::string characteristics =
        FilterList("filtercharacteristicsholder", "Characteristics Filter", "Characteristics", "characteristic_key", 120);
    std::string variations =
        FilterList("smartfilledcomponent", "Variations Filter", "Variations", "instrument_variation_key_id", 200);
    // Reads the same table and column as `variations`; only the title and the position differ.
    std::string bottom = FilterList("smartfilledcomponent", "VariationsBottom Filter", "Variations",
        "instrument_variation_key_id", 260);
    // Sits last inside the "Filters" component, so markup appended to this member becomes a
    // further child there; that is how the last test adds its probe.
    std::string playlists = "<playlistcomponent title='Playlists Filter' x='0' y='320' w='190' h='80' item-h='20'/>";
    // The buttons are nested in the header, so replacing this member with a bare header element
    // makes the build fail on "PRL Header Fav Button". The icon text is a character reference,
    // which the XML parser turns into the single character U+E906.
    std::string header = "<presetbrowserresultlistheader title='PRL Header' x='200' y='0' w='400' h='40'>"
                         "<button title='PRL Header Fav Button' x='360' y='4' w='16' h='16' text='F'/>"
                         "<icon-button title='PRL Header Sort Button 1' x='10' y='22' w='16' h='16' "
                         "icon-font='Norvak.ttf' icon-fontsize='14' icon-text='&#xE906;'/>"
                         "<icon-button title='PRL Header Sort Button 2' x='200' y='22' w='16' h='16' "
                         "icon-font='Norvak.ttf' icon-fontsize='14' icon-text='&#xE906;'/>"
                         "<button title='PRL Header Sel Button 1' x='30' y='22' w='60' h='16'/>"
                         "<button title='PRL Header Sel Button 2' x='220' y='22' w='60' h='16'/>"
                         "</presetbrowserresultlistheader>";
    // Holds both the viewport and the list nested in it, so clearing this member removes the two
    // together.
    std::string body = "<zoomablecomponent title='PRL Viewport' x='200' y='40' w='400' h='420' attached_comp='PRL Body' "
                       "zooming='0' show-scrollbar='0'>"
                       "<presetbrowserresultlist title='PRL Body' x='0' y='0' w='400' h='20'/>"
                       "</zoomablecomponent>";
    // The drawing test probes this 400 by 40 area at fixed offsets: ink is expected between x=100
    // and 300, and none between x=5 and 25.
    std::string footer = "<presetbrowserresultlistfooter title='PRL Footer' x='200' y='460' w='400' h='40'/>";
    std::string search = "<smartsearchbar title='searchbar' x='0' y='470' w='190' h='24' immediate-text-update='0'/>";

    std::string Xml() const
    {
        std::string categories;
        // Buttons 36 wide at steps of 38 leave gaps of 2. The last one starts at 4 * 38 = 152 and
        // ends at 188, within the 190 that the filter lists use.
        for (int i = 0; i < 5; ++i)
            categories += "<button title='Category " + std::to_string(i) + "' x='" + std::to_string(i * 38) +
                "' y='440' w='36' h='20' text='" + std::to_string(i) + "'/>";
        // The "Filters" component is 400 high because its last child, the playlists, ends at 320 +
        // 80. The category buttons, clear button and search fields are children of the browser
        // itself, placed below the 430-high filter viewport.
        return "<presetbrowser title='Smart_preset_browser' x='0' y='0' w='600' h='560'>"
               "<zoomablecomponent title='Filter Viewport' x='0' y='0' w='200' h='430' attached_comp='Filters' "
               "zooming='0' show-scrollbar='0'>"
               "<smartcomponent title='Filters' x='0' y='0' w='190' h='400'>" +
            packs + types + characteristics + variations + bottom + playlists +
            "</smartcomponent></zoomablecomponent>" + categories +
            "<button title='clear_filter_button' x='0' y='500' w='40' h='20' text='C'/>" + search +
            "<textbox title='searchbarSD' x='0' y='520' w='100' h='20'/>" + header + body + footer + "</presetbrowser>";
    }
};

struct BrowserGuiTest : ActionsTest {
    void SetUp() override
    {
        ActionsTest::SetUp();
        // The controller and `presetManager` have to be in place before a build: BuildWithHead
        // hands that pointer to the builder, and the panel is expected to be registered with this
        // controller once built.
        manager.SetPresetBrowserController(tree.Indexed());
        presetManager = &manager;
    }
    void TearDown() override
    {
        // `manager` and `tree` are members of this class and so are destroyed before those of the
        // base class. Dropping the builder and the widgets here makes them go while the manager
        // still exists.
        builder.reset();
        root.ClearChildren();
        ActionsTest::TearDown();
    }
    // Builds the browser; answers the build's error text ("" on success).
    std::string BuildBrowser(const BrowserParts& parts = {})
    {
        // Cleared first because the build discards the previous widgets; after a failed build the
        // pointer is null instead of dangling.
        panel = nullptr;
        const std::string result = BuildWithHead(parts.Xml() + MessagePopupXml());
        // The cast gives null if the component under this title is of another type, even though
        // the error text is empty, so tests check `panel` separately.
        if (result.empty())
            panel = dynamic_cast<JuceNorvakLib::PresetBrowser*>(builder->GetComponent("Smart_preset_browser"));
        return result;
    }
    // Builds components after the browser constants.
    std::string BuildWithHead(const std::string& components)
    {
        // Lets one test build repeatedly, as MissingChildrenFailTheBuild does for each of its
        // cases: the old widgets are gone before the new builder fills the same root.
        builder.reset();
        root.ClearChildren();
        builder = std::make_unique<TestBuilder>(&root, params, calls, presetManager);
        builder->extraComponents = extraComponents;
        // A new number for each build gives each document its own path. The path is part of the
        // marker searched for below, so an error line can't be matched to another build's
        // document.
        const std::string path = WriteScratch("browser" + std::to_string(++documents) + ".xml",
            "<rootnode>" + BrowserConstants() + "<components x='0' y='0' w='800' h='600'>" + components +
                "</components><actions/></rootnode>");
        // Has to exist before BuildUI runs, or the error line would not be captured.
        LogCapture log({"gui"});
        const bool ok = builder->BuildUI(path, "", true);
        const std::string marker = "[XML] Error on parse file " + path + " : ";
        // The first matching line decides, and only the text after the marker is returned. This
        // check comes before `ok`, so a logged parse error counts as a failure whatever BuildUI
        // answered.
        for (const auto& line : log.Lines())
            if (const auto at = line.find(marker); at != std::string::npos)
                return line.substr(at + marker.size());
        // The fixed text keeps a silent failure from looking like the empty string that means
        // success.
        return ok ? "" : "failed without an error line";
    }
    JuceNorvakLib::PresetBrowserController& Controller()
    {
        // A cast to a reference throws std::bad_cast on a controller of another type, so callers
        // need no null check.
        return dynamic_cast<JuceNorvakLib::PresetBrowserController&>(manager.GetPresetBrowserController());
    }
    template <class T = JuceNorvakLib::SmartFilledComponent>
    T* Get(const std::string& title)
    {
        // Needs a build first, since `builder` is dereferenced. Gives null when the component is
        // not a T, for example a playlist component asked for with the default type.
        return dynamic_cast<T*>(builder->GetComponent(title));
    }

    // Declared before `manager` and therefore destroyed after it, so the tree outlasts the manager
    // whose controller was indexed from it.
    PresetTree tree;
    BrowserManager manager;
    JuceNorvakLib::PresetBrowser* panel = nullptr;
};

} // namespace Norvak::test
