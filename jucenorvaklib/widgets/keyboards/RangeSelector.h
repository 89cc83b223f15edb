// A key range over a keyboard: two normalised parameters (start and stop) shown as
// two handles over the child "<title>_Child", the outside of the range shaded;
// either handle can be dragged along the child and the handles never cross. Each
// bound may follow a split parameter of another zone ("split-param-stop",
// "split-param-start"), whose changes are copied into it.
//
// XML: "rangeselector" with "internal", "param-id-start", "param-id-stop",
// "selector-img-path1", "selector-img-path2", "split-param-stop",
// "split-param-start" and "selector-color". Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"

#include <array>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class RangeSelector : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;
    static constexpr int kNone = -1;

    static RangeSelector* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    RangeSelector(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, int32_t splitStopParamId, int32_t splitStartParamId);
    ~RangeSelector() override;

    void UpdateAfterChildrenLoading() override;
    void InitAfterAllGUILoaded(DeclarativeUI::SmartComponent* root) override;
    void ResizeChildren() override;
    void PaintOverSmartComponent(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void UpdateViewFromModel(int32_t paramId) override;

    // Writes `value` to the parameter the drag (or the last split copy) addresses.
    void SetValue(float value);
    // The handle's x for binding 0 (start) or 1 (stop).
    int HandleX(int binding);
    float Tolerance() const { return tolerance; }
    bool IsDragging() const { return dragging; }
    int32_t DraggedParamId() const { return draggedParamId; }

    // The start and the stop handle's pictures; an invalid one is drawn as a triangle.
    std::array<juce::Image, 2> handleImages;
    Argb selectorColour = kColourNone;

private:
    float Value(int binding);

    juce::Component* child = nullptr;
    bool dragging = false;
    int32_t draggedParamId = kNone;
    int32_t splitStopParamId;
    int32_t splitStartParamId;
    int initialWidth = 1;
    float tolerance = 10.0f;
};

} // namespace Norvak::JuceNorvakLib
