// Draws every widget of a GUI description into PNG files: each top-level widget at
// rest (its parameters at 0.3) and active (at 0.8, the pointer over it), plus a
// contact sheet of all of them. The parameters are stand-ins that hold values only;
// a few hold values of their own in each state, so that zones, ranges and slots
// differ. A picture of a single colour (a blank cell) is reported and fails the run.
// Usage: kelm-widget-gallery GUI.xml OUTDIR [--scale 1|2]
//        kelm-widget-gallery --elements   (the component element names the builder
//                                          makes, one a line)
#include "DeclarativeUI/ElementRegistry.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"
#include "Skin/ALookAndFeel.h"
#include "Skin/JuceText.h"
#include "Skin/NorvakImageManager.h"
#include "dialogs/NorvakDialog.h"
#include "widgets/buttons/Button.h"
#include "widgets/curves/BasicCurveEditor.h"
#include "widgets/displays/Oscilloscope.h"
#include "widgets/displays/Spinner.h"
#include "widgets/displays/WaveformViewer.h"
#include "widgets/frame/BlurableComponent.h"
#include "widgets/frame/InstrumentViewer.h"
#include "widgets/frame/ResizableCorner.h"
#include "widgets/frame/StatusBar.h"
#include "widgets/frame/Tooltip.h"
#include "widgets/frame/TopLevelComponent.h"
#include "widgets/frame/ZoomableComponent.h"
#include "widgets/lists/ComboboxCustom.h"
#include "widgets/lists/FileNavigator.h"

#include "ISamplesManager.h"
#include "Log.h"
#include "Resources.h"
#include "ScopeTap.h"
#include "Skin/JuceText.h"

#include <X11/Xlib.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace juce {
// The framework's own step of its message loop (Linux).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace {

using namespace Norvak::JuceNorvakLib::DeclarativeUI;

// Parameters that only hold values and tell their views of changes.
class GalleryParameters {
public:
    class Controller : public IParameterController {
    public:
        Controller(GalleryParameters& owner_, int32_t id) : IParameterController(id), owner(owner_)
        {
        }
        float GetValueNormalized() const override
        {
            if (const auto set = owner.written.find(paramId); set != owner.written.end())
                return set->second;
            const auto own = owner.ownValues.find(paramId);
            if (own == owner.ownValues.end())
                return owner.value;
            return owner.value < 0.5f ? own->second.first : own->second.second;
        }
        ParamData GetData() const override
        {
            if (const auto bits = owner.bitFields.find(paramId); bits != owner.bitFields.end())
                return {&bits->second, sizeof(uint32_t)};
            if (const auto grid = owner.grids.find(paramId); grid != owner.grids.end())
                return {grid->second.data(), static_cast<uint32_t>(grid->second.size() * sizeof(float))};
            const auto record = owner.records.find(paramId);
            if (record == owner.records.end())
                return {};
            return {record->second.data(), static_cast<uint32_t>(record->second.size() * sizeof(float))};
        }
        std::string GetDataAsString() const override { return {}; }
        // Parameters from id 900 on are discrete, with four named values; 890 to 899
        // are switches (Off, On).
        bool IsDiscrete() const override { return paramId >= 890; }
        int GetNbDiscreteValues() const override { return paramId >= 900 ? 4 : paramId >= 890 ? 2
                                                                                              : 0; }
        float GetDefaultValueNormalized() const override { return 0.5f; }
        int GetProcessorParamIndex() const override { return paramId; }
        std::string GetName() const override { return "Param " + std::to_string(paramId); }
        std::string GetDisplayName() const override { return GetName(); }
        std::string GetValueText() const override { return std::to_string(owner.value); }
        std::vector<std::string> GetTextArray() const override
        {
            if (paramId >= 900)
                return {"Upright", "Grand", "Concert", "Studio"};
            return IsDiscrete() ? std::vector<std::string>{"Off", "On"} : std::vector<std::string>{};
        }
        bool IsData() const override { return owner.bitFields.count(paramId) != 0 || owner.grids.count(paramId) != 0; }
        void BeginEdit() override {}
        void EndEdit() override {}
        // A value written by a widget (a key pressed, a button clicked) holds until the
        // next state; the parameter's views are told, as a controller tells them.
        void SetValueNormalized(float v, bool) override
        {
            owner.written[paramId] = v;
            owner.Tell(paramId);
        }
        // Data written by a widget (a curve drawn) replaces what the parameter holds.
        void SetData(ParamData data, bool) override
        {
            if (!data.data || data.size % sizeof(float) != 0)
                return;
            const auto* floats = static_cast<const float*>(data.data);
            const std::vector<float> values(floats, floats + data.size / sizeof(float));
            if (auto grid = owner.grids.find(paramId); grid != owner.grids.end())
                grid->second = values;
            else if (auto record = owner.records.find(paramId); record != owner.records.end())
                record->second = values;
            else if (auto bits = owner.bitFields.find(paramId); bits != owner.bitFields.end() && data.size == sizeof(uint32_t))
                std::memcpy(&bits->second, data.data, sizeof(uint32_t));
            else
                return;
            owner.Tell(paramId);
        }

