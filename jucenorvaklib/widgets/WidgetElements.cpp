// The element names of the widget families of this folder, each family with its
// own table.
#include "EditorElements.h"

#include "DeclarativeUI/ElementRegistry.h"
#include "DeclarativeUI/UIBuilder.h"
#include "Exception.h"
#include "widgets/buttons/Button.h"
#include "widgets/buttons/ButtonControlled.h"
#include "widgets/buttons/CircularButton.h"
#include "widgets/buttons/ConfirmationButton.h"
#include "widgets/buttons/Led.h"
#include "widgets/buttons/ModulableButton.h"
#include "widgets/buttons/ParamLabel.h"
#include "widgets/curves/ADSREnvelope.h"
#include "widgets/curves/BasicCurveEditor.h"
#include "widgets/curves/BasicMultiPointEnvelopEditor.h"
#include "widgets/curves/CurveEditor.h"
#include "widgets/curves/CurveSmallView.h"
#include "widgets/curves/EnvelopeEditor.h"
#include "widgets/curves/EnvelopeMixer.h"
#include "widgets/curves/ModulationCurve.h"
#include "widgets/curves/MultiPointEnvelopEditor.h"
#include "widgets/curves/NoteCurveEditor.h"
#include "widgets/curves/ParamEQEditor.h"
#include "widgets/curves/TarnMultiPointEnvelopEditor.h"
#include "widgets/curves/TimeRuler.h"
#include "widgets/curves/VelocityCurveEditor.h"
#include "widgets/displays/AboutPanel.h"
#include "widgets/displays/DistortionScreen.h"
#include "widgets/displays/Histogram.h"
#include "widgets/displays/LiveClock.h"
#include "widgets/displays/Oscilloscope.h"
#include "widgets/displays/ReverbScreen.h"
#include "widgets/displays/Spinner.h"
#include "widgets/displays/VuMeter.h"
#include "widgets/displays/WaveformDisplay.h"
#include "widgets/displays/WaveformViewer.h"
#include "widgets/frame/BlurableComponent.h"
#include "widgets/frame/FileDropTarget.h"
#include "widgets/frame/InstrumentViewer.h"
#include "widgets/frame/MessageManager.h"
#include "widgets/frame/ResizableCorner.h"
#include "widgets/frame/SampleMissingPopup.h"
#include "widgets/frame/StatusBar.h"
#include "widgets/frame/Tooltip.h"
#include "widgets/frame/TopLevelComponent.h"
#include "widgets/frame/WebBrowser.h"
#include "widgets/frame/ZoomableComponent.h"
#include "widgets/keyboards/EightPositionsKeyboard.h"
#include "widgets/keyboards/Keyboard.h"
#include "widgets/keyboards/KeyboardSelector.h"
#include "widgets/keyboards/PianoRoll.h"
#include "widgets/keyboards/RangeSelector.h"
#include "widgets/keyboards/SoftKeyboard.h"
#include "widgets/lists/Combobox.h"
#include "widgets/lists/ComboboxCustom.h"
#include "widgets/lists/FileNavigator.h"
#include "widgets/lists/PartialSelector.h"
#include "widgets/lists/SCList.h"
#include "widgets/modular/CableJacks.h"
#include "widgets/modular/CableManager.h"
#include "widgets/modular/EffectPedals.h"
#include "widgets/modular/Matrix.h"
#include "widgets/modular/ModuleManager.h"
#include "widgets/modular/Stomps.h"
#include "widgets/modular/VoiceModulator.h"
#include "widgets/sliders/CorvaneWaveDrawer.h"
#include "widgets/sliders/DoubleSlider.h"
#include "widgets/sliders/GraduationComponent.h"
#include "widgets/sliders/HoverableSlider.h"
#include "widgets/sliders/Joystick.h"
#include "widgets/sliders/OpenGLSlider.h"
#include "widgets/sliders/Ribbon.h"
#include "widgets/sliders/Slider.h"
#include "widgets/sliders/Sliders.h"
#include "widgets/sliders/StepSequencer.h"
#include "widgets/sliders/XYPads.h"
#include "widgets/text/ParamTextDisplay.h"
#include "widgets/text/SampleLoader.h"
#include "widgets/text/TextBox.h"

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::ElementRegistry;
using DeclarativeUI::SmartComponent;
using DeclarativeUI::UIBuilder;
using DeclarativeUI::XmlNode;

