// The element names of the MIDI configuration widgets.
#include "EditorElements.h"

#include "DeclarativeUI/ElementRegistry.h"
#include "DeclarativeUI/UIBuilder.h"
#include "midi/NorvakToolbarMidiConfig.h"
#include "midi/ParamMidiAssignDialog.h"

namespace Norvak::JuceNorvakLib {

namespace {

// Passes the builder's assignment manager on as it is. It may be null: the toolbar is then still
// created, but watches parameter id -1 and opens no menu.
DeclarativeUI::SmartComponent* NewMidiToolbar(DeclarativeUI::XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilder& builder)
{
    return NorvakToolbarMidiConfig::Create(element, title, builder.GetMidiAssignmentManager(), builder.GetContext());
}

// Lets the builder own the dialog as a shared part, so the dialog is deleted together with this
// wrapper.
class MidiAssignDialogPart : public DeclarativeUI::UIBuilder::SharedPart {
public:
    explicit MidiAssignDialogPart(std::unique_ptr<ParamMidiAssignDialog> dialog_) : dialog(std::move(dialog_)) {}

private:
    std::unique_ptr<ParamMidiAssignDialog> dialog;
};

// A hidden child of the root, shown beside the widget being learnt; none without a
// MIDI assignment manager.
void NewMidiAssignDialog(DeclarativeUI::XmlNode*, DeclarativeUI::UIBuilder& builder)
{
    WrapperLib::IMidiAssignmentManager* manager = builder.GetMidiAssignmentManager();
    if (!manager)
        return;
    auto dialog = std::make_unique<ParamMidiAssignDialog>(manager, &builder);
    // The plain pointer has to be taken before the move below, which leaves `dialog` empty. The
    // shared views and the root then use it without owning it.
    ParamMidiAssignDialog* view = dialog.get();
    builder.SetSharedPart(DeclarativeUI::UIBuilder::kMidiAssignDialog,
        std::make_unique<MidiAssignDialogPart>(std::move(dialog)));
    builder.GetSharedViews().midiAssignDialog = view;
    // addChildComponent neither takes ownership nor makes the dialog visible, so it stays hidden
    // until something shows it.
    builder.GetRoot()->addChildComponent(*view);
    view->InheritOpenGLRenderHelper();
}

} // namespace

void RegisterMidiElements(DeclarativeUI::ElementRegistry& registry)
{
    registry.AddComponent(NorvakToolbarMidiConfig::ELEMENT, &NewMidiToolbar);
    registry.AddShared(DeclarativeUI::UIBuilder::DIALOG_MIDI_ASSIGN, &NewMidiAssignDialog);
}

} // namespace Norvak::JuceNorvakLib