        GalleryParameters& owner;
    };

    // The views of parameter `id` are told of a change (a view that writes again
    // while it is told is not told again).
    void Tell(int32_t id)
    {
        if (telling)
            return;
        telling = true;
        for (const auto& [view, viewId] : views)
            if (viewId == id)
                view->UpdateViewFromModel(id);
        telling = false;
    }

    // Every parameter takes `v`; every view is told.
    void SetAll(float v)
    {
        value = v;
        written.clear();
        for (const auto& [view, id] : views)
            view->UpdateViewFromModel(id);
    }

    float value = 0.3f;
    std::map<int32_t, float> written;
    bool telling = false;
    std::multimap<IViewControlled*, int32_t> views;
    // Data parameters that hold records: the Tarn envelope's points (x, y).
    std::map<int32_t, std::vector<float>> records{{850, {0.0f, 0.5f}}, {851, {0.3f, 0.9f}}, {852, {1.0f, 0.2f}}};
    // Data parameters of 4 bytes holding bit fields: the matrix lines' cells.
    std::map<int32_t, uint32_t> bitFields{{950, 0x2Du}, {951, 0x93u}};
    // Data parameters of grids, 4 rows x 16 steps: the piano roll's notes (a length
    // where a note starts) and their first values.
    std::map<int32_t, std::vector<float>> grids{{973, PianoRollNotes()}, {974, std::vector<float>(64, 0.5f)},
        {67, {440.0f}}, {69, {440.0f}}, {280, Curve()}};
    // Parameters with values of their own, at rest and active: the range selector's
    // ends, the keyboard selector's zone and root (notes / 127), the stomps' slots
    // (a different effect in each), the envelopes' stages and the envelope mixer's points.
    std::map<int32_t, std::pair<float, float>> ownValues{{60, {0.2f, 0.4f}}, {61, {0.5f, 0.9f}},
        {62, {48.0f / 127, 40.0f / 127}}, {63, {60.0f / 127, 72.0f / 127}}, {64, {55.0f / 127, 64.0f / 127}},
        {902, {1.0f / 3, 2.0f / 3}}, {903, {1.0f, 1.0f / 3}},
        // The ADSR editor's attack, peak, decay, sustain and release.
        {260, {0.5f, 0.6f}}, {261, {0.9f, 1.0f}}, {262, {0.6f, 0.5f}}, {263, {0.6f, 0.4f}}, {264, {0.7f, 0.8f}},
        // The envelope editor's levels and times: a rise, a fall to the sustain, a release.
        {290, {0.0f, 0.1f}}, {291, {0.15f, 0.25f}}, {292, {0.9f, 1.0f}}, {293, {0.2f, 0.3f}}, {294, {0.5f, 0.6f}},
        {295, {0.25f, 0.2f}}, {296, {0.55f, 0.35f}}, {297, {0.3f, 0.4f}}, {298, {0.0f, 0.0f}},
        // The status bar: a task starting (its bar at 0), then under way.
        {75, {0.0f, 0.6f}},
        // The envelope mixer's five points (x, y).
        {310, {0.05f, 0.1f}}, {311, {0.1f, 0.05f}}, {312, {0.3f, 0.7f}}, {313, {0.2f, 0.4f}}, {314, {0.5f, 0.45f}},
        {315, {0.55f, 0.5f}}, {316, {0.75f, 0.85f}}, {317, {0.65f, 0.9f}}, {318, {0.95f, 0.9f}}, {319, {0.9f, 0.95f}},
        // The partial selector's active partial and selected flags: none until one is chosen.
        {908, {0.0f, 0.0f}}, {893, {0.0f, 0.0f}}, {894, {0.0f, 0.0f}}, {895, {0.0f, 0.0f}}};

private:
    // The curve editors' curve: a rise with a ripple, 128 points.
    static std::vector<float> Curve()
    {
        std::vector<float> curve(128);
        for (size_t i = 0; i < curve.size(); ++i) {
            const float x = static_cast<float>(i) / 127.0f;
            curve[i] = 0.1f + 0.7f * x + 0.1f * std::sin(x * 12.0f);
        }
        return curve;
    }
    static std::vector<float> PianoRollNotes()
    {
        std::vector<float> notes(64, 0.0f);
        notes[0 * 16 + 1] = 2.0f;
        notes[1 * 16 + 4] = 4.0f;
        notes[2 * 16 + 9] = 1.0f;
        notes[3 * 16 + 12] = 3.0f;
        return notes;
    }
};

