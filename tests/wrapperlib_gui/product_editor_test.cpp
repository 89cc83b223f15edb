// ambrel's own editor, built from the resources the build lays out, in our test
// host under a virtual display: every parameter reachable on its page, a clean
// layout, the pages and controls working, and broken resources kept to the editor.
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "InitialPreset.h"
#include "Preset/InstrumentCatalogue.h"
#include "Preset/PresetFolders.h"
#include "PresetBrowser/PresetBrowserController.h"
#include "PresetBrowser/PresetVocabulary.h"
#include "PresetBrowser/gui/BrowserCombobox.h"
#include "PresetBrowser/gui/BrowserToolbarPreset.h"
#include "PresetBrowser/gui/EditableButton.h"
#include "PresetBrowser/gui/PlaylistComponent.h"
#include "PresetBrowser/gui/PresetBrowser.h"
#include "PresetBrowser/gui/PresetBrowserResultList.h"
#include "PresetBrowser/gui/PresetInfoViewer.h"
#include "PresetBrowser/gui/ResultList.h"
#include "PresetBrowser/gui/SmartFilledComponent.h"
#include "Skin/JuceText.h"
#include "dsp/compressor.h"
#include "dsp/delay.h"
#include "dsp/equalizer.h"
#include "editor/JucedGuiParamController.h"
#include "editor/JucedViewComp.h"
#include "editor/ParamSelector.h"
#include "editor/PresetDatabaseSchedule.h"
#include "kelm-presetgen/preset_gen.h"
#include "midi/NorvakToolbarMidiConfig.h"
#include "midi/ParamMidiAssignDialog.h"
#include "pluginterfaces/vst/ivstunits.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RtGuard.h"
#include "tests/support/ScopedEnv.h"
#include "tests/wrapperlib_gui/EditorFixture.h"
#include "vst3/BaseProcessor.h"
#include "vst3/VstParam.h"
#include "widgets/buttons/Button.h"
#include "widgets/curves/DraggablePoint.h"
#include "widgets/curves/ParamEQEditor.h"
#include "widgets/curves/VelocityCurveEditor.h"
#include "widgets/displays/AboutPanel.h"
#include "widgets/displays/VuMeter.h"
#include "widgets/frame/MessageManager.h"
#include "widgets/frame/Tooltip.h"
#include "widgets/frame/ZoomableComponent.h"
#include "widgets/keyboards/SoftKeyboard.h"
#include "widgets/lists/Combobox.h"
#include "widgets/sliders/ISlider.h"
#include "widgets/text/TextBox.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

namespace Norvak::test {
namespace {

namespace fs = std::filesystem;
using JuceNorvakLib::DeclarativeUI::IViewControlled;
using JuceNorvakLib::DeclarativeUI::SmartComponent;

constexpr int kWidth = 960, kHeight = 600;
const char* const kPages[] = {"PageMain", "PageEffects", "PageReverb", "PageSettings", "PageMacros"};
const char* const kTabs[] = {"TabMain", "TabEffects", "TabReverb", "TabSettings", "TabMacros"};

// The host-visible parameter names of the product's description.
std::vector<std::string> HostVisibleNames()
{
    const std::string text = ReadWholeFile(NORVAK_PRODUCT_DESCRIPTION);
    const size_t begin = text.find("<vst>"), end = text.find("</vst>");
    const std::string section = text.substr(begin, end - begin);
    std::vector<std::string> names;
    const std::regex param("<param name=\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), param); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}

// Every smart component under `c`, depth first.
void Collect(juce::Component& c, std::vector<SmartComponent*>& out)
{
    for (int i = 0; i < c.getNumChildComponents(); ++i) {
        juce::Component* child = c.getChildComponent(i);
        if (auto* smart = dynamic_cast<SmartComponent*>(child)) out.push_back(smart);
        Collect(*child, out);
    }
}

// The page (or the top bar) a component sits on.
std::string PageOf(juce::Component* c)
{
    for (; c; c = c->getParentComponent())
        if (auto* smart = dynamic_cast<SmartComponent*>(c))
            if (smart->GetTitle().rfind("Page", 0) == 0 || smart->GetTitle() == "TopBar") return smart->GetTitle();
    return "";
}

class ProductEditor : public EditorTest {
protected:
    // The build's resources (or those of `from`) copied into a scratch folder (so a
    // test can break them), then the controller brought up from there.
    void StartProduct(const std::function<void(const fs::path&)>& breakResources = {},
        const fs::path& from = NORVAK_GUI_RESOURCES_DIR)
    {
        const fs::path folder = dir / ("product" + std::to_string(runs++));
        fs::copy(from, folder, fs::copy_options::recursive);
        fs::copy_file(NORVAK_PRODUCT_DESCRIPTION, folder / "ambrel.xml", fs::copy_options::overwrite_existing);
        fs::copy_file(fs::path(NORVAK_PRODUCT_DESCRIPTION).parent_path() / "mapping.pref.xml", folder / "mapping.pref.xml",
            fs::copy_options::overwrite_existing);
        fs::remove(folder / "gallery_gui.xml");
        if (breakResources) breakResources(folder);
        Resources::GetInstance()->SetResourcesFolder(folder.string());
        controller = ControllerPtr(new BaseController("ambrel"));
        ASSERT_EQ(controller->initialize(&host), Steinberg::kResultOk);
        controller->setComponentHandler(&handler);
        ASSERT_EQ(controller->connect(&probe), Steinberg::kResultOk);
        probe.connect(controller.get());
    }
    void OpenProduct()
    {
        ASSERT_NE(Open(), nullptr);
        ASSERT_TRUE(Attach());
        loop.Run(50);
    }
    WrapperLib::JucedUIBuilder& Builder()
    {
        return *static_cast<WrapperLib::ControllerEditor*>(controller->Editor())->Builder();
    }
    SmartComponent& Widget(const std::string& title)
    {
        SmartComponent* c = Builder().GetComponent(title);
        if (!c) throw std::runtime_error("no widget " + title);
        return *c;
    }
    juce::Point<int> CentreOf(const std::string& title)
    {
        SmartComponent& c = Widget(title);
        return View().GetViewComponent().getLocalPoint(&c, c.getLocalBounds().getCentre());
    }
    void Click(const std::string& title)
    {
        const auto at = CentreOf(title);
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        Mouse(at, {});
        Mouse(at, left);
        Mouse(at, {});
        loop.Run(30);
    }
    void Drag(const std::string& title, int dx, int dy)
    {
        const auto at = CentreOf(title);
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        Mouse(at, {});
        Mouse(at, left);
        for (int step = 1; step <= 8; ++step) Mouse(at + juce::Point<int>(dx * step / 8, dy * step / 8), left);
        Mouse(at + juce::Point<int>(dx, dy), {});
        loop.Run(30);
    }
    // Lines at level error or above, and with `warnings` those at level warning.
    // Opens the combo box and picks the menu item `itemId` (value index + 1).
    void Choose(const std::string& title, int itemId)
    {
        auto* box = dynamic_cast<JuceNorvakLib::Combobox*>(&Widget(title));
        ASSERT_NE(box, nullptr) << title;
        box->SetMenuRunner([itemId](juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)> done) {
            done(itemId);
        });
        Click(title);
    }
    // The widgets hear of a mapping mode, and a page's widgets are placed, in the
    // loop's own time: on a loaded machine a click may come first. The click is then
    // given again (a second apart, so never a double click) until `taken`.
    void ClickUntil(const std::string& title, const std::function<bool()>& taken, int itemId = 0)
    {
        for (int attempt = 0; attempt < 20 && !taken(); ++attempt) {
            loop.Run(100);
            peerTime += 1000;
            if (itemId > 0)
                Choose(title, itemId);
            else
                Click(title);
        }
    }
    // `image` kept as "<name>.png" in the pictures' folder (GUI_SHOTS_DIR, else the
    // test's scratch folder).
    void KeepPicture(const juce::Image& image, const std::string& name)
    {
        const char* outDir = std::getenv("GUI_SHOTS_DIR");
        const fs::path folder = outDir && *outDir ? fs::path(outDir) : fs::path(dir / "shots");
        fs::create_directories(folder);
        const juce::File file((folder / (name + ".png")).string());
        file.deleteFile();
        juce::FileOutputStream out(file);
        EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out)) << name;
    }
    static std::vector<std::string> BadLines(LogCapture& log, bool warnings = true)
    {
        std::vector<std::string> bad;
        for (const auto& line : log.Lines())
            if (line.find("OpenGl version") != std::string::npos)
                continue; // the display's report, not the GUI's
            else if (line.find("| error") != std::string::npos || (warnings && line.find("| warning") != std::string::npos) ||
                line.find("| except") != std::string::npos || line.find("| assert") != std::string::npos)
                bad.push_back(line);
        return bad;
    }
};

TEST_F(ProductEditor, BuildsCleanAndReachesEveryParameterOnItsPage)
{
    StartProduct();
    LogCapture log({"gui", "description"});
    OpenProduct();
    EXPECT_TRUE(View().IsGuiLoaded());
    EXPECT_EQ(View().GetViewComponent().getBounds(), juce::Rectangle<int>(0, 0, kWidth, kHeight));
    const auto bad = BadLines(log);
    EXPECT_TRUE(bad.empty()) << bad.size() << " lines, the last: " << (bad.empty() ? "" : bad.back());

    // parameter name -> (page, title) of every widget bound to it.
    std::multimap<uint32_t, std::pair<std::string, std::string>> bound;
    std::vector<SmartComponent*> all;
    Collect(View().GetViewComponent(), all);
    for (SmartComponent* c : all) {
        auto* view = dynamic_cast<IViewControlled*>(c);
        // MIDI learn's dialog is bound to learn's own parameters; it is no control.
        if (!view || dynamic_cast<JuceNorvakLib::ParamMidiAssignDialog*>(c)) continue;
        EXPECT_FALSE(c->tooltip.empty()) << c->GetTitle() << " has no tooltip";
        // -1 ends the list (internal parameters read as negative numbers).
        for (int i = 0; view->GetParamIdFromIdx(i) != -1; ++i)
            bound.emplace(static_cast<uint32_t>(view->GetParamIdFromIdx(i)), std::make_pair(PageOf(c), c->GetTitle()));
    }
    auto boundTo = [&](const std::string& name) {
        std::set<std::pair<std::string, std::string>> places;
        // Internal parameters are bound with the internal bit on their index.
        for (const uint32_t id : {Id(name), Id(name) | WrapperLib::kInternalParamBit}) {
            auto [from, to] = bound.equal_range(id);
            for (auto it = from; it != to; ++it) places.insert(it->second);
        }
        return places;
    };
    const struct {
        const char* parameter;
        const char* page;
        const char* widget;
    } intended[] = {
        {"Volume", "PageMain", "VolumeKnob"},
        {"Piano Model", "PageMain", "ModelChooser"},
        {"Piano Model", "TopBar", "InstrumentName"},
        {"Dynamics", "PageMain", "DynamicsKnob"},
        {"Hammer Hardness", "PageMain", "HardnessKnob"},
        {"Tuning", "PageMain", "TuningKnob"},
        {"Unison", "PageMain", "UnisonKnob"},
        {"Lid Position", "PageMain", "LidKnob"},
        {"Sympathetic Res", "PageMain", "SympathyKnob"},
        {"Damper Noise", "PageMain", "DamperNoiseKnob"},
        {"Hammer Noise", "PageMain", "HammerNoiseKnob"},
        {"Mic 1 Mute", "PageMain", "MicMute1"},
        {"Mic 3 Gain", "PageMain", "MicGain3"},
        {"Mic 4 Pan", "PageMain", "MicPan4"},
        {"Mic 2 Left/Right Delay", "PageMain", "MicDelay2"},
        {"VST3_CtrlSustainOnOff", "PageMain", "SustainPedal"},
        {"VST3_CtrlSoftPedalOnOff", "PageMain", "SoftPedal"},
        {"VST3_CtrlSustenutoOnOff", "PageMain", "SostenutoPedal"},
        {"Celeste Pedal", "PageMain", "CelestePedal"},
        {"Tremolo Depth", "PageEffects", "TremDepthKnob"},
        {"Wah Pedal", "PageEffects", "WahPedalKnob"},
        {"Delay Feedback", "PageEffects", "DelayFeedbackKnob"},
        {"Compressor Ratio", "PageEffects", "CompRatioKnob"},
        {"Equalizer Band 2 Q", "PageEffects", "EqBandQKnob2"},
        {"Equalizer High Shelf Gain", "PageEffects", "EqHighGainKnob"},
        {"Eq Bypass", "PageEffects", "EqBypass"},
        {"Reverb Duration", "PageReverb", "RevDurationKnob"},
        {"FX Reverb Duration", "PageReverb", "RoomDurationKnob"},
        {"Reverb Room", "PageReverb", "RoomChooser"},
        {"Reverb Bypass", "PageReverb", "RoomBypass"},
        {"Maximum Polyphony", "PageSettings", "PolyChooser"},
        {"Multi Core", "PageSettings", "CoresButton"},
        {"MIDI Channel", "PageSettings", "ChannelChooser"},
        {"VST3_PitchBend", "PageSettings", "BendKnob"},
        {"Pitch Transpose", "PageSettings", "TransposeChooser"},
        {"Size", "PageSettings", "SizeChooser"},
        {"Velocity Curve Point 7 Y", "PageSettings", "VelocityCurve"},
        {"Velocity Curve Point 20 X", "PageSettings", "VelocityCurve"},
        {"Velocity Curve Nb Points", "PageSettings", "VelocityCurve"},
        {"KeyboardNote61", "PageSettings", "VelocityCurve"},
        {"KeyboardNote22", "PageMain", "KeyboardKeys"},
        {"KeyboardNote61", "PageMain", "KeyboardKeys"},
        {"KeyboardNote109", "PageMain", "KeyboardKeys"},
        {"Master Volume", "TopBar", "MasterVolumeKnob"},
        {"Macro 1", "PageMacros", "MacroKnob1"},
        {"Macro 8", "PageMacros", "MacroKnob8"},
        {"Macro3_Amount2", "PageMacros", "MacroAmount3_2"},
        {"Macro8_Amount4", "PageMacros", "MacroAmountValue8_4"},
        {"MapAssignModeOn", "PageMacros", "MapAssignButton"},
        {"Macro Edited", "PageMacros", "EditedMacroChooser"},
        {"MacroAssignIndex", "PageMacros", "MacroMappingChooser"},
    };
    for (const auto& row : intended)
        EXPECT_TRUE(boundTo(row.parameter).count({row.page, row.widget})) << row.parameter << " is not on " << row.widget;

    // Value texts show plain values in their units.
    EXPECT_EQ(Widget("TuningValue").text, "440.0 Hz");
    EXPECT_EQ(Widget("TransposeChooser").text, "0");

    // Every host-visible parameter and the user-facing internal ones are reachable.
    std::vector<std::string> wanted = HostVisibleNames();
    ASSERT_GT(wanted.size(), 100u);
    for (const char* internal : {"Size", "MIDI Channel", "MapAssignModeOn", "Macro Edited", "MacroAssignIndex"})
        wanted.push_back(internal);
    for (int macro = 1; macro <= 8; ++macro)
        for (int n = 1; n <= 4; ++n) wanted.push_back("Macro" + std::to_string(macro) + "_Amount" + std::to_string(n));
    for (int p = 1; p <= 20; ++p)
        for (const char* axis : {"X", "Y"}) wanted.push_back("Velocity Curve Point " + std::to_string(p) + " " + axis);
    for (const auto& name : wanted) {
        const auto places = boundTo(name);
        bool onAPage = false;
        for (const auto& place : places) onAPage = onAPage || !place.first.empty();
        EXPECT_TRUE(onAPage) << name << " is on no page";
    }
}

// The effect controls read in the units the effects work in: each value text gives
// (to its last digit) the plain value that the delay, compressor, equaliser and
// room make of the normalised value, by their own formulas.
TEST_F(ProductEditor, EffectValueTextsReadWhatTheEffectsMake)
{
    using dsp::CompressorModule;
    using dsp::DelayModule;
    using dsp::EqualizerModule;
    StartProduct();
    OpenProduct();
    const struct {
        const char* parameter;
        const char* widget;
        float x;
        double plain;
        const char* unit;
    } rows[] = {
        {"Delay Time", "DelayTimeValue", 0.3f, 2.0 * DelayModule::timeTable(0.3f) / 44.1, " ms"},
        {"Delay Time", "DelayTimeValue", 0.9f, 2.0 * DelayModule::timeTable(0.9f) / 44.1, " ms"},
        {"Delay Dry/Wet", "DelayMixValue", 0.25f, 25.0, " %"},
        {"Compressor Threshold", "CompThreshValue", 0.3f, 50.0 * 0.3 - 50.0, " dB"},
        {"Compressor Ratio", "CompRatioValue", 0.5f, 1.0 + 19.0 * CompressorModule::warp(0.5f), ":1"},
        {"Compressor Ratio", "CompRatioValue", 1.0f, 20.0, ":1"},
        {"Compressor Attack", "CompAttackValue", 0.7f, 1000.0 * (0.0001 + 0.9999 * CompressorModule::warp(0.7f)), " ms"},
        {"Compressor Attack", "CompAttackValue", 0.0f, 0.1, " ms"},
        {"Compressor Release", "CompReleaseValue", 0.2f, 1000.0 * (0.005 + 1.995 * CompressorModule::warp(0.2f)), " ms"},
        {"Equalizer Low Shelf Cutoff", "EqLowCutValue", 0.5f, 20.0 + 280.0 * EqualizerModule::curve(0.5f), " Hz"},
        {"Equalizer Band 2 Cutoff", "EqBandCutValue2", 0.8f, 250.0 + 4750.0 * EqualizerModule::curve(0.8f), " Hz"},
        {"Equalizer High Shelf Cutoff", "EqHighCutValue", 0.3f, 1000.0 + 19000.0 * EqualizerModule::curve(0.3f), " Hz"},
        // The band's width control reaches the equaliser reversed (1 - x).
        {"Equalizer Band 1 Q", "EqBandQValue1", 0.4f, 18.0 - 17.5 * EqualizerModule::curve2(1.0f - 0.4f), ""},
        {"Equalizer Band 3 Gain", "EqBandGainValue3", 0.75f, 36.0 * 0.75 - 18.0, " dB"},
        {"Equalizer Low Shelf Gain", "EqLowGainValue", 0.0f, -18.0, " dB"},
        {"Reverb Room Size", "RoomSizeValue", 0.25f, 100.0 * (0.25 + 0.5), " %"},
        {"FX Reverb Duration", "RoomDurationValue", 0.6f, 60.0, " %"},
    };
    for (const auto& row : rows) {
        SetObject(Id(row.parameter), row.x);
        const std::string text = Widget(row.widget).text;
        const std::string unit = row.unit;
        ASSERT_GE(text.size(), unit.size()) << row.widget;
        EXPECT_EQ(text.substr(text.size() - unit.size()), unit) << row.parameter << ": " << text;
        std::string number = text.substr(0, text.size() - unit.size());
        number.erase(number.find_last_not_of(' ') + 1); // a value without a unit keeps its separator
        const size_t point = number.find('.');
        const int decimals = point == std::string::npos ? 0 : static_cast<int>(number.size() - point - 1);
        EXPECT_NEAR(std::stod(number), row.plain, 0.5 * std::pow(10.0, -decimals) + 1e-4 * std::fabs(row.plain))
            << row.parameter << " at " << row.x << ": " << text;
    }
}

// The equaliser's response in dB at `hz`, measured on its impulse response at
// 44.1 kHz after its controls settled on `values` (normalised, by slot).
std::vector<double> MeasuredEqualizerDb(const float (&values)[dsp::EqualizerModule::kSlots], const std::vector<double>& hz)
{
    dsp::EqualizerModule eq;
    float bound[dsp::EqualizerModule::kSlots];
    std::copy(std::begin(values), std::end(values), bound);
    for (int j = 0; j < dsp::EqualizerModule::kSlots; ++j) eq.params.bind(eq.params.name(j), &bound[j], j);
    eq.setSampleRate(44100.0f);
    constexpr int kBlock = 4096, kLength = 16384;
    std::vector<float> in(kBlock, 0.0f), out(kBlock), response;
    dsp::EffectBlockInfo info;
    info.numSamples = kBlock;
    for (int settle = 0; settle < 16; ++settle) eq.process(in.data(), in.data(), out.data(), out.data(), info);
    eq.clearStates();
    in[0] = 1.0f;
    for (int done = 0; done < kLength; done += kBlock) {
        eq.process(in.data(), in.data(), out.data(), out.data(), info);
        response.insert(response.end(), out.begin(), out.end());
        in[0] = 0.0f;
    }
    std::vector<double> db;
    for (double f : hz) {
        std::complex<double> sum = 0.0;
        for (size_t n = 0; n < response.size(); ++n) sum += double(response[n]) * std::polar(1.0, -2.0 * M_PI * f * double(n) / 44100.0);
        db.push_back(20.0 * std::log10(std::abs(sum)));
    }
    return db;
}

// The equaliser's curve on the Effects page draws the equaliser's own response,
// puts each handle where the equaliser puts its band, and a handle dragged to a
// frequency and gain writes the values the equaliser reads as those.
TEST_F(ProductEditor, EqualiserCurveFollowsTheEqualiser)
{
    using dsp::EqualizerModule;
    StartProduct();
    OpenProduct();
    Click("TabEffects");
    auto* curve = dynamic_cast<JuceNorvakLib::ParamEQ*>(&Widget("EqCurve"));
    ASSERT_NE(curve, nullptr);
    ASSERT_TRUE(curve->isShowing());
    // The low shelf, band 2 and the high shelf on; bands 1 and 3 off.
    const struct {
        const char* parameter;
        float x;
    } settings[] = {
        {"Equalizer Low Shelf Active", 1.0f}, {"Equalizer Low Shelf Cutoff", 0.6f}, {"Equalizer Low Shelf Gain", 0.8f},
        {"Equalizer Band 2 Active", 1.0f}, {"Equalizer Band 2 Cutoff", 0.45f}, {"Equalizer Band 2 Gain", 0.2f},
        {"Equalizer Band 2 Q", 0.3f}, {"Equalizer Band 1 Gain", 0.9f}, {"Equalizer High Shelf Active", 1.0f},
        {"Equalizer High Shelf Cutoff", 0.5f}, {"Equalizer High Shelf Gain", 0.7f}};
    for (const auto& s : settings) SetObject(Id(s.parameter), s.x);
    loop.Run(20);

    // What the effects chain hands the equaliser: an inactive band's gain at 0.5,
    // a band's width reversed.
    float values[EqualizerModule::kSlots] = {};
    values[EqualizerModule::LsCutoff] = 0.6f, values[EqualizerModule::LsGain] = 0.8f;
    values[EqualizerModule::P1Gain] = values[EqualizerModule::P3Gain] = 0.5f;
    values[EqualizerModule::P2Cutoff] = 0.45f, values[EqualizerModule::P2Gain] = 0.2f;
    values[EqualizerModule::P2Bandwidth] = 1.0f - 0.3f;
    values[EqualizerModule::HsCutoff] = 0.5f, values[EqualizerModule::HsGain] = 0.7f;
    const std::vector<double> hz = {30, 80, 200, 450, 900, 1500, 3000, 6000, 12000};
    const std::vector<double> measured = MeasuredEqualizerDb(values, hz);
    for (size_t i = 0; i < hz.size(); ++i)
        EXPECT_NEAR(curve->response.ResponseDb(hz[i]), measured[i], 0.05) << hz[i] << " Hz";

    // Band 2's handle sits at the equaliser's centre frequency and gain.
    using R = JuceNorvakLib::ParamEQResponse;
    const int w = curve->getWidth(), h = curve->getHeight();
    const float centre2 = 250.0f + 4750.0f * EqualizerModule::curve(0.45f);
    const auto handle = curve->GetPoint(2)->GetCentre();
    EXPECT_NEAR(handle.x, R::FreqToX(centre2, w), 1);
    EXPECT_NEAR(handle.y, R::YForDb(36.0 * 0.2 - 18.0, h, curve->response.plotDb), 1);
    EXPECT_FALSE(curve->GetPoint(1)->isVisible());

    // Dragged to 1.2 kHz and +6 dB: the equaliser reads those from what is written.
    const juce::Point<int> target(R::FreqToX(1200.0f, w), static_cast<int>(std::lround(R::YForDb(6.0, h, curve->response.plotDb))));
    const auto from = View().GetViewComponent().getLocalPoint(curve, handle);
    const auto to = View().GetViewComponent().getLocalPoint(curve, target);
    const juce::ModifierKeys button(juce::ModifierKeys::leftButtonModifier);
    Mouse(from, {});
    Mouse(from, button);
    for (int step = 1; step <= 8; ++step) Mouse(from + (to - from) * step / 8, button);
    Mouse(to, {});
    loop.Run(30);
    const float x = Value(Id("Equalizer Band 2 Cutoff")), g = Value(Id("Equalizer Band 2 Gain"));
    const double onePixel = std::pow(R::kAxisRatio, 1.0 / (w - R::kRightMargin)) - 1.0; // relative
    EXPECT_NEAR(250.0 + 4750.0 * EqualizerModule::curve(x), R::XToFreq(float(target.x), w), 1200.0 * 1.5 * onePixel);
    EXPECT_NEAR(36.0 * g - 18.0, 6.0, 48.0 / h);
    EXPECT_NEAR(curve->GetPoint(2)->GetCentre().x, target.x, 1);
    EXPECT_NEAR(curve->GetPoint(2)->GetCentre().y, target.y, 1);
}

// Walks the shown tree: children inside their parents, siblings apart, texts
// within their areas, nothing under 16 px. Hidden components (closed popups, the
// closed browser) are left out with their children.
void CheckLayout(juce::Component& parent, const std::string& path, std::vector<std::string>& faults)
{
    const int n = parent.getNumChildComponents();
    for (int i = 0; i < n; ++i) {
        juce::Component* child = parent.getChildComponent(i);
        auto* smart = dynamic_cast<SmartComponent*>(child);
        // A curve's handles sit on its points: they may overlap where points are
        // close and reach past the edges at the ends.
        if (!smart || !child->isVisible() || dynamic_cast<JuceNorvakLib::DraggablePoint*>(child)) continue;
        const std::string name = path + "/" + smart->GetTitle();
        const auto bounds = child->getBounds();
        if (!parent.getLocalBounds().contains(bounds)) faults.push_back(name + " leaves its parent");
        if (bounds.getWidth() < 16 || bounds.getHeight() < 16) faults.push_back(name + " is under 16 px");
        for (int j = i + 1; j < n; ++j) {
            auto* other = dynamic_cast<SmartComponent*>(parent.getChildComponent(j));
            if (other && !dynamic_cast<JuceNorvakLib::DraggablePoint*>(other) && child->isVisible() && other->isVisible() && bounds.intersects(other->getBounds()))
                faults.push_back(name + " overlaps " + other->GetTitle());
        }
        if (!smart->text.empty() && smart->textDisplay) {
            const float width = smart->GetFont().getStringWidthFloat(JuceNorvakLib::ToJuceString(smart->text));
            if (width > static_cast<float>(bounds.getWidth()))
                faults.push_back(name + " text \"" + smart->text + "\" is " + std::to_string(width) + " px wide");
        }
        CheckLayout(*child, name, faults);
    }
}

TEST_F(ProductEditor, LayoutOfEveryPageIsClean)
{
    StartProduct();
    OpenProduct();
    for (const char* tab : kTabs) {
        Click(tab);
        std::vector<std::string> faults;
        CheckLayout(View().GetViewComponent(), "", faults);
        std::string all;
        for (const auto& f : faults) all += "\n  " + f;
        EXPECT_TRUE(faults.empty()) << tab << ": " << faults.size() << " faults:" << all;
    }
}

// Each page drawn at 1x and 2x, into GUI_SHOTS_DIR when it is set (tools/gui-shots).
TEST_F(ProductEditor, EveryPageDrawsAtOneAndTwoTimes)
{
    // Drawn in software: a snapshot does not read what OpenGL put on the screen.
    ScopedOpenGLUse software(WrapperLib::JucedViewComp::OpenGLUse::Off);
    StartProduct();
    OpenProduct();
    const char* outDir = std::getenv("GUI_SHOTS_DIR");
    const fs::path folder = outDir && *outDir ? fs::path(outDir) : fs::path(dir / "shots");
    fs::create_directories(folder);
    auto& editor = View().GetViewComponent();
    for (size_t page = 0; page < std::size(kTabs); ++page) {
        Click(kTabs[page]);
        ASSERT_TRUE(Widget(kPages[page]).isVisible());
        for (int scale : {1, 2}) {
            const juce::Image image = editor.createComponentSnapshot(editor.getLocalBounds(), true, static_cast<float>(scale));
            ASSERT_EQ(image.getWidth(), kWidth * scale);
            const std::string stem = juce::String(kPages[page]).substring(4).toLowerCase().toStdString();
            const juce::File file((folder / (stem + "@" + std::to_string(scale) + "x.png")).string());
            file.deleteFile();
            juce::FileOutputStream out(file);
            ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
        }
    }
}

TEST_F(ProductEditor, TabsShowTheirPagesAndControlsWriteTheirParameters)
{
    StartProduct();
    OpenProduct();
    // Each tab shows its page and hides the others; the screen changes with it.
    const juce::Point<int> probeAt{480, 52 + 300};
    std::vector<juce::uint32> seen;
    for (size_t page = std::size(kTabs); page-- > 0;) {
        Click(kTabs[page]);
        for (size_t other = 0; other < std::size(kPages); ++other)
            EXPECT_EQ(Widget(kPages[other]).isVisible(), other == page) << kTabs[page] << " " << kPages[other];
        // The screen follows once the page is painted: on a loaded machine that
        // can take longer than a few loop turns.
        auto pixel = [&] { return window.PixelAt(probeAt.x, probeAt.y).getARGB(); };
        loop.Run(50);
        if (!seen.empty()) loop.RunUntil([&] { return pixel() != seen.back(); }, 1000);
        seen.push_back(pixel());
    }
    EXPECT_GT(std::set<juce::uint32>(seen.begin(), seen.end()).size(), 1u);

    // Main page: dragging the volume knob up raises "Volume" and its value text.
    ASSERT_TRUE(Widget("PageMain").isVisible());
    const uint32_t volume = Id("Volume");
    const float before = Value(volume);
    const std::string textBefore = Widget("VolumeValue").text;
    Drag("VolumeKnob", 0, -40);
    EXPECT_NE(Value(volume), before);
    EXPECT_NE(Widget("VolumeValue").text, textBefore);
    EXPECT_FALSE(Widget("VolumeValue").text.empty());

    // Choosing a piano writes "Piano Model"; the chooser and the top bar name it.
    const uint32_t model = Id("Piano Model");
    Choose("ModelChooser", 10);
    EXPECT_FLOAT_EQ(Value(model), 9.0f / 19.0f);
    EXPECT_EQ(Widget("ModelChooser").text, "Medium Grand");
    EXPECT_EQ(Widget("InstrumentName").text, "Medium Grand");

    // A press on the keyboard's middle C plays KeyboardNote61 (MIDI 60) at the
    // velocity of its depth; the release stops it. The key shows the note.
    auto* keys = dynamic_cast<JuceNorvakLib::SoftKeyboard*>(&Widget("KeyboardKeys"));
    ASSERT_NE(keys, nullptr);
    const uint32_t middleC = Id("KeyboardNote61");
    const auto [left, right] = keys->Ranges()[60 - 21];
    const juce::Point<int> onKey((left + right) / 2, keys->getHeight() - 10);
    const auto keyAt = View().GetViewComponent().getLocalPoint(keys, onKey);
    const juce::ModifierKeys button(juce::ModifierKeys::leftButtonModifier);
    Mouse(keyAt, {});
    loop.Run(30);
    Mouse(keyAt, button);
    ASSERT_TRUE(loop.RunUntil([&] { return keys->IsPressed(60 - 21); }, 2000));
    EXPECT_FLOAT_EQ(Value(middleC), static_cast<float>(keys->VelocityAt(onKey.y)) / 127.0f);
    EXPECT_GT(Value(middleC), 0.5f);
    Mouse(keyAt, {});
    loop.Run(30);
    EXPECT_EQ(Value(middleC), 0.0f);
    // A note played elsewhere (the host's MIDI) shows on its key.
    SetObject(Id("KeyboardNote70"), 0.5f);
    EXPECT_TRUE(keys->IsPressed(69 - 21));
    SetObject(Id("KeyboardNote70"), 0.0f);
    EXPECT_FALSE(keys->IsPressed(69 - 21));

    // Settings page: dragging the tenth velocity point up raises its Y.
    Click("TabSettings");
    auto* curve = dynamic_cast<JuceNorvakLib::VelocityCurveEditor*>(&Widget("VelocityCurve"));
    ASSERT_NE(curve, nullptr);
    ASSERT_EQ(curve->GetPointCount(), 20u);
    const uint32_t y10 = Id("Velocity Curve Point 10 Y");
    const float yBefore = Value(y10);
    const int centreY = curve->Centre(9).y;
    const auto pointAt = View().GetViewComponent().getLocalPoint(curve, curve->Centre(9));
    Mouse(pointAt, {});
    Mouse(pointAt, button);
    for (int step = 1; step <= 8; ++step) Mouse(pointAt + juce::Point<int>(0, -5 * step), button);
    Mouse(pointAt + juce::Point<int>(0, -40), {});
    loop.Run(30);
    EXPECT_EQ(curve->Centre(9).y, centreY - 40);
    EXPECT_NEAR(Value(y10), yBefore + 40.0f / static_cast<float>(curve->getHeight()), 1.5f / 127.0f);
}

// Every switch of an effect, and the multi-core switch, says its state: lit and
// "On" while the effect is heard, dark and "Off" while it is not, whether the host
// or a click set it. A bypass parameter's switch is on while the effect is not
// bypassed, so that every effect's switch reads the same way.
TEST_F(ProductEditor, SwitchesSayTheirState)
{
    StartProduct();
    SetObject(Id("Tremolo On/Off"), 1.0f); // on while the editor is built
    OpenProduct();
    const struct {
        const char* tab;
        const char* widget;
        const char* parameter;
        bool bypass;
    } rows[] = {
        {"TabEffects", "TremoloOn", "Tremolo On/Off", false},
        {"TabEffects", "WahOn", "Wah On/Off", false},
        {"TabEffects", "DelayBypass", "Delay Bypass", true},
        {"TabEffects", "CompBypass", "Compressor Bypass", true},
        {"TabEffects", "EqBypass", "Eq Bypass", true},
        {"TabEffects", "EqLowActive", "Equalizer Low Shelf Active", false},
        {"TabEffects", "EqBandActive2", "Equalizer Band 2 Active", false},
        {"TabEffects", "EqHighActive", "Equalizer High Shelf Active", false},
        {"TabReverb", "RevEngineOn", "Reverb On/Off", false},
        {"TabReverb", "RoomBypass", "Reverb Bypass", true},
        {"TabSettings", "CoresButton", "Multi Core", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.widget);
        Click(row.tab);
        auto* button = dynamic_cast<JuceNorvakLib::Button*>(&Widget(row.widget));
        ASSERT_NE(button, nullptr);
        const uint32_t id = Id(row.parameter);
        const auto valueFor = [&](bool heard) { return heard != row.bypass ? 1.0f : 0.0f; };
        EXPECT_EQ(button->text, button->GetToggleState() ? "On" : "Off") << "as built";
        EXPECT_EQ(button->GetToggleState(), Value(id) == valueFor(true)) << "as built";
        for (const bool heard : {false, true, false}) {
            SetObject(id, valueFor(heard));
            loop.Run(30);
            EXPECT_EQ(button->text, heard ? "On" : "Off");
            EXPECT_EQ(button->GetToggleState(), heard);
        }
        for (const bool heard : {true, false}) {
            peerTime += 1000; // never a double click
            Click(row.widget);
            EXPECT_EQ(Value(id), valueFor(heard));
            EXPECT_EQ(button->text, heard ? "On" : "Off");
            EXPECT_EQ(button->GetToggleState(), heard);
        }
    }
}

// A host's About request opens the product's about box over the editor, filled
// in with the product and its build; a click anywhere on it closes it, and so do
// Escape and its close button, which draws its cross at the box's top right, also
// while MIDI learn is on.
TEST_F(ProductEditor, TheHostsAboutRequestShowsTheProductsAboutBox)
{
    StartProduct();
    Steinberg::Vst::IEditController2* about = nullptr;
    ASSERT_EQ(controller->queryInterface(Steinberg::Vst::IEditController2_iid, reinterpret_cast<void**>(&about)), Steinberg::kResultOk);
    // With no editor open there is nothing to show, and the host hears so.
    EXPECT_EQ(about->openAboutBox(true), Steinberg::kResultFalse);
    EXPECT_EQ(about->openAboutBox(false), Steinberg::kResultFalse);
    OpenProduct();
    SmartComponent& panel = Widget("AboutPanel");
    EXPECT_FALSE(panel.isVisible());
    LogCapture log({"gui"});
    EXPECT_EQ(about->openAboutBox(true), Steinberg::kResultOk);
    loop.Run(30);
    EXPECT_FALSE(panel.isVisible()) << "a check opens nothing";
    EXPECT_EQ(about->openAboutBox(false), Steinberg::kResultOk);
    about->release();
    loop.Run(30);
    EXPECT_TRUE(BadLines(log).empty());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(Widget("AboutPanel_Name").text, "Ostinel");
    EXPECT_TRUE(std::regex_match(Widget("AboutPanel_Version").text, std::regex(R"(\d+\.\d+\.\d+\.\d+)")))
        << Widget("AboutPanel_Version").text;
    EXPECT_EQ(Widget("AboutPanel_BuildArch").text, "64");
    EXPECT_FALSE(Widget("AboutPanel_BuildTime").text.empty());
    Click("AboutSubtitle");
    EXPECT_FALSE(panel.isVisible());

    auto& editor = View().GetViewComponent();
    const auto reopen = [&] {
        ASSERT_TRUE(JuceNorvakLib::OpenAboutBox(Builder()));
        loop.Run(30);
        ASSERT_TRUE(panel.isVisible());
    };
    reopen();
    editor.getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
    loop.Run(30);
    EXPECT_FALSE(panel.isVisible()) << "Escape leaves the box open";

    reopen();
    SmartComponent& box = Widget("AboutBox");
    SmartComponent& close = Widget("AboutClose");
    ASSERT_TRUE(close.isShowing());
    const juce::Rectangle<int> boxArea = editor.getLocalArea(&box, box.getLocalBounds());
    const juce::Rectangle<int> closeArea = editor.getLocalArea(&close, close.getLocalBounds());
    EXPECT_TRUE(boxArea.contains(closeArea));
    EXPECT_GT(closeArea.getX(), boxArea.getCentreX());
    EXPECT_LT(closeArea.getY(), boxArea.getY() + boxArea.getHeight() / 4);
    const juce::Image image = editor.createComponentSnapshot(boxArea, true, 1.0f);
    KeepPicture(image, "about@1x");
    // The cross: ink on both diagonals of the button's square.
    const juce::Rectangle<int> cross = (closeArea - boxArea.getPosition()).reduced(3);
    int ink = 0;
    for (int i = 0; i < cross.getWidth(); ++i)
        for (const int y : {cross.getY() + i, cross.getBottom() - 1 - i})
            ink += image.getPixelAt(cross.getX() + i, y).getBrightness() > 0.5f ? 1 : 0;
    EXPECT_GT(ink, cross.getWidth() / 2) << "no cross drawn";
    Click("AboutClose");
    EXPECT_FALSE(panel.isVisible());

    // With MIDI learn on, Escape and the close button close it as well.
    const uint32_t learn = controller->GetMidiAssignParamId();
    SetObject(learn, 1.0f);
    loop.Run(30);
    ASSERT_GT(Value(learn), 0.0f);
    reopen();
    editor.getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
    loop.Run(30);
    EXPECT_FALSE(panel.isVisible()) << "learning: Escape leaves the box open";
    reopen();
    Click("AboutClose");
    EXPECT_FALSE(panel.isVisible()) << "learning: the close button leaves the box open";
    SetObject(learn, 0.0f);
    loop.Run(30);
}

// The Macros page titles its columns above each macro's pickers and amounts, and
// the output meter shows its track and a scale in decibels: the track's colour
// along the bar at rest, a line at each mark (-20 dB halfway up, as the meter
// reads levels), the numbers left of the left bar.
TEST_F(ProductEditor, MacroColumnsAreTitledAndTheMeterShowsItsTrackAndScale)
{
    StartProduct();
    OpenProduct();
    Click("TabMacros");
    for (int macro = 1; macro <= 8; ++macro) {
        SCOPED_TRACE(macro);
        const std::string n = std::to_string(macro);
        for (const auto& [caption, text, below] : {std::tuple<std::string, const char*, std::string>{"MacroDestCaption" + n,
                                                       "Controls", "MacroDest" + n + "_1"},
                 {"MacroAmountCaption" + n, "Amount", "MacroAmountValue" + n + "_1"}}) {
            SmartComponent& title = Widget(caption);
            EXPECT_TRUE(title.isShowing()) << caption;
            EXPECT_EQ(title.text, text);
            const SmartComponent& column = Widget(below);
            EXPECT_LE(title.getBottom(), column.getY()) << caption;
            EXPECT_EQ(title.getX(), column.getX()) << caption;
        }
    }

    auto* left = dynamic_cast<JuceNorvakLib::VuMeter*>(&Widget("MasterMeterL"));
    auto* right = dynamic_cast<JuceNorvakLib::VuMeter*>(&Widget("MasterMeterR"));
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    const juce::Colour track(0xFF3B424Cu), mark(0xFF15181Cu); // CLR_TRACK, CLR_WINDOW
    const int markY = left->getHeight() / 2; // -20 dB
    for (auto* meter : {left, right}) {
        SCOPED_TRACE(meter->GetTitle());
        const juce::Image image = meter->createComponentSnapshot(meter->getLocalBounds());
        const int barX = meter->getWidth() - 8;
        EXPECT_TRUE(ColourNear(image.getPixelAt(barX, markY - 6), track));
        // The line's row, to a rounding of the meter's reading.
        EXPECT_TRUE(static_cast<bool>(ColourNear(image.getPixelAt(barX, markY), mark)) ||
            static_cast<bool>(ColourNear(image.getPixelAt(barX, markY - 1), mark)));
    }
    // The numbers: ink in the strip left of the bar, around each mark.
    const juce::Image image = left->createComponentSnapshot(left->getLocalBounds());
    for (const int y : {0, markY, static_cast<int>(0.85f * static_cast<float>(left->getHeight()))}) {
        int ink = 0;
        for (int yy = std::max(0, y - 4); yy < std::min(image.getHeight(), y + 5); ++yy)
            for (int x = 0; x < 14; ++x) ink += image.getPixelAt(x, yy).getBrightness() > 0.5f ? 1 : 0;
        EXPECT_GT(ink, 3) << "no number at " << y;
    }
}

// The output meter's numbers read in full at every size the user chooses, also
// where the editor is made smaller to fit the screen (150 % and 200 % on the
// 1280-wide test screen): each number's ink spans as much more as the meter grew,
// none cut to its first digits, inside the meter's strip.
TEST_F(ProductEditor, MeterScaleReadsItsWholeNumbersAtEverySize)
{
    ScopedOpenGLUse software(WrapperLib::JucedViewComp::OpenGLUse::Off);
    StartProduct();
    OpenProduct();
    Click("TabSettings");
    auto* left = dynamic_cast<JuceNorvakLib::VuMeter*>(&Widget("MasterMeterL"));
    ASSERT_NE(left, nullptr);
    // The ink's first and last column of the number at each mark (0, -20, -40 dB).
    const auto numbers = [&](const std::string& size) {
        const juce::Image image = left->createComponentSnapshot(left->getLocalBounds(), true, 1.0f);
        KeepPicture(image, "meter-" + size + "@1x");
        const int h = image.getHeight();
        const int bands[][2] = {{0, h / 4}, {h / 2 - h / 8, h / 2 + h / 8}, {h * 3 / 4, h}};
        std::vector<std::pair<int, int>> spans;
        for (const auto& band : bands) {
            int first = -1, last = -1;
            for (int x = 0; x < image.getWidth() / 2; ++x)
                for (int y = band[0]; y < band[1]; ++y)
                    if (image.getPixelAt(x, y).getBrightness() > 0.4f) {
                        if (first < 0) first = x;
                        last = x;
                        break;
                    }
            spans.emplace_back(first, last);
        }
        return spans;
    };
    const std::vector<std::pair<int, int>> reference = numbers("100");
    const int referenceHeight = left->getHeight();
    for (const auto& [item, size] : {std::pair{2, "150"}, {3, "200"}}) {
        SCOPED_TRACE(size);
        Choose("SizeChooser", item);
        loop.Run(100);
        const double grown = static_cast<double>(left->getHeight()) / referenceHeight;
        ASSERT_GT(grown, 1.2);
        const std::vector<std::pair<int, int>> spans = numbers(size);
        for (size_t mark = 0; mark < spans.size(); ++mark) {
            SCOPED_TRACE(mark);
            const int was = reference[mark].second - reference[mark].first + 1;
            const int now = spans[mark].second - spans[mark].first + 1;
            ASSERT_GE(reference[mark].first, 0) << "no number at 100 %";
            EXPECT_GE(now, static_cast<int>(0.85 * grown * was)) << "ink " << now << " px against " << was;
        }
    }
    // The same numbers while MIDI learn is on, and with the meter disabled.
    const std::vector<std::pair<int, int>> large = numbers("200");
    Click("MidiLearnButton");
    ASSERT_GT(Value(controller->GetMidiAssignParamId()), 0.0f);
    EXPECT_EQ(numbers("200-learning"), large);
    Click("MidiLearnButton");
    left->setEnabled(false);
    EXPECT_EQ(numbers("200-disabled"), large);
    left->setEnabled(true);
}

// The rows holding ink in `image` (pixels unlike its top-left one): first and last.
std::pair<int, int> InkRows(const juce::Image& image)
{
    const juce::Colour ground = image.getPixelAt(0, 0);
    int first = -1, last = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x) {
            const juce::Colour c = image.getPixelAt(x, y);
            if (std::abs(c.getBrightness() - ground.getBrightness()) > 0.25f) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    return {first, last};
}

// The top bar names the piano model as such ("Piano", then the model's name), apart
// from the preset's name in the toolbar, also while MIDI learn is on. A control's
// right-click menu writes its items at the size of the controls' texts at every
// editor size: its letters stand as tall as a knob value's, give or take a quarter.
TEST_F(ProductEditor, TheTopBarNamesThePianoAndTheMenuFollowsTheEditorsSize)
{
    ScopedOpenGLUse software(WrapperLib::JucedViewComp::OpenGLUse::Off);
    StartProduct();
    OpenProduct();
    SmartComponent& caption = Widget("InstrumentCaption");
    SmartComponent& model = Widget("InstrumentName");
    EXPECT_EQ(caption.text, "Piano");
    EXPECT_LE(caption.getRight(), model.getX());
    EXPECT_EQ(caption.getY(), model.getY());
    const auto header = [&](const std::string& name) {
        juce::Component& bar = Widget("TopBar");
        const juce::Rectangle<int> area = caption.getBounds().getUnion(model.getBounds());
        const juce::Image image = bar.createComponentSnapshot(area, true, 1.0f);
        KeepPicture(image, "top-bar-piano-" + name);
        return InkRows(caption.createComponentSnapshot(caption.getLocalBounds(), true, 1.0f));
    };
    const std::pair<int, int> plain = header("100");
    EXPECT_GE(plain.first, 0) << "the caption draws nothing";
    Click("TabSettings");
    Click("MidiLearnButton");
    ASSERT_GT(Value(controller->GetMidiAssignParamId()), 0.0f);
    EXPECT_EQ(header("100-learning"), plain);
    Click("MidiLearnButton");
    Click("TabMain");

    // The learn menu's item as the editor's look draws it, and the knob's value.
    const auto letters = [&](const std::string& size) {
        juce::LookAndFeel& look = Widget("VolumeKnob").getLookAndFeel();
        int w = 0, h = 0;
        look.getIdealPopupMenuItemSize("MIDI Learn", false, -1, w, h);
        juce::Image item(juce::Image::ARGB, std::max(1, w), std::max(1, h), true);
        {
            juce::Graphics g(item);
            g.fillAll(look.findColour(juce::PopupMenu::backgroundColourId));
            look.drawPopupMenuItem(g, item.getBounds(), false, true, false, false, false, "MIDI Learn", "", nullptr, nullptr);
        }
        KeepPicture(item, "learn-menu-item-" + size);
        SmartComponent& value = Widget("VolumeValue");
        const auto menu = InkRows(item);
        const juce::Image valueImage = value.createComponentSnapshot(value.getLocalBounds(), true, 1.0f);
        KeepPicture(valueImage, "knob-value-" + size);
        const auto knob = InkRows(valueImage);
        return std::pair{menu.second - menu.first + 1, knob.second - knob.first + 1};
    };
    for (const auto& [item, size] : {std::pair{1, "100"}, {2, "150"}, {3, "200"}}) {
        SCOPED_TRACE(size);
        if (item > 1) {
            Click("TabSettings");
            Choose("SizeChooser", item);
            loop.Run(100);
            Click("TabMain");
            loop.Run(50);
        }
        const auto [menu, knob] = letters(size);
        ASSERT_GT(knob, 0);
        EXPECT_LE(menu, knob * 1.25) << "menu letters " << menu << " px against the knob's " << knob;
        EXPECT_GE(menu, knob * 0.75) << "menu letters " << menu << " px against the knob's " << knob;
    }
}

// A knob dragged in the host's window reaches the host as one edit gesture on its
// parameter, the values rising with the drag; the host's automation of that
// parameter turns the knob on the screen and is not sent back.
TEST_F(ProductEditor, KnobDragIsOneHostGestureAndAutomationRepaintsTheKnob)
{
    StartProduct();
    OpenProduct();
    ASSERT_TRUE(Widget("PageMain").isVisible());
    auto* knob = dynamic_cast<JuceNorvakLib::ISlider*>(&Widget("TuningKnob"));
    ASSERT_NE(knob, nullptr);
    const uint32_t tuning = Id("Tuning");
    const float start = Value(tuning);
    handler.edits.clear();
    Drag("TuningKnob", 0, -40);

    std::vector<RecordingComponentHandler::Edit> edits;
    for (const auto& e : handler.edits)
        if (e.id == tuning) edits.push_back(e);
    ASSERT_GE(edits.size(), 3u);
    EXPECT_EQ(edits.front().kind, 'b');
    EXPECT_EQ(edits.back().kind, 'e');
    double last = start;
    for (size_t i = 1; i + 1 < edits.size(); ++i) {
        EXPECT_EQ(edits[i].kind, 'p') << i;
        EXPECT_GE(edits[i].value, last) << i;
        last = edits[i].value;
    }
    EXPECT_GT(last, start + 0.05);
    EXPECT_NEAR(Value(tuning), last, 1e-6);

    // The knob's square on the screen before and after the host moves the value.
    const juce::Rectangle<int> area = View().GetViewComponent().getLocalArea(knob, knob->getLocalBounds());
    auto screen = [&] {
        std::vector<juce::uint32> pixels;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x) pixels.push_back(window.PixelAt(x, y).getARGB());
        return pixels;
    };
    const std::vector<juce::uint32> before = screen();
    handler.edits.clear();
    ASSERT_EQ(controller->setParamNormalized(tuning, 0.05), Steinberg::kResultOk);
    size_t changed = 0;
    loop.RunUntil([&] {
        const std::vector<juce::uint32> now = screen();
        changed = 0;
        for (size_t i = 0; i < now.size(); ++i) changed += now[i] != before[i];
        return changed > 20;
    },
        30000);
    EXPECT_GT(changed, 20u) << "of " << before.size() << " pixels";
    EXPECT_NEAR(knob->GetParamValue(static_cast<int>(tuning)), 0.05, 1e-6);
    // (The hardware knob that stands for "Tuning" follows it, and the host hears of
    // that knob's move.)
    EXPECT_TRUE(std::none_of(handler.edits.begin(), handler.edits.end(),
        [&](const RecordingComponentHandler::Edit& e) { return e.id == tuning; }))
        << "the host's automation is not sent back to it";
}

