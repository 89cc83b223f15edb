// The element names of the preset loaders.
#include "EditorElements.h"

#include "DeclarativeUI/ElementRegistry.h"
#include "DeclarativeUI/UIBuilder.h"
#include "Preset/Widgets/PresetLoaderComponent.h"
#include "Preset/Widgets/PresetMultiLoaderComponent.h"

namespace Norvak::JuceNorvakLib {

namespace {

// Hands the builder's preset manager and context to the loader, which keeps the signature the
// registry needs free of both.
DeclarativeUI::SmartComponent* NewPresetLoader(DeclarativeUI::XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilder& builder)
{
    return PresetLoaderComponent::Create(element, title, builder.GetPresetManager(), builder.GetContext());
}

// The multi loader shows the presets of the builder's slot.
DeclarativeUI::SmartComponent* NewPresetMultiLoader(DeclarativeUI::XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilder& builder)
{
    // The builder's GUI index becomes the component's slot index.
    return PresetMultiLoaderComponent::Create(element, title, builder.GetPresetManager(), builder.GetContext(),
        builder.GetGuiIndex());
}

} // namespace

// PresetMultiLoaderComponent::ELEMENT is a static std::string that must be constructed before it
// is read, so do not call this from the initialiser of another static object.
void RegisterPresetWidgetElements(DeclarativeUI::ElementRegistry& registry)
{
    registry.AddComponent(PresetLoaderComponent::ELEMENT, &NewPresetLoader);
    registry.AddComponent(PresetMultiLoaderComponent::ELEMENT, &NewPresetMultiLoader);
}

} // namespace Norvak::JuceNorvakLib
