// A pedalboard: a pedal followed by a row of slots, each showing one of a set of
// effect pictures, chained by pictures of patch cables. The first parameter is the
// route (index 0 ends the chain on the direct output), the second the pedal (index 0:
// out of the chain; the index picks the pedal picture), each further one a slot
// (0 empty, k effect k). An effect sits in at most one slot. The pedals ("Pedal" in
// the title) and effects ("Effect") are the children; the cables are pictures the
// widget makes from the "cable-*-img-path" attributes.
//
// XML: "effect-pedals" with the parameters, "nb-slots", "slot-width" and the image
// paths "cable-in-img-path", "cable-out-img-path", "cable-direct-out-img-path",
// "cable-link-img-path", "cable-nostomp-img-path", "cable-nostomp-direct-img-path".
// Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

struct EffectPedalsSettings {
    std::string inCableImage;
    std::vector<std::string> outCableImages, directOutCableImages, linkCableImages;
    std::string noStompCableImage, noStompDirectCableImage;
    int nbSlots = 0;
    int slotWidth = 0;
};

class EffectPedals : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;

    static EffectPedals* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    EffectPedals(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, const EffectPedalsSettings& settings);
    ~EffectPedals() override;

    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void UpdateViewFromModel(int32_t paramId) override;
    void UpdateCables();

    // Cable components; null where the picture was missing.
    const std::vector<DeclarativeUI::SmartComponent*>& InCables() const { return inCables; }
    const std::vector<std::vector<DeclarativeUI::SmartComponent*>>& LinkCables() const { return linkCables; }
    const std::vector<DeclarativeUI::SmartComponent*>& OutCables() const { return outCables; }
    const std::vector<DeclarativeUI::SmartComponent*>& DirectOutCables() const { return directOutCables; }
    DeclarativeUI::SmartComponent* NoStompCable() const { return noStompCable; }
    DeclarativeUI::SmartComponent* NoStompDirectCable() const { return noStompDirectCable; }
    const std::vector<DeclarativeUI::SmartComponent*>& Pedals() const { return pedals; }
    const std::vector<DeclarativeUI::SmartComponent*>& Effects() const { return effects; }

private:
    int ValueIndex(int32_t paramId) { return GetParameterController(paramId)->GetDiscreteIndex(); }
    // A cable picture `title` from `path` placed by `place` (image width and height),
    // or null (logged with `what`) when the picture is missing.
    DeclarativeUI::SmartComponent* MakeCable(const std::string& title, const std::string& path, const char* what);
    void Place(DeclarativeUI::SmartComponent* cable, int x, int y, int w, int h, bool atBack);

    std::vector<DeclarativeUI::SmartComponent*> pedals;
    std::vector<DeclarativeUI::SmartComponent*> effects;
    float slotFraction = 0.0f;
    int elementCount;
    std::vector<int> activeElements;
    EffectPedalsSettings settings;
    std::vector<DeclarativeUI::SmartComponent*> inCables;
    std::vector<std::vector<DeclarativeUI::SmartComponent*>> linkCables;
    std::vector<DeclarativeUI::SmartComponent*> outCables, directOutCables;
    DeclarativeUI::SmartComponent* noStompCable = nullptr;
    DeclarativeUI::SmartComponent* noStompDirectCable = nullptr;
    int32_t routeParamId, pedalParamId;
    std::vector<int32_t> slotParamIds;
    // Cable components whose picture was missing: never added, owned here.
    std::vector<std::unique_ptr<DeclarativeUI::SmartComponent>> unplaced;
};

} // namespace Norvak::JuceNorvakLib
