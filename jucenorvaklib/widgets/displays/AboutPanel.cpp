/*
 * Implements a load meter, an about overlay and a colour picker, which share no state. The meter
 * reduces its parameter to a whole level and repaints only when that changes. The overlay fills
 * its labels once its children exist, then listens to itself and to its nested smart components so
 * that a click can close it. The picker edits one entry of a list at a time; each change of colour
 * goes into the list, then to disk, then out as a signal.
 */
#include "AboutPanel.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilder.h"
#include "PathTools.h"
#include "Skin/JuceText.h"
#include "widgets/frame/Tooltip.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifndef NORVAK_BUILD_NUMBER
#define NORVAK_BUILD_NUMBER "0"
#endif
#ifndef NORVAK_BUILD_TIME
#define NORVAK_BUILD_TIME "19700101-00h00m00"
#endif
#ifndef NORVAK_VERSION_TEXT
#define NORVAK_VERSION_TEXT "0.0.0"
#endif

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::SmartComponent;

const std::string CpuMeter::ELEMENT = "cpumeter";
const std::string AboutPanel::ELEMENT = "aboutpanel";
const std::string ColorSelector::SIGNAL_COLOR_CHANGED = "ColorChanged";

// ---- CPU meter ------------------------------------------------------------------------

CpuMeter::CpuMeter(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId)
    : SmartComponent(name), IViewControlled(generator, paramId, this)
{
}

CpuMeter* CpuMeter::Create(const rapidxml::xml_node<char>* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    const auto record = DeclarativeUI::GetParametersAttributes(element, title, context);
    auto* meter = new CpuMeter(title, context.generator, record.paramId);
    DeclarativeUI::SetViewControlledAttributes(element, title, context, record, *meter, true);
    if (context.paramTooltipManager && record.paramTooltip)
        context.paramTooltipManager->RecordComponent(meter, meter);
    return meter;
}

void CpuMeter::UpdateViewFromModel(int32_t paramId)
{
    DeclarativeUI::IParameterController* controller = GetParameterController(paramId);
    if (!controller)
        return;
    // Rounds to the nearest tenth: 0.37 gives 3.7 + 0.5, cut to 4. Small changes within one tenth
    // cause no repaint.
    const int newLevel = static_cast<int>(controller->GetValueNormalized() * 10.0f + 0.5f);
    if (newLevel != level) {
        level = newLevel;
        repaint();
    }
}

void CpuMeter::PaintSmartComponent(juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll(juce::Colour(backgroundColour));
    // One unit serves as margin, bar width and gap. A width of 63 gives d = 2, with bars at x = 3,
    // 7, 11 and so on; below 33 pixels d is 0 and no bar shows.
    const int d = (w - 3) / 30;
    g.setColour(juce::Colour(foregroundColour));
    // The bound is inclusive, so level 0 still draws one bar and level 10 draws eleven.
    for (int i = 0; i <= level; ++i)
        g.fillRect(d + 1 + 2 * d * i, d + 1, d, h - 2 * d - 2);
}

// ---- about panel ------------------------------------------------------------------------

AboutPanel::AboutPanel(const std::string& name) : ATopLevelComponent(name, false, true, false, false)
{
    // Black at about half opacity, in ARGB order.
    panel.backgroundColour = 0x80000000u;
}

AboutPanel::~AboutPanel()
{
    // The panel registers with itself separately and is not in the list, so it needs its own
    // removal. The list holds only components that still exist, because onSmartComponentDeleted
    // drops the others.
    RemoveSmartComponentListener(this);
    for (SmartComponent* component : listened)
        component->RemoveSmartComponentListener(this);
}

AboutPanel* AboutPanel::Create(const rapidxml::xml_node<char>*, const std::string& title,
    DeclarativeUI::UIBuilderContext&)
{
    return new AboutPanel(title);
}

std::string AboutPanel::VersionText() { return std::string(NORVAK_VERSION_TEXT) + "." + NORVAK_BUILD_NUMBER; }

std::string AboutPanel::BuildTimeText() { return std::string(NORVAK_BUILD_TIME) + "_" + NORVAK_BUILD_NUMBER; }

void AboutPanel::UpdateAfterChildrenLoading()
{
    ATopLevelComponent::UpdateAfterChildrenLoading();
    // Each label is found by the panel's own title plus a suffix, so a panel titled "AboutPanel"
    // fills "AboutPanel_Version".
    const std::pair<const char*, std::string> texts[] = {
        {"_Name", kProductName},
        {"_Version", VersionText()},
        {"_BuildArch", "64"},
        {"_BuildTime", BuildTimeText()},
    };
    for (const auto& [suffix, text] : texts)
        if (SmartComponent* child = GetChild(GetTitle() + suffix, true, 0); child && child->text.empty())
            child->SetText(text);
    // Any click closes the box: on it, on its children, or beside it.
    std::function<void(juce::Component&)> listen = [&](juce::Component& component) {
        // The walk goes down only through smart components; whatever lies beneath a plain JUCE
        // child is not reached. Each one found is recorded so that the destructor can unregister
        // from it.
        for (juce::Component* child : component.getChildren())
            if (auto* smart = dynamic_cast<SmartComponent*>(child)) {
                smart->AddSmartComponentListener(this);
                listened.push_back(smart);
                listen(*smart);
            }
    };
    AddSmartComponentListener(this);
    listen(*this);
}

