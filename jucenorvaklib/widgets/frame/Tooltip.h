// Hover help. A tooltip manager listens to the widgets recorded with it, remembers
// the recorded widget under the pointer and writes its text onto a display: the
// floating bubble (Tooltip) or the editor's message manager. The text manager shows
// a widget's "tooltip" text; the parameter manager shows the name and value of the
// parameter behind a parameter-bound view (on a message manager only). While a
// widget is hovered its text is refreshed every 50 ms.
//
// A text manager made over a bubble owns the bubble. Message thread only.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "MessageManager.h"
#include "MethodLog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Norvak::JuceNorvakLib {

// True for a combo box, whose click opens its menu.
bool IsCombobox(const DeclarativeUI::SmartComponent* component);

// The floating bubble pointing at its target, drawn as the topmost child of the
// editor's root it was put in (or else of the target's outermost widget), never a
// window of its own, at the editor's size. Over a target whose longer side is more than twice the bubble's
// (the keyboard), it points at the part of the target under the pointer rather than
// at the target's middle.
class Tooltip : public juce::BubbleComponent, public juce::Timer {
public:
    static constexpr int kFadeCheckMs = 77;
    static constexpr int kFadeOutMs = 150;
    static constexpr float kMaxWidth = 256.0f;
    // The bubble's distance from what it points at, and its arrow's length, in
    // pixels at 100 % (they follow the editor's size).
    static constexpr int kDistance = 15;
    static constexpr int kArrowLength = 10;

    Tooltip();
    ~Tooltip() override;

    // `pointer`: where the pointer is, in the target's coordinates, if known. The
    // bubble is painted again only when what it shows or where it stands changed.
    void ShowAt(juce::Component* target, const juce::String& text, std::optional<juce::Point<int>> pointer = {});
    // Fades out once `ms` milliseconds have passed (ms <= 0: clears the expiry).
    void HideAfter(int ms);
    // The editor's size against 100 % (1.5 at 150 %): text, width and margins follow.
    void SetScale(float s);
    float GetScale() const { return scale; }

    void mouseDown(const juce::MouseEvent& event) override;
    void getContentSize(int& width, int& height) override;
    void paint(juce::Graphics& g) override;
    void paintContent(juce::Graphics& g, int width, int height) override;
    void timerCallback() override;

    uint32_t GetExpiry() const { return expiry; }
    const juce::TextLayout& GetLayout() const { return layout; }
    const juce::String& GetText() const { return shownText; }
    // The millisecond clock; tests drive it.
    std::function<uint32_t()> clock = [] { return juce::Time::getMillisecondCounter(); };

    // Bubbles alive in the process.
    static int LiveCount() { return liveCount.load(); }

private:
    int Scaled(int pixels) const { return juce::roundToInt(static_cast<float>(pixels) * scale); }
    // What the bubble points at, in its parent's coordinates (the screen's without one).
    juce::Rectangle<int> PointedArea(juce::Component& target, std::optional<juce::Point<int>> pointer);
    // A bubble above or below its target that reaches past the side of its parent
    // moves back inside it; its arrow still points where it pointed.
    void KeepInsideParent(juce::Rectangle<int> area);

    juce::TextLayout layout;
    juce::String shownText;
    // The scale the layout was made at, and the area the bubble last pointed at.
    float laidOutScale = 0.0f;
    juce::Rectangle<int> pointedArea;
    // How far the bubble moved back inside its parent (to the right: positive), and
    // where its arrow's tip stands then, in its own coordinates.
    int insideShift = 0;
    juce::Point<float> shiftedTip;
    uint32_t expiry = 0;
    float scale = 1.0f;
    static inline std::atomic<int> liveCount{0};
};

template <class T>
class TooltipManager : public juce::Timer, public DeclarativeUI::ISmartComponentListener {
public:
    static constexpr int kRefreshMs = 50;

    explicit TooltipManager(juce::Component* display_)
        : ISmartComponentListener("Tooltip_Listener"), display(display_)
    {
    }
    ~TooltipManager() override { Shutdown(); }

    void RecordComponent(DeclarativeUI::SmartComponent* component, T* payload)
    {
        if (records.count(component)) {
            NORVAK_METHOD_LOG("gui", CLog::eError, MethodName("RecordComponent"),
                "Component already recorded in tooltip manager", component->GetTitle());
            return;
        }
        component->AddSmartComponentListener(this);
        records.emplace(component, payload);
    }

    void HideTooltip()
    {
        stopTimer();
        if (auto* manager = dynamic_cast<MessageManager*>(display))
            manager->GetNotification().setVisible(false);
        else if (auto* bubble = dynamic_cast<Tooltip*>(display))
            bubble->HideAfter(kRefreshMs);
        hovered = nullptr;
        pointer.reset();
    }