// A samples manager with no samples: every sample field shows "no sample".
class GallerySamples : public Norvak::JuceNorvakLib::ISamplesManager {
public:
    void AddListener(IListener*) override {}
    void RemoveListener(IListener*) override {}
    std::vector<int32_t> GetSampleParamIds() const override { return {}; }
    std::vector<std::string> GetFileExtensions() const override { return {".wav"}; }
    void SetSampleFile(const std::string&, int32_t, bool) override {}
};

class GalleryBuilder : public UIBuilder {
public:
    GalleryBuilder(SmartComponent* root, GalleryParameters& parameters_) : UIBuilder(root, 0), parameters(parameters_)
    {
    }
    IParameterController* CreateParameterController(int32_t id, void*, IViewControlled* view) override
    {
        if (view)
            parameters.views.emplace(view, id);
        return new GalleryParameters::Controller(parameters, id);
    }
    void RebindParameterController(IParameterController* controller, int32_t id) override { controller->paramId = id; }

private:
    GalleryParameters& parameters;
};

bool WritePng(const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out) && (out.flush(), true);
}

// A file name of a title: letters, digits, '-' and '_' kept, the rest '_'.
std::string FileStem(const std::string& title)
{
    std::string stem = title;
    for (char& c : stem)
        if (!juce::CharacterFunctions::isLetterOrDigit(static_cast<juce::juce_wchar>(static_cast<unsigned char>(c))) && c != '-' && c != '_')
            c = '_';
    return stem.empty() ? "_" : stem;
}

struct Shot {
    std::string title;
    juce::Image rest, active;
};

// Whether every pixel of `image` has one colour: a cell that shows nothing.
bool Blank(const juce::Image& image)
{
    if (image.isNull() || image.getWidth() <= 0 || image.getHeight() <= 0)
        return true;
    const juce::Image::BitmapData bits(image, juce::Image::BitmapData::readOnly);
    const juce::Colour first = bits.getPixelColour(0, 0);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (bits.getPixelColour(x, y) != first)
                return false;
    return true;
}

// Whether two pictures are the same, pixel for pixel.
bool Alike(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly), db(b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (da.getPixelColour(x, y) != db.getPixelColour(x, y))
                return false;
    return true;
}

// An empty text field a press opened inside `widget`, to be typed into; none when the
// press opened none.
juce::TextEditor* OpenedEmptyField(juce::Component& widget)
{
    for (juce::Component* child : widget.getChildren()) {
        if (auto* field = dynamic_cast<juce::TextEditor*>(child);
            field && field->isShowing() && !field->isReadOnly() && field->isEmpty())
            return field;
        if (juce::TextEditor* field = OpenedEmptyField(*child))
            return field;
    }
    return nullptr;
}

// Mouse events through the window of `root`, as the window system delivers them.
class Pointer {
public:
    explicit Pointer(juce::Component& root_) : root(root_) {}
    void Send(juce::Point<float> at, juce::ModifierKeys buttons)
    {
        time += 20;
        if (juce::ComponentPeer* peer = root.getPeer())
            peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
        for (int k = 0; k < 200 && juce::dispatchNextMessageOnSystemQueue(true); ++k) {
        }
    }

private:
    juce::Component& root;
    int64_t time = juce::Time::currentTimeMillis();
};

// The editor's look-and-feel, for what the framework draws of the widgets (corners,
// menus, bars, dialog windows), as an editor installs it.
class ProductLook {
public:
    ProductLook() { Norvak::JuceNorvakLib::ALookAndFeel::GetInstance()->InstallAsDefault(); }
    ~ProductLook()
    {
        juce::Desktop::getInstance().setDefaultLookAndFeel(nullptr);
        Norvak::JuceNorvakLib::ALookAndFeel::Kill();
    }
};

// Writes the log's warnings and errors to standard error, so that a description
// that does not build says why.
class ProblemsToStderr : public Norvak::CLog::Output {
public:
    ProblemsToStderr() { Norvak::CLog::SetOutput(this); }
    ~ProblemsToStderr() override
    {
        Norvak::CLog::Flush();
        Norvak::CLog::SetOutput(nullptr);
    }
    void Write(const std::string& line) override
    {
        for (const auto level : {Norvak::CLog::eWarning, Norvak::CLog::eError, Norvak::CLog::eExcept})
            if (line.find(" | " + Norvak::CLog::LevelName(level)) != std::string::npos) {
                std::fputs(line.c_str(), stderr);
                return;
            }
    }
};