void AboutPanel::onSmartComponentClicked(SmartComponent*, const juce::MouseEvent&) { CloseComponent({}); }

void AboutPanel::onSmartComponentDeleted(SmartComponent* component)
{
    // Without this, the destructor would call into a component that is already gone.
    listened.erase(std::remove(listened.begin(), listened.end(), component), listened.end());
}

// ---- colour selector --------------------------------------------------------------------

ColorSelector::ColorSelector()
    : juce::DocumentWindow("Color Selector", juce::Colours::white, juce::DocumentWindow::allButtons, true)
{
    std::string desktop;
    // If the folder lookup fails, the path stays empty and WriteFile returns false without
    // touching the disk.
    if (GetKnownFolderPath(desktop, 3))
        filePath = desktop + "/color.txt";
    selector.addChangeListener(this);
    RegisterSignal(SIGNAL_COLOR_CHANGED, &colorChanged);
}

ColorSelector::~ColorSelector()
{
    selector.removeChangeListener(this);
    // The selector is a member and is destroyed before the window base, so the window must let go
    // of it first.
    clearContentComponent();
}

void ColorSelector::SetColours(std::vector<Entry> newEntries)
{
    entries = std::move(newEntries);
    // Index 0 is set even for an empty list; the range checks in ShowCurrent and
    // changeListenerCallback cover that case.
    current = 0;
}

void ColorSelector::Open()
{
    setVisible(true);
    // The window does not own the selector, since it is a member. The second argument asks the
    // window to fit its content, so the explicit bounds must come afterwards.
    setContentNonOwned(&selector, true);
    setResizable(true, true);
    setBounds(getX(), getY(), 400, 200);
    selector.setSize(getWidth(), getHeight() * 2);
    ShowCurrent();
}

void ColorSelector::ShowCurrent()
{
    if (current < 0 || current >= static_cast<int>(entries.size()))
        return;
    const Entry& entry = entries[static_cast<size_t>(current)];
    setName("Color Selector : " + ToJuceString(entry.name));
    // Silent on purpose: a notification here would make merely stepping to an entry write the file
    // and emit the signal.
    selector.setCurrentColour(juce::Colour(entry.colour), juce::dontSendNotification);
}

bool ColorSelector::keyPressed(const juce::KeyPress& key)
{
    const int n = static_cast<int>(entries.size());
    if (n > 0) {
        // Adding n keeps the remainder from going negative: with three entries, stepping back from
        // 0 gives (0 - 1 + 3) % 3 = 2.
        if (key.getKeyCode() == juce::KeyPress::backspaceKey)
            current = (current - 1 + n) % n;
        else if (key.getKeyCode() == juce::KeyPress::spaceKey)
            current = (current + 1) % n;
        ShowCurrent();
    }
    // Every key counts as handled, including those that change nothing.
    return true;
}

void ColorSelector::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // The entry is updated first, so that both the file and the signal's receivers see the new
    // colour. The signal goes out even when writing fails.
    if (current >= 0 && current < static_cast<int>(entries.size()))
        entries[static_cast<size_t>(current)].colour = selector.getCurrentColour().getARGB();
    WriteFile();
    colorChanged();
}

bool ColorSelector::WriteFile() const
{
    if (filePath.empty())
        return false;
    // Writing to a neighbouring file and renaming it keeps the old file whole if anything fails
    // midway. The inner block closes the stream before the rename, which Windows needs.
    const std::string temporary = filePath + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        for (const Entry& entry : entries) {
            char hex[16];
            // Alpha comes first and leading zeros are dropped: 0xFF102030 is written as
            // "ff102030", 0x00102030 as "102030".
            std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(entry.colour));
            out << entry.name << " : " << hex << "\n";
        }
        // Flushing brings out write errors, such as a full disk, while the old file is still
        // untouched.
        if (!out.flush()) {
            out.close();
            std::remove(temporary.c_str());
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, filePath, error);
    if (error) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool OpenAboutBox(const DeclarativeUI::UIBuilder& builder, bool onlyCheck)
{
    // The cast yields null both for a null pointer and for a component of another type, so one
    // test handles both.
    auto* about = dynamic_cast<AboutPanel*>(builder.GetComponent("AboutPanel"));
    if (onlyCheck) return about != nullptr;
    if (!about) {
        CLog::Log("gui", CLog::eError, "No component called AboutPanel");
        return false;
    }
    about->OpenComponent({});
    return true;
}

} // namespace Norvak::JuceNorvakLib
