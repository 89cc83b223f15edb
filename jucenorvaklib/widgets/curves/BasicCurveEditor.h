// A free-form polyline editor: draggable handles joined by straight lines, the area
// under the line filled with a vertical gradient. A left click on the empty area
// adds a point (and drags it at once), a drag moves a point between its
// neighbours, a right click removes an inner point. The first and last points may
// be pinned to the left and right edges. Not bound to parameters.
//
// The points live in the curve area: the widget inset by half a handle on every
// side, so that a handle at an edge of the area shows whole. Mouse positions and
// drawn positions are both in the widget's coordinates, clamped to that area.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "widgets/curves/DraggablePoint.h"

#include <rapidxml.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

struct BasicCurveSettings {
    bool seqXAxisConstraint = false;
    bool firstXAxisFixed = false;
    bool lastXAxisFixed = false;
    int gapSize = 0;

    static BasicCurveSettings Read(const rapidxml::xml_node<char>* node);
};

class BasicCurveEditor : public DeclarativeUI::SmartComponent, public DraggablePoint::Owner {
public:
    static const std::string ELEMENT;
    static constexpr int kDefaultPointSize = 50;

    static BasicCurveEditor* Create(const rapidxml::xml_node<char>* node, const std::string& name,
        DeclarativeUI::UIBuilderContext& context);

    BasicCurveEditor(const std::string& name, const BasicCurveSettings& settings);
    ~BasicCurveEditor() override;

    virtual int AddPoint(float x, float y);
    virtual void RemovePoint(int index);
    virtual void RebuildCurve();
    virtual void ResetPoints();
    void MovePoint(int index, int x, int y);
    void ConstrainAllPoints();

    void PointDragged(DraggablePoint* point, int index, const juce::Point<int>& position,
        const juce::MouseEvent& event) override;
    void PointPressed(DraggablePoint* point, int index, const juce::Point<int>& position,
        const juce::MouseEvent& event) override;

    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    size_t GetPointCount() const { return points.size(); }
    DraggablePoint* GetPoint(size_t i) const { return i < points.size() ? points[i].get() : nullptr; }
    juce::Point<int> Centre(size_t i) const { return points[i]->GetCentre(); }
    const juce::Path& GetLinePath() const { return linePath; }
    const juce::Path& GetFillPath() const { return fillPath; }
    float Scale() const;
    // Where the points may go (see above).
    juce::Rectangle<int> CurveArea() const;

    bool seqXAxisConstraint;
    bool firstXAxisFixed;
    bool lastXAxisFixed;
    int gapSize;
    int referenceHeight = 0;
    int pointSize = kDefaultPointSize;
    juce::Rectangle<int> lastBounds;
    int draggedIndex = -1;
    unsigned maxPoints = 32;

protected:
    void ClearPoints();
    // The handle side at the current height, and at another height.
    int ScaledPointSize() const;
    int ScaledPointSize(int height) const;
    // A widget's size inset by half a handle.
    static juce::Rectangle<int> AreaOf(int width, int height, int pointSide);

    std::vector<std::unique_ptr<DraggablePoint>> points;
    juce::Path linePath;
    juce::Path fillPath;
};

} // namespace Norvak::JuceNorvakLib