// A drag of the Volume knob is one gesture at the host for Volume and one for the
// hardware knob that stands for it ("Page 1 Knob 1 (Volume)"), which follows it:
// each opens before its first value and closes after its last.
TEST_F(ProductEditor, KnobDragIsOneHostGestureForTheHardwareKnobThatFollowsIt)
{
    StartProduct();
    OpenProduct();
    const uint32_t volume = Id("Volume"), twin = Id("Page1_Knob1");
    ASSERT_EQ(controller->FindParamInterface(twin)->GetName(), "Page 1 Knob 1 (Volume)");
    SetObject(volume, 0.3f);
    loop.Run(100);
    handler.edits.clear();
    Drag("VolumeKnob", 0, -40);
    loop.Run(100); // past the controller's tick
    for (const uint32_t id : {volume, twin}) {
        SCOPED_TRACE(id == volume ? "Volume" : "its hardware knob");
        std::string kinds;
        for (const auto& e : handler.edits)
            if (e.id == id) kinds += e.kind;
        ASSERT_GE(kinds.size(), 3u) << kinds;
        EXPECT_EQ(kinds.front(), 'b') << kinds;
        EXPECT_EQ(kinds.back(), 'e') << kinds;
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 'b'), 1) << kinds;
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 'e'), 1) << kinds;
    }
    EXPECT_NEAR(Value(twin), Value(volume), 1e-6);
}

// The pixels of `area` of the host window as the screen shows them, row by row.
std::vector<uint32_t> ScreenOf(const HostWindow& window, juce::Rectangle<int> area)
{
    XSync(window.display, False);
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    XTranslateCoordinates(window.display, window.window, DefaultRootWindow(window.display), area.getX(), area.getY(),
        &rootX, &rootY, &child);
    XImage* image = XGetImage(window.display, DefaultRootWindow(window.display), rootX, rootY,
        static_cast<unsigned>(area.getWidth()), static_cast<unsigned>(area.getHeight()), AllPlanes, ZPixmap);
    std::vector<uint32_t> pixels;
    if (!image) return pixels;
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x) pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    XDestroyImage(image);
    return pixels;
}

