// The preset browser panel over 10,000 generated presets: opening it (build and the
// first result rows), the full frame of the result table at 1x and 2x, and one
// search keystroke through to the repainted table (the refresh delay's end taken
// as given). The tree is written once per run.
#include "GeneratedPresetTree.h"
#include "GuiBench.h"
#include "Preset/IPresetManager.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/gui/PresetBrowser.h"
#include "PresetBrowser/gui/SmartSearchBar.h"
#include "Resources.h"

#include <sys/resource.h>

#include <memory>
#include <string>

namespace {

using namespace Norvak::JuceNorvakLib;
using namespace Norvak::JuceNorvakLib::DeclarativeUI;

constexpr int kPresetCount = 10000;

GeneratedPresetTree& SharedTree()
{
    // The tree is written first, then indexed through a first Open whose result is only compared
    // with null. If writing failed, Open is not called and Ok tells the caller. Since the
    // benchmarks ask for Ok ahead of their loops, the costly first indexing stays out of their
    // times.
    static GeneratedPresetTree tree("browser-gui", kPresetCount, {"Ostinel V2"});
    static const bool indexed = tree.Ok() && tree.Open() != nullptr; // the database is indexed once
    (void)indexed;
    return tree;
}

// Describes one filter list as an XML element; `element` is the tag, and `table` and `column`
// become attributes. The arguments are inserted without escaping, so they must not contain quotes
// or markup characters. `y` is relative to the component the text is placed in, here "Filters".
std::string List(const std::string& element, const std::string& title, const std::string& table,
    const std::string& column, int y)
{
    return "<" + element + " title='" + title + "' x='0' y='" + std::to_string(y) + "' w='190' h='20' table='" + table +
        "' column='" + column + "' item-h='18' padding='2' text-color='0xFFC8C8C8' item-active-color='0xFF2060C0'/>";
}

// Unlike the tree, this is not cached: the description is put together and written again for each
// Browser, which adds a small file write to the opening time.
std::string BrowserFile()
{
    std::string categories;
    // The buttons start 38 apart and are 36 wide, so the fifth runs from 152 to 188 and stays
    // within the 190 of the filter column.
    for (int i = 0; i < 5; ++i)
        categories += "<button title='Category " + std::to_string(i) + "' x='" + std::to_string(i * 38) +
            "' y='440' w='36' h='20' text='" + std::to_string(i) + "'/>";
    // The titles here are a contract with the code: Browser looks up "searchbar",
    // "Smart_preset_browser", "PRL Viewport" and "PRL Body", and each attached_comp has to name
    // the title of the component inside that viewport. Renaming one means changing both places.
    const std::string xml =
        "<rootnode><constants>"
        "<string name='BROWSER_GLOB_COLOR_1' value='0xFFC8C8C8'/><string name='BROWSER_GLOB_COLOR_2' value='0xFF606060'/>"
        "<string name='BROWSER_GLOB_COLOR_3' value='0xFF202020'/><string name='BROWSER_GLOB_COLOR_6' value='0xFFFFFFFF'/>"
        "<string name='BROWSER_SPEC_COLOR_2' value='0xFFE8A33D'/><string name='BROWSER_SPEC_COLOR_3' value='0xFF2060C0'/>"
        "<string name='BROWSER_SPEC_COLOR_4' value='0xFF404040'/><string name='BROWSER_FONT' value='DejaVu Sans'/>"
        "<double name='BROWSER_LINE_HEIGHT' value='20'/><double name='BROWSER_SCROLLBAR_WIDTH' value='8'/>"
        "<double name='BROWSER_FONTSIZE_TEXT' value='12'/><double name='BROWSER_FONTSIZE_TITLE_1' value='11'/>"
        "<double name='BROWSER_FONTSIZE_TITLE_2' value='14'/></constants>"
        "<components x='0' y='0' w='600' h='600'>"
        "<presetbrowser title='Smart_preset_browser' x='0' y='0' w='600' h='560'>"
        "<zoomablecomponent title='Filter Viewport' x='0' y='0' w='200' h='430' attached_comp='Filters' zooming='0' "
        "show-scrollbar='0'><smartcomponent title='Filters' x='0' y='0' w='190' h='400'>" +
        List("smartfilledcomponent", "Packs Filter", "Packs", "pack", 0) +
        List("smartfilledcomponent", "Types Filter", "Types", "type", 60) +
        List("filtercharacteristicsholder", "Characteristics Filter", "Characteristics", "characteristic_key", 120) +
        List("smartfilledcomponent", "Variations Filter", "Variations", "instrument_variation_key_id", 200) +
        List("smartfilledcomponent", "VariationsBottom Filter", "Variations", "instrument_variation_key_id", 260) +
        "<playlistcomponent title='Playlists Filter' x='0' y='320' w='190' h='80' item-h='20'/>"
        "</smartcomponent></zoomablecomponent>" +
        categories +
        "<button title='clear_filter_button' x='0' y='500' w='40' h='20' text='C'/>"
        "<smartsearchbar title='searchbar' x='0' y='470' w='190' h='24' immediate-text-update='0'/>"
        "<textbox title='searchbarSD' x='0' y='520' w='100' h='20'/>"
        "<presetbrowserresultlistheader title='PRL Header' x='200' y='0' w='400' h='40'>"
        "<button title='PRL Header Fav Button' x='360' y='4' w='16' h='16' text='F'/></presetbrowserresultlistheader>"
        "<zoomablecomponent title='PRL Viewport' x='200' y='40' w='400' h='420' attached_comp='PRL Body' zooming='0' "
        "show-scrollbar='0'><presetbrowserresultlist title='PRL Body' x='0' y='0' w='400' h='20'/></zoomablecomponent>"
        "<presetbrowserresultlistfooter title='PRL Footer' x='200' y='460' w='400' h='40'/>"
        "</presetbrowser>"
        "<message-popup title='MessagePopup' x='50' y='50' w='300' h='150'>"
        "<button monostable='1' title='MessagePopup Title' x='0' y='0' w='300' h='30'/>"
        "<smartcomponent title='MessagePopup Message' x='10' y='40' w='280' h='40'/>"
        "<button monostable='1' title='MessagePopup Buttons 1' x='200' y='110' w='80' h='30'/>"
        "<button monostable='1' title='MessagePopup Buttons 2' x='110' y='110' w='80' h='30'/>"
        "<button monostable='1' title='MessagePopup Buttons 3' x='20' y='110' w='80' h='30'/>"
        "</message-popup></components></rootnode>";
    return WriteGuiFile("bench_preset_browser.xml", xml);
}

// Needs no overrides; it exists to give the builder a concrete manager that carries the
// controller.
class Manager : public IPresetManager {};

// The browser built over the shared tree, its search bar wired to the panel.
struct Browser {
    // The framework, the resources folder and the controller are in place before BuildUI creates
    // the panel. If the build fails, the constructor returns early with `built` false and the
    // three pointers still null, so users have to check these before use.
    Browser()
    {
        StartGui();
        Norvak::Resources::GetInstance()->SetResourcesFolder(NORVAK_GUI_RESOURCES_DIR);
        // Each Browser opens its own controller over the one shared, already indexed tree.
        manager.SetPresetBrowserController(SharedTree().Open());
        root.setSize(600, 600);
        builder = std::make_unique<UIBuilder>(&manager, &manager, nullptr, &root, 0);
        built = builder->BuildUI(BrowserFile(), "", false);
        if (!built)
            return;
        // The description does not make this connection. It lets a change in the search bar update
        // the result list, which the keystroke benchmark relies on.
        SignalConnector(builder->FindSignals("searchbar"), builder->FindSlots("Smart_preset_browser"))
            .Connect("SearchChanged", "UpdateResult");
        // A missing title or a component of another type gives null here rather than a wrong
        // pointer.
        search = dynamic_cast<SmartSearchBar*>(builder->GetComponent("searchbar"));
        table = builder->GetComponent("PRL Viewport");
        list = dynamic_cast<PresetBrowserResultList*>(builder->GetComponent("PRL Body"));
    }
    // The builder goes first, then the components under the root, both while the manager they were
    // built with is still alive. The raw pointers below must not be used after this.
    ~Browser()
    {
        builder.reset();
        root.ClearChildren();
    }
    Manager manager;
    SmartComponent root{"RootWindow"};
    std::unique_ptr<UIBuilder> builder;
    bool built = false;
    // These three point into the component tree and own nothing.
    SmartSearchBar* search = nullptr;
    SmartComponent* table = nullptr;
    PresetBrowserResultList* list = nullptr;
};

// Reads the highest resident memory the process has reached so far, which Linux gives in KiB. It
// never falls, so a figure also includes the peaks of benchmarks that ran earlier in the same
// process.
long MaxRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_OpenBrowser(benchmark::State& state)
{
    // This call also writes and indexes the tree if no benchmark has done so yet, before timing
    // starts.
    if (!SharedTree().Ok()) {
        state.SkipWithError("cannot write the presets tree");
        return;
    }
    int rows = 0;
    for (auto _ : state) {
        // Destroyed at the end of each pass, so the time covers opening and closing the browser.
        Browser browser;
        if (!browser.built || browser.list == nullptr) {
            state.SkipWithError("the browser was not built");
            return;
        }
        // Copied out now because the list is gone once the iteration ends.
        rows = browser.list->size();
    }
    state.counters["rows"] = rows;
    state.counters["maxRSS_KiB"] = static_cast<double>(MaxRssKiB());
}
// A fixed count of three, since each pass builds a whole browser and the library would otherwise
// choose the number itself.
BENCHMARK(BM_OpenBrowser)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ResultTableFrame(benchmark::State& state)
{
    if (!SharedTree().Ok()) {
        state.SkipWithError("cannot write the presets tree");
        return;
    }
    // Static, so that both scales and the library's repeated calls share one browser instead of
    // building it each time. The keystroke benchmark has a separate one, so its searches do not
    // change the rows painted here.
    static Browser browser;
    if (!browser.built || browser.table == nullptr) {
        state.SkipWithError("the browser was not built");
        return;
    }
    // Paints the table's viewport alone, not the whole panel. At its described size of 400 by 420,
    // scale 2 renders 800 by 840 pixels.
    PaintEachIteration(state, *browser.table);
    state.counters["rows"] = browser.list->size();
}
BENCHMARK(BM_ResultTableFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_SearchKeystrokeToRepaint(benchmark::State& state)
{
    if (!SharedTree().Ok()) {
        state.SkipWithError("cannot write the presets tree");
        return;
    }
    static Browser browser;
    if (!browser.built || browser.search == nullptr) {
        state.SkipWithError("the browser was not built");
        return;
    }
    // Alternate between a narrowing and a widening text so each keystroke changes the rows.
    const char* texts[] = {"Preset 001", "Preset 00"};
    // Kept outside the loop so that the texts alternate across iterations: even passes search
    // "Preset 001", odd ones "Preset 00".
    int i = 0;
    for (auto _ : state) {
        // The text is replaced without a change message, so the editor's listeners do not react
        // and the key press on the next line is what reports the edit.
        browser.search->editor.setText(texts[i++ % 2], false);
        browser.search->keyPressed(juce::KeyPress('0'), &browser.search->editor);
        // Called by hand because the loop occupies the message thread, so the real timer could not
        // fire while it runs. It must follow the key press, and it has to finish before the
        // snapshot for the new rows to be painted.
        browser.search->timerCallback();
        // A snapshot paints at once, whereas a repaint request would only mark the area for later.
        benchmark::DoNotOptimize(browser.table->createComponentSnapshot(browser.table->getLocalBounds(), true, 1.0f));
    }
    // Reflects the last search made, so it depends on whether the number of iterations was odd or
    // even.
    state.counters["rows"] = browser.list->size();
}
BENCHMARK(BM_SearchKeystrokeToRepaint)->Unit(benchmark::kMillisecond);

} // namespace
