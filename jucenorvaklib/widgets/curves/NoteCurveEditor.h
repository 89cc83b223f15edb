// A curve over the MIDI note range: points and bendable segments edited as in every
// multi-point envelope editor, drawn over octave lines labelled "C-2" .. "C8". The
// curve lives in one data parameter (a 384-byte record, below) and is optionally
// sampled at the 128 notes into a second one for the processor; 128 note
// parameters make played notes flash as fading vertical markers.
//
// Record, little-endian: int32 n, float X[32], float Y[32], float tension[31]
// (0.5 straight). X is centre x / width; Y is 0 at the top margin, 1 at the bottom
// margin. Parameters: notes 0..127, the record, then the sampled curve (with
// "send-to-processor", the default).
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "widgets/curves/IMultiPointEnvelopeEditor.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class NoteCurveEditor : public IMultiPointEnvelopeEditor, public DeclarativeUI::IViewControlled, private juce::Timer {
public:
    static const std::string ELEMENT;
    static constexpr int kNotes = 128;
    static constexpr int kRecordPoints = 32;
    static constexpr uint32_t kRecordSize = 384;
    static constexpr int kFadeSteps = 20;
    static constexpr int kFadeMs = 60;
    static constexpr float kNoteStep = 0.007874016f; // 1 / 127

#pragma pack(push, 1)
    struct Record {
        int32_t count = 0;
        float x[kRecordPoints] = {};
        float y[kRecordPoints] = {};
        float tension[kRecordPoints - 1] = {};
    };
#pragma pack(pop)
    static_assert(sizeof(Record) == kRecordSize);

    static NoteCurveEditor* Create(const rapidxml::xml_node<char>* node, const std::string& name,
        DeclarativeUI::UIBuilderContext& context);

    NoteCurveEditor(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& ids);
    ~NoteCurveEditor() override;

    int GetNumberOfPoints() override;
    float GetPointX(int i) override;
    float GetPointY(int i) override;
    float GetSegmentTension(int i) override;
    float PixelToX(int px, int previousIndex) override;
    float PixelToY(int py) override;
    void SendPoint(int i) override;
    void SendNumberOfPoints() override {}
    void SendSegmentTension(int i) override;
    void SendPointsFrom(int i) override;
    void ReadAttributes(const rapidxml::xml_node<char>* node, DeclarativeUI::UIBuilderContext& context) override;
    void UpdatePoint(int i) override;
    void PointChanged(int i) override;
    void PointDragged(DraggablePoint* point, int index, const juce::Point<int>& position,
        const juce::MouseEvent& event) override;

    // Takes a new record; false (and the stored count set to 2) when it holds fewer
    // than two points.
    bool ConsumeGuiData(Record& record);
    void SendCurveData();
    void SendCurveToProcessor();
    // The curve at the 128 notes, 1 at the top edge and 0 at the bottom.
    std::array<float, kNotes> SampleCurve() const;
    void UpdateViewFromModel(int32_t paramId) override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void FadeStep();
    bool IsFading() const { return isTimerRunning(); }

    Record curveData;
    std::vector<int32_t> noteParamIds;
    int32_t curveDataParamId = -1;
    int32_t curveOutputParamId = -1;
    std::vector<int> markerFade = std::vector<int>(kNotes, 0);
    std::vector<int> markerHeight = std::vector<int>(kNotes, 0);
    bool sendToProcessor = true;

private:
    void timerCallback() override { FadeStep(); }
    // The record parameter's data as a record: a block shorter than a record (none
    // stored yet, or damaged) gives the default two-point curve.
    Record ReadRecord();
    int PointCount() const;

    std::vector<int32_t> allIds;
};

} // namespace Norvak::JuceNorvakLib