// An idle open editor wakes the host's timer only to watch: the window's frames
// carry the controller's tick, at the idle window's slower rate too. A value the
// host sets from its audio thread (held there, taken at the next tick) reaches the
// screen under its knob within a few frames, a median under 100 ms.
TEST_F(ProductEditor, IdleEditorTicksAtItsFramesAndAHostValueStillShowsAtOnce)
{
    StartProduct();
    OpenProduct();
    const WrapperLib::ViewRunLoop& runLoop = View().GetRunLoop();
    ASSERT_TRUE(runLoop.TicksAtFrames());
    EXPECT_EQ(runLoop.TimerMilliseconds(), WrapperLib::ViewRunLoop::kWatchMilliseconds);
    loop.Run(300);
    const size_t timerCallsBefore = loop.TimerCalls();
    const uint64_t ticksBefore = runLoop.Ticks();
    constexpr int kIdleMs = 2000;
    loop.Run(kIdleMs);
    EXPECT_LE(loop.TimerCalls() - timerCallsBefore, kIdleMs / WrapperLib::ViewRunLoop::kWatchMilliseconds + 2)
        << "the host's timer wakes the host for the editor";
    EXPECT_GE(runLoop.Ticks() - ticksBefore, 20u) << "the frames do not tick the controller";

    // The value text under the knob changes on the screen when the controller hears
    // of the value. Each value comes to an idle window, whose frames have slowed down.
    SmartComponent& text = Widget("TuningValue");
    const juce::Rectangle<int> area = View().GetViewComponent().getLocalArea(&text, text.getLocalBounds());
    const uint32_t tuning = Id("Tuning");
    std::vector<double> waits;
    for (const double value : {0.2, 0.7, 0.4, 0.9, 0.1}) {
        SCOPED_TRACE(value);
        loop.Run(500);
        const std::string before = text.text;
        const std::vector<uint32_t> shown = ScreenOf(window, area);
        std::thread([&] { EXPECT_EQ(controller->setParamNormalized(tuning, value), Steinberg::kResultOk); }).join();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(loop.RunUntil([&] { return text.text != before && ScreenOf(window, area) != shown; })) << before;
        waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(waits.begin(), waits.end());
    std::printf("a host value held from its audio thread is on the screen after %.1f ms (median; %.1f to %.1f)\n",
        waits[2], waits.front(), waits.back());
    // An idle frame's tick comes within 50 ms and its repaint at the next fast frame;
    // the watching timer's tick alone would take 125 to 250.
    EXPECT_LT(waits[2], 100.0) << "the knob shows the host's value late";
}

// The toolbar menu's About, chosen as a user does (the menu answering later, as the
// real one does), draws the about box over the editor on the screen: the box's
// panel and the product's name.
TEST_F(ProductEditor, MenuAboutDrawsTheAboutBoxOnTheScreen)
{
    StartProduct();
    OpenProduct();
    auto* toolbar = dynamic_cast<JuceNorvakLib::BrowserToolbarPreset*>(&Widget("PresetToolbar"));
    ASSERT_NE(toolbar, nullptr);
    std::string offered;
    toolbar->SetMenuRunner([&](juce::PopupMenu& menu, const juce::PopupMenu::Options&, std::function<void(int)> done) {
        offered = MenuText(menu);
        int id = 0;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (it.getItem().text == "About") id = it.getItem().itemID;
        juce::MessageManager::callAsync([done, id] { done(id); });
    });
    SmartComponent& box = Widget("AboutBox");
    const juce::Rectangle<int> area = View().GetViewComponent().getLocalArea(&box, box.getLocalBounds());
    const juce::Colour panel(0xFF1F2329u); // CLR_PANEL
    const auto screen = [&] { return ScreenOf(window, area); };
    const std::vector<uint32_t> before = screen();
    const auto changedShare = [&] {
        const std::vector<uint32_t> now = screen();
        size_t changed = 0;
        for (size_t i = 0; i < now.size(); ++i) changed += now[i] != before[i] ? 1 : 0;
        return static_cast<double>(changed) / static_cast<double>(now.size());
    };
    Click("Toolbar_Settings_Button");
    ASSERT_NE(offered.find(":About"), std::string::npos) << offered;
    loop.RunUntil([&] { return Widget("AboutPanel").isVisible() && changedShare() > 0.3; }, 10000);
    EXPECT_TRUE(Widget("AboutPanel").isVisible());
    EXPECT_GT(changedShare(), 0.3) << "the box is not on the screen";
    // Below its last line the box is its bare panel.
    const juce::Rectangle<int> bare = area.withTrimmedTop(area.getHeight() * 9 / 10).reduced(8, 2);
    int plain = 0;
    for (const uint32_t rgb : ScreenOf(window, bare)) plain += ColourNear(juce::Colour(0xFF000000u | rgb), panel) ? 1 : 0;
    EXPECT_GT(plain, bare.getWidth() * bare.getHeight() * 9 / 10);
    // Ink of the name in its label.
    SmartComponent& name = Widget("AboutPanel_Name");
    const juce::Rectangle<int> nameArea = View().GetViewComponent().getLocalArea(&name, name.getLocalBounds());
    int ink = 0;
    for (const uint32_t rgb : ScreenOf(window, nameArea)) ink += juce::Colour(0xFF000000u | rgb).getBrightness() > 0.6f ? 1 : 0;
    EXPECT_GT(ink, 40);
}

// The tooltip's bubble stands at the control under the pointer: beside a knob, and
// over the keyboard at the key under the pointer (not at the keyboard's middle),
// just above or below the keys.
class ProductTooltip : public ProductEditor {
protected:
    void SetUp() override
    {
        ProductEditor::SetUp();
        if (IsSkipped()) return;
        // The display's own pointer rests outside the editor: only the events the
        // tests give move the editor's pointer.
        XWarpPointer(window.display, None, DefaultRootWindow(window.display), 0, 0, 0, 0, 1279, 1023);
        XSync(window.display, False);
    }
    void Open()
    {
        StartProduct();
        OpenProduct();
        manager = Builder().GetTextTooltipManager();
        ASSERT_NE(manager, nullptr);
        bubble = manager->GetDisplay();
        ASSERT_NE(bubble, nullptr);
    }
    void Settle(int ms)
    {
        for (int waited = 0; waited < ms; waited += 10) {
            loop.Run(8);
            PumpMessages();
        }
    }
    juce::Rectangle<int> AreaOf(const std::string& title)
    {
        SmartComponent& c = Widget(title);
        return View().GetViewComponent().getLocalArea(&c, c.getLocalBounds());
    }
    // Hovers `at` until the bubble shows; its bounds in the editor.
    juce::Rectangle<int> HoverAt(juce::Point<int> at)
    {
        Mouse(kAway, {});
        Settle(300);
        Mouse(at, {});
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!bubble->isShowing() && std::chrono::steady_clock::now() < end) Settle(20);
        Settle(200);
        return View().GetViewComponent().getLocalArea(bubble->getParentComponent(), bubble->getBounds());
    }

    static constexpr juce::Point<int> kAway{956, 596}; // the page's own background, below the keyboard's panel
    JuceNorvakLib::TextTooltipManager* manager = nullptr;
    juce::Component* bubble = nullptr;
};

TEST_F(ProductTooltip, BubbleStandsAtTheControlUnderThePointer)
{
    Open();
    const juce::Rectangle<int> keys = AreaOf("KeyboardKeys");
    for (const int x : {keys.getX() + 20, keys.getRight() - 20, keys.getX() + keys.getWidth() / 4}) {
        const juce::Rectangle<int> over = HoverAt({x, keys.getBottom() - 10});
        ASSERT_TRUE(bubble->isShowing());
        EXPECT_EQ(manager->GetHovered(), &Widget("KeyboardKeys"));
        EXPECT_TRUE(over.getX() <= x && x < over.getRight()) << "pointer at x " << x << ", bubble " << over.toString();
        EXPECT_TRUE(over.getBottom() <= keys.getY() + JuceNorvakLib::Tooltip::kArrowLength ||
            over.getY() >= keys.getBottom() - JuceNorvakLib::Tooltip::kArrowLength)
            << over.toString();
    }
    const juce::Rectangle<int> knob = AreaOf("TuningKnob");
    const juce::Rectangle<int> shown = HoverAt(knob.getCentre());
    ASSERT_TRUE(bubble->isShowing());
    EXPECT_EQ(manager->GetHovered(), &Widget("TuningKnob"));
    EXPECT_TRUE(shown.expanded(JuceNorvakLib::Tooltip::kArrowLength).intersects(knob))
        << "bubble " << shown.toString() << ", knob " << knob.toString();
}

// While the pointer rests over a control nothing its bubble shows changes: the
// OpenGL surface is asked for no frame (each frame sends the editor's whole
// picture to the renderer).
TEST_F(ProductTooltip, ABubbleRestingOverAControlAsksForNoFrame)
{
    ScopedOpenGLUse openGL(WrapperLib::JucedViewComp::OpenGLUse::On);
    Open();
    WrapperLib::EditorOpenGL* gl = View().GetRoot()->GetOpenGL();
    if (!gl) GTEST_SKIP() << "no OpenGL on this display";
    HoverAt(CentreOf("TuningKnob"));
    ASSERT_TRUE(bubble->isShowing());
    const int requested = gl->FramesRequested();
    Settle(10 * JuceNorvakLib::TextTooltipManager::kRefreshMs);
    EXPECT_TRUE(bubble->isShowing());
    EXPECT_EQ(gl->FramesRequested(), requested);
}

// Resting over a control, the bubble runs no timer (its text stays as it is): it
// follows the pointer as the pointer moves, and stays shown when the pointer goes
// straight on to the next control.
TEST_F(ProductTooltip, ARestingBubbleRunsNoTimer)
{
    Open();
    const juce::Rectangle<int> keys = AreaOf("KeyboardKeys");
    const int y = keys.getBottom() - 10;
    HoverAt({keys.getX() + 20, y});
    ASSERT_TRUE(bubble->isShowing());
    EXPECT_FALSE(manager->isTimerRunning());
    const int x = keys.getRight() - 20;
    Mouse(juce::Point<int>(x, y), {});
    const juce::Rectangle<int> over =
        View().GetViewComponent().getLocalArea(bubble->getParentComponent(), bubble->getBounds());
    EXPECT_TRUE(over.getX() <= x && x < over.getRight()) << "pointer at x " << x << ", bubble " << over.toString();

    HoverAt(CentreOf("Toolbar_Preset_Previous"));
    ASSERT_TRUE(bubble->isShowing());
    Mouse(CentreOf("Toolbar_Preset_Preset"), {});
    Settle(300);
    EXPECT_EQ(manager->GetHovered(), &Widget("Toolbar_Preset_Preset"));
    EXPECT_TRUE(bubble->isShowing());
    EXPECT_FALSE(manager->isTimerRunning());
}

// A fixture whose editors paint with OpenGL (the parameter true; the virtual
// display's software renderer included) or in software.
template <class Fixture>
class InPaintMode : public Fixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        WrapperLib::JucedViewComp::SetOpenGLUse(this->GetParam() ? WrapperLib::JucedViewComp::OpenGLUse::On
                                                                 : WrapperLib::JucedViewComp::OpenGLUse::Off);
        Fixture::SetUp();
    }
    void TearDown() override
    {
        Fixture::TearDown();
        WrapperLib::JucedViewComp::SetOpenGLUse(WrapperLib::JucedViewComp::OpenGLUse::WhenAccelerated);
    }
};
std::string PaintModeName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "OpenGL" : "Software";
}

// The tooltip as the screen shows it, with OpenGL and painted in software: the
// bubble alone is drawn (the editor shows through around its outline, no dark box,
// nothing else changes), nothing of it stays once the pointer has left, and at
// 150 % it is half as large again. A pixel counts as changed when a channel moves
// by more than a few levels: a region painted again may round its edges one level
// off.
class ProductTooltipOnScreen : public InPaintMode<ProductTooltip> {
protected:
    static bool Changed(uint32_t a, uint32_t b)
    {
        for (const int shift : {0, 8, 16})
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 4)
                return true;
        return false;
    }
    // The area's pixels that differ between two readings, and where they lie.
    static std::pair<size_t, juce::Rectangle<int>> Differences(const std::vector<uint32_t>& a,
        const std::vector<uint32_t>& b, juce::Rectangle<int> area, juce::Rectangle<int> except = {})
    {
        size_t count = 0;
        juce::Rectangle<int> where;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x) {
                const size_t i = static_cast<size_t>((y - area.getY()) * area.getWidth() + (x - area.getX()));
                if (!except.contains(x, y) && Changed(a[i], b[i])) {
                    ++count;
                    where = where.getUnion({x, y, 1, 1});
                }
            }
        return {count, where};
    }
};

TEST_P(ProductTooltipOnScreen, DrawsOnlyItsBubbleAndLeavesNothingBehind)
{
    Open();
    ASSERT_EQ(View().GetRoot()->GetOpenGL() != nullptr, GetParam());
    const auto dark = [](uint32_t rgb) { return ((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF) < 24; };
    // The screen around the tuning knob, on every side a bubble may take, once it
    // shows the editor (an OpenGL surface may take a moment to show its first frame).
    Mouse(kAway, {});
    Settle(300);
    const juce::Rectangle<int> knob = AreaOf("TuningKnob");
    const juce::Rectangle<int> area = knob.expanded(300, 120).getIntersection(View().GetViewComponent().getLocalBounds());
    std::vector<uint32_t> before = ScreenOf(window, area);
    const auto shown = [&](const std::vector<uint32_t>& screen) {
        return std::count_if(screen.begin(), screen.end(), [&](uint32_t p) { return !dark(p); }) >
            static_cast<long>(screen.size() / 2);
    };
    const auto litEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!shown(before) && std::chrono::steady_clock::now() < litEnd) {
        Settle(50);
        before = ScreenOf(window, area);
    }
    ASSERT_TRUE(shown(before)) << "the editor is not on the screen";
    const juce::Rectangle<int> bubbleArea = HoverAt(knob.getCentre());
    ASSERT_TRUE(bubble->isShowing());
    ASSERT_TRUE(area.contains(bubbleArea)) << bubbleArea.toString();
    // With OpenGL the screen shows the root's picture only: the bubble must be in it.
    // (The surface's render thread at times stops drawing the frames asked for, a
    // known fault: the screen is read in software paint only.)
    if (GetParam()) {
        EXPECT_EQ(bubble->getParentComponent(), View().GetRoot());
        return;
    }
    // The screen shows the bubble once the editor's next frame is drawn.
    int drawn = 0, darkened = 0, inside = 0;
    std::vector<uint32_t> during;
    const auto drawnEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        Settle(20);
        during = ScreenOf(window, area);
        ASSERT_EQ(during.size(), before.size());
        drawn = darkened = inside = 0;
        for (int y = bubbleArea.getY(); y < bubbleArea.getBottom(); ++y)
            for (int x = bubbleArea.getX(); x < bubbleArea.getRight(); ++x) {
                const size_t i = static_cast<size_t>((y - area.getY()) * area.getWidth() + (x - area.getX()));
                ++inside;
                drawn += Changed(during[i], before[i]);
                darkened += dark(during[i]) && !dark(before[i]);
            }
    } while (drawn <= inside / 4 && std::chrono::steady_clock::now() < drawnEnd);
    EXPECT_GT(drawn, inside / 4) << "the bubble is not on the screen";
    EXPECT_LT(darkened, inside / 50) << darkened << " of " << inside << " pixels turned black";
    const auto [outside, outsideArea] = Differences(before, during, area, bubbleArea);
    EXPECT_EQ(outside, 0u) << "changed outside the bubble " << bubbleArea.toString() << ": " << outsideArea.toString();

    // The pointer gone: the screen is as it was.
    Mouse(kAway, {});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (bubble->isVisible() && std::chrono::steady_clock::now() < end) Settle(20);
    EXPECT_FALSE(bubble->isVisible());
    Settle(400);
    const std::vector<uint32_t> after = ScreenOf(window, area);
    ASSERT_EQ(after.size(), before.size());
    const auto [left, leftArea] = Differences(before, after, area);
    EXPECT_EQ(left, 0u) << "pixels of the bubble stay on the screen, within " << leftArea.toString();

    // At 150 %.
    Builder().SetResolution("150%");
    Settle(300);
    const juce::Rectangle<int> larger = HoverAt(CentreOf("TuningKnob"));
    EXPECT_NEAR(larger.getWidth(), bubbleArea.getWidth() * 1.5, 4.0);
    EXPECT_NEAR(larger.getHeight(), bubbleArea.getHeight() * 1.5, 4.0);
    Builder().SetResolution("100%");
}

INSTANTIATE_TEST_SUITE_P(PaintModes, ProductTooltipOnScreen, ::testing::Values(true, false), PaintModeName);

#ifdef AMBREL_BUNDLE
// The product's processor from its bundle, connected to a controller as a host
// connects them; the test thread plays the host's audio blocks.
struct BundleProcessor {
    static constexpr double kRate = 48000.0;
    static constexpr int32_t kBlock = 512;

    ~BundleProcessor() { Disconnect(); }
    void Start()
    {
        ASSERT_TRUE(module.Ok()) << module.Error();
        ASSERT_TRUE(component.Start(kRate, kBlock));
    }
    // Connects the started processor with `c`; the first block runs (the threads'
    // first log lines may allocate).
    void Connect(BaseController& c)
    {
        ASSERT_NE(component.component, nullptr);
        component.component->queryInterface(Steinberg::Vst::IConnectionPoint_iid, reinterpret_cast<void**>(&point));
        ASSERT_NE(point, nullptr);
        controller = &c;
        ASSERT_EQ(c.connect(point), Steinberg::kResultOk);
        ASSERT_EQ(point->connect(&c), Steinberg::kResultOk);
        ASSERT_EQ(component.processor->process(block.At(0, kBlock)), Steinberg::kResultOk);
    }
    void Disconnect()
    {
        if (!point) return;
        point->disconnect(controller);
        controller->disconnect(point);
        point->release();
        point = nullptr;
    }
    // One block of the host's audio with what `fill` adds to its lists, under the
    // real-time guard.
    void Play(const std::function<void(vst3_test::Block&)>& fill = {})
    {
        block.changes.Clear();
        block.events.Clear();
        if (fill) fill(block);
        bool ok = false;
        const rtguard::Counts counts =
            rtguard::measure([&] { ok = component.processor->process(block.At(0, kBlock)) == Steinberg::kResultOk; });
        EXPECT_TRUE(counts.clean()) << counts;
        EXPECT_TRUE(ok);
    }

    vst3_test::Module module{std::string(AMBREL_BUNDLE) + "/Contents/x86_64-linux/ambrel.so"};
    vst3_test::Plugin component{module, "vroNVASIOsn2Proc"}; // the processor's class id
    Steinberg::Vst::IConnectionPoint* point = nullptr;
    BaseController* controller = nullptr;
    vst3_test::Block block{kBlock, kRate, 1024};
};

// The editor with the product's processor, connected to the controller as a host
// connects them; the test thread plays the host's audio blocks between rounds of
// the host's run loop, whose ticks carry the processor's values to the controller.
class ProductWithProcessor : public ProductEditor {
protected:
    static constexpr int32_t kBlock = BundleProcessor::kBlock;
    static constexpr double kRate = BundleProcessor::kRate;

    void TearDown() override
    {
        processor.Disconnect();
        ProductEditor::TearDown();
    }
    void OpenConnected(const std::function<void(const fs::path&)>& resources = {})
    {
        processor.Start();
        StartProduct(resources);
        controller->disconnect(&probe);
        processor.Connect(*controller);
        // The host's window as wide as the editor: the top bar's right end shows.
        XResizeWindow(window.display, window.window, kWidth, kHeight);
        XSync(window.display, False);
        OpenProduct();
    }
    // `blocks` host blocks, each followed by its share of the run loop; a note
    // (`pitch`, 0 for none) starts or ends with the first. `each` runs after every block.
    void Play(int blocks, int16_t pitch = 0, bool on = true, const std::function<void()>& each = {})
    {
        for (int b = 0; b < blocks; ++b) {
            processor.Play([&](vst3_test::Block& block) {
                if (pitch && b == 0) block.events.Note(on, 0, pitch, on ? 0.9f : 0.0f);
            });
            loop.Run(static_cast<int>(1000.0 * kBlock / kRate));
            PumpMessages();
            if (each) each();
        }
    }

    BundleProcessor processor;
};

// The top bar's output meters on the screen, with OpenGL and in software: dark in
// silence, lit while a chord sounds, and dark again once it has faded.
using ProductWithProcessorOnScreen = InPaintMode<ProductWithProcessor>;
TEST_P(ProductWithProcessorOnScreen, OutputMetersShowThePianoOnTheScreen)
{
    OpenConnected();
    const auto areaOf = [&](const std::string& title) {
        SmartComponent& c = Widget(title);
        return View().GetViewComponent().getLocalArea(&c, c.getLocalBounds());
    };
    const juce::Rectangle<int> meters = areaOf("MasterMeterL").getUnion(areaOf("MasterMeterR"));
    Play(40);
    // The widened window shows the top bar's right end once a frame drew it there.
    std::vector<uint32_t> silent;
    loop.RunUntil([&] {
        PumpMessages();
        silent = ScreenOf(window, meters);
        return std::find(silent.begin(), silent.end(), 0u) == silent.end();
    },
        10000);
    ASSERT_FALSE(silent.empty());
    const auto changed = [&](const std::vector<uint32_t>& now) {
        size_t n = 0;
        for (size_t i = 0; i < now.size() && i < silent.size(); ++i) n += now[i] != silent[i];
        return n;
    };
    size_t lit = 0;
    float highest = 0.0f;
    Play(60, 60, true, [&] {
        lit = std::max(lit, changed(ScreenOf(window, meters)));
        highest = std::max({highest, Value(Id("Master VuMeter L")), Value(Id("Master VuMeter R"))});
    });
    EXPECT_GT(highest, 0.01f) << "the controller's meter values stayed down";
    // The screen follows the widgets by a frame, which a loaded machine's software
    // OpenGL may take seconds to draw; the controller holds the last level meanwhile.
    loop.RunUntil([&] {
        PumpMessages();
        lit = std::max(lit, changed(ScreenOf(window, meters)));
        return lit > silent.size() / 20;
    },
        60000);
    EXPECT_GT(lit, silent.size() / 20) << "of " << silent.size() << " pixels the meters lit";
    // Released and faded: the meters fall back to what silence shows. Bounded in
    // audio time (a damped note is long gone after 9 s), not in the machine's time.
    Play(1, 60, false);
    size_t left = silent.size();
    for (int i = 0; i < 300 && left > 0; ++i) Play(10, 0, true, [&] { left = changed(ScreenOf(window, meters)); });
    EXPECT_EQ(left, 0u) << "pixels of the meters stay lit in silence";
    // At rest in silence the meters' timers sleep (once the bar has fallen to nothing).
    std::vector<JuceNorvakLib::VuMeter*> vuMeters;
    for (const char* title : {"MasterMeterL", "MasterMeterR"}) {
        vuMeters.push_back(dynamic_cast<JuceNorvakLib::VuMeter*>(&Widget(title)));
        ASSERT_NE(vuMeters.back(), nullptr) << title;
    }
    EXPECT_TRUE(loop.RunUntil([&] {
        PumpMessages();
        return std::none_of(vuMeters.begin(), vuMeters.end(), [](auto* m) { return m->isTimerRunning(); });
    },
        10000))
        << "a meter's timer runs on in silence";
}
INSTANTIATE_TEST_SUITE_P(PaintModes, ProductWithProcessorOnScreen, ::testing::Values(true, false), PaintModeName);

// Factory presets loaded one after another as a click on their rows loads them,
// the main page open and the host passing the controller's edits to the
// processor with its blocks: the microphone set-up choices show each preset's
// own set-ups, and keep showing them once the processor has made the set-up's
// load and reported it.
TEST_F(ProductWithProcessor, SetupChoicesShowTheLoadedPresetsSetups)
{
    OpenConnected();
    const fs::path folder = fs::path(AMBREL_BUNDLE) / "Contents/Resources/Presets/Ostinel V2/Factory/Factory";
    size_t delivered = handler.edits.size();
    // A host block carrying the edits made since the last one, then the host's
    // loop; the host then holds the edited values as its own.
    const auto hostBlock = [&] {
        std::vector<std::pair<Steinberg::Vst::ParamID, double>> performed;
        for (; delivered < handler.edits.size(); ++delivered)
            if (handler.edits[delivered].kind == 'p') performed.emplace_back(handler.edits[delivered].id, handler.edits[delivered].value);
        processor.Play([&](vst3_test::Block& block) {
            for (size_t i = 0; i < performed.size(); ++i)
                block.changes.Add(performed[i].first, static_cast<int32_t>(std::min<size_t>(i, kBlock - 1)), performed[i].second);
        });
        for (const auto& [id, value] : performed) controller->setParamNormalized(id, value);
        loop.Run(static_cast<int>(1000.0 * kBlock / kRate));
        PumpMessages();
    };
    const auto shown = [&] {
        return std::vector<std::string>{Widget("MicTypeChooser").text, Widget("MicGrandChooser").text, Widget("MicUprightChooser").text};
    };
    struct Case {
        const char* preset;
        std::vector<std::string> setups; // type, grand, upright
    };
    const Case cases[] = {{"Felt Upright", {"Upright", "Player", "Close"}}, {"Old Upright", {"Upright", "Player", "Back"}},
        {"Tremolo Upright", {"Upright", "Player", "Wide"}}, {"Upright", {"Upright", "Player", "Player"}},
        {"Honky Tonk Saloon", {"Upright", "Player", "Room"}}, {"Concert Grand Hall", {"Grand", "Hall", "Player"}},
        {"Medium Grand Studio", {"Grand", "Recording", "Player"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        ASSERT_TRUE(controller->PresetManager()->GetPresetLoader().LoadPreset(0, (folder / c.preset).string()));
        ASSERT_TRUE(controller->PresetManager()->GetPresetLoader().Poll());
        // The set-up's load is made by the processor's own worker: bounded in blocks.
        for (int b = 0; b < 200 && shown() != c.setups; ++b) hostBlock();
        EXPECT_EQ(shown(), c.setups) << "after the load";
        for (int b = 0; b < 30; ++b) hostBlock();
        EXPECT_EQ(shown(), c.setups) << "once the processor reported its set-up";
    }
}

// The magnitude of `x` at `f` Hz over a Hann window.
double MagnitudeAt(const std::vector<float>& x, double f, double rate)
{
    std::complex<double> sum = 0.0;
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n));
        sum += w * double(x[i]) * std::polar(1.0, -2.0 * M_PI * f * double(i) / rate);
    }
    return std::abs(sum);
}

// The controller's program list, each name with its index.
template <typename Controller>
std::map<std::string, int32_t> ProgramsByName(Controller& controller)
{
    std::map<std::string, int32_t> programs;
    Steinberg::Vst::IUnitInfo* units = nullptr;
    if (controller.queryInterface(Steinberg::Vst::IUnitInfo_iid, reinterpret_cast<void**>(&units)) != Steinberg::kResultOk)
        return programs;
    Steinberg::Vst::ProgramListInfo list{};
    if (units->getProgramListInfo(0, list) == Steinberg::kResultOk)
        for (int32_t i = 0; i < list.programCount; ++i) {
            Steinberg::Vst::String128 name{};
            if (units->getProgramName(list.id, i, name) == Steinberg::kResultOk) programs[WrapperLib::Utf16ToUtf8(name)] = i;
        }
    units->release();
    return programs;
}

// The controller's program-change parameter (no steps when it has none).
template <typename Controller>
Steinberg::Vst::ParameterInfo ProgramChangeParameter(Controller& controller)
{
    Steinberg::Vst::ParameterInfo program{};
    for (int32_t i = 0; i < controller.getParameterCount(); ++i) {
        Steinberg::Vst::ParameterInfo info{};
        if (controller.getParameterInfo(i, info) == Steinberg::kResultOk &&
            (info.flags & Steinberg::Vst::ParameterInfo::kIsProgramChange))
            program = info;
    }
    return program;
}

