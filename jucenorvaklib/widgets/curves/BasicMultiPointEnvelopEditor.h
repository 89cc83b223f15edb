// The envelope editor whose points, tensions and point count are plug-in
// parameters: X and Y of each point in pairs, then one tension per segment, plus
// parameters found by name: "EnvelopLastActivePointIndex" (the point count, required),
// "Edited Point", "Edited X", "Edited Y" (the highlighted point), "Added Point",
// "Removed Point", "Bipolar", "LinkFirstAndLast", "Feedback Current Phase" with
// "Current Phase Position" (a marker that runs along the curve), and "RandX<n>",
// "RandY<n>" (the random ranges of point n, from 1). "show-random" or the slot
// "ShowRandom" (int, non-zero shows) switches the randomness markers.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "widgets/curves/IMultiPointEnvelopeEditor.h"

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class BasicMultiPointEnvelopEditor : public IMultiPointEnvelopeEditor, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;
    static const std::string SLOT_SHOW_RANDOM;

    // A segment handle that neither shows nor takes the mouse (segments without tension).
    class NotBendableSegment : public BendableSegment {
    public:
        NotBendableSegment(const std::string& name, IMultiPointEnvelopeEditor* editor, int index);
        void mouseEnter(const juce::MouseEvent&) override {}
        void mouseExit(const juce::MouseEvent&) override {}
        void mouseDown(const juce::MouseEvent&) override {}
        void mouseDrag(const juce::MouseEvent&) override {}
        void mouseUp(const juce::MouseEvent&) override {}
        void mouseDoubleClick(const juce::MouseEvent&) override {}
        void PaintSmartComponent(juce::Graphics&) override {}
    };

    static BasicMultiPointEnvelopEditor* Create(const rapidxml::xml_node<char>* node, const std::string& name,
        DeclarativeUI::UIBuilderContext& context);

    BasicMultiPointEnvelopEditor(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& ids, const std::vector<std::string>& names);

    int GetNumberOfPoints() override;
    float GetPointX(int i) override;
    float GetPointY(int i) override;
    float GetSegmentTension(int i) override;
    float GetPointRandomX(int i) override;
    float GetPointRandomY(int i) override;
    void SendPointRandomness(int i) override;
    float PixelToX(int px, int previousIndex) override;
    float PixelToY(int py) override;
    void SendPoint(int i) override;
    void SendNumberOfPoints() override;
    void SendSegmentTension(int i) override;
    void NotifyPointAdded(int i) override;
    void NotifyPointRemoved(int i) override;
    bool CanRemoveLastPoint() override;
    void SetBipolar(bool on) override;
    void HighlightPoint(int i, bool notify) override;
    std::unique_ptr<BendableSegment> CreateSegment(const std::string& name, int i) override;
    void UpdateTensionFromSegment(int i) override;
    void UpdatePoint(int i) override;
    void PointChanged(int i) override;
    void ReadAttributes(const rapidxml::xml_node<char>* node, DeclarativeUI::UIBuilderContext& context) override;
    virtual void BuildParameterLayout();

    void PointDragged(DraggablePoint* point, int index, const juce::Point<int>& position,
        const juce::MouseEvent& event) override;
    void PointDoubleClicked(DraggablePoint* point, int index, const juce::MouseEvent& event) override;
    void UpdateViewFromModel(int32_t paramId) override;
    void PaintSmartComponent(juce::Graphics& g) override;

    void SendEditedPoint();
    void SendEditedX();
    void SendEditedY();
    juce::Rectangle<float> PhaseMarkerBounds() const;
    // The count parameter's value for n points: (n - 1) / (maxPoints - 1).
    float CountToValue(int n) const;

    std::vector<int> pointParamIndices;
    std::vector<int> tensionParamIndices;
    std::vector<int> randomParamIndices;
    int lastActivePointParam = -1, editedPointParam = -1, editedXParam = -1, editedYParam = -1, bipolarParam = -1,
        addedPointParam = -1, removedPointParam = -1, linkParam = -1;
    bool invertLinkParam = false;
    int phaseSegmentParam = -1, phasePositionParam = -1;
    size_t phaseSegment = 0;
    float phasePosition = 0.0f;
    bool hasTension = true;
    bool linkFirstAndLast = false;
    bool zeroFirstLast = false;

protected:
    DeclarativeUI::IParameterController* At(int bindingIndex);
    float ValueAt(int bindingIndex);
    void Write(int bindingIndex, float value);
    bool Is(int bindingIndex, int32_t id) const { return bindingIndex >= 0 && GetParamIdFromIdx(bindingIndex) == id; }
    void CopyEndY(int from, int to);
    void CopyEndRandomY(int from, int to);
    float RandomAt(size_t entry);

    std::vector<std::string> paramNames;
    size_t idCount;
};

} // namespace Norvak::JuceNorvakLib
