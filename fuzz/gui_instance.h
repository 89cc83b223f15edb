// The editor's widgets in a fuzz target: the framework's GUI started once for the
// process, elements built from a GUI XML text by the real UI builder against the
// tests' fake parameter model, the builder's log lines collected, and a component
// drawn into an image at a given scale.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"
#include "Log.h"
#include "Resources.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/gui_inputs.h"
#include "tests/jucenorvaklib/DeclarativeUI/FakeParameters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelm::fuzzing {

namespace ui = Norvak::JuceNorvakLib::DeclarativeUI;

// Starts the framework's GUI on this thread (the message thread) once; the editor's
// resources are those of the build tree when it has them. Kept to the end of the
// process: the targets never stop it.
inline void startGui()
{
    static const bool started = [] {
        // A plug-in leaves X errors to its host; without a window manager some
        // window hints name atoms the server does not know.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        static const auto* gui = new juce::ScopedJuceInitialiser_GUI();
        (void)gui;
#ifdef NORVAK_GUI_RESOURCES_DIR
        Norvak::Resources::GetInstance()->SetResourcesFolder(NORVAK_GUI_RESOURCES_DIR);
#else
        Norvak::Resources::GetInstance()->SetResourcesFolder(scratchFolder());
#endif
        return true;
    }();
    (void)started;
}

// The log lines written while it is attached.
class LogLines : public Norvak::CLog::Output {
public:
    LogLines()
    {
        Norvak::CLog::GetInstance()->Levels().Set("gui", Norvak::CLog::eDebug);
        Norvak::CLog::Flush();
        Norvak::CLog::SetOutput(this);
    }
    ~LogLines() override { Norvak::CLog::SetOutput(nullptr); }
    void Write(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    bool Contains(const std::string& text)
    {
        Norvak::CLog::Flush();
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

// One editor of w x h holding the elements of a GUI XML text, bound to its own
// fake parameter model.
class GuiEditor {
public:
    class Builder : public ui::UIBuilder {
    public:
        Builder(ui::SmartComponent* root, Norvak::test::FakeParameters& parameters_)
            : UIBuilder(root, 1), parameters(parameters_)
        {
        }
        ui::IParameterController* CreateParameterController(int32_t id, void* owner, ui::IViewControlled* view) override
        {
            return parameters.CreateParameterController(id, owner, view);
        }
        void RebindParameterController(ui::IParameterController* controller, int32_t id) override
        {
            parameters.RebindParameterController(controller, id);
        }

    private:
        Norvak::test::FakeParameters& parameters;
    };

    // Builds `elements`; false when the builder refused them (its error line is
    // then in the log).
    bool Build(const std::string& elements, int w, int h)
    {
        startGui();
        builder.reset();
        root.reset();
        parameters.model.views.clear();
        root = std::make_unique<ui::SmartComponent>("Root");
        root->setSize(w, h);
        builder = std::make_unique<Builder>(root.get(), parameters);
        const std::string path = scratchFolder() + "/fuzz_gui.xml";
        const std::string text = "<rootnode><components x='0' y='0' w='" + std::to_string(w) + "' h='" +
            std::to_string(h) + "'>" + elements + "</components></rootnode>";
        require(writeFile(path, text.data(), text.size()), "cannot write the GUI XML");
        return builder->BuildUI(path, "", false);
    }

    // Every view bound to `id` reads the model again.
    void Changed(int32_t id)
    {
        const auto views = parameters.model.views[id];
        for (ui::IViewControlled* view : views)
            if (view)
                view->UpdateViewFromModel(id);
    }

    // The whole editor drawn at `scale`.
    void Paint(float scale)
    {
        juce::Image image(juce::Image::ARGB, juce::roundToInt(float(root->getWidth()) * scale),
            juce::roundToInt(float(root->getHeight()) * scale), true);
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        root->paintEntireComponent(g, true);
    }

    void Destroy()
    {
        builder.reset();
        root.reset();
        parameters.model.views.clear();
    }

    Norvak::test::FakeParameters parameters;
    std::unique_ptr<ui::SmartComponent> root;
    std::unique_ptr<Builder> builder;
};

// Hands an input's data blocks and values to the editor's bound parameters, tells
// every bound view, and draws the editor at 1x and 2x.
inline void FeedAndPaint(GuiEditor& editor, const CurveEditorSpec& spec, const CurveInput& in)
{
    auto& model = editor.parameters.model;
    for (size_t k = 0; k < spec.data.size(); ++k)
        model.data[spec.data[k]] = in.data[k];
    for (size_t k = 0; k < spec.values.size(); ++k)
        model.values[spec.values[k]] = in.values[k];
    for (const int32_t id : spec.data)
        editor.Changed(id);
    for (const int32_t id : spec.values)
        editor.Changed(id);
    editor.Paint(1.0f);
    editor.Paint(2.0f);
}

} // namespace kelm::fuzzing
