// The element names of the actions, and of the components that live with them.
#include "EditorElements.h"

#include "DataDispatcher.h"
#include "DeclarativeUI/ElementRegistry.h"
#include "DeclarativeUI/FunctionGenerator.h"
#include "DeclarativeUI/KnobMover.h"
#include "DeclarativeUI/MultipleStepComponentAnimator.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "DiscreteConverters.h"
#include "ExclusiveComboboxValue.h"
#include "GroupVoiceManager.h"
#include "LinkedComponentParamDispatcher.h"
#include "LocalPresetComboboxBrowser.h"
#include "LocalPresetManager.h"
#include "ModulationManager.h"
#include "MouseDispatcher.h"
#include "ParamBlockSelector.h"
#include "ParamCopier.h"
#include "SignalDispatcher.h"
#include "SubstituteConstants.h"
#include "ViewLinked.h"
#include "actions/Animation.h"
#include "actions/Layout.h"
#include "widgets/frame/ComponentFlasher.h"
#include "widgets/lists/ResizableTabbedGroup.h"
#include "widgets/lists/SlidingTabbedGroupControlled.h"
#include "widgets/lists/TabbedGroup.h"
#include "widgets/sliders/ClickAndDragSelector.h"

#include "Exception.h"

#include <memory>

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::ElementRegistry;
using DeclarativeUI::ISmartComponentListener;
using DeclarativeUI::UIBuilder;
using DeclarativeUI::XmlNode;

