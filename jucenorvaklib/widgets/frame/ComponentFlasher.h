// Makes named components flash (the action "component-flasher"): on its slot
// "FlashComponents" each component's background, foreground or text colour fades
// towards a flash colour and back, driven by a timer of "refresh-rate" ticks per
// second ("fade-in" and "fade-out" in milliseconds). A component whose colour is
// changed by something else during a flash is left alone from then on.
//
// XML, in the actions: <component-flasher title="..." refresh-rate="20" fade-in="0"
// fade-out="1000" flash-color="0xFFFFFFFF"> <smartcomponent title="Knob"
// flash-type="bg-color|fg-color|text-color" flash-color="..."/>... Message thread only.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <map>
#include <string>

namespace Norvak::JuceNorvakLib {

class ComponentFlasher : public DeclarativeUI::ISmartComponentListener,
                         public DeclarativeUI::Slots,
                         public juce::Timer {
public:
    static const std::string ELEMENT, SLOT_FLASH_COMPONENTS;

    struct Entry {
        int flashType = 0; // 0 background, 1 foreground, 2 text
        juce::Colour flashColour;
        float strength = 1.0f;
        juce::Colour baseColour, currentColour;
        bool managed = false;
    };

    static ComponentFlasher* Create(DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilder& builder);
    // `refreshRate` is above 0; the fades are in milliseconds.
    ComponentFlasher(const std::string& title, int refreshRate, int fadeInMs, int fadeOutMs, juce::Colour flashColour);
    ~ComponentFlasher() override;

    // `colour` of 0x00FFFFFF (not set) takes the flasher's default colour and strength.
    void AddComponent(DeclarativeUI::SmartComponent* component, int flashType, juce::uint32 colour);
    void StartFlash();
    void StopFlash();
    void timerCallback() override;

    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;

    static juce::Colour ColourOf(DeclarativeUI::SmartComponent* component, int flashType);
    static void WriteColour(DeclarativeUI::SmartComponent* component, int flashType, juce::Colour colour);

    const std::map<DeclarativeUI::SmartComponent*, Entry>& Entries() const { return entries; }
    int Tick() const { return tick; }
    bool FadingIn() const { return fadingIn; }
    int FadeInTicks() const { return static_cast<int>(fadeInTicks); }
    int FadeOutTicks() const { return static_cast<int>(fadeOutTicks); }

private:
    juce::Colour defaultColour;
    float defaultStrength;
    unsigned fadeInTicks;
    unsigned fadeOutTicks;
    int refreshRate;
    int tick = 0;
    bool fadingIn = false;
    std::map<DeclarativeUI::SmartComponent*, Entry> entries;
};

} // namespace Norvak::JuceNorvakLib