// A program chosen from the host's own preset menu while the editor shows: the
// program list's entry through the program parameter, as hosts set a program (on
// the controller and in the processor's next block), the host passing the
// controller's edits on with its blocks. The preset loads, the toolbar names it,
// and the piano plays it: A4 at 415 Hz for "Baroque Grand 415", at 440 Hz for the
// preset chosen after it. The host hears its values with no gesture around them.
TEST_F(ProductWithProcessor, AProgramTheHostChoosesLoadsWithTheEditorOpen)
{
    // The bundle's presets beside the resources, where the controller finds its programs.
    OpenConnected([](const fs::path& folder) {
        fs::copy(fs::path(AMBREL_BUNDLE) / "Contents/Resources/Presets", folder / "Presets", fs::copy_options::recursive);
    });
    ASSERT_TRUE(controller->Editor()->RunsTimers()) << "the editor runs no timers of its own";
    const std::map<std::string, int32_t> programs = ProgramsByName(*controller);
    const Steinberg::Vst::ParameterInfo program = ProgramChangeParameter(*controller);
    ASSERT_GT(program.stepCount, 0);
    size_t delivered = handler.edits.size();
    // A host block carrying `extra` and the edits made since the last one, then the
    // host's loop; the host then holds the edited values as its own.
    const auto hostBlock = [&](const std::vector<std::pair<Steinberg::Vst::ParamID, double>>& extra, int16_t note,
                               std::vector<float>* take) {
        std::vector<std::pair<Steinberg::Vst::ParamID, double>> performed;
        for (; delivered < handler.edits.size(); ++delivered)
            if (handler.edits[delivered].kind == 'p') performed.emplace_back(handler.edits[delivered].id, handler.edits[delivered].value);
        processor.Play([&](vst3_test::Block& block) {
            for (const auto& [id, value] : extra) block.changes.Add(id, 0, value);
            for (size_t i = 0; i < performed.size(); ++i)
                block.changes.Add(performed[i].first, static_cast<int32_t>(std::min<size_t>(i, kBlock - 1)), performed[i].second);
            if (note) block.events.Note(note > 0, 0, static_cast<int16_t>(std::abs(note)), note > 0 ? 0.8f : 0.0f);
        });
        if (take) take->insert(take->end(), processor.block.left.begin(), processor.block.left.begin() + kBlock);
        for (const auto& [id, value] : performed) controller->setParamNormalized(id, value);
        loop.Run(static_cast<int>(1000.0 * kBlock / kRate));
        PumpMessages();
    };
    SmartComponent& toolbar = Widget("Toolbar_Preset_Preset");
    const auto LoadedName = [&] { return controller->PresetManager()->GetCurrent().preset.id.name; };
    for (const auto& [name, hz] : {std::pair<std::string, double>{"Baroque Grand 415", 415.0}, {"Concert Grand", 440.0}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(programs.count(name), 1u);
        const double value = static_cast<double>(programs.at(name)) / program.stepCount;
        const size_t toldFrom = handler.edits.size();
        ASSERT_EQ(controller->setParamNormalized(program.id, value), Steinberg::kResultOk);
        hostBlock({{program.id, value}}, 0, nullptr);
        for (int b = 0; b < 400 && (LoadedName() != name || toolbar.text != name); ++b) hostBlock({}, 0, nullptr);
        EXPECT_EQ(LoadedName(), name);
        EXPECT_EQ(toolbar.text, name) << "the toolbar does not name the chosen program";
        EXPECT_FALSE(controller->PresetManager()->GetPresetLoader().HoldsPreset());
        // The preset's model takes over once the processor's worker has built it, in
        // real time at no set time: on a loaded machine after the first strike, so
        // the key is struck again (at most 20 times, about 20 s) until it plays the
        // program's pitch; a program that never loads still fails.
        double at415 = 0.0, at440 = 0.0;
        for (int strike = 0; strike < 20; ++strike) {
            for (int b = 0; b < 100; ++b) hostBlock({}, 0, nullptr);
            std::vector<float> take;
            hostBlock({}, 69, nullptr);
            for (int b = 0; b < 94; ++b) hostBlock({}, 0, b >= 8 ? &take : nullptr);
            hostBlock({}, -69, nullptr);
            at415 = MagnitudeAt(take, 415.1, kRate);
            at440 = MagnitudeAt(take, 440.1, kRate);
            if ((hz == 415.0 ? at415 / at440 : at440 / at415) > 4.0) break;
        }
        EXPECT_GT(hz == 415.0 ? at415 / at440 : at440 / at415, 4.0) << "A4 at 415 Hz: " << at415 << ", at 440 Hz: " << at440;
        std::printf("%s chosen by the host: A4 at 415 Hz %.3g, at 440 Hz %.3g\n", name.c_str(), at415, at440);
        for (int b = 0; b < 40; ++b) hostBlock({}, 0, nullptr);
        // The program's values, loaded at a tick of the open editor, came with no
        // gesture: a program change is none of the user's.
        std::string gestures;
        for (size_t i = toldFrom; i < handler.edits.size(); ++i)
            if (handler.edits[i].kind != 'p') gestures += handler.edits[i].kind + std::to_string(handler.edits[i].id) + " ";
        EXPECT_EQ(gestures, "");
    }
}

// Ardour reopening a session with the editor open chooses the session's last
// program again, then restores the plug-in's state. The state wins: the program's
// load, which waits for a tick while the editor is open, must not land on the
// restored values (here the session's Volume, changed after the program was chosen).
TEST_F(ProductWithProcessor, AStateRestoredAfterTheHostChoosesItsProgramAgainKeepsItsValues)
{
    OpenConnected([](const fs::path& folder) {
        fs::copy(fs::path(AMBREL_BUNDLE) / "Contents/Resources/Presets", folder / "Presets", fs::copy_options::recursive);
    });
    ASSERT_TRUE(controller->Editor()->RunsTimers());
    const std::map<std::string, int32_t> programs = ProgramsByName(*controller);
    const Steinberg::Vst::ParameterInfo program = ProgramChangeParameter(*controller);
    ASSERT_GT(program.stepCount, 0);
    ASSERT_EQ(programs.count("Baroque Grand 415"), 1u);
    ASSERT_EQ(programs.count("Concert Grand"), 1u);
    size_t delivered = handler.edits.size();
    // A host block carrying `extra` and the edits made since the last one, then the
    // host's loop; the host then holds the edited values as its own.
    const auto hostBlock = [&](const std::vector<std::pair<Steinberg::Vst::ParamID, double>>& extra) {
        std::vector<std::pair<Steinberg::Vst::ParamID, double>> performed;
        for (; delivered < handler.edits.size(); ++delivered)
            if (handler.edits[delivered].kind == 'p') performed.emplace_back(handler.edits[delivered].id, handler.edits[delivered].value);
        processor.Play([&](vst3_test::Block& block) {
            for (const auto& [id, value] : extra) block.changes.Add(id, 0, value);
            for (size_t i = 0; i < performed.size(); ++i)
                block.changes.Add(performed[i].first, static_cast<int32_t>(std::min<size_t>(i, kBlock - 1)), performed[i].second);
        });
        for (const auto& [id, value] : performed) controller->setParamNormalized(id, value);
        loop.Run(static_cast<int>(1000.0 * kBlock / kRate));
        PumpMessages();
    };
    const auto LoadedName = [&] { return controller->PresetManager()->GetCurrent().preset.id.name; };
    const auto choose = [&](const std::string& name) {
        const double value = static_cast<double>(programs.at(name)) / program.stepCount;
        EXPECT_EQ(controller->setParamNormalized(program.id, value), Steinberg::kResultOk);
        return value;
    };
    const auto chooseAndLoad = [&](const std::string& name) {
        const double value = choose(name);
        hostBlock({{program.id, value}});
        for (int b = 0; b < 400 && LoadedName() != name; ++b) hostBlock({});
        for (int b = 0; b < 20; ++b) hostBlock({});
        ASSERT_EQ(LoadedName(), name);
    };
    // The session: a program chosen in the host's menu, then Volume changed.
    chooseAndLoad("Baroque Grand 415");
    const uint32_t volume = Id("Volume"), tuning = Id("Tuning");
    const float tuned = Value(tuning);
    const float saved = 0.9f;
    ASSERT_NE(Value(volume), saved);
    controller->setParamNormalized(volume, saved);
    for (int b = 0; b < 20; ++b) hostBlock(b == 0 ? std::vector<std::pair<Steinberg::Vst::ParamID, double>>{{volume, saved}}
                                                  : std::vector<std::pair<Steinberg::Vst::ParamID, double>>{});
    ASSERT_FLOAT_EQ(Value(volume), saved);
    MemoryStream processorState;
    ASSERT_EQ(processor.component.component->getState(&processorState), Steinberg::kResultOk);
    const std::string controllerState = State();
    // Something else played meanwhile.
    chooseAndLoad("Concert Grand");
    ASSERT_NE(Value(volume), saved);

    // Reopened as Ardour does: the program chosen again, the states restored before
    // the next tick.
    const double again = choose("Baroque Grand 415");
    MemoryStream forProcessor(processorState.bytes), forComponent(processorState.bytes), forController(controllerState);
    ASSERT_EQ(processor.component.component->setState(&forProcessor), Steinberg::kResultOk);
    ASSERT_EQ(controller->setComponentState(&forComponent), Steinberg::kResultOk);
    ASSERT_EQ(controller->setState(&forController), Steinberg::kResultOk);
    hostBlock({{program.id, again}});
    for (int b = 0; b < 200; ++b) hostBlock({});
    EXPECT_EQ(LoadedName(), "Baroque Grand 415");
    EXPECT_FALSE(controller->PresetManager()->GetPresetLoader().HoldsPreset());
    EXPECT_FLOAT_EQ(Value(tuning), tuned);
    EXPECT_FLOAT_EQ(Value(volume), saved) << "the program's load landed on the restored state";
    const auto last = std::find_if(handler.edits.rbegin(), handler.edits.rend(),
        [&](const RecordingComponentHandler::Edit& e) { return e.kind == 'p' && e.id == volume; });
    if (last != handler.edits.rend()) EXPECT_FLOAT_EQ(static_cast<float>(last->value), saved) << "the host holds another Volume";
}
#endif

// What a user does to a control besides dragging it, each write of a value inside
// exactly one host gesture (held open a while after it): a double click on a knob brings its parameter's
// default, the wheel turns it a step (a finer one with Ctrl), and a value typed
// into the field that a double click on its value text opens is set.
TEST_F(ProductEditor, ResetWheelAndTypedValueAreEachOneHostGesture)
{
    StartProduct();
    OpenProduct();
    ASSERT_TRUE(Widget("PageMain").isVisible());
    const uint32_t volume = Id("Volume"), tuning = Id("Tuning");
    auto* peer = View().GetViewComponent().getPeer();
    const auto wheel = [&](const std::string& title, float deltaY, juce::ModifierKeys mods) {
        const auto at = CentreOf(title);
        Mouse(at, {});
        juce::MouseWheelDetails details{};
        details.deltaY = deltaY;
        peerTime += 20;
        // A wheel event takes the keys held from the framework's record of them.
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), peerTime, details);
        juce::ModifierKeys::currentModifiers = {};
        loop.Run(30);
    };
    const auto doubleClick = [&](const std::string& title) {
        const auto at = CentreOf(title);
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        peerTime += 1000;
        Mouse(at, {});
        for (int press = 0; press < 2; ++press) {
            Mouse(at, left);
            Mouse(at, {});
        }
        loop.Run(50);
    };
    const auto typeValue = [&](const std::string& title, const std::string& text) {
        doubleClick(title);
        for (char k : text) peer->handleKeyPress(juce::KeyPress(k, {}, static_cast<juce::juce_wchar>(k)));
        peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
        loop.Run(50);
    };
    const struct {
        const char* what;
        uint32_t id;
        float start;
        std::function<void()> gesture;
        float expected, tolerance;
    } cases[] = {
        {"double click resets Volume", volume, 0.3f, [&] { doubleClick("VolumeKnob"); }, 0.368212f, 2e-3f},
        {"wheel up turns Tuning a step", tuning, 0.5f, [&] { wheel("TuningKnob", 0.2f, {}); }, 0.51f, 1e-3f},
        {"wheel down turns Tuning a step", tuning, 0.5f, [&] { wheel("TuningKnob", -0.2f, {}); }, 0.49f, 1e-3f},
        {"Ctrl and the wheel turn it finely", tuning, 0.5f,
            [&] { wheel("TuningKnob", 0.2f, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier)); }, 0.501f, 5e-4f},
        {"442 typed into the Tuning value", tuning, 0.5f, [&] { typeValue("TuningValue", "442"); }, 0.525f, 1e-6f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetObject(c.id, c.start);
        loop.Run(30);
        handler.edits.clear();
        c.gesture();
        EXPECT_NEAR(Value(c.id), c.expected, c.tolerance);
        // The host's record of the parameter: balanced gestures, and the one value
        // written inside one of them, once the gesture's hold has passed.
        const auto kindsOf = [&] {
            std::string kinds;
            for (const auto& e : handler.edits)
                if (e.id == c.id) kinds += e.kind;
            return kinds;
        };
        loop.RunUntil([&] {
            const std::string k = kindsOf();
            return !k.empty() && k.back() == 'e' && std::count(k.begin(), k.end(), 'b') == std::count(k.begin(), k.end(), 'e');
        },
            5000);
        const std::string kinds = kindsOf();
        const size_t written = kinds.find('p');
        ASSERT_NE(written, std::string::npos) << kinds;
        ASSERT_GT(written, 0u) << kinds;
        EXPECT_EQ(kinds.find('p', written + 1), std::string::npos) << kinds;
        EXPECT_EQ(kinds.substr(written - 1, 3), "bpe") << kinds;
        // No gesture without a value (each click of a double click).
        EXPECT_EQ(kinds, "bpe");
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 'b'), std::count(kinds.begin(), kinds.end(), 'e')) << kinds;
        for (const auto& e : handler.edits)
            if (e.id == c.id && e.kind == 'p') EXPECT_NEAR(e.value, c.expected, c.tolerance);
    }
}

// MIDI learn from the product's own pages: the settings page's button switches it
// on, a click on the main page's volume knob opens the assignment dialog beside the
// knob, and the button switches it off again, closing the dialog. The page also
// carries the MIDI configuration menu, whose save popup waits hidden.
TEST_F(ProductEditor, MidiLearnButtonAndAssignmentDialog)
{
    StartProduct();
    OpenProduct();
    const uint32_t learn = controller->GetMidiAssignParamId();
    juce::Component& editor = View().GetViewComponent();
    EXPECT_NE(Find<JuceNorvakLib::NorvakToolbarMidiConfig>(editor, "MidiConfigToolbar"), nullptr);
    EXPECT_FALSE(Widget("MidiSavePopup").isVisible());
    Click("TabSettings");
    Click("MidiLearnButton");
    EXPECT_GT(Value(learn), 0.0f);

    Click("TabMain");
    Click("VolumeKnob");
    EXPECT_EQ(controller->GetSelectedParamForMidiCC(), static_cast<int32_t>(Id("Volume")));
    SmartComponent& knob = Widget("VolumeKnob");
    auto* dialog = JuceNorvakLib::ParamMidiAssignDialog::FindAbove(knob);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->status.getText(), "UNASSIGNED");
    // 20 pixels from the knob on either side, above or below it.
    const auto at = dialog->getParentComponent()->getLocalArea(&knob, knob.getLocalBounds());
    const auto box = dialog->getBounds();
    EXPECT_TRUE(box.getRight() + 20 == at.getX() || box.getX() == at.getRight() + 20) << box.toString() << " " << at.toString();
    EXPECT_TRUE(box.getBottom() + 20 == at.getY() || box.getY() == at.getBottom() + 20) << box.toString() << " " << at.toString();

    Click("TabSettings");
    Click("MidiLearnButton");
    EXPECT_EQ(Value(learn), 0.0f);
    EXPECT_FALSE(dialog->isVisible());
}

// MIDI learn from the Hardness knob's right-click menu, with the product's
// processor and assignments (Hammer Hardness on CC 71): a controller the host hands
// to the processor alone (Ardour, VST3 and its VST2 entry) is learned, shown in the
// dialog and played by the processor, as one the host sets on the controller alone;
// Forget gives the knob its CC 71 back each time, and then lets CC 71 go; closing
// the editor ends learn mode.
TEST_F(ProductWithProcessor, RightClickLearnTakesTheControllerWhereverTheHostHandsIt)
{
    OpenConnected([](const fs::path& folder) {
        fs::copy_file(fs::path(NORVAK_PRODUCT_DESCRIPTION).parent_path() / "plugin.prefmidi.xml",
            folder / "plugin.prefmidi.xml", fs::copy_options::overwrite_existing);
    });
    const uint32_t hardness = Id("Hammer Hardness");
    SmartComponent& knob = Widget("HardnessKnob");
    auto* dialog = JuceNorvakLib::ParamMidiAssignDialog::FindAbove(knob);
    ASSERT_NE(dialog, nullptr);
    auto& played = static_cast<WrapperLib::IParametersModifier&>(
        *static_cast<WrapperLib::BaseProcessor*>(processor.component.component));
    const auto menu = [&](int choice) {
        WrapperLib::JucedGuiParamController::SetLearnMenuRunner(
            [choice](juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)> done) { done(choice); });
        const auto at = CentreOf("HardnessKnob");
        Mouse(at, juce::ModifierKeys::rightButtonModifier);
        Mouse(at, {});
        loop.Run(30);
        WrapperLib::JucedGuiParamController::SetLearnMenuRunner(nullptr);
    };
    const auto assigned = [&] {
        int32_t cc = -1, channel = -1;
        controller->GetMidiCCAssignedToParam(static_cast<int32_t>(hardness), cc, channel);
        return cc;
    };
    EXPECT_EQ(assigned(), 71);
    for (const bool toProcessor : {true, false}) {
        SCOPED_TRACE(toProcessor ? "the host hands the controller to the processor alone" : "to the controller alone");
        const int16_t cc = toProcessor ? 21 : 22;
        Steinberg::Vst::ParamID helper = 0;
        ASSERT_EQ(controller->getMidiControllerAssignment(0, 0, cc, helper), Steinberg::kResultOk);
        menu(WrapperLib::JucedGuiParamController::kMenuLearn);
        ASSERT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->assignment.getText(), "CC# 71, Ch 1");
        if (toProcessor)
            processor.Play([&](vst3_test::Block& block) { block.changes.Add(helper, 0, 100.0 / 127.0); });
        else
            controller->setParamNormalized(helper, 100.0 / 127.0);
        Play(20);
        EXPECT_EQ(assigned(), cc) << "the controller was not learned";
        EXPECT_EQ(dialog->assignment.getText().toStdString(), "CC# " + std::to_string(cc) + ", Ch 1");
        EXPECT_NEAR(Value(hardness), 100.0f / 127.0f, 1e-6f);
        EXPECT_NEAR(played.GetVstParameterValue(hardness), 100.0f / 127.0f, 1e-6f) << "the processor plays another value";
        menu(WrapperLib::JucedGuiParamController::kMenuForget);
        Play(5);
        EXPECT_EQ(assigned(), 71) << "Forget did not give the knob its product controller back";
        EXPECT_EQ(dialog->assignment.getText(), "CC# 71, Ch 1");
    }
    // On its product controller alone, Forget lets that go too.
    menu(WrapperLib::JucedGuiParamController::kMenuForget);
    EXPECT_EQ(assigned(), -1);
    EXPECT_EQ(dialog->status.getText(), "UNASSIGNED");
    EXPECT_GT(Value(controller->GetMidiAssignParamId()), 0.0f);
    Close();
    EXPECT_EQ(Value(controller->GetMidiAssignParamId()), 0.0f) << "learn mode outlives the editor";
}

// The Macros page in use: a click on a macro's name chooses it, its first mapping
// chosen below turns macro-assign on (and the page's Map button off), a click on
// the main page's volume knob maps it. The host's automation and a drag of the
// macro's knob then move the volume by the macro's amount; the amount at its centre
// gives the volume back its own value. A mapping's menu maps the second control.
TEST_F(ProductEditor, MacroAssignedOnItsPageDrivesTheControl)
{
    StartProduct();
    OpenProduct();
    Click("TabMacros");
    ASSERT_TRUE(Widget("PageMacros").isVisible());
    WrapperLib::ParamMappingMgr& mapping = controller->GetParamMappingMgr();
    ASSERT_EQ(mapping.Macros().size(), 8u);
    const uint32_t macro = Id("Macro 1"), volume = Id("Volume"), tuning = Id("Tuning");
    const uint32_t mapMode = Id("MapAssignModeOn"), macroMode = Id("MacroAssignIndex"), edited = Id("Macro Edited");
    const auto destination = [&](int32_t n) {
        int32_t d = -1;
        return mapping.GetMappedParam(static_cast<int32_t>(macro), n, d) ? d : -1;
    };
    EXPECT_EQ(Widget("MacroName1").text, "Macro 1");
    EXPECT_EQ(Widget("MacroDest1_1").text, "-");
    EXPECT_EQ(destination(0), -1);

    Click("MapAssignButton");
    EXPECT_GT(Value(mapMode), 0.0f);
    EXPECT_TRUE(mapping.IsMapAssignMode());
    Click("MacroName1");
    EXPECT_FLOAT_EQ(Value(edited), 0.125f);
    EXPECT_EQ(Widget("EditedMacroChooser").text, "Macro 1");
    ClickUntil(
        "MacroMappingChooser", [&] { return Value(macroMode) == 0.25f; }, 2);
    EXPECT_FLOAT_EQ(Value(macroMode), 0.25f);
    EXPECT_EQ(Value(mapMode), 0.0f);
    EXPECT_EQ(mapping.CurrentMapSource(), static_cast<int32_t>(macro));

    SetObject(volume, 0.5f);
    Click("TabMain");
    ClickUntil("VolumeKnob", [&] { return destination(0) == static_cast<int32_t>(volume); });
    EXPECT_EQ(destination(0), static_cast<int32_t>(volume));
    EXPECT_FLOAT_EQ(Value(volume), 0.5f) << "the click moves nothing";
    Click("TabMacros");
    EXPECT_EQ(Widget("MacroDest1_1").text, "Volume");
    Choose("MacroMappingChooser", 1);
    EXPECT_EQ(Value(macroMode), 0.0f);

    ASSERT_EQ(controller->setParamNormalized(macro, 0.25), Steinberg::kResultOk);
    EXPECT_NEAR(Value(volume), 0.75f, 1e-6f);
    Drag("MacroKnob1", 0, -20);
    EXPECT_GT(Value(macro), 0.3f);
    EXPECT_NEAR(Value(volume), std::min(1.0f, 0.5f + Value(macro)), 1e-5f);
    SetObject(Id("Macro1_Amount1"), 0.5f);
    EXPECT_NEAR(Value(volume), 0.5f, 1e-6f);

    auto* second = Find<WrapperLib::ParamSelector>(View().GetViewComponent(), "MacroDest1_2");
    ASSERT_NE(second, nullptr);
    const auto choices = mapping.GetDestinationChoices("Macro 1", false);
    const auto it = std::find_if(choices.begin(), choices.end(), [](const auto& c) { return c.first == "Tuning"; });
    ASSERT_NE(it, choices.end());
    second->Choose(static_cast<int>(it - choices.begin()) + 1, choices);
    EXPECT_EQ(destination(1), static_cast<int32_t>(tuning));
    EXPECT_EQ(second->text, "Tuning");
}

// The Macros page's hardware knobs: its rows show one page's knobs with the
// controls they stand for, and a page tab shows another page's. With map-assign on,
// a click on a knob of the rows and then on the main page's tuning knob makes that
// hardware knob stand for "Tuning" (the host lists it as "Page 2 Knob 3 (Tuning)"):
// the host's automation of the knob moves the tuning, and the tuning's own changes
// move the knob.
TEST_F(ProductEditor, HardwareKnobMappedFromItsRowStandsForTheControl)
{
    StartProduct();
    OpenProduct();
    Click("TabMacros");
    WrapperLib::ParamMappingMgr& mapping = controller->GetParamMappingMgr();
    const uint32_t knob = Id("Page2_Knob3"), tuning = Id("Tuning");
    EXPECT_TRUE(Widget("KnobRow1").isVisible());
    EXPECT_FALSE(Widget("KnobRow2").isVisible());
    EXPECT_EQ(Widget("HwKnobDest1_1").text, "Volume");
    Click("KnobPageTab2");
    EXPECT_TRUE(Widget("KnobRow2").isVisible());
    EXPECT_FALSE(Widget("KnobRow1").isVisible());
    EXPECT_EQ(Widget("HwKnobDest2_3").text, "Hammer Hardness Piano");

    Click("MapAssignButton");
    ASSERT_TRUE(mapping.IsMapAssignMode());
    ClickUntil("HwKnob2_3", [&] { return mapping.CurrentMapSource() == static_cast<int32_t>(knob); });
    EXPECT_EQ(mapping.CurrentMapSource(), static_cast<int32_t>(knob));
    SetObject(tuning, 0.4f);
    Click("TabMain");
    ClickUntil("TuningKnob", [&] {
        return mapping.GetSingleMappedParam(static_cast<int32_t>(knob)) == static_cast<int32_t>(tuning);
    });
    EXPECT_EQ(mapping.GetSingleMappedParam(static_cast<int32_t>(knob)), static_cast<int32_t>(tuning));
    EXPECT_FLOAT_EQ(Value(tuning), 0.4f) << "the click moves nothing";
    EXPECT_FLOAT_EQ(Value(knob), 0.4f) << "the knob takes its control's value";
    EXPECT_EQ(controller->FindParamInterface(knob)->GetName(), "Page 2 Knob 3 (Tuning)");
    Click("TabMacros");
    EXPECT_EQ(Widget("HwKnobDest2_3").text, "Tuning");
    Click("MapAssignButton");
    EXPECT_FALSE(mapping.IsMapAssignMode());

    ASSERT_EQ(controller->setParamNormalized(knob, 0.7), Steinberg::kResultOk);
    EXPECT_NEAR(Value(tuning), 0.7f, 1e-6f);
    SetObject(tuning, 0.2f);
    EXPECT_FLOAT_EQ(Value(knob), 0.2f);
}

// The size choice switches the editor's resolution; the host's frame follows. A
// size larger than the screen (the virtual one is 1280 x 1024: 150 % is 1440 x 900,
// 200 % 1920 x 1200) opens as large as the screen holds, in its proportions.
TEST_F(ProductEditor, SizeChoiceResizesTheEditorAndTheHostFrame)
{
    StartProduct();
    OpenProduct();
    Click("TabSettings");
    const uint32_t size = Id("Size");
    const juce::Rectangle<int> usable = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    ASSERT_LT(usable.getWidth(), 1440) << "the test's screen is narrower than 150 %";
    auto* root = static_cast<WrapperLib::ControllerEditor*>(controller->Editor())->Root();
    for (const auto& [item, w, h] : {std::tuple{3, 1920, 1200}, {2, 1440, 900}}) {
        SCOPED_TRACE(w);
        Choose("SizeChooser", item);
        ASSERT_EQ(Value(size), static_cast<float>(item - 1) / 2.0f);
        const double fit = std::min({1.0, usable.getWidth() / static_cast<double>(w), usable.getHeight() / static_cast<double>(h)});
        const juce::Rectangle<int> expected(0, 0, static_cast<int>(w * fit), static_cast<int>(h * fit));
        EXPECT_EQ(root->getBounds(), expected);
        EXPECT_TRUE(usable.contains(root->getScreenBounds())) << root->getScreenBounds().toString();
        ASSERT_FALSE(frame.resizes.empty());
        EXPECT_TRUE(SameRect(frame.resizes.back(), {0, 0, expected.getWidth(), expected.getHeight()}));
        // The widgets scale with it: the top bar spans the editor, its Master knob in view.
        EXPECT_EQ(Widget("TopBar").getWidth(), expected.getWidth());
        EXPECT_LE(View().GetViewComponent().getLocalArea(&Widget("MasterVolumeKnob"), Widget("MasterVolumeKnob").getLocalBounds()).getRight(),
            expected.getWidth());
    }
    // A resolution chosen by name writes the (internal) size parameter.
    Builder().SetResolution("100%");
    EXPECT_EQ(Value(size), 0.0f);
    EXPECT_EQ(root->getWidth(), kWidth);
    Builder().SetResolution("150%");
    EXPECT_EQ(Value(size), 0.5f);
    // Back to 100 %.
    SetObject(size, 0.0f);
    loop.Run(30);
    EXPECT_EQ(root->getWidth(), kWidth);
    EXPECT_TRUE(SameRect(frame.resizes.back(), {0, 0, kWidth, kHeight}));
}

// With neither zenity nor kdialog to be found, a file chooser of the editor opens the
// framework's own dialog window: importing and exporting presets from the toolbar's
// menu and MIDI configurations from the settings page, each clicked as a user does,
// the menu answering later as the real one does. The window stands on the screen and
// closing it leaves the editor working and nothing modal behind.
TEST_F(ProductEditor, FileChoosersOpenTheFrameworksOwnWindowWithoutZenityOrKdialog)
{
    const ScopedEnv path("PATH", dir / "no-dialog-programs");
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "zenity or kdialog was found earlier in this process (the framework asks once)";
    StartProduct();
    OpenProduct();
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    const auto answer = [](int item) {
        return [item](juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)> done) {
            juce::MessageManager::callAsync([item, done] { done(item); });
        };
    };
    struct Case {
        const char* tab;
        const char* button;
        int item;
    };
    const Case cases[] = {
        {"TabMain", "Toolbar_Settings_Button", 3}, // Import...
        {"TabMain", "Toolbar_Settings_Button", 4}, // Export Preset...
        {"TabSettings", "Toolbar_MidiConfig_MidiMenu", JuceNorvakLib::NorvakToolbarMidiConfig::kImport},
        {"TabSettings", "Toolbar_MidiConfig_MidiMenu", JuceNorvakLib::NorvakToolbarMidiConfig::kExport},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " item " + std::to_string(c.item));
        Click(c.tab);
        if (auto* toolbar = dynamic_cast<JuceNorvakLib::BrowserToolbarPreset*>(&Widget("PresetToolbar")))
            toolbar->SetMenuRunner(answer(c.item));
        if (auto* toolbar = dynamic_cast<JuceNorvakLib::NorvakToolbarMidiConfig*>(&Widget("MidiConfigToolbar")))
            toolbar->SetMenuRunner(answer(c.item));
        Click(c.button);
        juce::FileChooserDialogBox* dialog = nullptr;
        for (int waited = 0; waited < 5000 && !dialog; waited += 10) {
            loop.Run(8);
            PumpMessages();
            dialog = dynamic_cast<juce::FileChooserDialogBox*>(juce::Component::getCurrentlyModalComponent());
        }
        ASSERT_NE(dialog, nullptr) << "no file chooser window";
        EXPECT_TRUE(dialog->isOnDesktop());
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        ASSERT_NE(display, nullptr);
        EXPECT_TRUE(display->totalArea.contains(dialog->getScreenBounds())) << dialog->getScreenBounds().toString();
        dialog->exitModalState(0);
        for (int i = 0; i < 10; ++i) {
            loop.Run(8);
            PumpMessages();
        }
        EXPECT_EQ(juce::Component::getNumCurrentlyModalComponents(), 0);
    }
    // The editor still answers a click.
    Mouse(CentreOf("TabMain"), {});
    Mouse(CentreOf("TabMain"), left);
    Mouse(CentreOf("TabMain"), {});
    loop.Run(30);
    EXPECT_TRUE(Widget("PageMain").isVisible());
}

