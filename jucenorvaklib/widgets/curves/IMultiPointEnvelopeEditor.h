// The common part of the editors that show an envelope as a chain of points joined
// by bendable segments. It owns the point handles and one segment handle per pair
// of neighbouring points, keeps every point's (X, Y) and every segment's tension,
// and turns the mouse into edits: a left click on the background adds a point and
// drags it, a point is dragged between its neighbours (the first pinned to the left
// edge, the last optionally to the right), a right click removes an inner point, a
// double click resets a point; a segment handle bends its segment when dragged
// vertically and straightens it on a double click. With randomness shown, a
// marker around each point draws its random ranges. Where values come from and go
// to is left to the subclasses. Signal: "PointMoved" (int, the point index).
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderContext.h"
#include "widgets/curves/DraggablePoint.h"

#include <rapidxml.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class IMultiPointEnvelopeEditor : public DeclarativeUI::SmartComponent, public DraggablePoint::Owner {
public:
    static const std::string SIGNAL_POINT_MOVED;
    static constexpr int kPointSize = 64;
    static constexpr int kSegmentWidth = 26;
    static constexpr int kSegmentHeight = 38;

    // The grab handle at the middle of a segment: a vertical drag bends the segment,
    // a double click straightens it.
    class BendableSegment : public DeclarativeUI::SmartComponent {
    public:
        BendableSegment(const std::string& name, IMultiPointEnvelopeEditor* editor, int index);

        void mouseEnter(const juce::MouseEvent& e) override;
        void mouseExit(const juce::MouseEvent& e) override;
        void mouseDown(const juce::MouseEvent& e) override;
        void mouseDrag(const juce::MouseEvent& e) override;
        void mouseUp(const juce::MouseEvent& e) override;
        void mouseDoubleClick(const juce::MouseEvent& e) override;
        void PaintSmartComponent(juce::Graphics& g) override;
        void SetBend(float v);
        // The new bend after a drag step of `delta` (positive lowers the bend).
        static float BentBy(float bend, float delta);

        IMultiPointEnvelopeEditor* editor;
        int index;
        float bend = 0.0f;
        float lastDragDistance = 0.0f;
        // Where the pointer was last asked to go (screen pixels) when a drag ended.
        juce::Point<int> requestedPointer{-1, -1};
    };

    // Drawn around a point when the editor shows randomness: soft spikes as long as
    // the point's horizontal and vertical random ranges (fractions of the marker's
    // width and height), beyond the handle's own diameter. Takes no mouse input.
    class RandomnessMarker : public DeclarativeUI::SmartComponent {
    public:
        RandomnessMarker(const std::string& name, int index, juce::Point<int> centre);
        void PaintSmartComponent(juce::Graphics& g) override;
        void ResizeChildren() override {}

        int index;
        bool highlighted = false;
        Argb colour = 0xFFFFFFFFu;
        int size = 0; // the surrounded handle's diameter
        float randomX = 0.0f, randomY = 0.0f;
    };

    explicit IMultiPointEnvelopeEditor(const std::string& name);
    ~IMultiPointEnvelopeEditor() override;

    // The model side, provided by the subclasses.
    virtual int GetNumberOfPoints() = 0;
    virtual float GetPointX(int i) = 0;
    virtual float GetPointY(int i) = 0;
    virtual float GetSegmentTension(int i) = 0;
    virtual float GetPointRandomX(int) { return 0.0f; }
    virtual float GetPointRandomY(int) { return 0.0f; }
    virtual float PixelToX(int px, int previousIndex) = 0;
    virtual float PixelToY(int py) = 0;
    virtual void SendPoint(int i) = 0;
    virtual void SendNumberOfPoints() = 0;
    virtual void SendSegmentTension(int i) = 0;
    virtual void SendPointRandomness(int) {}
    virtual void NotifyPointAdded(int) {}
    virtual void NotifyPointRemoved(int) {}
    virtual bool CanRemoveLastPoint() { return false; }

    virtual void RebuildPoints(bool sendLastPoint);
    virtual void SetBipolar(bool on);
    // Reads the common attributes; "max-points" below 1 is refused.
    virtual void ReadAttributes(const rapidxml::xml_node<char>* node, DeclarativeUI::UIBuilderContext& context);
    virtual void SetNumberOfPoints(int n);
    virtual void HighlightPoint(int i, bool notify);
    virtual int AddPoint(int px, int py, float tensionBefore, float tensionAfter, bool notify);
    virtual void RemovePoint(int i, bool notify);
    virtual std::unique_ptr<BendableSegment> CreateSegment(const std::string& name, int i);
    virtual int ClampPointX(int i, int px);
    virtual void UpdateTensionFromSegment(int i);
    virtual void UpdatePoint(int i);
    virtual void PointChanged(int i);
    virtual void SendPointsFrom(int i);

    void SetMaxPoints(int n);
    int AddPointAt(int px, int py, bool notify);
    int SegmentIndexAt(int px) const;
    void UpdateSegment(int i);
    void UpdatePointsFrom(int i);
    void UpdateSegmentsFrom(int i);
    void RebuildCurvePath();
    void PaintCurve(juce::Graphics& g);
    // The curve's outline cut to the columns from `left` to `right` and closed down
    // to the baseline 5 pixels outside them; empty when the outline runs backwards
    // somewhere (then only the whole outline is right).
    juce::Path ReducedCurvePath(float left, float right) const;

    // The bend curve between two centres at x (single precision throughout).
    static float ComputeBendedValue(float x0, float y0, float x1, float y1, float t, float x);
    // The render ratio of the shared OpenGL helper, 1 without one.
    float Ratio() const;
    int PointSize() const { return static_cast<int>(kPointSize * Ratio()); }
    int Margin() const { return PointSize() / 2; }
    juce::Point<int> Centre(int i) const;
    float BendToTension(float bend) const;
    float TensionToBend(float tension) const;

    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    void PointDragged(DraggablePoint* point, int index, const juce::Point<int>& position,
        const juce::MouseEvent& event) override;
    void PointReleased(DraggablePoint* point, int index, const juce::Point<int>& position) override;
    void PointPressed(DraggablePoint* point, int index, const juce::Point<int>& position,
        const juce::MouseEvent& event) override;
    void PointDoubleClicked(DraggablePoint* point, int index, const juce::MouseEvent& event) override;
    void PointEntered(DraggablePoint* point, int index, const juce::MouseEvent& event) override;
    void PointExited(DraggablePoint* point, int index, const juce::MouseEvent& event) override;

    const juce::Path& GetCurvePath() const { return curvePath; }

    float maxTension = 10.0f;
    int initialHeight = 0;
    int minPoints = 2;
    int maxPoints = 2;
    bool fillBottom = true;
    bool showRandomness = false;
    bool removePending = false;
    std::vector<float> pointX, pointY, randomX, randomY;
    std::vector<float> tensions;
    std::vector<std::unique_ptr<DraggablePoint>> points;
    std::vector<std::unique_ptr<RandomnessMarker>> markers;
    std::vector<std::unique_ptr<BendableSegment>> segments;
    int numPoints = 0;
    int draggedPoint = -1;
    int highlightedPoint = 0;
    int selectedPoint = 0;
    bool constrainedLastPoint = true;
    Argb segmentColour = 0x00000000u;
    float fillAlpha = 0.2f;
    bool drawAlpha = true;
    bool bipolar = false;
    bool setValueOnMouseUp = false;

protected:
    std::unique_ptr<DraggablePoint> MakePoint(int i, juce::Point<int> at);
    std::unique_ptr<RandomnessMarker> MakeMarker(int i, juce::Point<int> at);
    void SizeMarker(RandomnessMarker& marker) const;
    void SetMarkerRanges(int i);
    // Sets point i's handle at height y and across the editor at its X over the width,
    // the first point held at the left edge and, given lastEdge, the last one there.
    void PlacePointHandle(int i, int y, std::optional<int> lastEdge);
    void ClearChildren();
    bool Accepts() const;

    juce::Path curvePath;
    DeclarativeUI::SignalInt pointMoved;
};

} // namespace Norvak::JuceNorvakLib
