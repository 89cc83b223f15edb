// A legacy knob ("opengl_knob") drawn as vectors instead of an image: a dark ring
// with a lighter gap, two end dots, the value band in "disc_color" over a 300-degree
// sweep (from the centre top both ways with "bipolar") and a pointer. With an OpenGL
// context attached the knob is drawn in the OpenGL pass; without one, the paint
// draws the same bands with paths, so the two agree.
//
// Geometry (w the width; every coordinate, y included, scales with w; angles in
// radians from +x toward +y, y downwards): centre (0.5w, 0.53515625w); the value v
// sits at 2pi/3 + v 5pi/3. The OpenGL pass reads the value, the size, the two
// attributes and the learn state without locks.
#pragma once

#include "widgets/sliders/Slider.h"

#include <vector>

namespace Norvak {

class OpenGLSlider : public JuceNorvakLib::Slider {
public:
    static const std::string ELEMENT;

    // One ring sector: between two radii, a colour at each, over [from, to].
    struct Band {
        float innerRadius, outerRadius;
        juce::Colour innerColour, outerColour;
        float from, to;
        int segments;
        juce::Point<float> centre;
    };

    static OpenGLSlider* Create(const JuceNorvakLib::DeclarativeUI::XmlNode* node, const std::string& title,
        JuceNorvakLib::DeclarativeUI::UIBuilderContext& context);

    OpenGLSlider(const std::string& title, const JuceNorvakLib::SliderSettings& settings,
        JuceNorvakLib::DeclarativeUI::IParameterControllerGenerator* generator, const std::vector<int32_t>& paramIds);

    // The bands of the knob at width w for the value v, in drawing order.
    static std::vector<Band> Bands(float w, float v, bool bipolar, juce::Colour disc, juce::Colour learn);

    void RenderOpenGLContent(juce::Point<int> origin) override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void SetGuiValue(float v) override { Slider::SetGuiValue(v); }
    void UpdateViewFromModel(int32_t paramId) override;

    // Whether the OpenGL pass draws the knob (a context is attached).
    bool DrawnByOpenGL() const;
    // Whether the learn frame is drawn: the selected binding in a learn mode, enabled.
    bool LearnFrameShown();

    JuceNorvakLib::Argb discColour = 0x00000000u;
    bool bipolar = false;
};

} // namespace Norvak