namespace {

// Widgets made from their element and the build's context.
template <class Widget>
SmartComponent* WidgetFromContext(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    // Create is looked up on the class named in the registration, so a widget whose Create takes
    // other arguments will not compile here and needs a factory function of its own. The element
    // comes along, which lets a widget registered under two names tell which of them was used.
    return Widget::Create(element, title, builder.GetContext());
}

// Widgets made from their title alone.
template <class Widget>
SmartComponent* WidgetFromTitle(XmlNode*, const std::string& title, UIBuilder&)
{
    // The element is not read here, so attributes in the XML have no effect on how such a widget
    // is constructed; a widget that needs them at that point must be registered through
    // WidgetFromContext.
    return new Widget(title);
}

// Widgets that reach the MIDI assignment manager.
template <class Widget>
SmartComponent* WidgetWithMidi(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    // The assignment manager goes between title and context, the same argument order that
    // CreateSlider takes.
    return Widget::Create(element, title, builder.GetMidiAssignmentManager(), builder.GetContext());
}

// Serves all the composable view names that RegisterSliderElements takes from SliderCreatorTable.
// CreateSlider is a free function and not a static Create of one class, so WidgetWithMidi cannot
// stand in for it; the element passed along carries the view's name.
SmartComponent* NewComposableSlider(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    return CreateSlider(element, title, builder.GetMidiAssignmentManager(), builder.GetContext());
}

// Has its own function because this Create also takes the root component, which the templates do
// not pass. The root is read when the element is built, so it is the one the builder holds at that
// moment.
SmartComponent* NewCustomCombobox(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    return ComboboxCustom::Create(element, title, builder.GetContext(), builder.GetRoot());
}

SmartComponent* NewSampleLoader(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    return SampleLoader::Create(element, title, builder.GetContext(), builder.GetSamplesManager());
}

SmartComponent* NewSampleMissingPopup(XmlNode* element, const std::string& title, UIBuilder& builder)
{
    // Besides being returned for the tree, the popup is recorded in the builder, so it can be
    // reached without a search by name. If several such elements are built, SetSampleMissingPopup
    // is called for each in turn.
    SampleMissingPopup* popup = SampleMissingPopup::Create(element, title, builder.GetContext());
    builder.SetSampleMissingPopup(popup);
    return popup;
}

// The text tooltips: records the components that have a tooltip text, and scales
// its own bubble with the editor.
class TextTooltipsPart : public UIBuilder::SharedPart {
public:
    // The manager must not be null: ComponentAdded and ScaleChanged use it without a test.
    explicit TextTooltipsPart(std::unique_ptr<TextTooltipManager> manager_) : manager(std::move(manager_)) {}
    void ComponentAdded(SmartComponent* component) override { manager->RecordComponent(component, component); }
    void ScaleChanged(float scale) override
    {
        // The part is made either with a Tooltip bubble or on the message manager, so the
        // display's type is checked first; one that is not a Tooltip is not scaled here.
        if (auto* bubble = dynamic_cast<Tooltip*>(manager->GetDisplay()))
            bubble->SetScale(scale);
    }
    // Lends the pointer for the shared views. The part stays the owner, so the pointer is good for
    // as long as the part lives.
    TextTooltipManager* Get() const { return manager.get(); }

private:
    std::unique_ptr<TextTooltipManager> manager;
};

// The parameter tooltips shown on the message manager.
class ParamTooltipsPart : public UIBuilder::SharedPart {
public:
    // Holds the manager and overrides no event: its whole job is to keep alive the object that the
    // shared views and the context point to.
    explicit ParamTooltipsPart(std::unique_ptr<ParamTooltipManager> manager_) : manager(std::move(manager_)) {}

private:
    std::unique_ptr<ParamTooltipManager> manager;
};

// The shared message manager: in the builder's table while it lives, a child of
// the root or, once the tree is built, of the component its "parent" names.
class MessageManagerPart : public UIBuilder::SharedPart {
public:
    // Keeps a reference to the builder, which the destructor uses, so the builder's component
    // table must still exist when this part is destroyed.
    MessageManagerPart(UIBuilder& builder_, std::unique_ptr<MessageManager> manager_, std::string parent_)
        : builder(builder_), manager(std::move(manager_)), parent(std::move(parent_))
    {
    }
    // The body runs before the members are destroyed, so the table entry goes while the manager is
    // still alive and a lookup by title cannot find a dead component.
    ~MessageManagerPart() override { builder.RemoveComponent(MessageManager::kTitle); }
    void TreeBuilt() override
    {
        // A named parent may come later in the XML than the message manager, so the search waits
        // for the finished tree and throws if the name is unknown. Without a name,
        // NewMessageManager has already put the manager in the root.
        if (!parent.empty()) {
            SmartComponent* holder = builder.GetComponent(parent);
            if (!holder)
                NORVAK_THROW("Couldn't find component " + parent + " (parent of messagemanager)");
            manager->setVisible(true);
            holder->addAndMakeVisible(manager.get());
            manager->toFront(false);
        }
        // Runs for either kind of parent, and after the manager has been attached, so it sees its
        // place in the tree.
        manager->UpdateAfterChildrenLoading();
    }

private:
    UIBuilder& builder;
    std::unique_ptr<MessageManager> manager;
    std::string parent;
};

// Owner only: it keeps alive the selector that the shared views point to, and the selector is
// destroyed along with the part.
class ColorSelectorPart : public UIBuilder::SharedPart {
public:
    explicit ColorSelectorPart(std::unique_ptr<ColorSelector> selector_) : selector(std::move(selector_)) {}

private:
    std::unique_ptr<ColorSelector> selector;
};

void NewTextTooltips(XmlNode*, UIBuilder& builder)
{
    // The bubble lives in the editor's root, over the widgets, hidden until shown.
    auto bubble = std::make_unique<Tooltip>();
    // addChildComponent neither shows the bubble nor takes ownership of it; the tooltip manager is
    // handed the bubble in the next step. Without a root the bubble simply gets no parent here.
    if (SmartComponent* root = builder.GetRoot())
        root->addChildComponent(*bubble);
    auto part = std::make_unique<TextTooltipsPart>(std::make_unique<TextTooltipManager>(std::move(bubble)));
    // Taken before the part is moved away, since part is null after the move.
    TextTooltipManager* manager = part->Get();
    builder.SetSharedPart(UIBuilder::kTextTooltips, std::move(part));
    builder.GetSharedViews().textTooltipManager = manager;
}

// Sets up three shared parts around one object: the message manager itself, and the parameter and
// text tooltips that both use it as their display. MessageManagerPart owns it; the tooltip
// managers, the shared views and the context are given plain pointers. An existing text tooltip
// manager is refused before anything is built, so that throw leaves the builder as it was.
void NewMessageManager(XmlNode* element, UIBuilder& builder)
{
    UIBuilder::SharedViews& views = builder.GetSharedViews();
    if (views.textTooltipManager)
        NORVAK_THROW("Can't have both \"text_tooltip\" and \"messagemanager\".");
    auto& context = builder.GetContext();
    std::unique_ptr<MessageManager> manager(MessageManager::Create(element, MessageManager::kTitle, context));
    // Plain pointer kept for the steps below, because manager is empty once it has been moved into
    // its part.
    MessageManager* messages = manager.get();
    std::string parent = DeclarativeUI::AttributeText(element->first_attribute(UIBuilder::ATTR_PARENT.c_str()));
    builder.SetSharedPart(UIBuilder::kMessageManager,
        std::make_unique<MessageManagerPart>(builder, std::move(manager), parent));
    // The same pointer goes to the shared views, the context and, under kTitle, the component
    // table. The table entry is undone in ~MessageManagerPart.
    views.messageManager = messages;
    context.messageManager = messages;
    builder.SetComponent(MessageManager::kTitle, messages);
    if (parent.empty()) {
        messages->setVisible(true);
        builder.GetRoot()->addAndMakeVisible(messages);
        messages->toFront(false);
    }
    auto paramTips = std::make_unique<ParamTooltipManager>(messages);
    // Read and published before the move into ParamTooltipsPart empties paramTips. The object
    // itself keeps its address, so the pointers stay right.
    views.paramTooltipManager = paramTips.get();
    context.paramTooltipManager = paramTips.get();
    builder.SetSharedPart(UIBuilder::kParamTooltips, std::make_unique<ParamTooltipsPart>(std::move(paramTips)));
    // This manager is given a plain pointer, unlike the one in NewTextTooltips, which is handed
    // its bubble to own; messages belongs to MessageManagerPart.
    auto textTips = std::make_unique<TextTooltipsPart>(std::make_unique<TextTooltipManager>(messages));
    views.textTooltipManager = textTips->Get();
    builder.SetSharedPart(UIBuilder::kTextTooltips, std::move(textTips));
}

void NewColorSelector(XmlNode*, UIBuilder& builder)
{
    auto selector = std::make_unique<ColorSelector>();
    // One colour in the list, opaque red as ARGB 0xFFFF0000. The list is filled before Open is
    // called.
    selector->SetColours({{0xFFFF0000u, "MyColor"}});
    selector->Open();
    ColorSelector* view = selector.get();
    builder.SetSharedPart(UIBuilder::kColorSelector, std::make_unique<ColorSelectorPart>(std::move(selector)));
    builder.GetSharedViews().colorSelector = view;
}

} // namespace

