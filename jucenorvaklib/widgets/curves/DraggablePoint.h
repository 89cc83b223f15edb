// The small round or square handle that the point editors put on their curves. It
// draws itself, grows while the pointer is over it and turns each mouse event into
// one call on its owner; it never moves itself: the owner decides where it goes and
// calls SetPosition. Positions handed to the owner are handle centres in the
// owner's coordinates, clamped to the owner's bounds.
#pragma once

#include "DeclarativeUI/SmartComponent.h"

#include <string>

namespace Norvak::JuceNorvakLib {

class DraggablePoint : public DeclarativeUI::SmartComponent, private juce::Timer {
public:
    // The editor a handle belongs to; the object must also be a juce::Component
    // (its size bounds the reported positions).
    class Owner {
    public:
        virtual ~Owner() = default;
        virtual void PointDragged(DraggablePoint* point, int index, const juce::Point<int>& position,
            const juce::MouseEvent& event) = 0;
        virtual void PointReleased(DraggablePoint* point, int index, const juce::Point<int>& position) {}
        virtual void PointPressed(DraggablePoint* point, int index, const juce::Point<int>& position,
            const juce::MouseEvent& event)
        {
        }
        virtual void PointDoubleClicked(DraggablePoint* point, int index, const juce::MouseEvent& event) {}
        virtual void PointEntered(DraggablePoint* point, int index, const juce::MouseEvent& event) {}
        virtual void PointExited(DraggablePoint* point, int index, const juce::MouseEvent& event) {}
    };

    static constexpr int kDefaultSize = 26;
    static constexpr float kRestSize = 10.4f;
    static constexpr float kHoverSize = 15.6f;
    static constexpr int kAnimationMs = 20;

    DraggablePoint(std::string name, Owner* owner, int index, const juce::Point<int>& position);
    ~DraggablePoint() override;

    void SetPosition(int x, int y);
    void SetX(int x);
    void SetY(int y);
    juce::Point<int> GetCentre() const;

    void ResizeChildren() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;

    // One step of the hover animation (the timer's tick).
    void AnimationStep();
    bool IsAnimating() const { return isTimerRunning(); }

    Owner* owner;
    int index;
    juce::Point<int> pressCentre;
    Argb colour = 0xFFFFFFFFu;
    int shape = 0; // 0 circle, 1 square, anything else paints nothing
    bool showOnlyWhenHovered = false;
    bool highlighted = false;
    bool selected = false;
    int referenceSize = kDefaultSize;
    float currentSize = kRestSize;

private:
    void timerCallback() override { AnimationStep(); }
    juce::Point<int> Clamped(juce::Point<int> p) const;
    float Scale() const { return static_cast<float>(getHeight()) / static_cast<float>(referenceSize); }

    juce::Component* ownerComponent;
};

} // namespace Norvak::JuceNorvakLib
