// Draws every widget of a GUI description into PNG files: each top-level widget at
// rest (its parameters at 0.3) and active (at 0.8, the pointer over it), plus a
// contact sheet of all of them. The parameters are stand-ins that hold values only;
// a few hold values of their own in each state, so that zones, ranges and slots
// differ. A picture of a single colour (a blank cell) is reported and fails the run.
// Usage: kelm-widget-gallery GUI.xml OUTDIR [--scale 1|2]
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"
#include "Skin/NorvakImageManager.h"

#include "Resources.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Norvak::JuceNorvakLib::DeclarativeUI;

// Parameters that only hold values and tell their views of changes.
class GalleryParameters {
public:
    class Controller : public IParameterController {
    public:
        Controller(GalleryParameters& owner_, int32_t id, IViewControlled* view_)
            : IParameterController(id), owner(owner_), view(view_)
        {
        }
        float GetValueNormalized() const override
        {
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
        void SetValueNormalized(float, bool) override {}
        void SetData(ParamData, bool) override {}

        GalleryParameters& owner;
        IViewControlled* view;
    };

    // Every parameter takes `v`; every view is told.
    void SetAll(float v)
    {
        value = v;
        for (const auto& [view, id] : views)
            view->UpdateViewFromModel(id);
    }

    float value = 0.3f;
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
    // (a different effect in each).
    std::map<int32_t, std::pair<float, float>> ownValues{{60, {0.2f, 0.4f}}, {61, {0.5f, 0.9f}},
        {62, {48.0f / 127, 40.0f / 127}}, {63, {60.0f / 127, 72.0f / 127}}, {64, {55.0f / 127, 64.0f / 127}},
        {902, {1.0f / 3, 2.0f / 3}}, {903, {1.0f, 1.0f / 3}}};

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

class GalleryBuilder : public UIBuilder {
public:
    GalleryBuilder(SmartComponent* root, GalleryParameters& parameters_) : UIBuilder(root, 0), parameters(parameters_)
    {
    }
    IParameterController* CreateParameterController(int32_t id, void*, IViewControlled* view) override
    {
        if (view)
            parameters.views.emplace(view, id);
        return new GalleryParameters::Controller(parameters, id, view);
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
    const juce::Image::BitmapData bits(image, juce::Image::BitmapData::readOnly);
    if (image.getWidth() <= 0 || image.getHeight() <= 0)
        return true;
    const juce::Colour first = bits.getPixelColour(0, 0);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (bits.getPixelColour(x, y) != first)
                return false;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--scale") == 0)) {
        std::fprintf(stderr, "usage: kelm-widget-gallery GUI.xml OUTDIR [--scale 1|2]\n");
        return 2;
    }
    const int scale = argc == 5 ? std::atoi(argv[4]) : 1;
    if (scale != 1 && scale != 2) {
        std::fprintf(stderr, "kelm-widget-gallery: the scale is 1 or 2\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File gui = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    const juce::File outDir = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[2]));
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
    int status = 0;
    std::vector<Shot> shots;
    {
        SmartComponent root("Gallery");
        GalleryBuilder builder(&root, parameters);
        if (!builder.BuildUI(gui.getFullPathName().toStdString(), "", false)) {
            std::fprintf(stderr, "kelm-widget-gallery: %s does not build (see the log)\n", argv[1]);
            return 1;
        }
        std::vector<SmartComponent*> widgets;
        for (int i = 0; i < root.getNumChildComponents(); ++i)
            if (auto* widget = dynamic_cast<SmartComponent*>(root.getChildComponent(i)); widget && widget->isVisible())
                widgets.push_back(widget); // hidden ones (popups until asked for) have no cell
        const auto draw = [&](SmartComponent* w) {
            return w->createComponentSnapshot(w->getLocalBounds(), true, static_cast<float>(scale));
        };
        for (SmartComponent* w : widgets)
            shots.push_back({w->GetTitle(), draw(w), {}});
        parameters.SetAll(0.8f);
        for (size_t i = 0; i < widgets.size(); ++i) {
            widgets[i]->forcedHover = true;
            shots[i].active = draw(widgets[i]);
            widgets[i]->forcedHover = false;
        }
        parameters.views.clear();
    }
    int cellW = 64, cellH = 32;
    for (const Shot& s : shots) {
        cellW = std::max(cellW, s.rest.getWidth());
        cellH = std::max(cellH, s.rest.getHeight());
    }
    const int label = 16 * scale, pad = 8 * scale, columns = 4;
    const int rows = std::max<int>(1, static_cast<int>((shots.size() + columns - 1) / columns));
    juce::Image sheet(juce::Image::ARGB, columns * (2 * cellW + 3 * pad), rows * (cellH + label + 2 * pad), true);
    {
        juce::Graphics g(sheet);
        g.fillAll(juce::Colour(0xFF2B2E33));
        g.setFont(juce::Font(11.0f * static_cast<float>(scale)));
        for (size_t i = 0; i < shots.size(); ++i) {
            const int x = static_cast<int>(i % columns) * (2 * cellW + 3 * pad) + pad;
            const int y = static_cast<int>(i / columns) * (cellH + label + 2 * pad) + pad;
            // The title heads its cell, right above its pictures: below them it would stand
            // at the foot of the row's tallest picture, next to the row below.
            g.setColour(juce::Colours::white);
            g.drawText(shots[i].title, x, y, 2 * cellW + pad, label, juce::Justification::centredLeft);
            g.drawImageAt(shots[i].rest, x, y + label);
            g.drawImageAt(shots[i].active, x + cellW + pad, y + label);
        }
    }
    for (const Shot& s : shots)
        for (const auto& [state, image] : {std::pair{"rest", &s.rest}, std::pair{"active", &s.active}})
            if (Blank(*image)) {
                std::fprintf(stderr, "kelm-widget-gallery: blank cell: %s (%s)\n", s.title.c_str(), state);
                status = 1;
            }
    for (const Shot& s : shots) {
        const std::string stem = FileStem(s.title);
        if (!WritePng(s.rest, outDir.getChildFile(stem + ".png")) || !WritePng(s.active, outDir.getChildFile(stem + "_active.png")))
            status = 1;
    }
    if (!WritePng(sheet, outDir.getChildFile("contact_sheet.png")))
        status = 1;
    std::printf("%zu widgets drawn into %s\n", shots.size(), outDir.getFullPathName().toRawUTF8());
    return status;
}
