// A horizontal time scale from 0 to a maximum time in seconds: ticks and labels in
// a band at the top. A vertical drag zooms, a horizontal drag scrolls, a double
// click resets the zoom. Zooming makes the ruler wider than its shown area and
// scrolling moves it left, so it sits in a parent that clips it. Every change goes
// out through "ZoomChanged" (visible fraction, offset); "NewZoom" takes the same
// pair from outside.
#pragma once

#include "DeclarativeUI/SmartComponent.h"

#include <rapidxml.hpp>

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class TimeRuler : public DeclarativeUI::SmartComponent {
public:
    static const std::string ELEMENT, SIGNAL_ZOOM_CHANGED, SIGNAL_AUTO_ZOOM_RESET, SLOT_AUTO_ZOOM, SLOT_NEW_ZOOM,
        SLOT_SET_MAX_VALUE, SLOT_SET_MAX_VALUE_INT;
    // The widest the ruler may grow, in pixels.
    static constexpr int kMaxWidth = 1 << 24;

    struct Tick {
        int x;
        int height;
        std::string label; // empty: no label
    };

    static TimeRuler* Create(const rapidxml::xml_node<char>* node, const std::string& name,
        DeclarativeUI::UIBuilderContext& context);

    TimeRuler(const std::string& name, float maxTime, int rulerHeight, float defaultZoom);

    void ApplyZoom(float factor);
    void ScrollBy(int dx);
    void SetMaxTime(float t);
    void ResetZoom();
    // The zoom allowed at the current visible width.
    float ZoomLimit() const;

    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    // The ticks between the times of pixels `left` and `right`, for a label width.
    std::vector<Tick> Ticks(int left, int right, float labelWidth, float fontHeight) const;
    static std::string Label(float t);
    int Band() const { return static_cast<int>(static_cast<float>(getHeight()) * bandRatio); }

    float maxTime;
    float bandRatio = 1.0f;
    int rulerHeight;
    int visibleWidth = 0;
    float zoom = 1.0f;
    float anchorFraction = 0.0f;
    int anchorX = 0;
    int lastDragX = 0;
    int lastDragY = 0;
    bool zooming = false;
    int lastHeight = 0, lastWidth = 0;
    bool pressed = false;
    bool zoomResetEnabled = false;
    bool autoZoomReset = false;
    float defaultZoom;
    int maxZoomFactor = 256;
    float minTimeInterval = -1.0f;
    bool lastDragWasZoom = true;
    bool inLayout = false;

private:
    void EmitZoom();
    void ResetAnchor();

    DeclarativeUI::SignalDoubleDouble zoomChanged;
    DeclarativeUI::SignalVoid autoZoomResetSignal;
};

} // namespace Norvak::JuceNorvakLib
