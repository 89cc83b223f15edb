// The element names of the dialogs.
#include "EditorElements.h"

#include "DeclarativeUI/ElementRegistry.h"
#include "DeclarativeUI/UIBuilder.h"
#include "dialogs/NorvakDialog.h"

namespace Norvak::JuceNorvakLib {

namespace {

// A dialog centres itself on the editor's root.
DeclarativeUI::SmartComponent* NewRootDialog(DeclarativeUI::XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilder& builder)
{
    return NorvakDialog::Create(element, title, builder.GetContext(), builder.GetRoot());
}

// No root is passed on, so this dialog has no component to centre on and opens in the middle of
// the main screen.
DeclarativeUI::SmartComponent* NewOkCancel(DeclarativeUI::XmlNode* element, const std::string& title,
    DeclarativeUI::UIBuilder& builder)
{
    return OkCancelDialog::Create(element, title, builder.GetContext());
}

} // namespace

// The element names are string constants defined in another source file, so this must run after
// static initialisation and not from a static initialiser.
void RegisterDialogElements(DeclarativeUI::ElementRegistry& registry)
{
    registry.AddComponent(NorvakDialog::ELEMENT, &NewRootDialog);
    registry.AddComponent(OkCancelDialog::ELEMENT, &NewOkCancel);
}

} // namespace Norvak::JuceNorvakLib
