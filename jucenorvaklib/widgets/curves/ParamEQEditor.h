// The five-band equaliser editor: a low shelf, three peak bands and a high shelf,
// each with one handle at (frequency, gain) over the summed response of the bands
// that are on. Dragging moves frequency and gain, a right-button drag changes a
// peak band's Q, a double click resets the gain to 0 dB, a press selects the band.
//
// Parameters: low shelf frequency, gain, on; per peak band frequency, gain, Q, on;
// high shelf frequency, gain, on; optionally the selected band (band x 0.25).
//
// With scales="parameters" the bands read through their parameters' own mappings
// (frequency in Hz, gain in dB, Q) instead of the editor's fixed tables, so the
// curve and the handles show what those parameters say; "dB-range" sets the
// plot's span (+-dB, default 30) and filters="first-order-shelves" draws shelves
// of two first-order sections and peaks whose width is tan(pi f / (fs Q)).
// "freq-marks" (frequencies in Hz, spaces between) puts the frequency lines and
// labels at those frequencies instead of "freq-lines" even steps, and writes the
// gain lines' dB at the left; "grid-text-color" gives those labels a colour of
// their own (else the grid's).
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "widgets/curves/DraggablePoint.h"
#include "widgets/curves/ParamEQResponse.h"

#include <rapidxml.hpp>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

struct ParamEQAttributes {
    Argb colour = 0x00000000u;
    int pointSize = 10;
    int gainLines = 2;
    int frequencyLines = 1;
    bool drawGrid = true;
    bool drawGlow = false;
    std::string pinImage;
    bool invertedQ = false;
    std::vector<float> frequencyMarks;
    Argb gridTextColour = 0x00000000u;
    bool parameterScales = false;
    bool firstOrderShelves = false;
    int plotDb = 30;
};

class ParamEQ : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled, public DraggablePoint::Owner {
public:
    static const std::string ELEMENT;
    static constexpr size_t kParamCount = 18;

    static ParamEQAttributes GetParamEQAttribute(const rapidxml::xml_node<char>* node, DeclarativeUI::UIBuilderContext& context);
    static ParamEQ* Create(const rapidxml::xml_node<char>* node, const std::string& name, DeclarativeUI::UIBuilderContext& context);

    ParamEQ(const std::string& name, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& ids, const ParamEQAttributes& attributes);
    ~ParamEQ() override;

    virtual void SelectBand(unsigned index, bool flag = false);
    void UpdateBand(int band);
    void WriteBand(int band, float frequencyValue, float secondValue, bool rightButton);
    void RebuildResponse();
    int GetPointSize() const;

    void UpdateViewFromModel(int32_t paramId) override;
    void PointPressed(DraggablePoint* point, int index, const juce::Point<int>& position, const juce::MouseEvent& event) override;
    void PointDragged(DraggablePoint* point, int index, const juce::Point<int>& position, const juce::MouseEvent& event) override;
    void PointDoubleClicked(DraggablePoint* point, int index, const juce::MouseEvent& event) override;

    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void PaintSmartComponent(juce::Graphics& g) override;

    DraggablePoint* GetPoint(int band) const { return points[static_cast<size_t>(band)].get(); }
    const juce::Path& GetCurvePath() const { return curvePath; }
    const juce::Path& GetFillPath() const { return fillPath; }
    int PlotHeight() const { return getHeight() - ParamEQResponse::kTopMargin - ParamEQResponse::kBottomMargin; }

    // Parameter positions of a band's values (-1 where the band has none).
    static int FrequencyIndex(int band);
    static int GainIndex(int band) { return FrequencyIndex(band) + 1; }
    static int QIndex(int band) { return band >= 1 && band <= 3 ? FrequencyIndex(band) + 2 : -1; }
    static int OnIndex(int band) { return band >= 1 && band <= 3 ? FrequencyIndex(band) + 3 : FrequencyIndex(band) + 2; }

    ParamEQResponse response;
    std::vector<int32_t> paramIds;
    int32_t selectedBandParamId = -1;
    unsigned selectedBand = 0;
    float pressQ = 0.0f;
    Argb colour;
    Argb gridColour;
    int pointSize;
    int gainLines;
    int frequencyLines;
    bool drawGrid;
    bool drawGlow;
    std::vector<float> frequencyMarks;
    Argb gridTextColour;
    int referenceHeight = 0;

private:
    float Value(int position) { return GetParameterController(paramIds[static_cast<size_t>(position)])->GetValueNormalized(); }
    void Write(int position, float value) { SetValueNormalized(paramIds[static_cast<size_t>(position)], value, true); }
    void PaintGrid(juce::Graphics& g, float s);
    void PaintMarkedGrid(juce::Graphics& g, float s);

    std::array<std::unique_ptr<DraggablePoint>, ParamEQResponse::kBands> points;
    juce::Path curvePath;
    juce::Path fillPath;
};

} // namespace Norvak::JuceNorvakLib
