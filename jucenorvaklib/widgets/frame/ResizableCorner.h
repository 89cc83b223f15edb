// The drag handle in the bottom-right corner of a resizable area (usually the
// editor's root): dragging it resizes its parent freely, only vertically or keeping
// the aspect ratio, within limits that scale with the parent's width and never past
// the bottom of the main screen. It stays in its parent's corner. XML:
// "resizablecornercomponent" ("mode", "min-width", "min-height", "max-height").
// Message thread only.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/SmartComponent.h"
#include "widgets/frame/SizeConstrainer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Norvak::JuceNorvakLib {

class ResizableCornerComponent : public DeclarativeUI::SmartComponent, public DeclarativeUI::ISmartComponentListener {
public:
    static const std::string ELEMENT, ATTR_MODE, ATTR_MIN_WIDTH, ATTR_MIN_HEIGHT, ATTR_MAX_HEIGHT;
    static constexpr int kUnlimited = SizeConstrainer::kLargest;
    // The limits and the ratio each drag passes its proposed size through.
    using Limits = SizeConstrainer;

    ResizableCornerComponent(const std::string& name, bool uniform, bool vertical, int minWidth, int minHeight,
        int maxHeight);
    ~ResizableCornerComponent() override;

    static ResizableCornerComponent* Create(const rapidxml::xml_node<char>* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void UpdateAfterChildrenLoading() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}
    void onSmartComponentResized(DeclarativeUI::SmartComponent* component) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;

    const Limits& GetLimits() const { return *limits; }
    // The bottom of the screen area the parent may reach, in screen coordinates;
    // the main display's user area unless a test sets it.
    std::function<int()> screenBottom;

private:
    juce::Rectangle<int> startBounds;
    bool uniform, vertical;
    int minWidth, minHeight, maxHeight;
    int loadWidth = 0;
    std::unique_ptr<Limits> limits;
    // The parent listened to.
    DeclarativeUI::SmartComponent* listened = nullptr;
};

} // namespace Norvak::JuceNorvakLib