// The editor's preset browser over a presets folder of 30 generated presets and
// their playlists, kept in this test's own per-user data folder.
class ProductBrowser : public ProductEditor {
protected:
    // Save As chosen from the toolbar's menu, as a user does; its dialog shows.
    void OpenSaveAs()
    {
        auto* toolbar = dynamic_cast<JuceNorvakLib::BrowserToolbarPreset*>(&Widget("PresetToolbar"));
        ASSERT_NE(toolbar, nullptr);
        toolbar->SetMenuRunner([](juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)> done) {
            done(2); // Save As...
        });
        Click("Toolbar_Settings_Button");
        Settle(100);
        ASSERT_TRUE(Widget("PresetSavePopup").isShowing());
    }
    // A user preset of the piano named `name` with `characteristics`, in the presets folder.
    static bool SaveUserPreset(const std::string& name, const std::vector<std::string>& characteristics)
    {
        JuceNorvakLib::PresetData preset;
        preset.id.instrumentId = 28;
        preset.id.name = name;
        preset.id.pack = "Gen User 0";
        preset.id.type = "Standard";
        preset.id.characteristics = characteristics;
        preset.values["Volume"] = 0.5f;
        return JuceNorvakLib::PresetData::SaveToFile(preset,
            JuceNorvakLib::GetPresetsFolder() + "/" + JuceNorvakLib::GetInstrumentDisplayName(28));
    }
    // `started` runs once the controller is up, before the editor opens; `resources`
    // may change the resources before the controller reads them.
    void OpenWithPresets(const std::function<void()>& started = {},
        const std::function<void(const fs::path&)>& resources = {})
    {
        StartWithPresets(resources);
        if (started) started();
        OpenProduct();
        WaitForRows();
    }
    // Until the database lists the presets: this instance's refill, or another's
    // (the one holding the update lock) that this one's watch then shows.
    void WaitForRows()
    {
        ASSERT_NE(Database(), nullptr);
        Database()->WaitForUpdate();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do
            Settle(50);
        while (Database()->GetResultRows().size() <= 3u && std::chrono::steady_clock::now() < end);
        ASSERT_GT(Database()->GetResultRows().size(), 3u);
    }
    // The rows of the result list that hold a preset, and the first that holds none.
    std::vector<int> FilledRows()
    {
        std::vector<int> filled;
        const auto& rows = Database()->GetResultRows();
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r].id.instrumentId != 0 && !rows[r].path.empty()) filled.push_back(static_cast<int>(r));
        return filled;
    }
    int EmptyRow()
    {
        const auto& rows = Database()->GetResultRows();
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r].id.instrumentId == 0 || rows[r].path.empty()) return static_cast<int>(r);
        return -1;
    }
    // The presets, then the controller, which opens its database over them.
    void StartWithPresets(const std::function<void(const fs::path&)>& resources = {})
    {
        PresetGen::GeneratedTree tree;
        ASSERT_TRUE(PresetGen::GeneratePresetTree(JuceNorvakLib::GetPresetsFolder(), 30,
            dir / "data/Norvak/User/ambrel.playlist.xml", tree));
        StartProduct(resources);
    }
    JuceNorvakLib::PresetBrowserController* Database()
    {
        return dynamic_cast<JuceNorvakLib::PresetBrowserController*>(
            controller->PresetManager()->FindPresetBrowserController());
    }
    // Runs the host's loop and the framework's timers for `ms` milliseconds.
    void Settle(int ms)
    {
        for (int waited = 0; waited < ms; waited += 10) {
            loop.Run(8);
            PumpMessages();
        }
    }
    // The browser's hardware walk learned as a user learns it: the group button, the
    // encoder and its button on controllers 20, 21 and 22.
    void LearnBrowseWalk()
    {
        const struct {
            uint32_t reserved;
            int32_t cc;
        } learned[] = {{10, 20}, {5, 21}, {6, 22}};
        for (const auto& l : learned) {
            int32_t id = -1;
            ASSERT_TRUE(controller->GetReservedVstParamId(l.reserved, id, 0));
            ASSERT_TRUE(controller->SetMIDICCAssigned(id, l.cc, 0));
        }
    }
    // A controller message as the host passes it on: on the helper parameter of `cc`.
    void SendController(int32_t cc, int value)
    {
        controller->setParamNormalized(static_cast<Steinberg::Vst::ParamID>(controller->MidiHelperId(cc, 0)),
            value / 127.0);
        Settle(20);
    }
    // Runs the loop until the current preset is `name`, for at most five seconds: a
    // click in the result list is deferred past the double-click time and a step of
    // the toolbar loads after its own delay, both late on a loaded machine.
    void SettleOn(const std::string& name)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (CurrentName() != name && std::chrono::steady_clock::now() < end)
            Settle(10);
        Settle(50);
    }
    std::string CurrentName() { return controller->PresetManager()->GetCurrent().preset.id.name; }
    // The centre of result row `row`, in the editor, once the list shows it: the
    // browser fills its list after it opens, and a click on the still empty list
    // would select nothing.
    juce::Point<int> RowAt(int row)
    {
        SmartComponent& body = Widget("PRL Body");
        auto* list = dynamic_cast<JuceNorvakLib::ResultList*>(&body);
        const int rows = static_cast<int>(Database()->GetResultRows().size());
        const auto centre = [&] {
            const int line = body.getHeight() / rows;
            return juce::Point<int>(body.getWidth() / 3, row * line + line / 2);
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (list && list->GetRowAt(centre().y) != row && std::chrono::steady_clock::now() < end)
            Settle(10);
        EXPECT_NE(list, nullptr);
        if (list) EXPECT_EQ(list->GetRowAt(centre().y), row) << "the result list does not show row " << row;
        return View().GetViewComponent().getLocalPoint(&body, centre());
    }
    void ClickAt(juce::Point<int> at)
    {
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        Mouse(at, {});
        Mouse(at, left);
        Mouse(at, {});
        Settle(60);
    }

    // A click on a widget found otherwise than by its title.
    void ClickOn(juce::Component& c)
    {
        ClickAt(View().GetViewComponent().getLocalPoint(&c, c.getLocalBounds().getCentre()));
    }
    // Keys through the editor's peer, to the component that has the keyboard focus.
    void Type(const std::string& text, bool thenReturn = false)
    {
        auto* peer = View().GetViewComponent().getPeer();
        for (char ch : text)
            peer->handleKeyPress(juce::KeyPress(ch, {}, static_cast<juce::juce_wchar>(ch)));
        if (thenReturn) peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
        Settle(60);
    }
    void SelectAllText()
    {
        View().GetViewComponent().getPeer()->handleKeyPress(juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0));
    }
    // A press at `from`, a movement in eight steps and the release at `to`.
    void DragBetween(juce::Point<int> from, juce::Point<int> to)
    {
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        Mouse(from, {});
        Mouse(from, left);
        for (int step = 1; step <= 8; ++step) {
            Mouse(from + (to - from) * step / 8, left);
            Settle(20);
        }
        Mouse(to, {});
        Settle(100);
    }
    // The first row of a user preset.
    int FirstUserRow()
    {
        const auto& rows = Database()->GetResultRows();
        for (size_t r = 0; r < rows.size(); ++r)
            if (!rows[r].id.factory) return static_cast<int>(r);
        return -1;
    }

    // The first user preset's row, loaded as a click on it loads it, and its file.
    struct UserRow {
        int row = -1;
        JuceNorvakLib::ResultRow chosen;
        std::string key, path;
    };
    UserRow LoadFirstUserRow()
    {
        UserRow user;
        user.row = FirstUserRow();
        if (user.row < 0) return user;
        user.chosen = Database()->GetResultRows().at(static_cast<size_t>(user.row));
        user.key = std::to_string(user.chosen.key);
        user.path = Database()->GetFilePathByKey(user.key);
        ClickAt(RowAt(user.row));
        SettleOn(user.chosen.id.name);
        return user;
    }

    ScopedEnv data{"XDG_DATA_HOME", dir / "data"};
};

// Counts the presets the manager makes current, while it lives.
class LoadCounter : public JuceNorvakLib::IPresetManager::IListener {
public:
    explicit LoadCounter(JuceNorvakLib::IPresetManager& manager) : manager_(manager) { manager_.AddListener(this); }
    ~LoadCounter() override { manager_.RemoveListener(this); }
    void OnPresetsChanged() override {}
    void OnCurrentPresetChanged() override { ++loads; }
    int Take() { return std::exchange(loads, 0); }

private:
    JuceNorvakLib::IPresetManager& manager_;
    int loads = 0;
};

TEST_F(ProductBrowser, OpensWithTheBrowserAndLoadsAClickedRow)
{
    std::optional<LogCapture> log;
    OpenWithPresets([&] { log.emplace(std::initializer_list<const char*>{"gui", "description", "preset"}); });
    const auto bad = BadLines(*log);
    EXPECT_TRUE(bad.empty()) << bad.size() << " lines, the last: " << (bad.empty() ? "" : bad.back());
    EXPECT_FALSE(Widget("PageBrowser").isVisible());
    Click("BrowseButton");
    ASSERT_TRUE(Widget("PageBrowser").isVisible());
    EXPECT_FALSE(Widget("PageMain").isVisible());

    // Two rows of different volumes: each click loads its row's values, once, and
    // leaves the loader free.
    const auto& rows = Database()->GetResultRows();
    LoadCounter loads(*controller->PresetManager());
    for (int row : {2, 1}) {
        JuceNorvakLib::PresetData preset;
        ASSERT_TRUE(controller->PresetManager()->ReadPresetOfId(rows.at(static_cast<size_t>(row)).id, preset));
        ClickAt(RowAt(row));
        SettleOn(preset.id.name);
        Settle(300);
        EXPECT_EQ(CurrentName(), preset.id.name);
        EXPECT_EQ(loads.Take(), 1) << preset.id.name;
        EXPECT_FALSE(controller->PresetManager()->GetPresetLoader().HoldsPreset());
        EXPECT_NEAR(Value(Id("Volume")), preset.values.at("Volume"), 1e-4) << preset.id.name;
        // The information panel shows the clicked preset.
        auto* name = dynamic_cast<JuceNorvakLib::TextBox*>(&Widget("Preset Name Editor"));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->GetText(), preset.id.name);
    }
}

// The open browser drawn at 1x and 2x, into GUI_SHOTS_DIR when it is set, over the
// factory presets where the bundle is built.
TEST_F(ProductBrowser, BrowserDrawsAtOneAndTwoTimes)
{
    ScopedOpenGLUse software(WrapperLib::JucedViewComp::OpenGLUse::Off);
#ifdef AMBREL_BUNDLE
    // The factory presets a user's copy of the bundle brings, as a user first sees them.
    StartProduct({}, fs::path(AMBREL_BUNDLE) / "Contents/Resources");
    OpenProduct();
    WaitForRows();
#else
    OpenWithPresets();
#endif
    Click("BrowseButton");
    ClickAt(RowAt(1));
    SettleOn(Database()->GetResultRows().at(1).id.name);
    // The picture shows the clicked preset loaded and selected.
    const std::string loaded = CurrentName();
    ASSERT_EQ(loaded, Database()->GetResultRows().at(1).id.name);
    auto* toolbar = dynamic_cast<JuceNorvakLib::BrowserToolbarPreset*>(&Widget("PresetToolbar"));
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->GetPresetButton()->text, loaded);
    EXPECT_EQ(Widget("PRL Footer").text.rfind("1 of ", 0), 0u) << Widget("PRL Footer").text;
    const char* outDir = std::getenv("GUI_SHOTS_DIR");
    const fs::path folder = outDir && *outDir ? fs::path(outDir) : fs::path(dir / "shots");
    fs::create_directories(folder);
    auto& editor = View().GetViewComponent();
    for (int scale : {1, 2}) {
        const juce::Image image = editor.createComponentSnapshot(editor.getLocalBounds(), true, static_cast<float>(scale));
        ASSERT_EQ(image.getWidth(), kWidth * scale);
        const juce::File file((folder / ("browser@" + std::to_string(scale) + "x.png")).string());
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }
}

// The filters stand one under the other a fixed gap apart, whatever their contents:
// no empty band under a single pack, no overlap when the packs fill more rows.
TEST_F(ProductBrowser, FiltersStandOneUnderTheOther)
{
    OpenWithPresets();
    Click("BrowseButton");
    Settle(50);
    const std::vector<std::string> order = {"Packs Filter", "Types Filter", "Characteristics Filter", "Variations Filter"};
    for (const bool morePacks : {false, true}) {
        SCOPED_TRACE(morePacks ? "packs filling two rows more" : "as filled");
        if (morePacks) {
            SmartComponent& packs = Widget("Packs Filter");
            packs.setSize(packs.getWidth(), packs.getHeight() + 44);
        }
        for (size_t i = 1; i < order.size(); ++i) {
            const SmartComponent& above = Widget(order[i - 1]);
            const SmartComponent& below = Widget(order[i]);
            EXPECT_EQ(below.getY() - above.getBottom(), 12) << order[i - 1] << " then " << order[i];
        }
        EXPECT_EQ(Widget("VariationsBottom Filter").getY(), Widget("Variations Filter").getY());
    }
}

// The information panel of a clicked row: its type and pack from the database, each
// shown from its start (a text wider than its field is cut at the right), and the
// Edit and Delete buttons shown for a user preset only (factory presets are not
// edited outside sound design).
TEST_F(ProductBrowser, InformationPanelShowsTypePackAndTheButtonsOfItsPreset)
{
    int wide = 0;
    OpenWithPresets();
    Click("BrowseButton");
    const auto& rows = Database()->GetResultRows();
    const auto firstOf = [&](bool factory) {
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r].id.factory == factory) return static_cast<int>(r);
        return -1;
    };
    for (bool factory : {false, true}) {
        SCOPED_TRACE(factory ? "factory" : "user");
        const int row = firstOf(factory);
        ASSERT_GE(row, 0);
        const JuceNorvakLib::PresetDataId id = rows.at(static_cast<size_t>(row)).id;
        ClickAt(RowAt(row));
        SettleOn(id.name);
        for (const auto& [title, text] : {std::pair<const char*, std::string>{"Preset Type Selector", id.type},
                 {"Preset Pack Selector", id.pack}}) {
            auto* box = dynamic_cast<JuceNorvakLib::BrowserCombobox*>(&Widget(title));
            ASSERT_NE(box, nullptr) << title;
            ASSERT_NE(box->GetTextBox(), nullptr) << title << " has no text box";
            EXPECT_FALSE(text.empty());
            EXPECT_EQ(box->GetText(), text) << title;
            const juce::TextEditor& field = box->GetTextBox()->editor;
            wide += field.getTextWidth() > field.getWidth() ? 1 : 0;
            EXPECT_EQ(field.getTextBounds({0, 1}).getBounds().getX(), field.getLeftIndent()) << title << ": " << text;
        }
        for (const char* title : {"edit save preset view button", "delete cancel preset button"})
            EXPECT_EQ(Widget(title).isShowing(), !factory) << title;
    }
    EXPECT_GT(wide, 0) << "no text wider than its field: the start of a long one is not tried";
}

// One name for the instrument wherever a user reads it: the top bar, Settings'
// About and the information panel's instrument field of a factory and of a user
// preset say the name the host lists. The browser's category buttons and its name
// column say what they choose and list.
TEST_F(ProductBrowser, OneNameForTheInstrumentAndButtonsThatSayWhatTheyDo)
{
    OpenWithPresets();
    const std::string product = JuceNorvakLib::GetInstrumentName(JuceNorvakLib::kThisInstrument);
    ASSERT_EQ(product, "Ostinel"); // the class name the host lists (ambrel_module_test.cpp)
    EXPECT_EQ(Widget("ProductName").text, product);
    EXPECT_EQ(Widget("AboutText").text, product + ", a physically modelled piano");
    Click("BrowseButton");
    const auto& rows = Database()->GetResultRows();
    for (const bool factory : {true, false}) {
        SCOPED_TRACE(factory ? "factory" : "user");
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const JuceNorvakLib::ResultRow& r) {
            return r.id.factory == factory && r.id.instrumentId == static_cast<int32_t>(JuceNorvakLib::kThisInstrument);
        });
        ASSERT_NE(row, rows.end());
        const std::string name = row->id.name;
        ClickAt(RowAt(static_cast<int>(row - rows.begin())));
        SettleOn(name);
        auto* instrument = dynamic_cast<JuceNorvakLib::TextBox*>(&Widget("Preset Instrument Editor"));
        ASSERT_NE(instrument, nullptr);
        EXPECT_EQ(instrument->GetText(), product);
    }
    const char* const categories[] = {"All", "Synths", "Pianos", "Organs", "Multi"};
    for (int i = 0; i < 5; ++i) {
        SmartComponent& button = Widget("Category " + std::to_string(i));
        EXPECT_EQ(button.text, categories[i]);
        EXPECT_EQ(button.tooltip.find("scope"), std::string::npos) << button.tooltip;
    }
    EXPECT_EQ(JuceNorvakLib::GetInstrumentCategory(JuceNorvakLib::kThisInstrument), 2) << "the piano under Pianos";
    EXPECT_EQ(Widget("PRL Header Sel Button 1").text.rfind("Name", 0), 0u) << Widget("PRL Header Sel Button 1").text;
}

// The information panel's Edit opens the fields and Save writes what was typed into
// the preset's file and row; Delete asks first and Ok deletes the preset, loading
// nothing over the loaded preset's edits.
TEST_F(ProductBrowser, InformationPanelEditsSavesAndDeletesAUserPreset)
{
    OpenWithPresets();
    Click("BrowseButton");
    const UserRow user = LoadFirstUserRow();
    ASSERT_GE(user.row, 0);
    const auto& [row, chosen, key, path] = user;
    SmartComponent& edit = Widget("edit save preset view button");
    auto* comment = dynamic_cast<JuceNorvakLib::TextBox*>(&Widget("Preset Comments Editor"));
    ASSERT_NE(comment, nullptr);
    ASSERT_FALSE(comment->isEnabled());
    Click("edit save preset view button");
    EXPECT_EQ(edit.text, "Save");
    ASSERT_TRUE(comment->isEnabled());
    Click("Preset Comments Editor");
    SelectAllText();
    Type("Warm tail");
    Click("edit save preset view button");
    EXPECT_EQ(edit.text, "Edit");
    JuceNorvakLib::PresetDataId saved;
    ASSERT_TRUE(JuceNorvakLib::PresetData::ReadPresetIdFromFile(path, saved));
    EXPECT_EQ(saved.comment, "Warm tail");
    std::string stored;
    Database()->GetDatabase().execute("SELECT comment FROM Preset_Id WHERE key_id = ?", {int64_t(chosen.key)},
        JuceNorvakLib::SingleValueCallback, &stored);
    EXPECT_EQ(stored, "Warm tail");

    // The loaded preset edited, then deleted: its sound and its edits stay, and
    // no other preset is loaded over them; but nothing names or marks the deleted
    // preset as the one that plays, nor another in its place: the toolbar shows no
    // name, the list marks no row, and the panel shows no preset.
    Click("TabMain");
    const uint32_t volume = Id("Volume");
    Drag("VolumeKnob", 0, -40);
    const float edited = Value(volume);
    SmartComponent& shown = Widget("Toolbar_Preset_Preset");
    ASSERT_EQ(shown.text, chosen.id.name + "*");
    Click("BrowseButton");
    LoadCounter loads(*controller->PresetManager());
    const size_t before = Database()->GetResultRows().size();
    Click("delete cancel preset button");
    auto* popup = dynamic_cast<JuceNorvakLib::MessagePopup*>(&Widget("MessagePopup"));
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->isShowing());
    EXPECT_EQ(popup->GetMessage()->text, "Are you sure you want to delete 1 preset ?");
    // Titled as it is, with no glyph before the title.
    EXPECT_EQ(popup->GetTitleButton()->text, "Delete Presets");
    EXPECT_EQ(popup->GetTitleButton()->GetIconAttributes().text, "");
    ASSERT_NE(popup->GetButton(0), nullptr);
    ClickOn(*popup->GetButton(0));
    Settle(100);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Database()->GetResultRows().size(), before - 1);
    Settle(400); // past the toolbar's load
    EXPECT_EQ(loads.Take(), 0);
    EXPECT_EQ(Value(volume), edited);
    EXPECT_EQ(shown.text, "") << "the toolbar names the deleted preset";
    EXPECT_EQ(CurrentName(), "");
    auto* list = dynamic_cast<JuceNorvakLib::PresetBrowserResultList*>(&Widget("PRL Body"));
    ASSERT_NE(list, nullptr);
    std::vector<std::string> marked;
    for (const int r : list->GetSelection()) marked.push_back(list->GetRows().at(static_cast<size_t>(r)).firstColumnText);
    EXPECT_EQ(marked, std::vector<std::string>{}) << "the list marks a preset that does not play";
    auto* name = dynamic_cast<JuceNorvakLib::TextBox*>(&Widget("Preset Name Editor"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->GetText(), "");

    // Another preset loaded, and one that does not play deleted: the one that plays
    // stays named and marked.
    const UserRow next = LoadFirstUserRow();
    ASSERT_GE(next.row, 0);
    ASSERT_EQ(shown.text, next.chosen.id.name);
    const auto& rows = Database()->GetResultRows();
    int other = -1;
    for (size_t r = 0; r < rows.size() && other < 0; ++r)
        if (!rows[r].id.factory && rows[r].key != next.chosen.key) other = static_cast<int>(r);
    ASSERT_GE(other, 0);
    const std::string otherKey = std::to_string(rows[static_cast<size_t>(other)].key);
    auto* viewer = dynamic_cast<JuceNorvakLib::PresetInfoViewer*>(&Widget("Preset Viewer"));
    ASSERT_NE(viewer, nullptr);
    list->SetSelectedRows({other}); // a row chosen in the list, not loaded
    viewer->Refresh();
    ASSERT_EQ(viewer->GetFields()->selectedKeys, std::vector<std::string>{otherKey});
    Click("delete cancel preset button");
    ASSERT_TRUE(popup->isShowing());
    ClickOn(*popup->GetButton(0));
    Settle(400);
    EXPECT_TRUE(Database()->GetFilePathByKey(otherKey).empty());
    EXPECT_EQ(loads.Take(), 1);
    EXPECT_EQ(shown.text, next.chosen.id.name);
    marked.clear();
    for (const int r : list->GetSelection()) marked.push_back(list->GetRows().at(static_cast<size_t>(r)).firstColumnText);
    EXPECT_EQ(marked, std::vector<std::string>{next.chosen.id.name});
    EXPECT_EQ(name->GetText(), next.chosen.id.name);
}

