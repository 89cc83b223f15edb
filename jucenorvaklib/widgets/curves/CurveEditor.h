// A curve view whose curve the user draws with the mouse, with seven tools chosen
// through the "SetActive" slot: 0 freehand, 1 straight line, 2 exponential (while
// dragging), 3 sine, 4 noise, 5 square, 6 flatten, 7 exponential between drags.
// The shaped tools preview their range and commit it on release. Whole curves are
// kept for "Undo" and "Redo", the last 100 of them.
#pragma once

#include "widgets/curves/CurveSmallView.h"
#include "widgets/curves/DrawableComponent.h"

#include <deque>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class CurveEditor : public CurveSmallView, public IDrawableComponent {
public:
    static const std::string ELEMENT, SLOT_SET_ACTIVE, SLOT_UNDO, SLOT_REDO;
    static constexpr size_t kHistory = 100;

    static CurveEditor* Create(const rapidxml::xml_node<char>* node, const std::string& name,
        DeclarativeUI::UIBuilderContext& context);

    CurveEditor(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& ids, const std::vector<std::string>& names, Argb colour);

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void UpdateViewFromModel(int32_t paramId) override;

    void Undo();
    void Redo();
    void RecordUndoState();
    void RebuildPaths();
    juce::Point<float> Normalised(juce::Point<float> position) const;
    int IndexOf(float x) const;

    juce::Path previewPath;
    juce::Path fillPath;
    int tool = 0;
    Argb previewColour = 0xFFFF00FFu;
    bool previewActive = false;
    bool drawing = false;
    bool undoing = false;
    juce::Point<float> lastPoint, pressPoint;
    std::vector<float> previewValues;
    std::deque<std::vector<float>> undoStates, redoStates;
    float rangeStart = 0, rangeEnd = 0, rangeStartY = 0, rangeEndY = 0;
    int32_t noiseSeed = 0;
    bool childrenLoaded = false;
    float glowSize = 1.0f;
    float alphaValue = 1.0f;

private:
    std::vector<float> ReadCurve();
    void WriteCurve(const std::vector<float>& values, bool notify);
    void LinearFill(std::vector<float>& values, float xa, float ya, float xb, float yb) const;
    void ApplyTool(juce::Point<float> c);
    static void Push(std::deque<std::vector<float>>& states, std::vector<float> state);
};

} // namespace Norvak::JuceNorvakLib
