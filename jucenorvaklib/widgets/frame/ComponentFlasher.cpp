/*
 * Drives a colour flash over a set of components from one shared timer. Create reads the settings
 * and looks the components up; StartFlash records each resting colour and starts the timer.
 * timerCallback then counts a common tick up through the fade-in and down through the fade-out,
 * writing a blend of resting and flash colour at each step. An entry stays managed only while its
 * component still shows the colour last written, which is how changes from elsewhere are noticed.
 */
#include "widgets/frame/ComponentFlasher.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"

#include "Exception.h"
#include "SubstituteConstants.h"
#include "xml_tools.h"

#include <algorithm>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string ComponentFlasher::ELEMENT = "component-flasher";
const std::string ComponentFlasher::SLOT_FLASH_COMPONENTS = "FlashComponents";

namespace {

constexpr juce::uint32 kNotSet = 0x00FFFFFFu;

} // namespace

ComponentFlasher* ComponentFlasher::Create(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    constexpr const char* kCreate = "Norvak::JuceNorvakLib::ComponentFlasher::Create";
    UIBuilderContext& context = builder.GetContext();
    const int32_t rate = GetIntAttribute("refresh-rate", element, nullptr, 20, context);
    // The timer period is 1000 / rate milliseconds: a rate of 0 or less has none.
    if (!(rate > 0))
        throw CException(ELEMENT + " " + title + ": refresh-rate must be at least 1 tick per second", kCreate, __LINE__);
    const int fadeIn = GetIntAttribute("fade-in", element, nullptr, 0, context);
    const int fadeOut = GetIntAttribute("fade-out", element, nullptr, 1000, context);
    const juce::Colour colour(GetColourAttribute("flash-color", element, nullptr, 0xFFFFFFFFu, context.stringConstants));
    // Held by a unique_ptr until the end, so a throw in the loop destroys the flasher, whose
    // destructor unregisters it from the components added so far.
    auto flasher = std::make_unique<ComponentFlasher>(title, rate, fadeIn, fadeOut, colour);
    for (XmlNode* child = element->first_node("smartcomponent"); child; child = child->next_sibling("smartcomponent")) {
        const XmlAttribute* titleAttribute = child->first_attribute("title");
        if (!titleAttribute)
            throw CException("Attribute (title) required not defined", kCreate, __LINE__);
        const std::string name = SubstituteConstants(AttributeText(titleAttribute), context.stringConstants);
        // The tree under the root is searched first; the builder's own lookup is the fallback,
        // also when there is no root.
        SmartComponent* component = builder.GetRoot() ? builder.GetRoot()->GetChild(name, true) : nullptr;
        if (!component)
            component = builder.GetComponent(name);
        if (!component)
            throw CException("[ComponentFlasher] Unknown component " + name, kCreate, __LINE__);
        const XmlAttribute* typeAttribute = child->first_attribute("flash-type");
        xml_tools::RequireAttribute(typeAttribute, kCreate, __LINE__, "flash-type");
        const std::string type = AttributeText(typeAttribute);
        int flashType = 0;
        if (type == "bg-color")
            flashType = 0;
        else if (type == "fg-color")
            flashType = 1;
        else if (type == "text-color")
            flashType = 2;
        else
            throw CException("Unknown flash-type in " + ELEMENT + " " + title + ": " + type, kCreate, __LINE__);
        // An explicit 0x00FFFFFF in the XML has the same effect as leaving the attribute out.
        const juce::uint32 own = GetColourAttribute("flash-color", child, nullptr, kNotSet, context.stringConstants);
        flasher->AddComponent(component, flashType, own);
    }
    return flasher.release();
}

ComponentFlasher::ComponentFlasher(const std::string& title, int refreshRate_, int fadeInMs, int fadeOutMs,
    juce::Colour flashColour)
    : ISmartComponentListener(title), defaultColour(flashColour.withAlpha(1.0f)),
      defaultStrength(flashColour.getFloatAlpha()), refreshRate(refreshRate_)
{
    // Integer division drops partial ticks: at rate 20, 1000 ms gives 20 ticks and 40 ms gives 800
    // / 1000 = 0. Without fade-in ticks the flash starts at its peak, but the fade-out needs at
    // least 1, because it is then the divisor in StartFlash.
    fadeInTicks = static_cast<unsigned>(std::max(0, refreshRate * fadeInMs / 1000));
    fadeOutTicks = static_cast<unsigned>(std::max(1, refreshRate * fadeOutMs / 1000));
    RegisterSlot<void()>(SLOT_FLASH_COMPONENTS, [this] { StartFlash(); });
}