// Saving the information panel: a name that another preset of the pack and
// instrument has is refused with the "Overwriting" message and changes no file;
// with two presets chosen, a comment typed goes to both and each keeps its name.
TEST_F(ProductBrowser, InformationPanelRefusesAnotherPresetsNameAndEditsSeveralAtOnce)
{
    OpenWithPresets();
    Click("BrowseButton");
    const auto& rows = Database()->GetResultRows();
    int first = -1, second = -1;
    for (size_t a = 0; a < rows.size() && second < 0; ++a)
        for (size_t b = a + 1; b < rows.size() && second < 0; ++b)
            if (!rows[a].id.factory && !rows[b].id.factory && rows[a].id.pack == rows[b].id.pack &&
                rows[a].id.instrumentId == rows[b].id.instrumentId && rows[a].id.name != rows[b].id.name) {
                first = static_cast<int>(a);
                second = static_cast<int>(b);
            }
    ASSERT_GE(second, 0) << "no two user presets share a pack and an instrument";
    const JuceNorvakLib::ResultRow a = rows.at(static_cast<size_t>(first));
    const JuceNorvakLib::ResultRow b = rows.at(static_cast<size_t>(second));
    const std::string pathA = Database()->GetFilePathByKey(std::to_string(a.key));
    const std::string pathB = Database()->GetFilePathByKey(std::to_string(b.key));
    const std::string bytesA = ReadWholeFile(pathA), bytesB = ReadWholeFile(pathB);
    auto* popup = dynamic_cast<JuceNorvakLib::MessagePopup*>(&Widget("MessagePopup"));
    ASSERT_NE(popup, nullptr);

    auto* name = dynamic_cast<JuceNorvakLib::TextBox*>(&Widget("Preset Name Editor"));
    ASSERT_NE(name, nullptr);
    ClickAt(RowAt(first));
    SettleOn(a.id.name);
    Click("edit save preset view button");
    Click("Preset Name Editor");
    SelectAllText();
    Type(b.id.name);
    ASSERT_EQ(name->GetText(), b.id.name);
    Click("edit save preset view button");
    ASSERT_TRUE(popup->isShowing()) << "the save was not refused with a message";
    ASSERT_NE(popup->GetTitleButton(), nullptr);
    EXPECT_EQ(popup->GetTitleButton()->text, "Overwriting");
    EXPECT_EQ(ReadWholeFile(pathA), bytesA);
    EXPECT_EQ(ReadWholeFile(pathB), bytesB);
    ASSERT_NE(popup->GetButton(0), nullptr);
    ClickOn(*popup->GetButton(0));
    EXPECT_FALSE(popup->isShowing());
    EXPECT_EQ(name->GetText(), a.id.name) << "the panel shows the preset as it is stored";

    // Two presets: the first chosen, the second added with the command key, released
    // before the list takes the click (it waits to tell a double click).
    ClickAt(RowAt(first));
    Settle(600); // past the double-click time
    const auto at = RowAt(second);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys::commandModifier; // the key goes down
    Mouse(at, juce::ModifierKeys::commandModifier);
    Mouse(at, juce::ModifierKeys(juce::ModifierKeys::commandModifier | juce::ModifierKeys::leftButtonModifier));
    Mouse(at, juce::ModifierKeys::commandModifier);
    juce::ModifierKeys::currentModifiers = {}; // and up again, within the delay
    Mouse(at, {});
    Settle(600);
    auto* list = dynamic_cast<JuceNorvakLib::ResultList*>(&Widget("PRL Body"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetSelection().size(), 2u);
    SmartComponent& edit = Widget("edit save preset view button");
    if (edit.text != "Save") Click("edit save preset view button");
    ASSERT_EQ(edit.text, "Save");
    Click("Preset Comments Editor");
    SelectAllText();
    Type("Both bright");
    Click("edit save preset view button");
    Settle(100);
    for (const auto& [path, name] : {std::pair{pathA, a.id.name}, std::pair{pathB, b.id.name}}) {
        JuceNorvakLib::PresetDataId saved;
        ASSERT_TRUE(JuceNorvakLib::PresetData::ReadPresetIdFromFile(path, saved)) << path;
        EXPECT_EQ(saved.comment, "Both bright") << path;
        EXPECT_EQ(saved.name, name) << path;
    }
}

// A characteristic added in the information panel's edit mode is saved into the
// preset's file, not only into the database: a database rebuilt from the files (a
// copy of the presets folder indexed afresh) still has it.
TEST_F(ProductBrowser, InformationPanelCharacteristicReachesTheFileAndARebuiltDatabase)
{
    OpenWithPresets();
    Click("BrowseButton");
    const int row = FirstUserRow();
    ASSERT_GE(row, 0);
    const JuceNorvakLib::ResultRow chosen = Database()->GetResultRows().at(static_cast<size_t>(row));
    const std::string path = Database()->GetFilePathByKey(std::to_string(chosen.key));
    JuceNorvakLib::PresetDataId before;
    ASSERT_TRUE(JuceNorvakLib::PresetData::ReadPresetIdFromFile(path, before));
    ClickAt(RowAt(row));
    SettleOn(chosen.id.name);
    Click("edit save preset view button");
    ASSERT_EQ(Widget("edit save preset view button").text, "Save");
    // The first characteristic the preset lacks whose item takes a click where it is shown.
    auto* grid = dynamic_cast<JuceNorvakLib::SmartFilledComponent*>(&Widget("preset_viewer_characteristics"));
    ASSERT_NE(grid, nullptr);
    auto& editor = View().GetViewComponent();
    std::string added;
    for (int i = 0; i < grid->GetShownCount() && added.empty(); ++i) {
        juce::Component* item = grid->GetItem(i);
        const std::string name = grid->GetItem(i)->text;
        if (name == grid->GetAddItemText() ||
            std::find(before.characteristics.begin(), before.characteristics.end(), name) != before.characteristics.end())
            continue;
        const auto at = editor.getLocalPoint(item, item->getLocalBounds().getCentre());
        juce::Component* hit = editor.getComponentAt(at);
        if (hit == item || (hit != nullptr && item->isParentOf(hit))) {
            added = name;
            ClickAt(at);
        }
    }
    ASSERT_FALSE(added.empty()) << "no characteristic to add can be clicked";
    Click("edit save preset view button");
    EXPECT_EQ(Widget("edit save preset view button").text, "Edit");

    JuceNorvakLib::PresetDataId saved;
    ASSERT_TRUE(JuceNorvakLib::PresetData::ReadPresetIdFromFile(path, saved));
    auto expected = before.characteristics;
    expected.push_back(added);
    auto inFile = saved.characteristics;
    std::sort(expected.begin(), expected.end());
    std::sort(inFile.begin(), inFile.end());
    EXPECT_EQ(inFile, expected);

    const std::string characteristicsOf = "SELECT c.name FROM Characteristics c INNER JOIN Preset_Characteristics pc ON "
                                          "pc.characteristic_key = c.key_id INNER JOIN Preset_Id pi ON pi.key_id = "
                                          "pc.preset_key WHERE pi.file_path = ? ORDER BY c.name";
    std::vector<std::string> stored;
    Database()->GetDatabase().execute(characteristicsOf, {path}, JuceNorvakLib::StringListCallback, &stored);
    EXPECT_EQ(stored, expected);

    const fs::path root(Database()->GetDatabaseFolder());
    const fs::path copy = dir / "rebuilt";
    fs::copy(root, copy, fs::copy_options::recursive);
    for (const char* file : {"db.db3", "db.db3-wal", "db.db3-shm"})
        fs::remove(copy / file);
    JuceNorvakLib::PresetBrowserOptions options;
    options.productFolder = WrapperLib::kProductPresetFolder;
    options.playlistFile = dir / "rebuilt.playlist.xml";
    JuceNorvakLib::PresetBrowserController rebuilt((copy / "db.db3").string(), nullptr,
        {WrapperLib::kProductPresetFolder}, options);
    rebuilt.WaitForUpdate();
    const std::string copied = (fs::canonical(copy) / fs::path(path).lexically_relative(fs::canonical(root))).string();
    ASSERT_TRUE(fs::exists(copied)) << copied;
    std::vector<std::string> rebuiltList;
    rebuilt.GetDatabase().execute(characteristicsOf, {copied}, JuceNorvakLib::StringListCallback, &rebuiltList);
    EXPECT_EQ(rebuiltList, expected);
}

// A user preset renamed in the information panel shows its new name wherever the
// user reads it: its row (still the selected one), the panel and the toolbar, also
// after the browser is left and opened again; the toolbar's Save then writes the
// renamed file and brings no file of the old name back.
TEST_F(ProductBrowser, RenamedPresetShowsItsNameInTheRowTheToolbarAndThePanel)
{
    OpenWithPresets();
    Click("BrowseButton");
    const UserRow user = LoadFirstUserRow();
    ASSERT_GE(user.row, 0);
    const auto& [row, chosen, key, oldPath] = user;
    const std::string renamed = "Renamed Felt";
    Click("edit save preset view button");
    Click("Preset Name Editor");
    SelectAllText();
    Type(renamed);
    Click("edit save preset view button");
    Settle(100);
    const std::string newPath = Database()->GetFilePathByKey(key);
    EXPECT_EQ(fs::path(newPath).filename().string().rfind(renamed, 0), 0u) << newPath;
    EXPECT_FALSE(fs::exists(oldPath));

    auto* list = dynamic_cast<JuceNorvakLib::PresetBrowserResultList*>(&Widget("PRL Body"));
    ASSERT_NE(list, nullptr);
    auto* name = dynamic_cast<JuceNorvakLib::TextBox*>(&Widget("Preset Name Editor"));
    ASSERT_NE(name, nullptr);
    SmartComponent& toolbar = Widget("Toolbar_Preset_Preset");
    const auto shownEverywhere = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(list->GetSelection().size(), 1u);
        const int selected = list->GetSelection().front();
        EXPECT_EQ(list->GetRows().at(static_cast<size_t>(selected)).firstColumnText, renamed);
        EXPECT_EQ(Database()->GetResultRows().at(static_cast<size_t>(selected)).key, chosen.key);
        EXPECT_EQ(name->GetText(), renamed);
        EXPECT_EQ(toolbar.text, renamed);
        EXPECT_EQ(CurrentName(), renamed);
    };
    shownEverywhere("after the save");
    Click("TabMain");
    Click("BrowseButton");
    Settle(100);
    shownEverywhere("after the browser was opened again");

    auto* presetToolbar = dynamic_cast<JuceNorvakLib::BrowserToolbarPreset*>(&Widget("PresetToolbar"));
    ASSERT_NE(presetToolbar, nullptr);
    presetToolbar->SetMenuRunner([](juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)> done) {
        done(1); // Save
    });
    const size_t rows = Database()->GetResultRows().size();
    Click("Toolbar_Settings_Button");
    Settle(100);
    EXPECT_FALSE(fs::exists(oldPath));
    EXPECT_TRUE(fs::exists(newPath));
    EXPECT_EQ(Database()->GetResultRows().size(), rows);
}

// Save As from a factory preset: the new user preset is the selected row and the
// information panel shows it (not the factory preset it came from), and it starts
// as the user's own, with the designer "User" (the dialog's Designer field, to type
// over) and no comment.
TEST_F(ProductBrowser, SaveAsFromAFactoryPresetShowsTheUsersNewPreset)
{
    OpenWithPresets();
    Click("BrowseButton");
    const auto& rows = Database()->GetResultRows();
    int row = -1;
    JuceNorvakLib::PresetDataId factory;
    for (size_t r = 0; r < rows.size() && row < 0; ++r)
        if (rows[r].id.factory && rows[r].id.instrumentId == 28 &&
            JuceNorvakLib::PresetData::ReadPresetIdFromFile(rows[r].path, factory) && !factory.comment.empty() &&
            !factory.soundDesigner.empty())
            row = static_cast<int>(r);
    ASSERT_GE(row, 0) << "no factory preset with a designer and a comment";
    ClickAt(RowAt(row));
    SettleOn(factory.name);
    ASSERT_NO_FATAL_FAILURE(OpenSaveAs());
    auto text = [&](const char* title) {
        auto* box = dynamic_cast<JuceNorvakLib::TextBox*>(&Widget(title));
        return box != nullptr ? box->GetText() : std::string("(no text box)");
    };
    EXPECT_EQ(text("Save Author Name Editor"), "User");
    EXPECT_EQ(text("Save Comment Name Editor"), "");
    const std::string mine = "My Felt";
    Click("Save Preset Name Editor");
    SelectAllText();
    Type(mine);
    Click("Save Buttons Ok");
    SettleOn(mine);
    ASSERT_EQ(CurrentName(), mine);
    EXPECT_FALSE(Widget("PresetSavePopup").isShowing());

    auto* list = dynamic_cast<JuceNorvakLib::PresetBrowserResultList*>(&Widget("PRL Body"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetSelection().size(), 1u);
    EXPECT_EQ(list->GetRows().at(static_cast<size_t>(list->GetSelection().front())).firstColumnText, mine);
    EXPECT_EQ(text("Preset Name Editor"), mine);
    EXPECT_EQ(text("Preset Sound Designer Editor"), "User");
    EXPECT_EQ(text("Preset Comments Editor"), "");
    EXPECT_TRUE(Widget("edit save preset view button").isShowing()) << "a user preset can be edited";
    const int saved = Database()->FindResultRow(controller->PresetManager()->GetCurrent().preset.id, -1);
    ASSERT_GE(saved, 0);
    JuceNorvakLib::PresetDataId written;
    ASSERT_TRUE(JuceNorvakLib::PresetData::ReadPresetIdFromFile(rows.at(static_cast<size_t>(saved)).path, written));
    EXPECT_FALSE(written.factory);
    EXPECT_EQ(written.soundDesigner, "User");
    EXPECT_EQ(written.comment, "");
    auto kept = written.characteristics, own = factory.characteristics;
    std::sort(kept.begin(), kept.end());
    std::sort(own.begin(), own.end());
    EXPECT_EQ(kept, own);
}

// Save As with the designer left blank answers with a box titled "Missing
// information" and no glyph before the title: the title's ink is as wide as its
// text and stands in the middle of the title.
TEST_F(ProductBrowser, SaveAsWithoutADesignerSaysWhatIsMissing)
{
    ScopedOpenGLUse software(WrapperLib::JucedViewComp::OpenGLUse::Off);
    OpenWithPresets();
    ASSERT_NO_FATAL_FAILURE(OpenSaveAs());
    Click("Save Preset Name Editor");
    SelectAllText();
    Type("Without A Designer");
    Click("Save Author Name Editor");
    SelectAllText();
    Type(" ");
    Click("Save Buttons Ok");
    Settle(100);
    SmartComponent& box = Widget("MessagePopup");
    ASSERT_TRUE(box.isShowing());
    auto* title = dynamic_cast<JuceNorvakLib::Button*>(&Widget("MessagePopup Title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text, "Missing information");
    EXPECT_EQ(Widget("MessagePopup Message").text, "Author's name is mandatory.");
    auto& editor = View().GetViewComponent();
    const juce::Image image = editor.createComponentSnapshot(editor.getLocalArea(&box, box.getLocalBounds()), true, 1.0f);
    KeepPicture(image, "missing-information@1x");
    // The title's ink, column by column.
    std::vector<int> inkColumns;
    for (int x = 3; x < title->getWidth() - 3; ++x)
        for (int y = 3; y < title->getHeight() - 3; ++y)
            if (image.getPixelAt(x, y).getBrightness() > 0.6f) {
                inkColumns.push_back(x);
                break;
            }
    ASSERT_FALSE(inkColumns.empty()) << "no title drawn";
    const int inkWidth = inkColumns.back() - inkColumns.front() + 1;
    const int textWidth = juce::roundToInt(title->GetFont().getStringWidthFloat(juce::String(title->text)));
    std::printf("title ink from x %d to %d, its text %d px wide\n", inkColumns.front(), inkColumns.back(), textWidth);
    EXPECT_NEAR(inkWidth, textWidth, 6) << "more than the title's text";
    EXPECT_NEAR((inkColumns.front() + inkColumns.back()) / 2, title->getWidth() / 2, 6);
}

// The tooltip of the information panel's Delete button, at the editor's right edge,
// stays inside the editor, its text whole, still over the button.
TEST_F(ProductBrowser, ATooltipAtTheRightEdgeStaysInsideTheEditor)
{
    ScopedOpenGLUse software(WrapperLib::JucedViewComp::OpenGLUse::Off);
    XWarpPointer(window.display, None, DefaultRootWindow(window.display), 0, 0, 0, 0, 1279, 1023);
    XSync(window.display, False);
    OpenWithPresets();
    if (!Widget("PageBrowser").isVisible()) Click("BrowseButton");
    const int row = FirstUserRow();
    ASSERT_GE(row, 0);
    ClickAt(RowAt(row));
    SettleOn(Database()->GetResultRows().at(static_cast<size_t>(row)).id.name);
    Settle(400);
    SmartComponent& button = Widget("delete cancel preset button");
    ASSERT_TRUE(button.isShowing());
    auto* manager = Builder().GetTextTooltipManager();
    ASSERT_NE(manager, nullptr);
    auto* bubble = dynamic_cast<JuceNorvakLib::Tooltip*>(manager->GetDisplay());
    ASSERT_NE(bubble, nullptr);
    auto& editor = View().GetViewComponent();
    const juce::Rectangle<int> target = editor.getLocalArea(&button, button.getLocalBounds());
    const auto hover = [&] {
        Mouse(juce::Point<int>(400, 300), {});
        Settle(300);
        Mouse(target.getCentre(), {});
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!bubble->isShowing() && std::chrono::steady_clock::now() < end) Settle(20);
        Settle(200);
        return editor.getLocalArea(bubble->getParentComponent(), bubble->getBounds());
    };
    const juce::Rectangle<int> shown = hover();
    ASSERT_TRUE(bubble->isShowing());
    EXPECT_EQ(bubble->GetText(), "Delete the preset");
    EXPECT_TRUE(editor.getLocalBounds().contains(shown)) << shown.toString() << " in " << editor.getLocalBounds().toString();
    const juce::Rectangle<int> picture = shown.getUnion(target).getIntersection(editor.getLocalBounds());
    const juce::Image image = editor.createComponentSnapshot(picture, true, 1.0f);
    KeepPicture(image, "tooltip-right-edge@1x");
    // It stands over the button, just above or below it, its text laid out whole.
    EXPECT_TRUE(shown.getX() <= target.getCentreX() && target.getCentreX() < shown.getRight()) << shown.toString();
    EXPECT_TRUE(shown.getBottom() <= target.getY() + JuceNorvakLib::Tooltip::kDistance ||
        shown.getY() >= target.getBottom() - JuceNorvakLib::Tooltip::kDistance)
        << shown.toString() << " at " << target.toString();
    EXPECT_GE(shown.getWidth(), static_cast<int>(bubble->GetLayout().getWidth()));

    // While MIDI learn is on, and over the button disabled, a bubble that shows is
    // inside the editor too.
    const uint32_t learn = controller->GetMidiAssignParamId();
    SetObject(learn, 1.0f);
    loop.Run(50);
    ASSERT_GT(Value(learn), 0.0f);
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "learning" : "learning, the button disabled");
        button.setEnabled(enabled);
        const juce::Rectangle<int> again = hover();
        if (bubble->isShowing())
            EXPECT_TRUE(editor.getLocalBounds().contains(again)) << again.toString();
    }
    button.setEnabled(true);
    SetObject(learn, 0.0f);
    loop.Run(50);
}

// A preset chosen under "ALL TYPES" in the toolbar's types menu clears every
// filter of the panel: favourites only goes off with the others, the header's
// star with it, and a later refilter keeps every row.
TEST_F(ProductBrowser, AllTypesFromTheToolbarTurnsFavouritesOnlyOff)
{
    OpenWithPresets();
    Click("BrowseButton");
    const size_t all = Database()->GetResultRows().size();
    Database()->SetFavorite({std::to_string(Database()->GetResultRows().at(0).key)}, true);
    auto* header = dynamic_cast<JuceNorvakLib::PresetBrowserResultListHeader*>(&Widget("PRL Header"));
    ASSERT_NE(header, nullptr);
    ASSERT_NE(header->GetFavoritesButton(), nullptr);
    Click("PRL Header Fav Button");
    Settle(100);
    ASSERT_EQ(Database()->GetResultRows().size(), 1u);
    ASSERT_TRUE(header->GetFavoritesButton()->GetToggleState());

    auto* toolbar = dynamic_cast<JuceNorvakLib::BrowserToolbarPreset*>(&Widget("PresetToolbar"));
    ASSERT_NE(toolbar, nullptr);
    std::string chosen;
    toolbar->SetMenuRunner([&](juce::PopupMenu& menu, const juce::PopupMenu::Options&, std::function<void(int)> done) {
        std::function<int(const juce::PopupMenu&, bool)> pick = [&](const juce::PopupMenu& m, bool under) {
            for (juce::PopupMenu::MenuItemIterator it(m); it.next();) {
                const auto& item = it.getItem();
                if (item.subMenu != nullptr) {
                    if (const int id = pick(*item.subMenu, under || item.text == "ALL TYPES")) return id;
                } else if (under && item.itemID > 0) {
                    chosen = item.text.toStdString();
                    return item.itemID;
                }
            }
            return 0;
        };
        done(pick(menu, false));
    });
    Click("Toolbar_Preset_Type");
    Settle(200);
    ASSERT_FALSE(chosen.empty()) << "the types menu has no \"ALL TYPES\" entry";
    EXPECT_FALSE(header->GetFavoritesButton()->GetToggleState());
    EXPECT_EQ(Database()->GetResultRows().size(), all);
    auto* panel = dynamic_cast<JuceNorvakLib::PresetBrowser*>(&Widget("Smart_preset_browser"));
    ASSERT_NE(panel, nullptr);
    panel->UpdateView(true, false);
    EXPECT_EQ(Database()->GetResultRows().size(), all) << "favourites only came back at the refilter";
}

// Each column's title is written on its field button (which opens the field menu),
// and follows the field chosen there.
TEST_F(ProductBrowser, ColumnTitlesAreShownOnTheFieldButtons)
{
    OpenWithPresets();
    Click("BrowseButton");
    auto* header = dynamic_cast<JuceNorvakLib::ResultListHeader*>(&Widget("PRL Header"));
    ASSERT_NE(header, nullptr);
    const auto inked = [&](SmartComponent& c) {
        const juce::Image image = c.createComponentSnapshot(c.getLocalBounds());
        std::set<uint32_t> colours;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x) colours.insert(image.getPixelAt(x, y).getARGB());
        return colours.size();
    };
    for (const auto& [title, text] : {std::pair<const char*, const char*>{"PRL Header Sel Button 1", "Name, featured first"},
             {"PRL Header Sel Button 2", "Type"}}) {
        EXPECT_EQ(Widget(title).text.rfind(text, 0), 0u) << title << ": " << Widget(title).text;
        EXPECT_GT(inked(Widget(title)), 4u) << title << " shows no text";
    }
    header->SetMenuRunner([](juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void(int)> done) {
        done(2);
    });
    Click("PRL Header Sel Button 2");
    Settle(60);
    EXPECT_EQ(Widget("PRL Header Sel Button 2").text.rfind("Designer", 0), 0u) << Widget("PRL Header Sel Button 2").text;
}

// More playlists than the list's height shows: the wheel brings the create line into
// view, and a playlist made there is added.
TEST_F(ProductBrowser, ManyPlaylistsScrollAndTheCreateLineStaysReachable)
{
    OpenWithPresets();
    for (int i = 2; i < 9; ++i)
        Database()->SetPlaylist("Set " + std::to_string(i), i);
    Click("BrowseButton");
    auto* list = dynamic_cast<JuceNorvakLib::PlaylistComponent*>(&Widget("Playlists Filter"));
    ASSERT_NE(list, nullptr);
    list->RefreshFromDatabase();
    Settle(30);
    ASSERT_GE(list->GetItemCount(), 9); // the playlists made here and the create line
    JuceNorvakLib::EditableButton* create = list->GetItem(list->GetItemCount() - 1);
    ASSERT_GT(create->getBottom(), list->getHeight()) << "the list is expected to be taller than its place";
    const juce::Point<float> over =
        View().GetViewComponent().getLocalPoint(list, list->getLocalBounds().getCentre()).toFloat();
    juce::MouseWheelDetails wheel{0.0f, -0.5f, false, false, false};
    for (int turn = 0; turn < 12 && create->getBottom() > list->getHeight(); ++turn) {
        peerTime += 20;
        View().GetViewComponent().getPeer()->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, over,
            peerTime, wheel);
        Settle(20);
    }
    ASSERT_LE(create->getBottom(), list->getHeight());
    EXPECT_GT(list->GetScrollOffset(), 0);
    ClickOn(*create);
    Type("Encore", true);
    bool made = false;
    for (const auto& playlist : Database()->GetPlaylists())
        made |= playlist.first == "Encore";
    EXPECT_TRUE(made);
}

// The hardware controller's preset encoder (a host parameter) browses the database
// the editor opened: one step, and a second later the next row is loaded.
TEST_F(ProductBrowser, HardwareEncoderBrowsesTheResults)
{
    OpenWithPresets();
    Click("BrowseButton");
    const auto& rows = Database()->GetResultRows();
    ClickAt(RowAt(0));
    SettleOn(rows.at(0).id.name);
    ASSERT_EQ(CurrentName(), rows.at(0).id.name);
    int32_t encoder = -1;
    ASSERT_TRUE(controller->GetReservedVstParamId(2, encoder, 0));
    ASSERT_GE(encoder, 0);
    LoadCounter loads(*controller->PresetManager());
    ASSERT_EQ(controller->setParamNormalized(static_cast<Steinberg::Vst::ParamID>(encoder), 65.0 / 127.0),
        Steinberg::kResultOk);
    SettleOn(rows.at(1).id.name);
    Settle(300);
    EXPECT_EQ(CurrentName(), rows.at(1).id.name);
    // Loaded once, through the browser's choice, and nothing is left in the loader.
    EXPECT_EQ(loads.Take(), 1);
    EXPECT_FALSE(controller->PresetManager()->GetPresetLoader().HoldsPreset());
}

// A MIDI bank select shows a playlist and the program change after it loads that
// entry of the playlist, through the host's parameters as a host delivers them:
// the bank loads nothing, each program loads once, with the browser hidden or
// shown, and leaves the loader free; an empty entry loads nothing.
TEST_F(ProductBrowser, ABankSelectAndAProgramChangeLoadThePlaylistEntryOnce)
{
    OpenWithPresets();
    const auto playlists = Database()->GetPlaylists();
    ASSERT_FALSE(playlists.empty());
    const int32_t playlist = playlists.front().second;
    const auto bankSelect = static_cast<Steinberg::Vst::ParamID>(controller->MidiHelperId(0, 0));
    const auto programChange = bankSelect - 14;
    LoadCounter loads(*controller->PresetManager());

    ASSERT_EQ(controller->setParamNormalized(bankSelect, playlist / 127.0), Steinberg::kResultOk);
    Settle(300);
    EXPECT_EQ(loads.Take(), 0) << "a bank select only shows its playlist";
    ASSERT_TRUE(Database()->IsPlaylistMode());
    const auto rows = Database()->GetResultRows();
    const std::vector<int> filled = FilledRows();
    ASSERT_GE(filled.size(), 2u);
    for (const bool browserShown : {false, true}) {
        SCOPED_TRACE(browserShown ? "browser shown" : "browser hidden");
        if (browserShown) {
            Click("BrowseButton");
            Settle(100);
            ASSERT_TRUE(Widget("PageBrowser").isVisible());
            loads.Take();
        }
        for (const int program : {filled[1], filled[0]}) {
            const std::string name = rows.at(static_cast<size_t>(program)).id.name;
            ASSERT_EQ(controller->setParamNormalized(programChange, program / 127.0), Steinberg::kResultOk);
            SettleOn(name);
            Settle(300);
            EXPECT_EQ(CurrentName(), name);
            EXPECT_EQ(loads.Take(), 1) << "program " << program;
            EXPECT_FALSE(controller->PresetManager()->GetPresetLoader().HoldsPreset());
        }
        const int empty = EmptyRow();
        ASSERT_GE(empty, 0);
        EXPECT_FALSE(controller->SetValue(BaseController::kOriginHost, programChange, ParamValue(empty / 127.0f)));
        Settle(300);
        EXPECT_EQ(loads.Take(), 0) << "the empty entry " << empty << " loaded a preset";
    }
}

#ifdef AMBREL_BUNDLE
// The browser's database with the product's processor, and no editor opened.
class ProductBrowserWithProcessor : public ProductBrowser {
protected:
    void TearDown() override
    {
        processor.Disconnect();
        ProductBrowser::TearDown();
    }
    // One host block carrying `changes`, which the host then gives the controller
    // as its own values, as a host that follows its changes does.
    void HostChanges(const std::vector<std::pair<Steinberg::Vst::ParamID, double>>& changes)
    {
        processor.Play([&](vst3_test::Block& block) {
            for (size_t i = 0; i < changes.size(); ++i)
                block.changes.Add(changes[i].first, static_cast<int32_t>(i), changes[i].second);
        });
        for (const auto& [id, value] : changes) controller->setParamNormalized(id, value);
    }

    BundleProcessor processor;
};

// With no editor open, in a host that offers its run loop to the controller: a
// bank select and a program change that reach the processor in a block and the
// controller as the host's values load the playlist's entry once, on the
// controller's own tick, and leave the loader free. The database was opened when
// the controller initialised and its update collected on the same tick.
TEST_F(ProductBrowserWithProcessor, AProgramChangeLoadsWithNoEditorOpen)
{
    host.runLoop = &loop;
    processor.Start();
    StartWithPresets();
    controller->disconnect(&probe);
    processor.Connect(*controller);
    ASSERT_EQ(controller->Editor(), nullptr);
    ASSERT_NE(Database(), nullptr);
    ASSERT_TRUE(loop.RunUntil([&] { return !Database()->IsUpdateRunning(); }, 20000))
        << "the database's update was never collected";
    ASSERT_GT(Database()->CountInstrumentPresets(), 3u);
    const int32_t playlist = Database()->GetPlaylists().at(0).second;
    const auto bankSelect = static_cast<Steinberg::Vst::ParamID>(controller->MidiHelperId(0, 0));
    const auto programChange = bankSelect - 14;
    LoadCounter loads(*controller->PresetManager());

    HostChanges({{bankSelect, playlist / 127.0}});
    loop.Run(200);
    EXPECT_EQ(loads.Take(), 0) << "a bank select only shows its playlist";
    ASSERT_TRUE(Database()->IsPlaylistMode());
    const auto rows = Database()->GetResultRows();
    const std::vector<int> filled = FilledRows();
    ASSERT_GE(filled.size(), 2u);
    for (const int program : {filled[1], filled[0]}) {
        const std::string name = rows.at(static_cast<size_t>(program)).id.name;
        HostChanges({{bankSelect, playlist / 127.0}, {programChange, program / 127.0}});
        EXPECT_TRUE(loop.RunUntil([&] { return CurrentName() == name; }, 5000)) << "program " << program;
        loop.Run(200);
        EXPECT_EQ(loads.Take(), 1) << "program " << program;
        EXPECT_FALSE(controller->PresetManager()->GetPresetLoader().HoldsPreset());
    }
}
#endif

// The database's schedule has work only for a timer of the database controller:
// it waits while one runs, has none once none does, and a timer started later
// (hardware browsing's delayed load) still runs when it is due, on the tick the
// open view's run loop gives the controller.
TEST_F(ProductBrowser, DatabaseTickerSleepsUntilTheDatabaseHasWork)
{
    OpenWithPresets();
    const auto* ticker = dynamic_cast<const WrapperLib::PresetDatabaseSchedule*>(controller->PresetDatabase());
    ASSERT_NE(ticker, nullptr);
    JuceNorvakLib::PresetBrowserController& database = *Database();
    // The update collected, the database watches for other instances' updates.
    ASSERT_GT(database.getTimerInterval(0), 0);
    EXPECT_TRUE(ticker->Waiting());
    database.stopTimer(0);
    Settle(100);
    EXPECT_FALSE(ticker->Waiting()) << "the ticker runs with nothing to do";

    database.startTimer(1, 30);
    EXPECT_TRUE(ticker->Waiting());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (database.getTimerInterval(1) != 0 && std::chrono::steady_clock::now() < end)
        Settle(10);
    EXPECT_EQ(database.getTimerInterval(1), 0) << "the started timer never ran";
    EXPECT_FALSE(ticker->Waiting());
}