namespace {

// Gives the static Create functions of the action classes one common signature, so that
// kActionElements can hold them as plain function pointers. The result is converted to
// ISmartComponentListener*, which hides the concrete class from the registry.
template <class Action>
ISmartComponentListener* Make(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    return Action::Create(element, title, builder);
}

// Builds a "discrete_signal_converter" (param false) or "discrete_param_converter"
// and makes its "src"/"signal" and "dest"/"slot" connections.
ISmartComponentListener* BuildDiscreteConverter(XmlNode* element, const std::string& title, UIBuilder& builder,
    bool param)
{
    using DeclarativeUI::Signals;
    using DeclarativeUI::Slots;
    // Both Create results meet in a DiscreteSignalConverter pointer, so a param converter is wired
    // below through that base type and needs no code of its own.
    DiscreteSignalConverter* converter = param ? DiscreteParamConverter::Create(element, title, builder)
                                               : DiscreteSignalConverter::Create(element, title, builder);
    if (!converter)
        return nullptr;
    // Owned here until the caller takes it.
    std::unique_ptr<ISmartComponentListener> owned(converter);
    // Attribute values go through the context's string constants, so the names in src, signal,
    // dest and slot may be written with placeholders.
    const auto text = [&](const std::string& name) {
        return SubstituteConstants(DeclarativeUI::AttributeText(element->first_attribute(name.c_str())),
            builder.GetContext().stringConstants);
    };
    const bool hasSrc = element->first_attribute(UIBuilder::ATTR_SRC.c_str()) != nullptr;
    const bool hasSignal = element->first_attribute(UIBuilder::ATTR_SIGNAL.c_str()) != nullptr;
    // The pair is both or neither. With src but no signal, true != false throws; with neither, the
    // block below is skipped and no input is connected here.
    if (hasSrc != hasSignal)
        NORVAK_THROW("[discrete converter] can't have attribute src without attribute signal.");
    if (hasSrc) {
        const std::string src = text(UIBuilder::ATTR_SRC), signal = text(UIBuilder::ATTR_SIGNAL);
        // The source is looked up now, not later, so the component or listener named by src must
        // already be known to the builder.
        Signals* source = builder.FindSignals(src);
        if (!source)
            NORVAK_THROW("Connector src (" + src + ") not found on component or listener");
        // Input side: the source's signal is tied to the converter's SLOT_CONVERT. A refused
        // connection throws, and owned then destroys the converter.
        if (!DeclarativeUI::SignalConnector(source, converter).Connect(signal, DiscreteSignalConverter::SLOT_CONVERT))
            NORVAK_THROW("Cannot connect signal " + signal + " from component  (" + src + ") to discrete converter (" + title + ")");
    }
    const bool hasDest = element->first_attribute(UIBuilder::ATTR_DEST.c_str()) != nullptr;
    const bool hasSlot = element->first_attribute(UIBuilder::ATTR_SLOT.c_str()) != nullptr;
    // The output side is checked apart from the input side, so an element may give one, both or
    // neither.
    if (hasDest != hasSlot)
        NORVAK_THROW("[discrete converter] can't have attribute dest without attribute slot.");
    if (hasDest) {
        const std::string dest = text(UIBuilder::ATTR_DEST), slot = text(UIBuilder::ATTR_SLOT);
        Slots* destination = builder.FindSlots(dest);
        if (!destination)
            NORVAK_THROW("Connector dest (" + dest + ") not found on component or listener");
        // Here the converter makes the link itself, through ConnectTo, rather than a
        // SignalConnector built in this function.
        if (!converter->ConnectTo(destination, slot))
            NORVAK_THROW("Cannot connect discrete converter (" + title + ") to slot " + slot + " for component (" + dest + ")");
    }
    // Released as the last step, so a throw from the checks above deletes the converter. From here
    // on the caller owns it.
    return owned.release();
}

// The factory signature has no room for the param flag, so this function and MakeParamConverter
// each fix one value of it and share BuildDiscreteConverter.
ISmartComponentListener* MakeSignalConverter(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    return BuildDiscreteConverter(element, title, builder, false);
}

ISmartComponentListener* MakeParamConverter(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    return BuildDiscreteConverter(element, title, builder, true);
}

DeclarativeUI::SmartComponent* NewLocalPresetCombo(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    // Held by unique_ptr while ReadSettings runs, so an exception there frees the browser; release
    // then hands it to the caller.
    auto browser = std::make_unique<LocalPresetComboboxBrowser>(title);
    browser->ReadSettings(element, builder.GetContext());
    return browser.release();
}

DeclarativeUI::SmartComponent* NewLocalPresetComboControlled(XmlNode* element, const std::string& title,
    UIBuilder& builder)
{
    return LocalPresetComboboxBrowserControlled::Create(element, title, builder.GetContext());
}

ISmartComponentListener* MakeAnimation(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    // The name is copied with its explicit length, so it need not end in a zero in the parsed
    // document.
    const std::string name(element->name(), element->name_size());
    // The component is resolved first because Create takes it as an argument; that extra argument
    // is why this action cannot use the Make template.
    DeclarativeUI::SmartComponent* component = builder.GetComponentFromAttribute(element->first_attribute("component"), "component", name, true);
    return DeclarativeUI::Animation::Create(element, title, component, builder.GetContext());
}

ISmartComponentListener* MakeKnobMover(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    const std::string name(element->name(), element->name_size());
    DeclarativeUI::SmartComponent* container = builder.GetComponentFromAttribute(element->first_attribute("component"), "component", name, true);
    // Unlike Animation, KnobMover is given the whole builder, not just its context.
    return DeclarativeUI::KnobMover::Create(element, title, container, builder);
}

// The actions by element name.
constexpr std::pair<const char*, ElementRegistry::ActionFactory> kActionElements[] = {
    {"view_linked", &Make<ViewLinked>},
    {"view_linked_controlled", &Make<ViewLinkedControlled>},
    {"mouse_dispatcher", &Make<MouseDispatcher>},
    {"signal_dispatcher", &Make<SignalDispatcher>},
    {"animation", &MakeAnimation},
    {"knob-mover", &MakeKnobMover},
    {"layout", &Make<Layout>},
    {"function-generator", &Make<DeclarativeUI::FunctionGenerator>},
    {"animated-layout", &Make<AnimatedLayout>},
    {"component-animator", &Make<ComponentAnimator>},
    {"ms-component-animator", &Make<MultipleStepComponentAnimator>},
    {"data_dispatcher", &Make<DataDispatcher>},
    {"discrete_signal_converter", &MakeSignalConverter},
    {"discrete_param_converter", &MakeParamConverter},
    {"linkedcompparamdispatcher", &Make<LinkedComponentParamDispatcher>},
    {"localpresetmanager", &Make<LocalPresetManager>},
    {"param_copier", &Make<ParamCopier>},
    {"exclusive_combobox", &Make<ExclusiveComboboxValue>},
    {"groupvoicemanager", &Make<GroupVoiceManager>},
    {"modulationmanager", &Make<ModulationManager>},
    {"param_block_selector", &Make<ParamBlockSelector>},
    {"tabbed_group", &Make<TabbedGroup>},
    {"sliding_tabbed_group", &Make<SlidingTabbedGroupControlled>},
    {"resizable_tabbed_group", &Make<ResizableTabbedGroup>},
    {"click_and_drag_selector", &Make<ClickAndDragSelector>},
    {"component-flasher", &Make<ComponentFlasher>},
};

} // namespace

// Hands the table's names and factories to the registry, so a new action needs just a row in
// kActionElements, plus a wrapper of its own if its Create does not fit Make.
void RegisterActionElements(ElementRegistry& registry)
{
    for (const auto& [name, make] : kActionElements)
        registry.AddAction(name, make);
    // These two factories return a SmartComponent, not an ISmartComponentListener, so they do not
    // fit the action table and go in through AddComponent.
    registry.AddComponent("localpresetcombobrowser", &NewLocalPresetCombo);
    registry.AddComponent("localpresetcombobrowser_controlled", &NewLocalPresetComboControlled);
}

} // namespace Norvak::JuceNorvakLib