// Two sine tones of 1 and 2 seconds, rising in pitch and fading out, as WAV files in
// `folder`: the sounds the waveform viewers show.
bool WriteTones(const juce::File& folder)
{
    constexpr double kRate = 8000.0;
    for (const int seconds : {1, 2}) {
        const int frames = static_cast<int>(kRate) * seconds;
        juce::AudioBuffer<float> tone(1, frames);
        for (int i = 0; i < frames; ++i) {
            const double t = i / kRate;
            tone.setSample(0, i, static_cast<float>(0.8 * (1.0 - t / seconds) * std::sin(2.0 * 3.14159265 * (3.0 + 2.0 * t) * t * seconds)));
        }
        const juce::File file = folder.getChildFile("tone" + juce::String(seconds) + ".wav");
        std::unique_ptr<juce::OutputStream> out = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            out ? juce::WavAudioFormat().createWriterFor(out.get(), kRate, 1, 16, {}, 0) : nullptr);
        if (!writer)
            return false;
        out.release(); // the writer owns the stream now
        if (!writer->writeFromAudioSampleBuffer(tone, 0, frames))
            return false;
    }
    return true;
}

// Gives every waveform viewer under `root` the files of `folder` and waits (at most
// ten seconds) until their scans have ended.
void ShowTones(juce::Component& root, const juce::File& folder)
{
    using Norvak::JuceNorvakLib::WaveformViewer;
    std::vector<WaveformViewer*> viewers;
    std::vector<juce::Component*> pending{&root};
    while (!pending.empty()) {
        juce::Component* c = pending.back();
        pending.pop_back();
        if (auto* viewer = dynamic_cast<WaveformViewer*>(c))
            viewers.push_back(viewer);
        for (juce::Component* child : c->getChildren())
            pending.push_back(child);
    }
    for (WaveformViewer* viewer : viewers)
        viewer->FileChanged(folder.getFullPathName().toStdString());
    for (int i = 0; i < 1000; ++i) {
        for (int k = 0; k < 200 && juce::dispatchNextMessageOnSystemQueue(true); ++k) {
        }
        bool ready = true;
        for (WaveformViewer* viewer : viewers)
            for (const auto& waveform : viewer->Waveforms())
                ready = ready && waveform->IsReady();
        if (ready)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (WaveformViewer* viewer : viewers)
        viewer->Layout();
}

// Adds points to every free-form curve editor (not bound to parameters, it starts
// with its two points in one corner) under `root`, as a user's clicks would: at
// (x, y) fractions of its size.
void AddCurvePoints(juce::Component& root, const std::vector<juce::Point<float>>& at)
{
    using Norvak::JuceNorvakLib::BasicCurveEditor;
    for (juce::Component* child : root.getChildren()) {
        if (auto* editor = dynamic_cast<BasicCurveEditor*>(child); editor && typeid(*editor) == typeid(BasicCurveEditor))
            for (const juce::Point<float> p : at)
                editor->AddPoint(p.x * static_cast<float>(editor->getWidth()), p.y * static_cast<float>(editor->getHeight()));
        AddCurvePoints(*child, at);
    }
}

// `top` above `below`, `gap` pixels apart, on a transparent ground.
// A tap that a scope finds through its first parameter, as the processor publishes
// one, holding 0.2 s of a 440 Hz tone; the scope takes it and pulls what it holds.
void ShowTone(Norvak::JuceNorvakLib::Oscilloscope& scope, GalleryParameters& parameters)
{
    auto source = std::make_shared<Norvak::ScopeSource>(1 << 16, 44100.0f);
    const Norvak::ScopeTapRegistry::Handle handle = Norvak::ScopeTapRegistry::Instance().Register(source);
    std::vector<float> bytes(2);
    std::memcpy(bytes.data(), &handle, sizeof handle);
    const int32_t tapId = scope.GetParamIdFromIdx(0);
    parameters.records[tapId] = bytes;
    scope.UpdateViewFromModel(tapId);
    std::vector<float> tone(8820);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.8f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 44100.0));
    source->Push(tone.data(), tone.size());
    for (int pull = 0; pull < 6; ++pull) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        scope.timerCallback();
    }
    Norvak::ScopeTapRegistry::Instance().Unregister(handle);
    parameters.records.erase(tapId);
}

juce::Image Stacked(const juce::Image& top, const juce::Image& below, int gap)
{
    juce::Image both(juce::Image::ARGB, std::max(top.getWidth(), below.getWidth()),
        top.getHeight() + gap + below.getHeight(), true);
    juce::Graphics g(both);
    g.drawImageAt(top, 0, 0);
    g.drawImageAt(below, 0, top.getHeight() + gap);
    return both;
}