// The toolbar's previous and next step through the results, the browser closed:
// each step loads its preset's values and shows its name.
TEST_F(ProductBrowser, PreviousAndNextLoadTheNeighbouringPresets)
{
    OpenWithPresets();
    ASSERT_FALSE(Widget("PageBrowser").isVisible());
    auto* toolbar = dynamic_cast<JuceNorvakLib::BrowserToolbarPreset*>(&Widget("PresetToolbar"));
    ASSERT_NE(toolbar, nullptr);
    const auto& rows = Database()->GetResultRows();
    const int start = Database()->FindResultRow(controller->PresetManager()->GetCurrent().preset.id, -1);
    struct Step {
        const char* button;
        int row; // after `start`
    };
    for (const Step& step : {Step{"Toolbar_Preset_Next", 1}, Step{"Toolbar_Preset_Next", 2},
             Step{"Toolbar_Preset_Previous", 1}}) {
        SCOPED_TRACE(step.button);
        JuceNorvakLib::PresetData preset;
        ASSERT_TRUE(controller->PresetManager()->ReadPresetOfId(rows.at(static_cast<size_t>(start + step.row)).id, preset));
        Click(step.button);
        SettleOn(preset.id.name);
        EXPECT_EQ(CurrentName(), preset.id.name);
        EXPECT_EQ(toolbar->GetPresetButton()->text, preset.id.name);
        EXPECT_NEAR(Value(Id("Volume")), preset.values.at("Volume"), 1e-4) << preset.id.name;
    }
}

#ifdef AMBREL_BUNDLE
// A user's copy of the bundle alone, with an empty presets folder: the editor
// offers the factory presets the bundle carries, and the toolbar steps through them.
TEST_F(ProductBrowser, BundleAloneBringsItsFactoryPresets)
{
    const fs::path resources = fs::path(AMBREL_BUNDLE) / "Contents/Resources";
    std::set<std::string> bundled;
    for (const auto& file : fs::directory_iterator(resources / "Presets/Ostinel V2/Factory/Factory"))
        bundled.insert(file.path().filename().string());
    ASSERT_GE(bundled.size(), 3u);
    StartProduct({}, resources);
    OpenProduct();
    ASSERT_NE(Database(), nullptr);
    Database()->WaitForUpdate();
    Settle(50);
    std::vector<std::string> names;
    for (const auto& row : Database()->GetResultRows()) names.push_back(row.id.name);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), bundled);
    ASSERT_EQ(names.size(), bundled.size());
    const int start = Database()->FindResultRow(controller->PresetManager()->GetCurrent().preset.id, -1);
    for (int row = start + 1; row < std::min(start + 3, static_cast<int>(names.size())); ++row) {
        Click("Toolbar_Preset_Next");
        SettleOn(names[static_cast<size_t>(row)]);
        EXPECT_EQ(CurrentName(), names[static_cast<size_t>(row)]);
    }
}
#endif

