/*
 * Lights a child by swapping its foreground colour and puts the colour back when a one-shot timer
 * runs out. UpdateViewFromModel turns a parameter change into a child number, then calls
 * LightChild, which saves the colour and starts the timer. The lit flags and the single
 * savedColour are shared by all the paths that restore a child, so a child must be unlit when
 * LightChild is called.
 */
#include "widgets/modular/VoiceModulator.h"

#include "DeclarativeUI/ParameterAttributes.h"

#include "Exception.h"

#include <cmath>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string VoiceModulator::ELEMENT = "voicemodulator";

VoiceModulator* VoiceModulator::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    Argb active = 0x00000000u;
    if (const XmlAttribute* a = element->first_attribute("active-color"))
        active = GetColourFromAttribute(a, context.stringConstants);
    // Only a real parameter list selects multi mode; this also ensures that the constructor has a
    // first id to take.
    const bool multi = !parameters.paramIds.empty();
    return std::make_unique<VoiceModulator>(title, context.generator, parameters.IdsOrParam(), multi, active).release();
}

VoiceModulator::VoiceModulator(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& paramIds, bool multiMode_, Argb activeColour_)
    : SmartComponent(title), IViewControlled(generator, paramIds, this), activeColour(activeColour_),
      firstId(multiMode_ ? paramIds.front() : 0), multiMode(multiMode_)
{
}

void VoiceModulator::UpdateAfterChildrenLoading()
{
    voices.clear();
    for (juce::Component* component : getChildren())
        if (auto* voice = dynamic_cast<SmartComponent*>(component))
            voices.push_back(voice);
    // Children are chosen modulo their count.
    if (voices.empty())
        throw CException(ELEMENT + " " + GetTitle() + ": at least one child needed", "Norvak::JuceNorvakLib::VoiceModulator::UpdateAfterChildrenLoading", __LINE__);
    // Kept the same length as voices, since both are indexed by the same child number.
    lit.assign(voices.size(), false);
}

void VoiceModulator::LightChild(int k)
{
    stopTimer();
    SmartComponent* voice = voices[static_cast<size_t>(k)];
    // On a child already lit this would save the active colour and lose the original; callers
    // unlight first or test lit.
    savedColour = voice->foregroundColour;
    voice->foregroundColour = activeColour;
    voice->repaint();
    repaint();
    lit[static_cast<size_t>(k)] = true;
    lastLit = k;
    startTimer(kLitMs);
}

void VoiceModulator::UnlightAll()
{
    for (size_t k = 0; k < voices.size(); ++k)
        if (lit[k]) {
            voices[k]->foregroundColour = savedColour;
            lit[k] = false;
            voices[k]->repaint();
        }
}

void VoiceModulator::UpdateViewFromModel(int32_t paramId)
{
    // The empty test also keeps m from being 0 in the modulo below.
    if (voices.empty() || !isShowing())
        return;
    const auto m = static_cast<uint32_t>(voices.size());
    const float v = GetParameterController(paramId)->GetValueNormalized();
    if (!multiMode) {
        // With five voices, 0.6 gives 0.6 * 4 = 2.4, rounded to child 2; firstId is 0 in this
        // mode.
        const auto selected = static_cast<int64_t>(std::round(v * static_cast<float>(m - 1)));
        const int k = static_cast<int>(static_cast<uint32_t>(selected - firstId) % m);
        UnlightAll();
        LightChild(k);
        return;
    }
    // With first id 100 and four voices, id 106 gives 6 % 4 = child 2.
    const int k = static_cast<int>(static_cast<uint32_t>(paramId - firstId) % m);
    if (v == 1.0f && !lit[static_cast<size_t>(k)]) {
        LightChild(k);
        return;
    }
    // The child lit last gets a fresh delay; another lit child goes out as soon as its own
    // parameter changes again.
    if (k == lastLit) {
        startTimer(kLitMs); // stays lit
    } else if (lit[static_cast<size_t>(k)]) {
        lit[static_cast<size_t>(k)] = false;
        voices[static_cast<size_t>(k)]->foregroundColour = savedColour;
        voices[static_cast<size_t>(k)]->repaint();
    }
}

void VoiceModulator::timerCallback()
{
    stopTimer();
    UnlightAll();
}

} // namespace Norvak::JuceNorvakLib