// AddComponent registers functions that return a widget for the tree. AddShared takes functions
// that return nothing and leave their result in the builder's shared parts and views, as those for
// the text tooltips, the message manager and the colour selector do. Naming WidgetFromContext with
// a class instantiates the template for it, so a new widget needs its header included above as
// well as a line here.
void RegisterFrameElements(ElementRegistry& registry)
{
    registry.AddComponent(ATopLevelComponent::ELEMENT, &WidgetFromContext<ATopLevelComponent>);
    registry.AddComponent(AWindow::ELEMENT, &WidgetFromContext<AWindow>);
    registry.AddComponent(MessagePopup::ELEMENT, &WidgetFromContext<MessagePopup>);
    registry.AddComponent(StatusBar::ELEMENT, &WidgetFromContext<StatusBar>);
    registry.AddComponent(ResizableCornerComponent::ELEMENT, &WidgetFromContext<ResizableCornerComponent>);
    registry.AddComponent(WebBrowser::ELEMENT, &WidgetFromContext<WebBrowser>);
    registry.AddComponent(ZoomableComponent::ELEMENT, &WidgetFromContext<ZoomableComponent>);
    registry.AddComponent(CpuMeter::ELEMENT, &WidgetFromContext<CpuMeter>);
    registry.AddComponent(AboutPanel::ELEMENT, &WidgetFromContext<AboutPanel>);
    registry.AddShared(UIBuilder::TEXT_TOOLTIP, &NewTextTooltips);
    registry.AddShared(UIBuilder::MESSAGEMANAGER, &NewMessageManager);
    registry.AddShared(UIBuilder::COLOR_SELECTOR, &NewColorSelector);
}