// The widgets of `root` hidden now: the editor's popups until asked for.
std::vector<SmartComponent*> Hidden(SmartComponent& root)
{
    std::vector<SmartComponent*> hidden;
    for (juce::Component* child : root.getChildren())
        if (auto* widget = dynamic_cast<SmartComponent*>(child); widget && !widget->isVisible())
            hidden.push_back(widget);
    return hidden;
}

// The custom combo box among `widgets` whose value panel is `panel`, if any.
Norvak::JuceNorvakLib::ComboboxCustom* OpenerOf(SmartComponent* panel, const std::vector<SmartComponent*>& widgets)
{
    for (SmartComponent* w : widgets)
        if (auto* combo = dynamic_cast<Norvak::JuceNorvakLib::ComboboxCustom*>(w))
            if (!combo->GetItems().empty() && panel->isParentOf(combo->GetItems().front()))
                return combo;
    return nullptr;
}

// Selects the second file of every waveform viewer under `root`.
void SelectSecondTone(juce::Component& root)
{
    for (juce::Component* child : root.getChildren()) {
        if (auto* viewer = dynamic_cast<Norvak::JuceNorvakLib::WaveformViewer*>(child); viewer && viewer->Waveforms().size() > 1)
            viewer->Select(1);
        SelectSecondTone(*child);
    }
}

// The first component of type T among the children of `parent`.
template <class T>
T* ChildOf(juce::Component& parent)
{
    for (juce::Component* child : parent.getChildren())
        if (auto* found = dynamic_cast<T*>(child))
            return found;
    return nullptr;
}