ComponentFlasher::~ComponentFlasher()
{
    stopTimer();
    for (auto& [component, entry] : entries)
        component->RemoveSmartComponentListener(this);
}

void ComponentFlasher::AddComponent(SmartComponent* component, int flashType, juce::uint32 colour)
{
    Entry entry;
    entry.flashType = flashType;
    if (colour == kNotSet) {
        entry.flashColour = defaultColour;
        entry.strength = defaultStrength;
    } else {
        // The alpha is split off and becomes the peak of the blend: 0x80FF0000 turns into opaque
        // red at strength 128 / 255, about half.
        entry.flashColour = juce::Colour(colour).withAlpha(1.0f);
        entry.strength = juce::Colour(colour).getFloatAlpha();
    }
    entry.baseColour = entry.currentColour = ColourOf(component, flashType);
    // There is one entry per component, so naming a component again replaces its earlier flash
    // type and colour.
    entries[component] = entry;
    component->AddSmartComponentListener(this);
}

// Must map each flash type to the same colour as WriteColour, since timerCallback compares what is
// read here with what was written there.
juce::Colour ComponentFlasher::ColourOf(SmartComponent* component, int flashType)
{
    switch (flashType) {
    case 0:
        return juce::Colour(component->backgroundColour);
    case 1:
        return juce::Colour(component->foregroundColour);
    default:
        return juce::Colour(component->textColour);
    }
}

void ComponentFlasher::WriteColour(SmartComponent* component, int flashType, juce::Colour colour)
{
    switch (flashType) {
    case 0:
        component->backgroundColour = colour.getARGB();
        break;
    case 1:
        component->foregroundColour = colour.getARGB();
        break;
    default:
        component->SetTextColour(colour.getARGB());
        break;
    }
    component->repaint();
}

void ComponentFlasher::StopFlash()
{
    stopTimer();
    tick = 0;
    // A component whose colour was changed by something else keeps that colour.
    for (auto& [component, entry] : entries)
        if (entry.managed)
            WriteColour(component, entry.flashType, entry.baseColour);
}

void ComponentFlasher::StartFlash()
{
    // Puts the resting colours back first: a flash started during another would otherwise record a
    // half-faded colour as baseColour and fade back to that.
    StopFlash();
    fadingIn = fadeInTicks > 0;
    // With a fade-in the flash begins at the resting colour; without one, tick / divisor is 1 and
    // the colour jumps straight to its peak.
    tick = fadingIn ? 0 : static_cast<int>(fadeOutTicks);
    const float divisor = static_cast<float>(fadingIn ? fadeInTicks : fadeOutTicks);
    for (auto& [component, entry] : entries) {
        entry.baseColour = ColourOf(component, entry.flashType);
        entry.currentColour = entry.baseColour.interpolatedWith(entry.flashColour, static_cast<float>(tick) * entry.strength / divisor);
        entry.managed = true;
        WriteColour(component, entry.flashType, entry.currentColour);
    }
    // Rate 20 gives a period of 50 ms. The rate must not be 0 here, which Create makes sure of.
    startTimer(1000 / refreshRate);
}

void ComponentFlasher::timerCallback()
{
    // Goes on into the fade-out step in the same call, so the peak lasts one tick. With 2 ticks in
    // and 4 out the blend runs 0, 1/2, 1, 3/4, 1/2, 1/4, 0 times the strength, and one more call
    // stops the timer.
    if (fadingIn && tick >= static_cast<int>(fadeInTicks)) {
        tick = static_cast<int>(fadeOutTicks);
        fadingIn = false;
    }
    float divisor = 1.0f;
    if (fadingIn) {
        ++tick;
        divisor = static_cast<float>(fadeInTicks);
    } else {
        if (tick == 0) {
            stopTimer();
            return;
        }
        --tick;
        divisor = static_cast<float>(fadeOutTicks);
    }
    for (auto& [component, entry] : entries) {
        // The entry is given up until the next StartFlash, which takes the new colour as the
        // resting one.
        if (!entry.managed || ColourOf(component, entry.flashType) != entry.currentColour) {
            entry.managed = false;
            continue;
        }
        entry.currentColour = entry.baseColour.interpolatedWith(entry.flashColour, static_cast<float>(tick) * entry.strength / divisor);
        WriteColour(component, entry.flashType, entry.currentColour);
        // The resting colour has just been written. Letting go here keeps a later StopFlash from
        // overwriting a colour set after the flash.
        if (!fadingIn && tick == 0)
            entry.managed = false;
    }
}

// Without this the timer and the destructor would go on using a dangling pointer.
void ComponentFlasher::onSmartComponentDeleted(SmartComponent* component) { entries.erase(component); }

} // namespace Norvak::JuceNorvakLib
