// A bipolar envelope over 40 seconds: each point is an 8-byte data parameter (X, Y
// as two floats), each segment a tension parameter, and the parameter named
// "EnvelopLastActivePointIndex" (required) holds the point count as
// (n - 1) / (maxPoints - 1). Tensions travel as (bend / maxTension + 1) / 2 both
// ways. Labels titled <title>_XLabel, _YLabel and _CursorLabel near the editor
// show the time and value under the pointer and the play cursor's time; the
// cursor runs while the parameter with id 0 (the gate) is on.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "widgets/curves/IMultiPointEnvelopeEditor.h"

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class MultiPointEnvelopEditor : public IMultiPointEnvelopeEditor,
                                public DeclarativeUI::IViewControlled,
                                private juce::Timer {
public:
    static const std::string ELEMENT;
    static constexpr float kSpanSeconds = 40.0f;

    static MultiPointEnvelopEditor* Create(const rapidxml::xml_node<char>* node, const std::string& name,
        DeclarativeUI::UIBuilderContext& context);

    MultiPointEnvelopEditor(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& ids, const std::vector<std::string>& names);
    ~MultiPointEnvelopEditor() override;

    static std::string TimeText(float seconds);
    std::string XText(int px) const;
    std::string YText(int py) const;
    std::string CursorText() const;

    int GetNumberOfPoints() override;
    float GetPointX(int i) override;
    float GetPointY(int i) override;
    float GetSegmentTension(int i) override;
    float PixelToX(int px, int previousIndex) override;
    float PixelToY(int py) override;
    void SendPoint(int i) override;
    void SendNumberOfPoints() override;
    void SendSegmentTension(int i) override;
    void UpdatePoint(int i) override;
    void PointChanged(int i) override;
    void ReadAttributes(const rapidxml::xml_node<char>* node, DeclarativeUI::UIBuilderContext& context) override;
    void UpdateAfterChildrenLoading() override;
    void UpdateViewFromModel(int32_t paramId) override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void CursorStep();
    bool IsCursorRunning() const { return isTimerRunning(); }

    DeclarativeUI::SmartComponent* xLabel = nullptr;
    DeclarativeUI::SmartComponent* yLabel = nullptr;
    DeclarativeUI::SmartComponent* cursorLabel = nullptr;
    int32_t gateParamId = 0;
    Argb cursorColour = 0xFF7F0000u;
    int cursorWidth = 4;
    float cursorRate = 50.0f;
    float cursorPosition = -1.0f;
    std::vector<int32_t> pointParamIds;
    std::vector<int32_t> segmentParamIds;
    int32_t lastActiveParamId = -1;

private:
    void timerCallback() override { CursorStep(); }
    void FindLabels();

    std::vector<int32_t> allIds;
    std::vector<std::string> paramNames;
};

} // namespace Norvak::JuceNorvakLib