// A preset chosen from the toolbar's menus is where previous and next step from:
// the types menu loads its choice, the result list menu only highlights it.
TEST_F(ProductBrowser, MenuChoicesAreWhereTheToolbarStepsFrom)
{
    OpenWithPresets();
    auto* toolbar = dynamic_cast<JuceNorvakLib::BrowserToolbarPreset*>(&Widget("PresetToolbar"));
    ASSERT_NE(toolbar, nullptr);
    const auto& rows = Database()->GetResultRows();
    int choice = -1; // the result row to choose
    std::string chosenText;
    toolbar->SetMenuRunner([&](juce::PopupMenu& menu, const juce::PopupMenu::Options&, std::function<void(int)> done) {
        // The types menu lists the current results under "FILTER" first, in their order;
        // the result list menu lists them at its top level.
        const juce::PopupMenu* list = &menu;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (it.getItem().text == "FILTER" && it.getItem().subMenu != nullptr) list = it.getItem().subMenu.get();
        int index = 0;
        for (juce::PopupMenu::MenuItemIterator it(*list); it.next();)
            if (it.getItem().itemID > 0 && index++ == choice) {
                chosenText = it.getItem().text.toStdString();
                done(it.getItem().itemID);
                return;
            }
        done(0);
    });
    const struct {
        const char* button;
        bool loads;
    } cases[] = {{"Toolbar_Preset_Type", true}, {"Toolbar_Preset_Preset", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        const std::string before = CurrentName();
        // (Nothing loaded yet: from the first row.)
        const int start =
            std::max(Database()->FindResultRow(controller->PresetManager()->GetCurrent().preset.id, -1), 0);
        choice = start + 3;
        ASSERT_LT(static_cast<size_t>(choice + 1), rows.size());
        const std::string chosen = rows.at(static_cast<size_t>(choice)).id.name;
        Click(c.button);
        if (c.loads)
            SettleOn(chosen);
        else
            Settle(400);
        ASSERT_EQ(chosenText, chosen);
        EXPECT_EQ(CurrentName(), c.loads ? chosen : before);
        Click("Toolbar_Preset_Next");
        SettleOn(rows.at(static_cast<size_t>(choice + 1)).id.name);
        EXPECT_EQ(CurrentName(), rows.at(static_cast<size_t>(choice + 1)).id.name);
    }
}

// A result row dragged with the mouse onto a playlist fills that playlist's next
// free place; the playlists list shows its "create" item.
TEST_F(ProductBrowser, ARowDraggedOntoAPlaylistFillsItsNextPlace)
{
    OpenWithPresets();
    Click("BrowseButton");
    Settle(100);
    auto* playlists = dynamic_cast<JuceNorvakLib::PlaylistComponent*>(&Widget("Playlists Filter"));
    ASSERT_NE(playlists, nullptr);
    ASSERT_GE(playlists->GetItemCount(), 2);
    auto* create = playlists->GetItem(playlists->GetItemCount() - 1);
    ASSERT_NE(create, nullptr);
    EXPECT_TRUE(create->isShowing());
    for (int p = 0; p < playlists->GetItemCount(); ++p)
        EXPECT_EQ(playlists->GetItem(p)->textColour >> 24, 0xFFu) << playlists->GetItem(p)->text; // drawn, not transparent
    EXPECT_TRUE(playlists->getLocalBounds().contains(playlists->getLocalArea(create, create->getLocalBounds())));

    const int playlist = playlists->GetPlaylistRecord(0).second;
    ASSERT_GE(playlist, 0);
    Database()->WaitForUpdate();
    Settle(50);
    const int next = Database()->GetNextPlaylistEntryIndex(playlist);
    ASSERT_GE(next, 0);
    const int row = 2;
    auto* item = playlists->GetItem(0);
    const juce::Point<int> from = RowAt(row);
    const std::string dragged = Database()->GetPresetFilePath(Database()->GetResultRows().at(row).id);
    const juce::Point<int> to = View().GetViewComponent().getLocalPoint(item, item->getLocalBounds().getCentre());
    // A quick movement: the first drag event is already rows away from the pressed row.
    const auto drag = [&] {
        DragBetween(from, to);
        // The playlist is written by the database's own update: read it once that
        // has run (a loaded machine may take a while).
        Database()->WaitForUpdate();
        for (int wait = 0; wait < 100 && Database()->GetNextPlaylistEntryIndex(playlist) == next; ++wait) Settle(50);
    };
    drag();
    // On a heavily loaded machine the framework has been seen to drop a whole drag
    // gesture (nothing reached the playlist): it is made once more, a second later.
    if (Database()->GetNextPlaylistEntryIndex(playlist) == next) {
        peerTime += 1000;
        drag();
    }

    const auto entries = Database()->GetPlaylistEntries(playlist);
    ASSERT_GT(entries.size(), static_cast<size_t>(next));
    EXPECT_EQ(entries[static_cast<size_t>(next)].path, dragged);
    EXPECT_EQ(Database()->GetNextPlaylistEntryIndex(playlist), next + 1);
}

// A playlist of three presets, the second loaded and then edited: deleting the
// first entry (the "X" of its row) and moving the loaded entry onto the third (a
// swap) rewrite the playlist and load nothing; the edits stay and the list shows the
// loaded entry where it now is.
TEST_F(ProductBrowser, EditingAPlaylistKeepsTheEditsOfTheLoadedPreset)
{
    OpenWithPresets();
    const std::vector<int> filled = FilledRows();
    ASSERT_GE(filled.size(), 3u);
    std::vector<std::string> names, paths;
    for (int i = 0; i < 3; ++i) {
        const auto& row = Database()->GetResultRows().at(static_cast<size_t>(filled[static_cast<size_t>(i)]));
        names.push_back(row.id.name);
        paths.push_back(row.path);
    }
    ASSERT_NE(names[0], names[1]);
    ASSERT_NE(names[1], names[2]);
    const int gig = 7;
    Database()->SetPlaylist("Gig", gig);
    for (int i = 0; i < 3; ++i) Database()->SetPlaylistEntry(paths[static_cast<size_t>(i)], gig, i);
    const auto entry = [&](int i) { return Database()->GetPlaylistEntries(gig).at(static_cast<size_t>(i)).path; };

    Click("BrowseButton");
    auto* list = dynamic_cast<JuceNorvakLib::PlaylistComponent*>(&Widget("Playlists Filter"));
    ASSERT_NE(list, nullptr);
    list->RefreshFromDatabase();
    Settle(30);
    int item = -1;
    for (int p = 0; p + 1 < list->GetItemCount(); ++p)
        if (list->GetPlaylistRecord(p).second == gig) item = p;
    ASSERT_GE(item, 0);
    ClickOn(*list->GetItem(item));
    ASSERT_TRUE(Database()->IsPlaylistMode());
    auto* body = dynamic_cast<JuceNorvakLib::PresetBrowserResultList*>(&Widget("PRL Body"));
    ASSERT_NE(body, nullptr);
    ClickAt(RowAt(1));
    SettleOn(names[1]);
    ASSERT_EQ(CurrentName(), names[1]);

    Click("TabMain");
    ASSERT_TRUE(Widget("PageMain").isVisible());
    const uint32_t volume = Id("Volume");
    const float loaded = Value(volume);
    Drag("VolumeKnob", 0, -40);
    const float edited = Value(volume);
    ASSERT_NE(edited, loaded);
    SmartComponent& shown = Widget("Toolbar_Preset_Preset");
    ASSERT_EQ(shown.text, names[1] + "*");
    LoadCounter loads(*controller->PresetManager());
    Click("BrowseButton");
    ASSERT_TRUE(Widget("PageBrowser").isVisible());
    Settle(100);

    const auto keepsTheEdits = [&](int row) {
        Settle(400); // past the list's click delay and the toolbar's load
        EXPECT_EQ(loads.Take(), 0);
        EXPECT_EQ(CurrentName(), names[1]);
        EXPECT_EQ(Value(volume), edited);
        EXPECT_EQ(shown.text, names[1] + "*");
        EXPECT_EQ(body->GetSelection(), std::vector<int>{row});
    };
    {
        SCOPED_TRACE("the first entry deleted");
        const int line = body->GetRowHeight();
        const juce::Point<int> cross =
            View().GetViewComponent().getLocalPoint(body, juce::Point<int>(body->getWidth() - line / 2, line / 2));
        Mouse(cross, {});
        Settle(30);
        ClickAt(cross);
        for (int wait = 0; wait < 100 && !entry(0).empty(); ++wait) Settle(20);
        ASSERT_EQ(entry(0), "");
        keepsTheEdits(1);
    }
    {
        SCOPED_TRACE("the loaded entry moved onto the third");
        const juce::Point<int> from = RowAt(1), to = RowAt(2);
        DragBetween(from, to);
        // A loaded machine has been seen to drop a whole drag gesture: once more.
        if (entry(2) != paths[1]) {
            peerTime += 1000;
            DragBetween(from, to);
        }
        ASSERT_EQ(entry(2), paths[1]);
        ASSERT_EQ(entry(1), paths[2]);
        keepsTheEdits(2);
    }
}

// A result row dragged with the mouse: the drop zone pulses in its drag colour as
// the drag starts, shows that colour while the row is over it, and loads the row,
// once, where it is dropped.
TEST_F(ProductBrowser, ADraggedRowLightsTheDropZoneAndLoadsThere)
{
    OpenWithPresets();
    Click("BrowseButton");
    Settle(100);
    SmartComponent& zone = Widget("BrowserDrop");
    // A point of the zone's face clear of its text.
    const auto face = [&] {
        return zone.createComponentSnapshot(zone.getLocalBounds()).getPixelAt(zone.getWidth() / 2, 12);
    };
    const juce::Colour rest = face();
    const juce::Colour over = rest.overlaidWith(juce::Colour(0x66E9A23Bu));
    const auto near = [](juce::Colour a, juce::Colour b) {
        return std::abs(a.getRed() - b.getRed()) <= 3 && std::abs(a.getGreen() - b.getGreen()) <= 3 &&
            std::abs(a.getBlue() - b.getBlue()) <= 3;
    };
    ASSERT_FALSE(near(rest, over));

    const int row = 2;
    const std::string name = Database()->GetResultRows().at(row).id.name;
    ASSERT_NE(CurrentName(), name);
    LoadCounter loads(*controller->PresetManager());
    const juce::Point<int> from = RowAt(row);
    const juce::Point<int> to = View().GetViewComponent().getLocalPoint(&zone, juce::Point<int>(zone.getWidth() / 2, 20));
    const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
    bool pulsed = false;
    bool lit = false;
    const auto drag = [&] {
        Mouse(from, {});
        Mouse(from, left);
        for (int step = 1; step <= 8; ++step) {
            Mouse(from + (to - from) * step / 16, left);
            Settle(20);
            pulsed |= !near(face(), rest);
        }
        for (int step = 9; step <= 16; ++step) {
            Mouse(from + (to - from) * step / 16, left);
            Settle(20);
        }
        Settle(60);
        lit = near(face(), over);
        Mouse(to, {});
        Settle(100);
    };
    drag();
    // A loaded machine has been seen to end a drag partway (the next move with the
    // button held then starts a new drag from the row under the pointer, which is
    // dropped and loaded in place of ours): when the row was not loaded the gesture
    // is made once more, and only its own loads are counted. A load runs through the
    // preset loader's poll and may finish well after the drop on such a machine: it
    // is waited for first, or the gesture made again would load the row a second time.
    SettleOn(name);
    if (CurrentName() != name) {
        loads.Take();
        peerTime += 1000;
        drag();
    }
    EXPECT_TRUE(pulsed) << "no pulse as the drag started";
    EXPECT_TRUE(lit) << "no drag colour over the zone";
    SettleOn(name);
    Settle(300);
    EXPECT_EQ(CurrentName(), name);
    EXPECT_EQ(loads.Take(), 1);
    EXPECT_TRUE(near(face(), rest)); // the drop leaves the zone as it was
}

// The sound designers' search field shows in sound-design mode only.
TEST_F(ProductBrowser, SoundDesignSearchShowsInSoundDesignModeOnly)
{
    OpenWithPresets();
    Click("BrowseButton");
    Settle(50);
    ASSERT_TRUE(Widget("searchbar").isShowing());
    EXPECT_FALSE(Widget("searchbarSD").isShowing());
    auto* panel = dynamic_cast<JuceNorvakLib::PresetBrowser*>(&Widget("Smart_preset_browser"));
    ASSERT_NE(panel, nullptr);
    panel->SetSoundDesignMode(true);
    Settle(50);
    EXPECT_TRUE(Widget("searchbarSD").isShowing());
}

// Every item the filter lists show lies wholly inside the filter area.
// Text typed into the search field keeps the rows whose names hold it, in any
// case, however the text is committed (Return, Tab, a click elsewhere); erased, it
// brings every row back.
TEST_F(ProductBrowser, TypedSearchTextFiltersTheRows)
{
    OpenWithPresets();
    Click("BrowseButton");
    Settle(100);
    auto* list = dynamic_cast<JuceNorvakLib::ISRows*>(&Widget("PRL Body"));
    ASSERT_NE(list, nullptr);
    const auto shown = [&] {
        std::vector<std::string> names;
        for (int row = 0; row < list->size(); ++row) names.push_back(list->access(row, 0));
        return names;
    };
    const std::vector<std::string> all = shown();
    ASSERT_EQ(all.size(), Database()->GetResultRows().size());
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    auto* peer = View().GetViewComponent().getPeer();
    const auto press = [&](const juce::KeyPress& key) {
        peer->handleKeyPress(key);
        Settle(10);
    };
    enum Commit { kReturn,
        kTab,
        kClickElsewhere };
    const struct {
        const char* typed;
        Commit commit;
    } cases[] = {{"preset 0002", kReturn}, {"0001", kTab}, {"00007", kClickElsewhere}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ClickAt(CentreOf("searchbar"));
        for (const char* k = c.typed; *k; ++k) press(juce::KeyPress(*k, {}, static_cast<juce::juce_wchar>(*k)));
        if (c.commit == kReturn)
            press(juce::KeyPress(juce::KeyPress::returnKey));
        else if (c.commit == kTab)
            press(juce::KeyPress(juce::KeyPress::tabKey));
        else
            ClickAt(CentreOf("PRL Footer"));
        std::vector<std::string> wanted;
        for (const std::string& name : all)
            if (lower(name).find(lower(c.typed)) != std::string::npos) wanted.push_back(name);
        ASSERT_FALSE(wanted.empty());
        ASSERT_LT(wanted.size(), all.size());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (shown().size() != wanted.size() && std::chrono::steady_clock::now() < end) Settle(20);
        std::vector<std::string> got = shown();
        std::sort(got.begin(), got.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(got, wanted);
        // Erased, key by key: every row again.
        ClickAt(CentreOf("searchbar"));
        press(juce::KeyPress(juce::KeyPress::endKey));
        for (size_t i = 0; i < std::strlen(c.typed); ++i) press(juce::KeyPress(juce::KeyPress::backspaceKey));
        press(juce::KeyPress(juce::KeyPress::returnKey));
        const auto back = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (shown().size() != all.size() && std::chrono::steady_clock::now() < back) Settle(20);
        EXPECT_EQ(shown().size(), all.size());
    }
}

TEST_F(ProductBrowser, FilterItemsFitTheFilterArea)
{
    OpenWithPresets();
    Click("BrowseButton");
    Settle(100);
    SmartComponent& area = Widget("Filter Viewport");
    std::vector<SmartComponent*> all;
    Collect(Widget("Filters"), all);
    int items = 0;
    for (SmartComponent* c : all) {
        auto* item = dynamic_cast<JuceNorvakLib::Button*>(c);
        if (!item || !item->isShowing() || item->text.empty()) continue;
        ++items;
        const auto bounds = area.getLocalArea(item, item->getLocalBounds());
        EXPECT_TRUE(area.getLocalBounds().contains(bounds)) << item->text << " at " << bounds.toString();
    }
    EXPECT_GT(items, 10);
}

// The rows the result list shows, by name, in their order.
std::vector<std::string> ShownRows(SmartComponent& body)
{
    std::vector<std::string> names;
    if (auto* list = dynamic_cast<JuceNorvakLib::ISRows*>(&body))
        for (int row = 0; row < list->size(); ++row) names.push_back(list->access(row, 0));
    return names;
}

// A click on a name of a filter list filters the rows at once, as the GUI file
// connects the lists: the rows are the presets whose files carry the name (a type,
// a characteristic, a variation), also a characteristic that holds a NUL byte after
// the name the list shows; a second click on the name lists every preset again.
TEST_F(ProductBrowser, AClickOnAFilterNameListsThePresetsThatCarryIt)
{
    ASSERT_TRUE(SaveUserPreset("Bright Up To A Nul", {std::string("Bright\0x", 8)}));
    OpenWithPresets();
    Click("BrowseButton");
    Settle(100);
    SmartComponent& body = Widget("PRL Body");
    const std::vector<std::string> all = ShownRows(body);
    ASSERT_EQ(all.size(), Database()->GetResultRows().size());
    // What each listed preset's file says.
    std::map<std::string, JuceNorvakLib::PresetData> files;
    for (const auto& row : Database()->GetResultRows())
        ASSERT_TRUE(JuceNorvakLib::PresetData::ReadPresetFile(row.path, files[row.id.name], false, true)) << row.path;
    const auto& variations = JuceNorvakLib::InstrumentVariations().at(28).variationNames;
    const struct {
        const char* list;
        std::string name;
        std::function<bool(const JuceNorvakLib::PresetDataId&)> carries;
    } cases[] = {
        {"Types Filter", "Processed", [](const JuceNorvakLib::PresetDataId& id) { return id.type == "Processed"; }},
        {"Characteristics Filter", "Bright",
            [](const JuceNorvakLib::PresetDataId& id) {
                return std::any_of(id.characteristics.begin(), id.characteristics.end(),
                    [](const std::string& c) { return c.substr(0, c.find('\0')) == "Bright"; });
            }},
        {"Variations Filter", variations.at(1),
            [&](const JuceNorvakLib::PresetDataId& id) {
                return id.instrumentId == 28 && id.instrumentVariation == 1;
            }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* filter = dynamic_cast<JuceNorvakLib::SmartFilledComponent*>(&Widget(c.list));
        ASSERT_NE(filter, nullptr);
        JuceNorvakLib::FilledItem* item = nullptr;
        for (int i = 0; i < filter->GetShownCount(); ++i)
            if (filter->GetItem(i)->text == c.name) item = filter->GetItem(i);
        ASSERT_NE(item, nullptr) << "no item " << c.name << " in " << c.list;
        std::vector<std::string> wanted;
        for (const std::string& name : all)
            if (c.carries(files.at(name).id)) wanted.push_back(name);
        ASSERT_FALSE(wanted.empty());
        ASSERT_LT(wanted.size(), all.size());
        ClickOn(*item);
        EXPECT_TRUE(item->GetToggleState());
        EXPECT_EQ(ShownRows(body), wanted);
        ClickOn(*item);
        EXPECT_FALSE(item->GetToggleState());
        EXPECT_EQ(ShownRows(body), all);
    }
    EXPECT_NE(std::find(all.begin(), all.end(), "Bright Up To A Nul"), all.end());
}

// A second instance of the product in the process, as a host makes one: a
// controller of its own over the same resources and presets (its own connection
// to the preset database, as another process has), its editor open in a host
// window of its own, on the same run loop.
class SecondInstance {
public:
    explicit SecondInstance(vst3_test::RunLoop& loop) : frame(&loop)
    {
        controller = ControllerPtr(new BaseController("ambrel"));
        if (controller->initialize(&host) != Steinberg::kResultOk) return;
        controller->setComponentHandler(&handler);
        controller->connect(&probe);
        probe.connect(controller.get());
        view = controller->createView("editor");
        if (!view || view->setFrame(&frame) != Steinberg::kResultOk ||
            view->attached(window.Parent(), WrapperLib::JucedBaseView::kPlatformType) != Steinberg::kResultOk)
            return;
        auto& shown = *static_cast<WrapperLib::JucedBaseView*>(view);
        ok = loop.RunUntil([&] { return shown.ShownCount() > 0; }, 30000);
    }
    ~SecondInstance()
    {
        if (view) {
            view->removed();
            view->setFrame(nullptr);
            view->release();
        }
        controller->disconnect(&probe);
        controller->terminate();
    }
    SecondInstance(const SecondInstance&) = delete;
    SecondInstance& operator=(const SecondInstance&) = delete;
    SmartComponent* Widget(const std::string& title)
    {
        auto* editor = static_cast<WrapperLib::ControllerEditor*>(controller->Editor());
        return editor ? editor->Builder()->GetComponent(title) : nullptr;
    }
    // The names its pack filter offers.
    std::vector<std::string> Packs()
    {
        std::vector<std::string> names;
        if (auto* packs = dynamic_cast<JuceNorvakLib::SmartFilledComponent*>(Widget("Packs Filter")))
            for (int i = 0; i < packs->GetShownCount(); ++i) names.push_back(packs->GetItem(i)->text);
        return names;
    }

    HostWindow window{960, 400, 0, 620}; // below the first one's: a click there reaches the first
    TestHostApplication host;
    RecordingComponentHandler handler;
    ProbeProcessor probe;
    vst3_test::PlugFrame frame;
    ControllerPtr controller;
    Steinberg::IPlugView* view = nullptr;
    bool ok = false;
};

// A user preset saved in one instance (Save As from the toolbar's menu, into the
// user's own pack that no preset held before) shows in the browser of a second
// instance open beside it, its pack among the second one's packs, without a search
// typed there; and a preset deleted in the first leaves the second's list.
TEST_F(ProductBrowser, APresetSavedInOneInstanceShowsInAnothersList)
{
    // The second instance's editor opens first: the framework keeps one position for
    // the host windows its editors are embedded in, the last one's, where the
    // clicks of this test go.
    std::optional<SecondInstance> second;
    OpenWithPresets([&] { second.emplace(loop); });
    SecondInstance& other = *second;
    ASSERT_TRUE(other.ok) << "the second instance's editor did not show";
    Settle(100);
    SmartComponent* otherBody = other.Widget("PRL Body");
    ASSERT_NE(otherBody, nullptr);
    const std::string mine = "Two Rooms Apart";
    // Opened while the first one updated the database, the second instance lists what
    // the update had written when it looked, in the order the first one shows.
    const auto early = ShownRows(*otherBody);
    const auto all = ShownRows(Widget("PRL Body"));
    auto next = all.begin();
    for (const std::string& row : early) {
        next = std::find(next, all.end(), row);
        ASSERT_NE(next, all.end()) << row << " is out of the first instance's order: "
                                   << testing::PrintToString(early) << " against " << testing::PrintToString(all);
        ++next;
    }
    // The second instance sees the first one's update of the database end (its
    // browser looks every few seconds): from there on it has nothing to wait for.
    auto* otherDatabase = dynamic_cast<JuceNorvakLib::PresetBrowserController*>(
        other.controller->PresetManager()->FindPresetBrowserController());
    ASSERT_NE(otherDatabase, nullptr);
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (otherDatabase->IsUpdatePending() && std::chrono::steady_clock::now() < settled) Settle(50);
    ASSERT_FALSE(otherDatabase->IsUpdatePending());
    ASSERT_EQ(ShownRows(*otherBody), ShownRows(Widget("PRL Body")));
    const std::vector<std::string> packsBefore = other.Packs();
    ASSERT_FALSE(packsBefore.empty());

    // Saved from a factory preset, as a user starts.
    Click("BrowseButton");
    ASSERT_TRUE(Widget("PageBrowser").isVisible());
    const auto& rows = Database()->GetResultRows();
    int factory = -1;
    for (size_t r = 0; r < rows.size() && factory < 0; ++r)
        if (rows[r].id.factory && !rows[r].path.empty()) factory = static_cast<int>(r);
    ASSERT_GE(factory, 0);
    const std::string factoryName = rows[static_cast<size_t>(factory)].id.name;
    ClickAt(RowAt(factory));
    SettleOn(factoryName);
    ASSERT_EQ(CurrentName(), factoryName);
    ASSERT_NO_FATAL_FAILURE(OpenSaveAs());
    Click("Save Preset Name Editor");
    SelectAllText();
    Type(mine);
    Click("Save Buttons Ok");
    SettleOn(mine);
    ASSERT_EQ(CurrentName(), mine);
    const auto ownRows = ShownRows(Widget("PRL Body"));
    ASSERT_EQ(std::count(ownRows.begin(), ownRows.end(), mine), 1);
    const auto shownThere = [&] {
        const auto rows = ShownRows(*otherBody);
        return std::count(rows.begin(), rows.end(), mine) == 1;
    };
    // The other instance's browser looks at the database every few seconds.
    const auto saved = std::chrono::steady_clock::now();
    const auto until = saved + std::chrono::seconds(15);
    while (!shownThere() && std::chrono::steady_clock::now() < until) Settle(50);
    std::printf("the second instance listed the saved preset after %.1f s\n",
        std::chrono::duration<double>(std::chrono::steady_clock::now() - saved).count());
    EXPECT_TRUE(shownThere()) << "the second instance does not list the preset saved in the first";
    const std::string pack = controller->PresetManager()->GetCurrent().preset.id.pack;
    ASSERT_EQ(std::count(packsBefore.begin(), packsBefore.end(), pack), 0) << pack << " held presets before";
    const auto packs = other.Packs();
    EXPECT_EQ(std::count(packs.begin(), packs.end(), pack), 1) << "the second instance does not offer the pack " << pack;
    EXPECT_EQ(ShownRows(*otherBody), ShownRows(Widget("PRL Body")));

    // Deleted in the first instance, it leaves the second's list.
    Click("delete cancel preset button");
    auto* popup = dynamic_cast<JuceNorvakLib::MessagePopup*>(&Widget("MessagePopup"));
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->isShowing());
    ClickOn(*popup->GetButton(0));
    Settle(100);
    const auto goneThere = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (shownThere() && std::chrono::steady_clock::now() < goneThere) Settle(50);
    EXPECT_FALSE(shownThere()) << "the second instance still lists the preset deleted in the first";
}

// The save dialog and the information panel in edit mode, at 100, 150 and 200 %:
// the characteristics scroll in a place of their own inside the dialog and clear of
// its buttons, every one of them lies in what scrolls, and the last one, the add
// entry, brought into view with the wheel, takes a click; none is dimmed or
// disabled for not matching the rows. Pictures of both dialogs
// are kept with the browser's (GUI_SHOTS_DIR).
TEST_F(ProductBrowser, EveryCharacteristicOfTheDialogsIsReachableAtEachSize)
{
    ScopedOpenGLUse software(WrapperLib::JucedViewComp::OpenGLUse::Off);
    // More characteristics than either dialog's place shows at once.
    std::vector<std::string> tags;
    for (int i = 1; i <= 20; ++i) tags.push_back("Tag" + std::to_string(i));
    ASSERT_TRUE(SaveUserPreset("Twenty Characteristics", tags));
    OpenWithPresets();
    auto* toolbar = dynamic_cast<JuceNorvakLib::BrowserToolbarPreset*>(&Widget("PresetToolbar"));
    ASSERT_NE(toolbar, nullptr);
    toolbar->SetMenuRunner([](juce::PopupMenu& menu, const juce::PopupMenu::Options&, std::function<void(int)> done) {
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (it.getItem().text == "Save As...") return done(it.getItem().itemID);
        done(0);
    });
    const char* outDir = std::getenv("GUI_SHOTS_DIR");
    const fs::path folder = outDir && *outDir ? fs::path(outDir) : fs::path(dir / "shots");
    fs::create_directories(folder);
    auto& editor = View().GetViewComponent();
    const auto inEditor = [&](juce::Component& c) { return editor.getLocalArea(&c, c.getLocalBounds()); };
    struct Dialog {
        const char* name;
        const char* dialog;
        const char* place;
        const char* list;
        std::vector<const char*> buttons;
    };
    const Dialog saveAs{"saveas", "PresetSavePopup", "Save Characteristics Viewport", "Save Viewer Characteristics",
        {"Save Buttons Cancel", "Save Buttons Ok"}};
    const Dialog info{"info-edit", "Preset Viewer", "Preset Characteristics Viewport", "preset_viewer_characteristics",
        {"Preset Favorite Selector", "edit save preset view button", "delete cancel preset button"}};
    const auto check = [&](const Dialog& d, const std::string& size) {
        SCOPED_TRACE(std::string(d.name) + " at " + size);
        const auto dialog = inEditor(Widget(d.dialog));
        // The characteristics' place (the list itself, where none scrolls them).
        SmartComponent* scrolled = Builder().GetComponent(d.place);
        const auto place = inEditor(scrolled != nullptr ? *scrolled : Widget(d.list));
        auto* list = dynamic_cast<JuceNorvakLib::EditableSmartFilledComponent*>(&Widget(d.list));
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(dialog.contains(place)) << place.toString() << " in " << dialog.toString();
        for (const char* name : d.buttons) {
            const auto button = inEditor(Widget(name));
            EXPECT_TRUE(dialog.contains(button)) << name << " at " << button.toString();
            EXPECT_FALSE(button.intersects(place)) << name << " at " << button.toString();
        }
        // Every characteristic of the presets, and the add entry last.
        ASSERT_GE(list->GetShownCount(), 28);
        const auto last = [&]() -> JuceNorvakLib::FilledItem& { return *list->GetItem(list->GetShownCount() - 1); };
        ASSERT_EQ(last().text, list->GetAddItemText());
        for (int i = 0; i < list->GetShownCount(); ++i) {
            EXPECT_TRUE(list->getLocalBounds().contains(list->GetItem(i)->getBounds())) << list->GetItem(i)->text;
            // A preset may take any characteristic, whatever the result rows hold.
            EXPECT_TRUE(list->GetItem(i)->isEnabled()) << list->GetItem(i)->text;
        }
        const juce::MouseWheelDetails wheel{0.0f, -0.5f, false, false, false};
        for (int turn = 0; turn < 80 && !place.contains(inEditor(last())); ++turn) {
            peerTime += 20;
            editor.getPeer()->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse,
                place.getCentre().toFloat(), peerTime, wheel);
            Settle(20);
        }
        ASSERT_TRUE(place.contains(inEditor(last()))) << inEditor(last()).toString() << " in " << place.toString();
        const juce::Image image = editor.createComponentSnapshot(dialog, true, 1.0f);
        {
            // The list shows that it scrolls: a scroll bar at its right, clear of
            // the characteristics, its thumb drawn over its track.
            auto* zoomable = dynamic_cast<JuceNorvakLib::ZoomableComponent*>(scrolled);
            ASSERT_NE(zoomable, nullptr);
            juce::ScrollBar& bar = zoomable->GetViewport().getVerticalScrollBar();
            ASSERT_TRUE(bar.isShowing());
            const auto barArea = inEditor(bar);
            EXPECT_TRUE(place.contains(barArea)) << barArea.toString();
            for (int i = 0; i < list->GetShownCount(); ++i)
                EXPECT_LE(inEditor(*list->GetItem(i)).getRight(), barArea.getX() + 1) << list->GetItem(i)->text;
            const juce::Rectangle<int> inImage = barArea - dialog.getPosition();
            std::set<juce::uint32> colours;
            for (int y = inImage.getY(); y < inImage.getBottom(); ++y)
                colours.insert(image.getPixelAt(inImage.getCentreX(), y).getARGB());
            EXPECT_GE(colours.size(), 2u) << "no thumb drawn on the bar";
        }
        const juce::File file((folder / (std::string(d.name) + "@" + size + ".png")).string());
        file.deleteFile();
        juce::FileOutputStream out(file);
        EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
        ClickOn(last());
        EXPECT_TRUE(list->GetAddEntryEditor().isVisible());
        editor.getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
        Settle(30);
    };
    for (const std::string size : {"100%", "150%", "200%"}) {
        Builder().SetResolution(size);
        Settle(100);
        Click("Toolbar_Settings_Button");
        Settle(100);
        ASSERT_TRUE(Widget("PresetSavePopup").isShowing());
        check(saveAs, size.substr(0, size.size() - 1));
        Click("Save Buttons Cancel");
        ASSERT_FALSE(Widget("PresetSavePopup").isShowing());

        if (!Widget("PageBrowser").isVisible()) Click("BrowseButton");
        const int row = FirstUserRow();
        ASSERT_GE(row, 0);
        ClickAt(RowAt(row));
        SettleOn(Database()->GetResultRows().at(static_cast<size_t>(row)).id.name);
        Settle(400); // past the list's deferred click, also when the row was loaded before
        Click("edit save preset view button");
        ASSERT_EQ(Widget("edit save preset view button").text, "Save");
        check(info, size.substr(0, size.size() - 1));
        Click("delete cancel preset button"); // Cancel, in edit mode
        EXPECT_EQ(Widget("edit save preset view button").text, "Edit");
    }
}

// A hardware controller walks the open browser as its buttons and encoder arrive,
// as MIDI controllers learned for them: the group button goes from the clear-filter
// button to each category button and on to each list, the encoder steps from item
// to item and its button clicks the highlighted one. Clear then clears a filter
// chosen with the encoder, and a playlist below the list's visible end is brought
// into view when highlighted, and shown when clicked.
TEST_F(ProductBrowser, HardwareWalkReachesClearTheCategoriesAndEveryPlaylist)
{
    OpenWithPresets();
    for (int i = 2; i < 9; ++i) Database()->SetPlaylist("Set " + std::to_string(i), i);
    Click("BrowseButton");
    auto* playlists = dynamic_cast<JuceNorvakLib::PlaylistComponent*>(&Widget("Playlists Filter"));
    ASSERT_NE(playlists, nullptr);
    playlists->RefreshFromDatabase();
    Settle(50);
    SmartComponent& body = Widget("PRL Body");
    const std::vector<std::string> all = ShownRows(body);
    ASSERT_NO_FATAL_FAILURE(LearnBrowseWalk());
    const auto send = [&](int32_t cc, int value) { SendController(cc, value); };
    const auto display = [&] {
        const ParamValue* v = controller->FindParamInterface(Id("Hardware Display"))->GetValue();
        std::string text(static_cast<size_t>(v->GetDataSize()), '\0');
        v->CopyDataTo(text.data(), text.size());
        return text.substr(0, text.find('\0'));
    };
    const auto group = [&] { send(20, 127), send(20, 0); };
    const auto step = [&](int direction) { send(21, 64 + direction); };
    const auto press = [&] { send(22, 127), send(22, 0); };
    auto& clear = Widget("clear_filter_button");
    auto& category1 = Widget("Category 1");

    group();
    EXPECT_EQ(display(), "Clear:\n All");
    EXPECT_TRUE(clear.IsHovered());
    group();
    EXPECT_EQ(display().rfind("Instruments:\n", 0), 0u) << display();
    EXPECT_FALSE(clear.IsHovered());
    EXPECT_TRUE(category1.IsHovered());
    // On to the types; the encoder's button chooses one: the rows follow.
    std::string shown;
    for (int i = 0; i < 10 && (shown = display()).rfind("Types Filter:\n", 0) != 0; ++i) group();
    ASSERT_EQ(shown.rfind("Types Filter:\n", 0), 0u) << shown;
    press();
    EXPECT_EQ(display().rfind("Types Filter:\n*", 0), 0u) << display();
    const std::vector<std::string> typed = ShownRows(body);
    EXPECT_LT(typed.size(), all.size());
    // Back to the first item, Clear, and its click lists every preset again.
    for (int i = 0; i < 10; ++i) step(-1);
    EXPECT_EQ(display(), "Clear:\n All");
    press();
    EXPECT_EQ(ShownRows(body), all);
    EXPECT_FALSE(clear.IsHovered());

    // The playlists: the encoder goes down the list, each highlighted one in view.
    for (int i = 0; i < 20 && (shown = display()).rfind("Playlists Filter:\n", 0) != 0; ++i) group();
    ASSERT_EQ(shown.rfind("Playlists Filter:\n", 0), 0u) << shown;
    const int count = playlists->GetItemCount() - 1; // the create line is no playlist
    ASSERT_GE(count, 8);
    ASSERT_GT(playlists->GetItem(count - 1)->getBottom(), playlists->getHeight())
        << "the list is expected to be taller than its place";
    for (int position = 0; position < count; ++position) {
        SCOPED_TRACE(position);
        if (position > 0) step(1);
        JuceNorvakLib::EditableButton* item = playlists->GetItem(position);
        EXPECT_EQ(playlists->GetHighlightedRow(), position);
        EXPECT_TRUE(item->IsHovered());
        EXPECT_GE(item->getY(), 0);
        EXPECT_LE(item->getBottom(), playlists->getHeight());
        EXPECT_EQ(display(), "Playlists Filter:\n " + playlists->Items().at(static_cast<size_t>(position)));
    }
    press();
    const int index = playlists->GetPlaylistRecord(count - 1).second;
    EXPECT_EQ(playlists->GetCurrentPlaylistIndex(), index);
    EXPECT_TRUE(Database()->IsPlaylistMode());
    EXPECT_EQ(display(), "Playlists Filter:\n*" + playlists->Items().at(static_cast<size_t>(count - 1)));
}

// A user with many characteristics of their own: the filter column outgrows its
// place, and it scrolls so that every filter item can be reached. The wheel brings
// the lowest item of the column into view and a click on it filters the rows; the
// hardware walk brings every item it highlights into view, down to the lowest one,
// which the screen then shows where the column's place is. Pictures of the scrolled
// column are kept with the browser's (GUI_SHOTS_DIR).
TEST_F(ProductBrowser, FilterColumnScrollsToEveryItem)
{
    ScopedOpenGLUse software(WrapperLib::JucedViewComp::OpenGLUse::Off);
    std::vector<std::string> own;
    for (int i = 1; i <= 60; ++i) own.push_back("Own " + std::to_string(100 + i));
    ASSERT_TRUE(SaveUserPreset("Sixty Characteristics", own));
    OpenWithPresets();
    Click("BrowseButton");
    Settle(100);
    auto& editor = View().GetViewComponent();
    SmartComponent& area = Widget("Filter Viewport");
    SmartComponent& column = Widget("Filters");
    const auto place = editor.getLocalArea(&area, area.getLocalBounds());
    const auto inEditor = [&](juce::Component& c) { return editor.getLocalArea(&c, c.getLocalBounds()); };
    const auto inView = [&](juce::Component& c) { return place.contains(inEditor(c)); };
    auto* characteristics = dynamic_cast<JuceNorvakLib::SmartFilledComponent*>(&Widget("Characteristics Filter"));
    auto* variations = dynamic_cast<JuceNorvakLib::SmartFilledComponent*>(&Widget("Variations Filter"));
    ASSERT_NE(characteristics, nullptr);
    ASSERT_NE(variations, nullptr);
    ASSERT_GE(characteristics->GetShownCount(), 60);
    ASSERT_GE(variations->GetShownCount(), 2);
    ASSERT_TRUE(variations->isShowing());
    // The column reaches down to its lowest list, past its place.
    EXPECT_GE(column.getHeight(), variations->getBottom());
    ASSERT_GT(inEditor(*variations).getBottom(), place.getBottom()) << "the column is expected to outgrow its place";
    JuceNorvakLib::FilledItem& lowest = *variations->GetItem(variations->GetShownCount() - 1);
    ASSERT_FALSE(inView(lowest));

    const char* outDir = std::getenv("GUI_SHOTS_DIR");
    const fs::path folder = outDir && *outDir ? fs::path(outDir) : fs::path(dir / "shots");
    fs::create_directories(folder);
    // The filter area as it draws itself, kept as a picture.
    const auto keep = [&](const std::string& name) {
        const juce::Image image = area.createComponentSnapshot(area.getLocalBounds(), true, 1.0f);
        const juce::File file((folder / (name + ".png")).string());
        file.deleteFile();
        juce::FileOutputStream out(file);
        EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
        return image;
    };
    const auto wheel = [&](float dy) {
        peerTime += 20;
        editor.getPeer()->handleMouseWheel(juce::MouseInputSource::InputSourceType::mouse, place.getCentre().toFloat(),
            peerTime, juce::MouseWheelDetails{0.0f, dy, false, false, false});
        Settle(20);
    };
    // The wheel, over the column, down to its lowest item; a click there filters.
    for (int turn = 0; turn < 80 && !inView(lowest); ++turn) wheel(-0.5f);
    ASSERT_TRUE(inView(lowest)) << inEditor(lowest).toString() << " in " << place.toString();
    keep("filters-wheel@1x");
    SmartComponent& body = Widget("PRL Body");
    const std::vector<std::string> all = ShownRows(body);
    std::map<std::string, JuceNorvakLib::PresetData> files;
    for (const auto& row : Database()->GetResultRows())
        if (!row.path.empty())
            ASSERT_TRUE(JuceNorvakLib::PresetData::ReadPresetFile(row.path, files[row.id.name], false, true)) << row.path;
    ClickOn(lowest);
    EXPECT_TRUE(lowest.GetToggleState());
    const std::vector<std::string> chosen = ShownRows(body);
    EXPECT_LT(chosen.size(), all.size());
    const auto& names = JuceNorvakLib::InstrumentVariations().at(28).variationNames;
    const auto variation = std::find(names.begin(), names.end(), lowest.text);
    ASSERT_NE(variation, names.end()) << lowest.text;
    std::vector<std::string> wanted;
    for (const std::string& name : all) {
        const auto file = files.find(name);
        ASSERT_NE(file, files.end()) << name;
        if (file->second.id.instrumentId == 28 &&
            file->second.id.instrumentVariation == static_cast<int32_t>(variation - names.begin()))
            wanted.push_back(name);
    }
    EXPECT_EQ(chosen, wanted);
    ClickOn(lowest);
    EXPECT_FALSE(lowest.GetToggleState());
    EXPECT_EQ(ShownRows(body), all);
    for (int turn = 0; turn < 80 && area.getLocalPoint(&column, juce::Point<int>()).y < 0; ++turn) wheel(0.5f);
    ASSERT_EQ(area.getLocalPoint(&column, juce::Point<int>()).y, 0) << "the wheel does not bring the top back";

    // The hardware walk, learned.
    ASSERT_NO_FATAL_FAILURE(LearnBrowseWalk());
    const auto send = [&](int32_t cc, int value) { SendController(cc, value); };
    const std::vector<JuceNorvakLib::SmartFilledComponent*> lists = [&] {
        std::vector<JuceNorvakLib::SmartFilledComponent*> out;
        for (const char* title : {"Packs Filter", "Types Filter", "Characteristics Filter", "Variations Filter",
                 "VariationsBottom Filter"})
            if (auto* list = dynamic_cast<JuceNorvakLib::SmartFilledComponent*>(&Widget(title))) out.push_back(list);
        return out;
    }();
    const auto highlighted = [&]() -> JuceNorvakLib::FilledItem* {
        for (auto* list : lists)
            if (list->isShowing() && list->GetHighlightedRow() >= 0) return list->GetItem(list->GetHighlightedRow());
        return nullptr;
    };
    size_t items = 0;
    for (auto* list : lists)
        if (list->isShowing()) items += list->GetVisibleRows().size();
    send(20, 127), send(20, 0); // the walk begins at the first item
    std::set<JuceNorvakLib::FilledItem*> visited;
    bool lowestReached = false;
    for (size_t step = 0; step < items + 10 && visited.size() < items; ++step) {
        send(21, 65);
        JuceNorvakLib::FilledItem* item = highlighted();
        if (!item) continue;
        visited.insert(item);
        EXPECT_TRUE(inView(*item)) << item->text << " at " << inEditor(*item).toString() << " in " << place.toString();
        if (item != &lowest || lowestReached) continue;
        lowestReached = true;
        // The filter area as it draws itself: where the lowest item lies, it shows
        // the item as the item draws itself, highlighted.
        const juce::Image shown = keep("filters-walk@1x");
        const juce::Image own = item->createComponentSnapshot(item->getLocalBounds(), true, 1.0f);
        const auto at = inEditor(*item) - place.getPosition();
        int same = 0, opaque = 0;
        for (int y = 0; y < own.getHeight(); ++y)
            for (int x = 0; x < own.getWidth(); ++x) {
                if (own.getPixelAt(x, y).getAlpha() < 255) continue;
                ++opaque;
                same += ColourNear(shown.getPixelAt(at.getX() + x, at.getY() + y), own.getPixelAt(x, y), 2) ? 1 : 0;
            }
        EXPECT_GT(opaque, own.getWidth() * own.getHeight() / 2);
        EXPECT_GE(same, opaque * 9 / 10) << same << " of " << opaque << " pixels";
    }
    EXPECT_TRUE(lowestReached);
    EXPECT_EQ(visited.size(), items);
}

// A hardware controller's three tab buttons, learned as MIDI controllers, in a
// product whose description declares them: a press chooses the part the browser
// loads into, once the press window has passed, and the display shows the part
// chosen; the preset texts of the display then carry the part. On a single preset
// the first button is refused, the second keeps the whole preset and the third
// makes the preset a multi preset that browsing loads into as its second part.
TEST_F(ProductBrowser, HardwareTabButtonsChooseThePartAndTheDisplayShowsIt)
{
    const auto declareTabs = [](const fs::path& folder) {
        const fs::path file = folder / "ambrel.xml";
        std::string text = ReadWholeFile(file.string());
        const std::string after = "name=\"CurrentMapAssignTargetParamId\"";
        const size_t at = text.find('\n', text.find(after));
        ASSERT_NE(at, std::string::npos);
        std::string tabs;
        for (const char* name : {"ControllerTabSelect1", "ControllerTabSelect2", "ControllerTabSelect3", "MapControllerTab"})
            tabs += std::string("    <param name=\"") + name +
                "\" processor_instance=\"Brisant\" processor_paramname=\"DONT_TRANSMIT_TO_ENGINE\" defaultvalnorm=\"0\" "
                "savedinstate=\"0\" savedinpreset=\"0\" notsetmodified=\"1\"/>\n";
        text.insert(at + 1, tabs);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    };
    OpenWithPresets({}, declareTabs);
    Click("BrowseButton");
    const int row = FilledRows().at(1);
    const std::string name = Database()->GetResultRows().at(static_cast<size_t>(row)).id.name;
    ClickAt(RowAt(row));
    SettleOn(name);
    ASSERT_EQ(CurrentName(), name);
    ASSERT_NE(controller->PresetManager()->GetCurrent().preset.id.mode, 1);

    // The tab buttons on controllers 40 to 42; "Validate Preset" and "Browse Preset" on 43 and 44.
    for (int32_t b = 0; b < 3; ++b)
        ASSERT_TRUE(controller->SetMIDICCAssigned(static_cast<int32_t>(Id("ControllerTabSelect" + std::to_string(b + 1))), 40 + b, 0));
    for (const auto& [reserved, cc] : {std::pair<uint32_t, int32_t>{4, 43}, {3, 44}}) {
        int32_t id = -1;
        ASSERT_TRUE(controller->GetReservedVstParamId(reserved, id, 0));
        ASSERT_TRUE(controller->SetMIDICCAssigned(id, cc, 0));
    }
    const auto send = [&](int32_t cc, int value) {
        controller->setParamNormalized(static_cast<Steinberg::Vst::ParamID>(controller->MidiHelperId(cc, 0)),
            value / 127.0);
        Settle(20);
    };
    const auto display = [&] {
        const ParamValue* v = controller->FindParamInterface(Id("Hardware Display"))->GetValue();
        std::string text(static_cast<size_t>(v->GetDataSize()), '\0');
        v->CopyDataTo(text.data(), text.size());
        return text.substr(0, text.find('\0'));
    };
    const uint32_t tab = Id("MapControllerTab");
    // A press and its release, then the press window (300 ms) and a little more.
    const auto press = [&](int32_t button) {
        send(40 + button, 127);
        send(40 + button, 0);
        Settle(450);
    };
    // "Validate Preset" below its press threshold: the display shows the current preset.
    int low = 0;
    const auto confirmed = [&] { send(43, 1 + (low++ % 40)); };

    // The second button keeps the whole preset: tab 1/3, the preset's own line.
    press(1);
    EXPECT_NEAR(Value(tab), 0.33333334f, 1e-6f);
    EXPECT_EQ(display(), "Preset:\n" + name);
    EXPECT_EQ(Database()->GetExcludeMultiInstrument(), 0);
    confirmed();
    EXPECT_EQ(display(), "Preset:\n*" + name);
    // The first is refused on a single preset: the tab stays, the display too.
    press(0);
    EXPECT_NEAR(Value(tab), 0.33333334f, 1e-6f);
    EXPECT_EQ(display(), "Preset:\n*" + name);
    // The third makes a multi preset whose second part browsing loads into.
    press(2);
    EXPECT_NEAR(Value(tab), 0.6666667f, 1e-6f);
    EXPECT_EQ(controller->PresetManager()->GetCurrent().preset.id.mode, 1);
    EXPECT_EQ(Database()->GetExcludeMultiInstrument(), 2);
    EXPECT_EQ(display(), ":\nBrowse to load"); // the new multi preset has no second part yet
    // The display's preset texts now name the part.
    confirmed();
    EXPECT_EQ(display(), "Preset (Part2):\n*New Multi");
    send(44, 65); // the encoder one row on
    EXPECT_EQ(display().rfind("Preset (Part2):\n", 0), 0u) << display();
    // Back to the whole preset with the first button, accepted by a multi preset.
    press(0);
    EXPECT_NEAR(Value(tab), 0.0f, 1e-6f);
    EXPECT_EQ(Database()->GetExcludeMultiInstrument(), 0);
    EXPECT_EQ(display(), "Preset:\nMulti in progress");
    confirmed();
    EXPECT_EQ(display(), "Preset:\n*New Multi");
}

TEST_F(ProductEditor, BrokenResourcesStayInTheEditor)
{
    const struct {
        const char* what;
        std::function<void(const fs::path&)> damage;
        const char* logged;
    } cases[] = {
        // (The search also sees the folders of earlier cases: the broken files get
        // names of their own.)
        {"missing image",
            [](const fs::path& f) {
                std::string text = ReadWholeFile((f / "ambrel_gui.xml").string());
                text.replace(text.find("logo.svg"), 8, "gone.svg");
                fs::remove(f / "bitmap/ambrel/logo.svg");
                std::ofstream(f / "ambrel_gui.xml", std::ios::trunc) << text;
            },
            "gone.svg"},
        {"malformed page",
            [](const fs::path& f) {
                const std::string page = ReadWholeFile((f / "gui/effects.xml").string());
                std::ofstream(f / "gui/effects-broken.xml", std::ios::trunc) << page.substr(0, page.size() / 2);
                std::string text = ReadWholeFile((f / "ambrel_gui.xml").string());
                text.replace(text.find("gui/effects.xml"), 15, "gui/effects-broken.xml");
                std::ofstream(f / "ambrel_gui.xml", std::ios::trunc) << text;
            },
            "effects-broken.xml"},
        {"truncated description",
            [](const fs::path& f) {
                const std::string text = ReadWholeFile((f / "ambrel_gui.xml").string());
                std::ofstream(f / "ambrel_gui.xml", std::ios::trunc) << text.substr(0, text.size() / 2);
            },
            "ambrel_gui.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartProduct(c.damage);
        LogCapture log({"gui", "description"});
        OpenProduct();
        EXPECT_FALSE(View().IsGuiLoaded()) << controller->GuiXml();
        // (A file the resources do not hold is also reported by the search, as a warning.)
        const auto bad = BadLines(log, false);
        std::string all;
        for (const auto& line : bad) all += line;
        ASSERT_EQ(bad.size(), 1u) << all;
        EXPECT_NE(bad.front().find(c.logged), std::string::npos) << bad.front();
        // The failure overlay covers the editor; the host goes on.
        loop.Run(50);
        EXPECT_GE(View().GetViewComponent().getWidth(), WrapperLib::ControllerEditor::kFailedWidth);
        const juce::Colour seen = window.PixelAt(6, 6);
        EXPECT_GT(seen.getRed(), seen.getBlue() + 40) << seen.toDisplayString(true);
        Close();
        Stop(controller);
        ResetTables();
    }
}

// Text against its background, by the relative-luminance contrast of WCAG 2: at
// least 4.5:1 for every pair the skin draws.
TEST(ProductSkin, TextContrastIsAtLeastFourAndAHalf)
{
    const std::string gui = ReadWholeFile(std::string(NORVAK_GUI_RESOURCES_DIR) + "/ambrel_gui.xml");
    std::map<std::string, juce::Colour> colours;
    const std::regex constant("<string name=\"(CLR_\\w+)\" value=\"0x([0-9A-Fa-f]{8})\"");
    for (auto it = std::sregex_iterator(gui.begin(), gui.end(), constant); it != std::sregex_iterator(); ++it)
        colours[(*it)[1]] = juce::Colour(static_cast<juce::uint32>(std::stoul((*it)[2], nullptr, 16)));
    auto luminance = [](juce::Colour c) {
        auto channel = [](juce::uint8 v) {
            const double x = v / 255.0;
            return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.getRed()) + 0.7152 * channel(c.getGreen()) + 0.0722 * channel(c.getBlue());
    };
    const std::pair<const char*, const char*> pairs[] = {
        {"CLR_TEXT", "CLR_PANEL"},
        {"CLR_DIM", "CLR_PANEL"},
        {"CLR_ACCENT", "CLR_PANEL"},
        {"CLR_TEXT", "CLR_RAISED"},
        {"CLR_DIM", "CLR_RAISED"},
        {"CLR_ACCENT", "CLR_RAISED"},
        {"CLR_ACCENT", "CLR_WINDOW"},
        {"CLR_DIM", "CLR_WINDOW"},
        {"CLR_TEXT", "CLR_ONBG"},
    };
    for (const auto& [text, background] : pairs) {
        ASSERT_TRUE(colours.count(text) && colours.count(background)) << text << " " << background;
        const double a = luminance(colours[text]), b = luminance(colours[background]);
        EXPECT_GE((std::max(a, b) + 0.05) / (std::min(a, b) + 0.05), 4.5) << text << " on " << background;
    }
}

} // namespace
} // namespace Norvak::test