// Runs the message loop for `ms` milliseconds: what timers do meanwhile is done.
void RunFor(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        for (int k = 0; k < 200 && juce::dispatchNextMessageOnSystemQueue(true); ++k) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// `picture` of `widget` with the tooltip bubble `root` shows beside it, where they
// stand, on a transparent ground; `picture` alone when no bubble shows.
juce::Image WithBubble(SmartComponent& root, SmartComponent& widget, const juce::Image& picture, int scale)
{
    auto* bubble = ChildOf<Norvak::JuceNorvakLib::Tooltip>(root);
    if (!bubble || !bubble->isVisible())
        return picture;
    const juce::Rectangle<int> cell = widget.getBounds(), tip = bubble->getBounds(), both = cell.getUnion(tip);
    juce::Image image(juce::Image::ARGB, both.getWidth() * scale, both.getHeight() * scale, true);
    juce::Graphics g(image);
    g.drawImageAt(picture, (cell.getX() - both.getX()) * scale, (cell.getY() - both.getY()) * scale);
    g.drawImageAt(bubble->createComponentSnapshot(bubble->getLocalBounds(), true, static_cast<float>(scale)),
        (tip.getX() - both.getX()) * scale, (tip.getY() - both.getY()) * scale);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--elements") == 0) {
        for (const std::string& name : ElementRegistry::Editor().ComponentNames())
            std::printf("%s\n", name.c_str());
        return 0;
    }
    if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--scale") == 0)) {
        std::fprintf(stderr, "usage: kelm-widget-gallery GUI.xml OUTDIR [--scale 1|2]\n");
        return 2;
    }
    const int scale = argc == 5 ? std::atoi(argv[4]) : 1;
    if (scale != 1 && scale != 2) {
        std::fprintf(stderr, "kelm-widget-gallery: the scale is 1 or 2\n");
        return 2;
    }
    // Xlib's default handler ends the process on an X error; without a window manager
    // some window hints name atoms the server does not know. A host ignores those
    // errors, so does the gallery.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const juce::ScopedJuceInitialiser_GUI juce;
    const ProductLook look;
    const ProblemsToStderr problems;
    const juce::File gui = juce::File::getCurrentWorkingDirectory().getChildFile(Norvak::JuceNorvakLib::ToJuceString(argv[1]));
    const juce::File outDir = juce::File::getCurrentWorkingDirectory().getChildFile(Norvak::JuceNorvakLib::ToJuceString(argv[2]));
    if (!gui.existsAsFile()) {
        std::fprintf(stderr, "kelm-widget-gallery: cannot read %s\n", argv[1]);
        return 1;
    }
    if (!outDir.createDirectory()) {
        std::fprintf(stderr, "kelm-widget-gallery: cannot make %s\n", argv[2]);
        return 1;
    }
    // Images are looked up beside the description, in their folder of the scale.
    Norvak::Resources::GetInstance()->SetResourcesFolder(gui.getParentDirectory().getFullPathName().toStdString());
    Norvak::JuceNorvakLib::NorvakImageManager::Instance()->SetSize(scale == 2 ? "2x" : "1x");

    GalleryParameters parameters;
    GallerySamples samples; // outlives the widgets, which leave its listeners
    int status = 0;
    std::vector<Shot> shots;
    {
        SmartComponent root("Gallery");
        GalleryBuilder builder(&root, parameters);
        builder.SetSamplesManager(&samples);
        if (!builder.BuildUI(gui.getFullPathName().toStdString(), "", false)) {
            std::fprintf(stderr, "kelm-widget-gallery: %s does not build (see the log)\n", argv[1]);
            return 1;
        }
        // On the screen, as in an editor: widgets that draw only while showing draw here too.
        // Away from the pointer, which would hover the widgets under it at rest.
        const juce::Point<int> pointer = juce::Desktop::getMousePosition();
        root.setTopLeftPosition(pointer.x + 1, pointer.y + 1);
        root.setVisible(true);
        root.addToDesktop(0);
        const juce::File tones = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                     .getNonexistentChildFile("kelm-widget-gallery-tones", "", false);
        if (!tones.createDirectory() || !WriteTones(tones)) {
            std::fprintf(stderr, "kelm-widget-gallery: cannot write the waveform viewers' tones\n");
            status = 1;
        }
        ShowTones(root, tones);
        AddCurvePoints(root, {{0.4f, 0.75f}, {1.0f, 1.0f}});
        std::vector<SmartComponent*> widgets;
        for (int i = 0; i < root.getNumChildComponents(); ++i)
            if (auto* widget = dynamic_cast<SmartComponent*>(root.getChildComponent(i)); widget && widget->isVisible())
                widgets.push_back(widget); // hidden ones (popups until asked for) have no cell
        const auto draw = [&](SmartComponent* w) {
            return w->createComponentSnapshot(w->getLocalBounds(), true, static_cast<float>(scale));
        };
        parameters.SetAll(0.3f); // as an editor does when it opens: every view reads its values
        for (SmartComponent* w : widgets)
            shots.push_back({w->GetTitle(), draw(w), {}});
        parameters.SetAll(0.8f);
        SelectSecondTone(root);
        AddCurvePoints(root, {{0.7f, 0.3f}});
        // The pointer enters each widget in its middle, as a user's would.
        const auto pointerAt = [](SmartComponent* w) {
            const juce::Point<float> middle = w->getLocalBounds().getCentre().toFloat();
            const juce::Time now = juce::Time::getCurrentTime();
            return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), middle, {}, 0.0f, 0.0f, 0.0f,
                0.0f, 0.0f, w, w, now, middle, now, 0, false);
        };
        for (size_t i = 0; i < widgets.size(); ++i) {
            widgets[i]->forcedHover = true;
            widgets[i]->mouseEnter(pointerAt(widgets[i]));
            // A status bar's bar grows to its new value on its own timer, in under a second.
            if (dynamic_cast<Norvak::JuceNorvakLib::StatusBar*>(widgets[i]))
                RunFor(1000);
            shots[i].active = WithBubble(root, *widgets[i], draw(widgets[i]), scale);
            widgets[i]->mouseExit(pointerAt(widgets[i]));
            widgets[i]->forcedHover = false;
            if (auto* bubble = ChildOf<Norvak::JuceNorvakLib::Tooltip>(root))
                bubble->setVisible(false);
        }
        // Widgets that look alike under the pointer show a press instead, held; if that
        // changes nothing, a drag, then the release: a key played, a point taken, a
        // button clicked. The press goes to the middle, then a quarter in from the top,
        // the left and the right; then a long drag down in steps from a quarter in from
        // the top, for those that act only once the pointer has gone far (a ruler's
        // zoom). A press that opens a popup of the editor shows the widget above the
        // popup; a custom combo box's panel is shown as its combo box opens it, a file
        // navigator with a file chosen; a drop target is shown a file dragged over it.
        Pointer mouse(root);
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        const auto click = [&](juce::Component& c) {
            const juce::Point<float> at = root.getLocalPoint(&c, c.getLocalBounds().getCentre()).toFloat();
            mouse.Send(at, {});
            mouse.Send(at, left);
            mouse.Send(at, {});
            mouse.Send({-1.0f, -1.0f}, {});
        };
        for (size_t i = 0; i < widgets.size(); ++i) {
            // A click on a file navigator's name opens a file chooser's window, not a look
            // of the widget: the navigator is given a file as the chooser gives it.
            if (auto* navigator = dynamic_cast<Norvak::JuceNorvakLib::FileNavigator*>(widgets[i])) {
                navigator->HandleChosenFile(tones.getChildFile("tone1.wav").getFullPathName().toStdString());
                shots[i].active = draw(widgets[i]);
                continue;
            }
            if (auto* opener = OpenerOf(widgets[i], widgets); opener && Alike(shots[i].rest, shots[i].active)) {
                click(*opener);
                shots[i].active = draw(widgets[i]);
                widgets[i]->CloseComponent({});
            }
            const juce::Rectangle<float> box = widgets[i]->getBoundsInParent().toFloat();
            const juce::Point<float> drag(16.0f, -12.0f);
            for (const juce::Point<float> at : {box.getCentre(), box.getRelativePoint(0.5f, 0.25f),
                     box.getRelativePoint(0.25f, 0.5f), box.getRelativePoint(0.75f, 0.5f)}) {
                if (!Alike(shots[i].rest, shots[i].active))
                    break;
                const std::vector<SmartComponent*> hidden = Hidden(root);
                mouse.Send(at, {});
                mouse.Send(at, left);
                shots[i].active = draw(widgets[i]);
                for (SmartComponent* popup : hidden)
                    if (popup->isVisible() && Alike(shots[i].rest, shots[i].active)) {
                        shots[i].active = Stacked(shots[i].active, draw(popup), 8 * scale);
                        popup->CloseComponent({});
                    }
                for (const float step : {1.0f, 2.0f}) // a drag in two steps: some start on the second
                    if (Alike(shots[i].rest, shots[i].active)) {
                        mouse.Send(at + drag * step, left);
                        shots[i].active = draw(widgets[i]);
                    }
                mouse.Send(at + drag * 2.0f, {});
                if (Alike(shots[i].rest, shots[i].active))
                    shots[i].active = draw(widgets[i]); // a click: buttons act on the release
                juce::PopupMenu::dismissAllActiveMenus();
                mouse.Send({-1.0f, -1.0f}, {});
            }
            // A field opened for typing is shown with a word typed: empty, its only mark
            // would be the caret, which blinks.
            if (juce::TextEditor* field = OpenedEmptyField(*widgets[i])) {
                field->insertTextAtCaret("Typed");
                shots[i].active = draw(widgets[i]);
            }
            if (Alike(shots[i].rest, shots[i].active)) {
                const juce::Point<float> at = box.getRelativePoint(0.5f, 0.25f);
                mouse.Send(at, {});
                mouse.Send(at, left);
                for (int step = 1; step <= 6; ++step)
                    mouse.Send(at + juce::Point<float>(0.0f, 24.0f * static_cast<float>(step)), left);
                shots[i].active = draw(widgets[i]);
                mouse.Send(at + juce::Point<float>(0.0f, 144.0f), {});
                mouse.Send({-1.0f, -1.0f}, {});
            }
            if (auto* target = dynamic_cast<juce::FileDragAndDropTarget*>(widgets[i]);
                target && Alike(shots[i].rest, shots[i].active)) {
                const juce::StringArray files(tones.getChildFile("tone1.wav").getFullPathName());
                if (target->isInterestedInFileDrag(files)) {
                    const juce::Point<int> middle = widgets[i]->getLocalBounds().getCentre();
                    target->fileDragEnter(files, middle.x, middle.y);
                    shots[i].active = draw(widgets[i]);
                    target->fileDragExit(files);
                }
            }
            // States a user sees that the pointer does not give here: a spinner turned on
            // (its timer), a container blurred (as under a popup), a zoom (a Ctrl-drag), a
            // window scrolled along its content (the wheel), a scope showing a tone; over
            // a stand-in of the editor, a window or a dialog opened (the dialog's own
            // desktop window below it) and the corner dragged, held.
            if (Alike(shots[i].rest, shots[i].active)) {
                using namespace Norvak::JuceNorvakLib;
                auto* blurable = dynamic_cast<BlurableComponent*>(widgets[i]);
                auto* window = ChildOf<ATopLevelComponent>(*widgets[i]);
                auto* corner = ChildOf<ResizableCornerComponent>(*widgets[i]);
                if (auto* dialog = ChildOf<NorvakDialog>(*widgets[i])) {
                    dialog->OpenComponent({});
                    RunFor(100);
                    if (NorvakDialog::TempDialog* opened = dialog->GetWindow())
                        shots[i].active = Stacked(draw(widgets[i]),
                            opened->createComponentSnapshot(opened->getLocalBounds(), true, static_cast<float>(scale)),
                            8 * scale);
                    dialog->CloseComponent({});
                    for (int turn = 0; turn < 100 && dialog->IsOpen(); ++turn)
                        RunFor(10);
                } else if (corner) {
                    const juce::Rectangle<int> bounds = widgets[i]->getBounds();
                    // The gallery is taller than the screen: its lower cells lie below the
                    // screen's bottom, which an editor's corner never drags past.
                    corner->screenBottom = [] { return std::numeric_limits<int>::max() / 2; };
                    const juce::Point<float> at = root.getLocalPoint(corner, corner->getLocalBounds().getCentre()).toFloat();
                    mouse.Send(at, {});
                    mouse.Send(at, left);
                    for (const float step : {0.5f, 1.0f})
                        mouse.Send(at + juce::Point<float>(48.0f, 24.0f) * step, left);
                    shots[i].active = draw(widgets[i]);
                    mouse.Send(at + juce::Point<float>(48.0f, 24.0f), {});
                    mouse.Send({-1.0f, -1.0f}, {});
                    widgets[i]->setBounds(bounds);
                } else {
                    if (window)
                        window->OpenComponent({});
                    else if (auto* spinner = dynamic_cast<Spinner*>(widgets[i]))
                        for (int tick = 0; tick < 12; ++tick)
                            spinner->timerCallback();
                    else if (blurable)
                        blurable->SetBlur(3, 4.0f);
                    else if (auto* zoomable = dynamic_cast<ZoomableComponent*>(widgets[i]))
                        zoomable->Zoom(ZoomableComponent::kHorizontal, 2.0, zoomable->getLocalBounds().getCentre());
                    else if (dynamic_cast<InstrumentViewer*>(widgets[i])) {
                        for (juce::Component* child : widgets[i]->getChildren())
                            if (auto* viewport = dynamic_cast<juce::Viewport*>(child))
                                viewport->setViewPosition(viewport->getViewPosition() + juce::Point<int>(widgets[i]->getWidth() / 2, 0));
                    } else if (auto* scope = dynamic_cast<Oscilloscope*>(widgets[i]))
                        ShowTone(*scope, parameters);
                    shots[i].active = draw(widgets[i]);
                    if (blurable)
                        blurable->SetBlur(0, 0.0f);
                    if (window)
                        window->CloseComponent({});
                }
            }
            if (Alike(shots[i].rest, shots[i].active))
                std::fprintf(stderr, "kelm-widget-gallery: %s looks alike at rest and active\n", shots[i].title.c_str());
        }
        parameters.views.clear();
        tones.deleteRecursively();
    }
    // The sheet: the cells in rows of at most `sheetW` pixels, each cell as wide as its
    // two pictures and each row as tall as its tallest cell.
    const int label = 16 * scale, pad = 8 * scale, sheetW = 1200 * scale;
    struct Place {
        int x, y;
    };
    std::vector<Place> places;
    int rowX = pad, rowY = pad, rowH = 0, usedW = 0;
    for (const Shot& s : shots) {
        const int cellW = std::max(s.rest.getWidth() + pad + s.active.getWidth(), 96 * scale);
        const int cellH = label + std::max(s.rest.getHeight(), s.active.getHeight());
        if (rowX > pad && rowX + cellW + pad > sheetW) {
            rowX = pad;
            rowY += rowH + pad;
            rowH = 0;
        }
        places.push_back({rowX, rowY});
        rowX += cellW + 2 * pad;
        rowH = std::max(rowH, cellH);
        usedW = std::max(usedW, rowX);
    }
    juce::Image sheet(juce::Image::ARGB, std::max(usedW, 64), rowY + rowH + pad, true);
    {
        juce::Graphics g(sheet);
        g.fillAll(juce::Colour(0xFF2B2E33));
        g.setFont(juce::Font(11.0f * static_cast<float>(scale)));
        for (size_t i = 0; i < shots.size(); ++i) {
            const auto [x, y] = places[i];
            // The title heads its cell, right above its pictures.
            g.setColour(juce::Colours::white);
            g.drawText(Norvak::JuceNorvakLib::ToJuceString(shots[i].title), x, y, std::max(shots[i].rest.getWidth() + pad + shots[i].active.getWidth(), 96 * scale),
                label, juce::Justification::centredLeft);
            g.drawImageAt(shots[i].rest, x, y + label);
            g.drawImageAt(shots[i].active, x + shots[i].rest.getWidth() + pad, y + label);
        }
    }
    for (const Shot& s : shots)
        for (const auto& [state, image] : {std::pair{"rest", &s.rest}, std::pair{"active", &s.active}})
            if (Blank(*image)) {
                std::fprintf(stderr, "kelm-widget-gallery: blank cell: %s (%s)\n", s.title.c_str(), state);
                status = 1;
            }
    for (const Shot& s : shots) {
        const juce::String stem = Norvak::JuceNorvakLib::ToJuceString(FileStem(s.title));
        if (!WritePng(s.rest, outDir.getChildFile(stem + ".png")) || !WritePng(s.active, outDir.getChildFile(stem + "_active.png")))
            status = 1;
    }
    if (!WritePng(sheet, outDir.getChildFile("contact_sheet.png")))
        status = 1;
    std::printf("%zu widgets drawn into %s\n", shots.size(), outDir.getFullPathName().toRawUTF8());
    return status;
}
