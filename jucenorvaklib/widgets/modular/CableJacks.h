// The jacks of a patch bay (see CableManager). They draw themselves through their
// common attributes only and never react to the mouse or to parameters: the
// manager listens to them and does the patching.
//  - "cableinput": an input, bound to the discrete parameter whose value index says
//    which output it is patched to; "none-index" is written by "Remove Connection"
//    and "bypass-index" by "Bypass Default Connection" (both -1 when not given).
//  - "cableoutput": an output, standing for the value text "out-target" of the
//    manager's parameters; "cable-color" is the base colour of its cables.
//  - "stackable_cableinput" / "stackable_cableoutput": the same jacks with a plug
//    count (an output takes up to "stack-max" cables) and a ring drawn while the
//    owner highlights them.
// Message thread only.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <cstdint>
#include <string>

namespace Norvak::JuceNorvakLib {

class CableInput : public DeclarativeUI::SmartComponent {
public:
    static const std::string ELEMENT;

    static CableInput* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    CableInput(const std::string& title, int32_t paramId, int noneIndex, int bypassIndex);

    int32_t paramId;
    int noneIndex;
    int bypassIndex;
};

class CableOutput : public DeclarativeUI::SmartComponent {
public:
    static const std::string ELEMENT;

    static CableOutput* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    CableOutput(const std::string& title, const std::string& target, juce::uint32 cableColour);

    std::string GetTarget() const { return target; }

    std::string target;
    juce::uint32 cableColour;
};

// A jack that counts the cables plugged into it.
class IStackableCableIO {
public:
    virtual ~IStackableCableIO() = default;
    // Takes one more cable; answers the number plugged before.
    virtual int Plug() = 0;
    virtual void Unplug() = 0;
    virtual bool CanPlug() const = 0;
    virtual int GetPluggedCount() const = 0;

    bool highlighted = false;
    bool hovered = false;

protected:
    // The ring of a highlighted socket: hue 0 for inputs, 0.36 for outputs.
    static void PaintRing(juce::Graphics& g, const juce::Component& socket, float hue, bool hovered);
};

class StackableCableInput : public CableInput, public IStackableCableIO {
public:
    static const std::string ELEMENT;

    static StackableCableInput* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    StackableCableInput(const std::string& title, int32_t paramId, int32_t secondParamId, int noneIndex,
        int bypassIndex);

    int Plug() override
    {
        available = false;
        return 0;
    }
    void Unplug() override { available = true; }
    bool CanPlug() const override { return available; }
    int GetPluggedCount() const override { return available ? 0 : 1; }
    void PaintSmartComponent(juce::Graphics& g) override;

    bool available = true;
    // The second parameter of the list, kept for the owner (-1 without one).
    int32_t secondParamId;
};

class StackableCableOutput : public CableOutput, public IStackableCableIO {
public:
    static const std::string ELEMENT;

    static StackableCableOutput* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    StackableCableOutput(const std::string& title, const std::string& target, juce::uint32 cableColour, int stackMax);

    int Plug() override { return pluggedCount++; }
    void Unplug() override
    {
        if (pluggedCount > 0)
            --pluggedCount;
    }
    bool CanPlug() const override { return pluggedCount < stackMax; }
    int GetPluggedCount() const override { return pluggedCount; }
    void PaintSmartComponent(juce::Graphics& g) override;

    int pluggedCount = 0;
    int stackMax;
};

} // namespace Norvak::JuceNorvakLib