// Joystick is the one widget made through WidgetWithMidi. Slider and DoubleSlider each serve a
// knob and a fader name with one Create. The loop at the end registers the composable views: a
// table row counts only if its type is empty and IsSliderView accepts its view, and the false it
// passes keeps the element's children from being built as components.
void RegisterSliderElements(ElementRegistry& registry)
{
    registry.AddComponent(Joystick::ELEMENT, &WidgetWithMidi<Joystick>);
    registry.AddComponent(Ribbon::ELEMENT, &WidgetFromContext<Ribbon>);
    registry.AddComponent(Slider::ELEMENT_KNOB, &WidgetFromContext<Slider>);
    registry.AddComponent(Slider::ELEMENT_FADER, &WidgetFromContext<Slider>);
    registry.AddComponent(DoubleSlider::ELEMENT_KNOB, &WidgetFromContext<DoubleSlider>);
    registry.AddComponent(DoubleSlider::ELEMENT_FADER, &WidgetFromContext<DoubleSlider>);
    registry.AddComponent(HoverableSlider::ELEMENT, &WidgetFromContext<HoverableSlider>);
    registry.AddComponent(Norvak::OpenGLSlider::ELEMENT, &WidgetFromContext<Norvak::OpenGLSlider>);
    registry.AddComponent(VuMeter::ELEMENT, &WidgetFromContext<VuMeter>);
    registry.AddComponent(VocalFilterComponentXY::ELEMENT, &WidgetFromContext<VocalFilterComponentXY>);
    registry.AddComponent(XYParameterPin::ELEMENT, &WidgetFromContext<XYParameterPin>);
    // A composable slider's children describe it (parameters, zones); none is a
    // component.
    for (const SliderCreatorEntry& entry : SliderCreatorTable())
        if (*entry.type == '\0' && IsSliderView(entry.view))
            registry.AddComponent(entry.view, &NewComposableSlider, false);
}

