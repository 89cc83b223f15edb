// A scale: tick marks with numeric labels along one edge, for the value range of a
// parameter or of a range given in the description. Marks are placed through the
// value curve, so a non-linear range gets a correspondingly spaced scale. The
// component takes the range once, at creation, and follows no value.
#pragma once

#include "DeclarativeUI/SmartComponent.h"

#include "math/mapping/PotardMappingUtils.h"

#include <rapidxml.hpp>

#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

struct GraduationMark {
    int32_t position = 0; // pixels along the axis from the top or left edge
    float value = 0.0f; // the label value: plain value times the factor
};

class GraduationComponent : public DeclarativeUI::SmartComponent {
public:
    static const std::string ELEMENT;
    enum Style { kBottomToTop = 0,
        kTopToBottom = 1,
        kLeftToRight = 2,
        kRightToLeft = 3 };
    // A range may hold at most this many steps.
    static constexpr double kMaxSteps = 10000.0;

    static GraduationComponent* Create(const rapidxml::xml_node<char>* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    GraduationComponent(const std::string& title, int32_t padding, const MappingTools::Mapping& mapping,
        float graduationStep, int32_t style, float factor, int32_t minDistance);

    void UpdateAfterChildrenLoading() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void ResizeChildren() override { ComputeMarks(); }

    void ComputeMarks();
    const std::vector<GraduationMark>& GetMarks() const { return marks; }
    bool IsVertical() const { return style == kBottomToTop || style == kTopToBottom; }
    // Current length along the axis over the length at load (1 before loading).
    float CurrentScale() const;

    int32_t padding;
    MappingTools::Mapping mapping;
    float graduationStep;
    int32_t style;
    float factor;
    int32_t minDistance;
    int32_t loadHeight = 0, loadWidth = 0;

private:
    std::vector<GraduationMark> marks;
};

} // namespace Norvak::JuceNorvakLib
