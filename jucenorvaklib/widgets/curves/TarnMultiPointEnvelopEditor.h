// A time envelope of up to "max-points" points joined by bendable segments, for the
// element "tarn_multipointenvelopeditor". Points are dragged, a left click on the
// background adds one, a right click removes an inner one and a double click puts
// one on the centre line; the grab handle in the middle of each segment bends it,
// a double click on it straightens it. A cursor runs across while the gate
// ("param") is on; labels titled <title>_XLabel, _YLabel and _CursorLabel near the
// editor show the time and value under the pointer and the cursor's time.
//
// Parameters ("multiple_params" children, in order): one 8-byte data parameter per
// point (x, y as two floats, 0..1, y upwards), then one bend parameter per segment
// and the point count named "EnvelopLastActivePointIndex" (the index of the last
// active point over the number of points minus one). A bend t in [-A, A],
// A = 2 ln 99, travels as the normalised value (t / A + 1) / 2, so that a
// parameter ranging over [-max-tension, max-tension] shows max-tension x t / A.
// Points beyond the active ones stay allocated, hidden and parked off the right
// edge.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderContext.h"

#include <rapidxml.hpp>

#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

// The round handle of the editor's points: 26 x 26 pixels, reports its centre in
// the editor's coordinates (clamped to the editor) to its owner.
class TarnDraggablePoint : public DeclarativeUI::SmartComponent {
public:
    class Owner {
    public:
        virtual ~Owner() = default;
        virtual void PointDragged(TarnDraggablePoint* point, int index, const juce::Point<int>& position) = 0;
        virtual void PointReleased(TarnDraggablePoint*, int, const juce::Point<int>&) {}
        virtual void PointPressed(TarnDraggablePoint*, int, const juce::Point<int>&, const juce::MouseEvent&) {}
        virtual void PointDoubleClicked(TarnDraggablePoint*, int) {}
        virtual void PointEntered(TarnDraggablePoint*, int) {}
        virtual void PointExited(TarnDraggablePoint*, int) {}
    };

    static constexpr int kSize = 26;

    TarnDraggablePoint(const std::string& name, Owner* owner, int index);

    juce::Point<int> GetCentre() const { return getBounds().getCentre(); }
    // Puts the centre at (x, y) and remembers it as a fraction of the editor's size.
    void SetCentre(int x, int y);
    void SetCentreX(int x);
    void SetCentreY(int y);
    // Back to the remembered fractions of the editor's (new) size.
    void Replace();

    void PaintSmartComponent(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;

    Owner* owner;
    int index;
    juce::Point<int> dragStart;
    float normalisedX = 1.0f, normalisedY = 1.0f;

private:
    juce::Point<int> Clamped(juce::Point<int> p) const;
    void Remember();
};

class TarnMultiPointEnvelopEditor : public DeclarativeUI::SmartComponent,
                                    public DeclarativeUI::IViewControlled,
                                    public TarnDraggablePoint::Owner,
                                    private juce::Timer {
public:
    static const std::string ELEMENT;
    static const float kMaxBend; // 2 ln 99

    // The grab handle of a segment (22 x 34 pixels): a vertical drag bends the
    // segment, a double click straightens it.
    class BendableSegment : public DeclarativeUI::SmartComponent {
    public:
        static constexpr int kWidth = 22, kHeight = 34;
        BendableSegment(TarnMultiPointEnvelopEditor* editor, int index);
        void PaintSmartComponent(juce::Graphics& g) override;
        void mouseDown(const juce::MouseEvent& e) override;
        void mouseDrag(const juce::MouseEvent& e) override;
        void mouseDoubleClick(const juce::MouseEvent& e) override;

        TarnMultiPointEnvelopEditor* editor;
        int index;
        float bend = 0.0f;
        juce::Point<int> pressPosition;
    };

    static TarnMultiPointEnvelopEditor* Create(const rapidxml::xml_node<char>* node, const std::string& name,
        DeclarativeUI::UIBuilderContext& context);

    // `ids`: the listed parameters, then the gate when there is one (gateId >= 0).
    TarnMultiPointEnvelopEditor(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& ids, int maxPoints, int32_t gateId, int32_t lastActiveId);
    ~TarnMultiPointEnvelopEditor() override;

    // The curve's y at x between two centres with bend t (straight when t is 0).
    static float BendCurve(float x0, float y0, float x1, float y1, float t, float x);
    // The normalised value of a bend and back.
    static float BendToValue(float t);
    static float ValueToBend(float v);

    std::string XText(int px) const;
    std::string YText(int py) const;
    std::string CursorText() const;

    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void UpdateViewFromModel(int32_t paramId) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;

    void PointDragged(TarnDraggablePoint* point, int index, const juce::Point<int>& position) override;
    void PointPressed(TarnDraggablePoint* point, int index, const juce::Point<int>& position,
        const juce::MouseEvent& e) override;
    void PointDoubleClicked(TarnDraggablePoint* point, int index) override;

    void AddPointAt(int x, int y);
    void RemovePoint(int k);
    void DragSegment(int i, int y);
    void StraightenSegment(int i);
    void PlaceSegment(int i);
    void PlaceSegments(int n);
    void WriteActive();
    void WriteSpare();
    void CursorStep();
    bool IsCursorRunning() const { return isTimerRunning(); }
    // The outline the envelope is stroked along (open, without the fill's closing).
    juce::Path EnvelopePath() const;

    DeclarativeUI::SmartComponent* xLabel = nullptr;
    DeclarativeUI::SmartComponent* yLabel = nullptr;
    DeclarativeUI::SmartComponent* cursorLabel = nullptr;
    int32_t gateParamId;
    std::vector<float> verticalDashes, horizontalDashes;
    Argb cursorColour = 0xFF7F0000u;
    int cursorWidth = 4;
    float cursorRate = 50.0f;
    float minX = 0.0f, maxX = 40.0f;
    float minY = -1.0f, maxY = 1.0f;
    float maxTension = 10.0f;
    float cursorPosition = -1.0f;
    int initialHeight = 0;
    std::vector<int32_t> pointParamIds;
    std::vector<int32_t> segmentParamIds;
    std::vector<std::unique_ptr<TarnDraggablePoint>> points;
    std::vector<std::unique_ptr<BendableSegment>> segments;
    size_t lastActiveIndex = 0;
    int32_t lastActiveParamId;
    Argb segmentColour = 0x00000000u;

private:
    void timerCallback() override { CursorStep(); }
    void AddPoint();
    void SortActive(size_t last);
    void PinEndsAndReindex();
    void WritePoint(size_t i);
    void WriteSegment(size_t i);
    void WriteLastActive();
    void ShowLabels(juce::Point<int> at);
    void FindLabels();
    juce::Point<int> Centre(size_t i) const { return points[i]->GetCentre(); }
};

} // namespace Norvak::JuceNorvakLib