    virtual void ShowTooltip(T* payload) = 0;
    // Whether the shown text can change while the pointer rests (a value's text):
    // it is then read again every kRefreshMs while a widget is hovered.
    virtual bool TextFollowsValues() const { return true; }

    void timerCallback() override
    {
        if (hovered) {
            const auto it = records.find(hovered);
            if (it != records.end())
                ShowTooltip(it->second);
            else
                NORVAK_METHOD_LOG("gui", CLog::eError, MethodName("timerCallback"), "Component ", hovered->GetTitle(),
                    " not found in map, should never happened");
        }
        if (TextFollowsValues())
            startTimer(kRefreshMs);
        else
            stopTimer();
    }

    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override
    {
        if (!IsCombobox(component)) {
            ShowNow(component, event);
            return;
        }
        // The combo box's menu opens: the display steps out of its way.
        HideTooltip();
        if (display) {
            display->setVisible(false);
            display->repaint();
        }
    }
    void onSmartComponentDoubleClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override
    {
        ShowNow(component, event);
    }
    void onSmartComponentMouseEnter(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override
    {
        ShowNow(component, event);
    }
    void onSmartComponentMouseMove(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override
    {
        if (component != hovered)
            return;
        pointer = event.getEventRelativeTo(component).getPosition();
        // A text that stays as it is follows the pointer as it moves, not on a timer.
        if (!TextFollowsValues())
            timerCallback();
    }
    void onSmartComponentMouseExit(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override { HideTooltip(); }
    void onSmartComponentMouseDrag(DeclarativeUI::SmartComponent* component, const juce::MouseEvent&) override
    {
        if (!isTimerRunning()) {
            hovered = component;
            startTimer(kRefreshMs);
        }
    }
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override
    {
        HideTooltip();
        records.erase(component);
    }

    DeclarativeUI::SmartComponent* GetHovered() const { return hovered; }
    juce::Component* GetDisplay() const { return display; }
    size_t GetRecordCount() const { return records.size(); }
    bool IsRecorded(DeclarativeUI::SmartComponent* component) const { return records.count(component) != 0; }

protected:
    // Shows `component`'s text at once; `event` tells where the pointer is over it.
    void ShowNow(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event)
    {
        pointer = event.getEventRelativeTo(component).getPosition();
        hovered = component;
        timerCallback();
    }
    // Hides, forgets every widget and stops; the display is not used afterwards.
    void Shutdown()
    {
        if (display)
            HideTooltip();
        for (auto& [component, payload] : records)
            component->RemoveSmartComponentListener(this);
        records.clear();
        stopTimer();
        display = nullptr;
    }
    static std::string MethodName(const char* method)
    {
        std::string name = "Norvak::JuceNorvakLib::TooltipManager<class Norvak::JuceNorvakLib::DeclarativeUI::";
        name += std::is_same_v<T, DeclarativeUI::SmartComponent> ? "SmartComponent" : "IViewControlled";
        name += ">::";
        name += method;
        return name;
    }

    juce::Component* display;
    std::map<DeclarativeUI::SmartComponent*, T*> records;
    DeclarativeUI::SmartComponent* hovered = nullptr;
    // Where the pointer is over `hovered`, in its coordinates, once an event told.
    std::optional<juce::Point<int>> pointer;
};

class TextTooltipManager : public TooltipManager<DeclarativeUI::SmartComponent> {
public:
    // Shows on a display it does not own (the message manager).
    explicit TextTooltipManager(juce::Component* display) : TooltipManager(display) {}
    // Shows on its own bubble.
    explicit TextTooltipManager(std::unique_ptr<Tooltip> bubble);
    ~TextTooltipManager() override;

    void ShowTooltip(DeclarativeUI::SmartComponent* widget) override;
    // A widget's tooltip text is fixed: an idle editor with the pointer resting on a
    // widget runs no timer for it.
    bool TextFollowsValues() const override { return false; }
    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override { HideTooltip(); }
    void onSmartComponentMouseDrag(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}

private:
    std::unique_ptr<Tooltip> ownedBubble;
};

class ParamTooltipManager : public TooltipManager<DeclarativeUI::IViewControlled> {
public:
    explicit ParamTooltipManager(juce::Component* display) : TooltipManager(display) {}
    ~ParamTooltipManager() override;

    void ShowTooltip(DeclarativeUI::IViewControlled* view) override;
    void onSmartComponentMouseEnter(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentMouseExit(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentMouseDrag(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentMouseMove(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;

private:
    MessageManagerControlled* ControlledDisplay() const { return dynamic_cast<MessageManagerControlled*>(display); }
    void ShowParameterOf(DeclarativeUI::SmartComponent* component);
};

} // namespace Norvak::JuceNorvakLib
