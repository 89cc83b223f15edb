/*
 * Builds the input and output jacks of the patch bay from their XML elements and paints the ring
 * of the stackable ones. Each Create reads the attributes, falling back to the predefined style
 * for the optional ones, and passes plain values to a constructor that just stores them. The
 * stackable jacks reuse the painting of their plain base and add the ring on top while they are
 * highlighted. The flags behind the ring are set from outside, by the owner of the jacks.
 */
#include "widgets/modular/CableJacks.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"

#include <algorithm>
#include <cstdlib>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string CableInput::ELEMENT = "cableinput";
const std::string CableOutput::ELEMENT = "cableoutput";
const std::string StackableCableInput::ELEMENT = "stackable_cableinput";
const std::string StackableCableOutput::ELEMENT = "stackable_cableoutput";

namespace {

// Leading digits (with a sign) of the attribute on the element or its style; text
// without digits gives 0, a missing attribute the default.
int IndexAttribute(const char* name, const XmlNode* element, const XmlNode* style, int defaultValue)
{
    const XmlAttribute* attribute = FindAttribute(name, element, style);
    return attribute ? ReadIntAttribute(attribute) : defaultValue;
}

} // namespace

CableInput* CableInput::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    // The jack is bound to the first id of the list, so the list must not be empty.
    return new CableInput(title, parameters.IdsOrParam().front(), IndexAttribute("none-index", element, style, -1),
        IndexAttribute("bypass-index", element, style, -1));
}

CableInput::CableInput(const std::string& title, int32_t paramId_, int noneIndex_, int bypassIndex_)
    : SmartComponent(title), paramId(paramId_), noneIndex(noneIndex_), bypassIndex(bypassIndex_)
{
}

CableOutput* CableOutput::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    // The target is looked up on the element alone (no style is passed), because each output needs
    // its own.
    const std::string target = GetRequiredStringAttribute("out-target", element, nullptr, context, title);
    // Without a "cable-color" the value is 0, which JUCE reads as a fully transparent colour.
    return new CableOutput(title, target, GetColourAttribute("cable-color", element, style, 0, context.stringConstants));
}

CableOutput::CableOutput(const std::string& title, const std::string& target_, juce::uint32 cableColour_)
    : SmartComponent(title), target(target_), cableColour(cableColour_)
{
}

void IStackableCableIO::PaintRing(juce::Graphics& g, const juce::Component& socket, float hue, bool hovered)
{
    // The shorter side sets the size, so the ring stays a circle in a socket that is not square. A
    // socket of 48 x 60 gets a radius of 16 and a thickness of 3.84, centred on (24, 30).
    const int s = std::min(socket.getWidth(), socket.getHeight());
    const float radius = static_cast<float>(s) / 3.0f;
    float thickness = 0.08f * static_cast<float>(s);
    // An alpha of 153 out of 255 is 60 % opacity, so the socket shows through the ring.
    juce::Colour colour = juce::Colour::fromHSV(hue, 1.0f, 1.0f, 1.0f).withAlpha(static_cast<juce::uint8>(153));
    if (hovered) {
        colour = colour.interpolatedWith(juce::Colours::white, 0.4f);
        // The hovered ring of a 48 pixel socket is 5.76 thick. JUCE centres the stroke on the
        // outline, so it reaches 16 + 2.88 = 18.88 from the centre, still inside the socket's 24.
        thickness *= 1.5f;
    }
    g.setColour(colour);
    g.drawEllipse(static_cast<float>(socket.getWidth() / 2) - radius, static_cast<float>(socket.getHeight() / 2) - radius,
        2.0f * radius, 2.0f * radius, thickness);
}

StackableCableInput* StackableCableInput::Create(const XmlNode* element, const std::string& title,
    UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    const std::vector<int32_t> ids = parameters.IdsOrParam();
    // Only the first two ids of the list are used; with a single id the second is stored as -1.
    return new StackableCableInput(title, ids.front(), ids.size() > 1 ? ids[1] : -1,
        IndexAttribute("none-index", element, style, -1), IndexAttribute("bypass-index", element, style, -1));
}

StackableCableInput::StackableCableInput(const std::string& title, int32_t paramId_, int32_t secondParamId_,
    int noneIndex_, int bypassIndex_)
    : CableInput(title, paramId_, noneIndex_, bypassIndex_), secondParamId(secondParamId_)
{
}

void StackableCableInput::PaintSmartComponent(juce::Graphics& g)
{
    // The common look is painted first, otherwise it would cover the ring.
    CableInput::PaintSmartComponent(g);
    if (highlighted)
        PaintRing(g, *this, 0.0f, hovered);
}

StackableCableOutput* StackableCableOutput::Create(const XmlNode* element, const std::string& title,
    UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const std::string target = GetRequiredStringAttribute("out-target", element, nullptr, context, title);
    // An output without "stack-max" takes a single cable, as CanPlug compares the count with this
    // limit.
    const int stackMax = GetIntAttribute("stack-max", element, style, 1, context);
    return new StackableCableOutput(title, target,
        GetColourAttribute("cable-color", element, style, 0, context.stringConstants), stackMax);
}

StackableCableOutput::StackableCableOutput(const std::string& title, const std::string& target_,
    juce::uint32 cableColour_, int stackMax_)
    : CableOutput(title, target_, cableColour_), stackMax(stackMax_)
{
}

void StackableCableOutput::PaintSmartComponent(juce::Graphics& g)
{
    // Same order as for the input: base look first, ring over it.
    CableOutput::PaintSmartComponent(g);
    if (highlighted)
        PaintRing(g, *this, 0.36f, hovered);
}

} // namespace Norvak::JuceNorvakLib
