#include "ActionFactories.h"

#include "DataDispatcher.h"
#include "DeclarativeUI/Animation.h"
#include "DeclarativeUI/FunctionGenerator.h"
#include "DeclarativeUI/KnobMover.h"
#include "DeclarativeUI/Layout.h"
#include "DeclarativeUI/MultipleStepComponentAnimator.h"
#include "DiscreteConverters.h"
#include "ExclusiveComboboxValue.h"
#include "GroupVoiceManager.h"
#include "LinkedComponentParamDispatcher.h"
#include "LocalPresetManager.h"
#include "ModulationManager.h"
#include "MouseDispatcher.h"
#include "ParamBlockSelector.h"
#include "ParamCopier.h"
#include "SignalDispatcher.h"
#include "ViewLinked.h"
#include "widgets/ClickAndDragSelector.h"
#include "widgets/ComponentFlasher.h"
#include "widgets/ResizableTabbedGroup.h"
#include "widgets/SlidingTabbedGroupControlled.h"
#include "widgets/TabbedGroup.h"

#include <map>

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::ISmartComponentListener;
using DeclarativeUI::UIBuilder;
using DeclarativeUI::XmlNode;

namespace {

template <class Action>
ISmartComponentListener* Make(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    return Action::Create(element, title, builder);
}

ISmartComponentListener* MakeSignalConverter(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    return builder.BuildDiscreteConverter(element, title, false);
}

ISmartComponentListener* MakeParamConverter(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    return builder.BuildDiscreteConverter(element, title, true);
}

ISmartComponentListener* MakeAnimation(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    const std::string name(element->name(), element->name_size());
    DeclarativeUI::SmartComponent* component = builder.GetComponentFromAttribute(element->first_attribute("component"), "component", name, true);
    return DeclarativeUI::Animation::Create(element, title, component, builder.GetContext());
}

ISmartComponentListener* MakeKnobMover(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    const std::string name(element->name(), element->name_size());
    DeclarativeUI::SmartComponent* container = builder.GetComponentFromAttribute(element->first_attribute("component"), "component", name, true);
    return DeclarativeUI::KnobMover::Create(element, title, container, builder);
}

const std::map<std::string, UIBuilder::ActionFactory>& Factories()
{
    static const std::map<std::string, UIBuilder::ActionFactory> factories = {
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
    return factories;
}

} // namespace

UIBuilder::ActionFactory FindActionFactory(const std::string& elementName)
{
    const auto& factories = Factories();
    const auto it = factories.find(elementName);
    return it == factories.end() ? nullptr : it->second;
}

} // namespace Norvak::JuceNorvakLib