// The first four widgets leave the third argument out and take the registry's default; the rest
// pass false, because their child elements describe parameters and are not components. A new
// editor that lists its parameters as children must pass it too.
void RegisterCurveElements(ElementRegistry& registry)
{
    registry.AddComponent(CorvaneWaveDrawer::ELEMENT, &WidgetFromContext<CorvaneWaveDrawer>);
    registry.AddComponent(GraduationComponent::ELEMENT, &WidgetFromContext<GraduationComponent>);
    registry.AddComponent(BasicCurveEditor::ELEMENT, &WidgetFromContext<BasicCurveEditor>);
    registry.AddComponent(TimeRuler::ELEMENT, &WidgetFromContext<TimeRuler>);
    // The children of these editors list their parameters.
    constexpr bool kParameterChildren = false;
    registry.AddComponent(VelocityCurveEditor::ELEMENT, &WidgetFromContext<VelocityCurveEditor>, kParameterChildren);
    registry.AddComponent(ParamEQ::ELEMENT, &WidgetFromContext<ParamEQ>, kParameterChildren);
    registry.AddComponent(ModulationCurve::ELEMENT, &WidgetFromContext<ModulationCurve>, kParameterChildren);
    registry.AddComponent(ADSREnvelope::ELEMENT, &WidgetFromContext<ADSREnvelope>, kParameterChildren);
    registry.AddComponent(CurveSmallView::ELEMENT, &WidgetFromContext<CurveSmallView>, kParameterChildren);
    registry.AddComponent(CurveEditor::ELEMENT, &WidgetFromContext<CurveEditor>, kParameterChildren);
    registry.AddComponent(EnvelopeEditor::ELEMENT, &WidgetFromContext<EnvelopeEditor>, kParameterChildren);
    registry.AddComponent(EnvelopeMixer::ELEMENT, &WidgetFromContext<EnvelopeMixer>, kParameterChildren);
    registry.AddComponent(NoteCurveEditor::ELEMENT, &WidgetFromContext<NoteCurveEditor>, kParameterChildren);
    registry.AddComponent(BasicMultiPointEnvelopEditor::ELEMENT, &WidgetFromContext<BasicMultiPointEnvelopEditor>,
        kParameterChildren);
    registry.AddComponent(MultiPointEnvelopEditor::ELEMENT, &WidgetFromContext<MultiPointEnvelopEditor>,
        kParameterChildren);
    registry.AddComponent(TarnMultiPointEnvelopEditor::ELEMENT, &WidgetFromContext<TarnMultiPointEnvelopEditor>,
        kParameterChildren);
}

void RegisterKeyboardElements(ElementRegistry& registry)
{
    registry.AddComponent(Keyboard::ELEMENT, &WidgetFromContext<Keyboard>);
    registry.AddComponent(SoftKeyboard::ELEMENT, &WidgetFromContext<SoftKeyboard>);
    registry.AddComponent(EightPositionsKeyboard::ELEMENT, &WidgetFromContext<EightPositionsKeyboard>);
    registry.AddComponent(RangeSelector::ELEMENT, &WidgetFromContext<RangeSelector>);
    registry.AddComponent(KeyboardSelector::ELEMENT, &WidgetFromContext<KeyboardSelector>);
}

void RegisterSequencerElements(ElementRegistry& registry)
{
    registry.AddComponent(PianoRoll::ELEMENT, &WidgetFromContext<PianoRoll>);
    registry.AddComponent(StepSequencer::ELEMENT, &WidgetFromContext<StepSequencer>);
}

void RegisterPatchBayElements(ElementRegistry& registry)
{
    registry.AddComponent(CableManager::ELEMENT, &WidgetFromContext<CableManager>);
    registry.AddComponent(CableInput::ELEMENT, &WidgetFromContext<CableInput>);
    registry.AddComponent(CableOutput::ELEMENT, &WidgetFromContext<CableOutput>);
    registry.AddComponent(StackableCableInput::ELEMENT, &WidgetFromContext<StackableCableInput>);
    registry.AddComponent(StackableCableOutput::ELEMENT, &WidgetFromContext<StackableCableOutput>);
    registry.AddComponent(EffectPedals::ELEMENT, &WidgetFromContext<EffectPedals>);
    registry.AddComponent(Stomps::ELEMENT, &WidgetFromContext<Stomps>);
    registry.AddComponent(StompCable::ELEMENT, &WidgetFromContext<StompCable>);
    registry.AddComponent(ModuleManager::ELEMENT, &WidgetFromContext<ModuleManager>);
    registry.AddComponent(MatrixLine::ELEMENT, &WidgetFromContext<MatrixLine>);
    registry.AddComponent(MatrixHighlight::ELEMENT, &WidgetFromContext<MatrixHighlight>);
}

void RegisterDisplayElements(ElementRegistry& registry)
{
    // Both oscilloscope elements make the same widget, which picks its drawing.
    registry.AddComponent(Oscilloscope::ELEMENT, &WidgetFromContext<Oscilloscope>);
    // Oscilloscope::Create compares the element's name with this one and makes an
    // OpenGLOscilloscope for it, so the base class is the right template argument.
    registry.AddComponent(OpenGLOscilloscope::ELEMENT, &WidgetFromContext<Oscilloscope>);
    // BlurableComponent, like WaveformViewer below, is made from its title alone, so its
    // attributes are not read at this point.
    registry.AddComponent(BlurableComponent::ELEMENT, &WidgetFromTitle<BlurableComponent>);
    registry.AddComponent(Histogram::ELEMENT, &WidgetFromContext<Histogram>);
    registry.AddComponent(WaveformDisplay::ELEMENT, &WidgetFromContext<WaveformDisplay>);
    registry.AddComponent(WaveformViewer::ELEMENT, &WidgetFromTitle<WaveformViewer>);
    registry.AddComponent(ReverbScreen::ELEMENT, &WidgetFromContext<ReverbScreen>);
    registry.AddComponent(VoiceModulator::ELEMENT, &WidgetFromContext<VoiceModulator>);
    registry.AddComponent(DistortionScreen::ELEMENT, &WidgetFromContext<DistortionScreen>);
    registry.AddComponent(InstrumentViewer::ELEMENT, &WidgetFromContext<InstrumentViewer>);
}

// Button and ButtonControlled are each registered under a plain and an icon name with the same
// Create; which one was used can be told from the element.
void RegisterButtonElements(ElementRegistry& registry)
{
    registry.AddComponent(Button::ELEMENT, &WidgetFromContext<Button>);
    registry.AddComponent(Button::ELEMENT_ICON, &WidgetFromContext<Button>);
    registry.AddComponent(ButtonControlled::ELEMENT, &WidgetFromContext<ButtonControlled>);
    registry.AddComponent(ButtonControlled::ELEMENT_ICON, &WidgetFromContext<ButtonControlled>);
    registry.AddComponent(ModulableButton::ELEMENT, &WidgetFromContext<ModulableButton>);
    registry.AddComponent(ConfirmationButton::ELEMENT, &WidgetFromContext<ConfirmationButton>);
    registry.AddComponent(CircularButton::ELEMENT, &WidgetFromContext<CircularButton>);
    registry.AddComponent(Led::ELEMENT, &WidgetFromContext<Led>);
}

void RegisterTextElements(ElementRegistry& registry)
{
    registry.AddComponent(ParamLabel::ELEMENT, &WidgetFromContext<ParamLabel>);
    registry.AddComponent(ParamTextDisplay::ELEMENT, &WidgetFromContext<ParamTextDisplay>);
    registry.AddComponent(Spinner::ELEMENT, &WidgetFromContext<Spinner>);
    registry.AddComponent(LiveClock::ELEMENT, &WidgetFromContext<LiveClock>);
    registry.AddComponent(Combobox::ELEMENT, &WidgetFromContext<Combobox>);
    registry.AddComponent(ComboboxCustom::ELEMENT, &NewCustomCombobox);
    registry.AddComponent(TextBox::ELEMENT, &WidgetFromContext<TextBox>);
    registry.AddComponent(TextBox::ELEMENT_DATA_MESSAGE, &WidgetFromContext<TextBox>);
    registry.AddComponent(SCList::ELEMENT, &WidgetFromContext<SCList>);
}

// The sample loader and the missing-sample popup go through their own functions, the first to be
// given the samples manager, the second to be recorded in the builder.
void RegisterFileElements(ElementRegistry& registry)
{
    registry.AddComponent(SampleLoader::ELEMENT, &NewSampleLoader);
    registry.AddComponent(PartialSelector::ELEMENT, &WidgetFromContext<PartialSelector>);
    registry.AddComponent(FileDropTarget::ELEMENT, &WidgetFromContext<FileDropTarget>);
    registry.AddComponent(FileNavigator::ELEMENT, &WidgetFromContext<FileNavigator>);
    registry.AddComponent(SampleMissingPopup::ELEMENT, &NewSampleMissingPopup);
}

} // namespace Norvak::JuceNorvakLib
