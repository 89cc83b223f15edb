/*
 * Keeps one row for each sample id that a registered manager reports as missing, opening the popup
 * when a row is needed and closing it once a report leaves none. A Locate click is posted as a
 * message, matched to the manager that listed the id, and ends with the picked file going to that
 * manager. UpdateAfterChildrenLoading turns the loaded sizes into fractions of the width, and
 * later layouts derive the height from the width and the row count. Managers are held as raw
 * pointers, so each must outlive the popup or be removed first.
 */
#include "SampleMissingPopup.h"

#include "DeclarativeUI/AliasMaps.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Exception.h"
#include "Skin/AColour.h"
#include "Skin/AFont.h"
#include "Skin/JuceText.h"

#include <algorithm>

namespace Norvak::JuceNorvakLib {

using DeclarativeUI::SmartComponent;

const std::string SampleMissingPopup::ELEMENT = "sample-missing-popup";
const std::string SampleMissingPopup::TITLE = "SampleMissingPopup";
const std::string SampleMissingPopup::TOP_CHILD = "SampleMissingPopup Top";
const std::string SampleMissingPopup::BOTTOM_CHILD = "SampleMissingPopup Bottom";
const std::string SampleMissingPopup::OK_CHILD = "SampleMissingPopup Ok Button";

namespace {

constexpr const char* kMethod = "Norvak::JuceNorvakLib::SampleMissingPopup";

// Holds copies of the row's id and path, because the row may be gone when the message is
// delivered.
struct LocateMessage : juce::Message {
    LocateMessage(int32_t id_, std::string path_) : id(id_), path(std::move(path_)) {}
    int32_t id;
    std::string path;
};

} // namespace

SampleMissingPopup::SampleMissingPopup(const std::string& name, Style style_)
    : ATopLevelComponent(name, false, false, true, false), style(std::move(style_))
{
    chooseFile = [this](const std::string& title, const std::string& start, const std::string& patterns,
                     std::function<void(const std::string&)> done) {
        // The dialog runs asynchronously, so the chooser must outlive this call; the next call
        // replaces it.
        chooser = std::make_unique<juce::FileChooser>(ToJuceString(title),
            juce::File(ToJuceString(start)), ToJuceString(patterns));
        juce::Component::SafePointer<SampleMissingPopup> self(this);
        chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
            [self, done](const juce::FileChooser& fc) {
                // A cancelled dialog gives an empty File, and then done is not called; self is
                // null once the popup is deleted.
                if (self && fc.getResult() != juce::File())
                    done(fc.getResult().getFullPathName().toStdString());
            });
    };
}

SampleMissingPopup::~SampleMissingPopup()
{
    for (auto& entry : managers)
        entry.manager->RemoveListener(this);
    if (okButton)
        okButton->RemoveSmartComponentListener(this);
    for (auto& row : rows)
        row.button->RemoveSmartComponentListener(this);
}

SampleMissingPopup* SampleMissingPopup::Create(const rapidxml::xml_node<char>* element, const std::string& title,
    DeclarativeUI::UIBuilderContext& context)
{
    const auto* style = DeclarativeUI::GetPredefinedStyleNode(element, context);
    if (DeclarativeUI::GetStringAttribute("title", element, style, {}, context) != TITLE)
        throw CException("sample-missing-popup must have title=\"SampleMissingPopup\".", kMethod, __LINE__);
    Style s;
    s.pathText = s.buttonText = StringToColour(GetConstStringAlias(context, "BROWSER_GLOB_COLOR_1"));
    // The path box and the button share text and background colours; only the button has a hover
    // colour.
    s.pathBackground = s.buttonBackground = StringToColour(GetConstStringAlias(context, "BROWSER_INFOS_CONTAINER_BG_COLOR"));
    s.buttonHover = StringToColour(GetConstStringAlias(context, "BROWSER_INFOS_CONTAINER_BG_2"));
    const juce::Font family = AFont::GetInstance()->GetFont(GetConstStringAlias(context, "BROWSER_FONT"));
    s.pathFont = family.withHeight(GetConstFloatAlias(context.numericConstants, "BROWSER_INFO_FONTSIZE_TEXT"));
    s.buttonFont = family.withHeight(GetConstFloatAlias(context.numericConstants, "BROWSER_FONTSIZE_TITLE_2"));
    return new SampleMissingPopup(title, std::move(s));
}

void SampleMissingPopup::AddSamplesManager(ISamplesManager* manager)
{
    // A second registration is ignored, which keeps one entry and one listener link per manager.
    if (!manager || std::any_of(managers.begin(), managers.end(), [&](const Registered& r) { return r.manager == manager; }))
        return;
    // The ids are read once, here; Locate and RemoveSamplesManager search this stored list and do
    // not ask the manager again.
    managers.push_back({manager, manager->GetSampleParamIds()});
    manager->AddListener(this);
}

void SampleMissingPopup::RemoveSamplesManager(ISamplesManager* manager)
{
    const auto it =
        std::find_if(managers.begin(), managers.end(), [&](const Registered& r) { return r.manager == manager; });
    if (it == managers.end())
        return;
    manager->RemoveListener(this);
    // Ids without a row are skipped by RemoveSample, so the whole list can be passed.
    for (const int32_t id : it->ids)
        RemoveSample(id);
    managers.erase(it);
}

void SampleMissingPopup::UpdateAfterChildrenLoading()
{
    ATopLevelComponent::UpdateAfterChildrenLoading();
    top = GetChild(TOP_CHILD, true, 0);
    bottom = GetChild(BOTTOM_CHILD, true, 0);
    if (!top || !bottom)
        throw CException("Missing mandatory Top and/or Bottom part in SampleMissingPopup", kMethod, __LINE__);
    // At least 1, so that a popup without a width does not divide by zero.
    const float w = static_cast<float>(std::max(1, getWidth()));
    topRatio = static_cast<float>(top->getHeight()) / w;
    bottomRatio = static_cast<float>(bottom->getHeight()) / w;
    // A child of that name that is not a Button fails the cast and throws just like an absent one.
    okButton = dynamic_cast<Button*>(GetChild(OK_CHILD, true, 0));
    if (!okButton)
        throw CException("Missing mandatory Ok Button in SampleMissingPopup", kMethod, __LINE__);
    okButton->AddSmartComponentListener(this);
    // A row is 100 pixels high at the loaded width: loaded at 400 the ratio is 0.25, so at 600 a
    // row takes 150.
    rowRatio = 100.0f / w;
    pathFontRatio = style.pathFont.getHeight() / w;
    buttonFontRatio = style.buttonFont.getHeight() / w;
    ResizeChildren();
}

int SampleMissingPopup::ComputedHeight() const
{
    const float w = static_cast<float>(getWidth());
    // Each part is truncated by itself. With a row ratio of 0.25 and a width of 402, three rows
    // add 301 here, while ResizeChildren places them 100 apart; the spare pixel stays above the
    // bottom part.
    return static_cast<int>(static_cast<float>(rows.size()) * rowRatio * w) + static_cast<int>(w * bottomRatio) + static_cast<int>(w * topRatio);
}

void SampleMissingPopup::SampleStatusChanged(int32_t id, int status, const std::string& path)
{
    // Any status other than these two counts as missing.
    if (status != ISamplesManager::kSampleInPlace && status != ISamplesManager::kNoSample) {
        AddSample(id, path);
        if (!isVisible())
            OpenComponent({});
        return;
    }
    RemoveSample(id);
    if (rows.empty() && isVisible())
        CloseComponent({});
}

void SampleMissingPopup::AddSample(int32_t id, const std::string& path)
{
    for (Row& row : rows)
        if (row.id == id) {
            // A repeated report for a listed id only refreshes its path, so an id never has two
            // rows.
            row.path = path;
            row.pathBox->SetText(path);
            return;
        }
    // A read-only text box: shown as a box that cannot be edited, so its background is
    // its disabled colour, which takes the path's background.
    Row row{id, path, std::make_unique<Button>(std::string(), false),
        std::make_unique<TextBox>(std::string(), TextBox::TextBoxAttributes{})};
    row.button->SetText("Locate");
    row.pathBox->SetText(path);
    row.pathBox->SetTextColour(style.pathText);
    row.pathBox->backgroundColour = row.pathBox->disableColour = style.pathBackground;
    row.pathBox->SetFont(style.pathFont);
    row.pathBox->setInterceptsMouseClicks(false, false);
    row.button->SetTextColour(style.buttonText);
    row.button->backgroundColour = style.buttonBackground;
    row.button->hoverColour = style.buttonHover;
    // The top byte is the alpha: a fully transparent hover colour needs no repaint when the
    // pointer enters or leaves.
    row.button->setRepaintsOnMouseActivity((style.buttonHover >> 24) != 0);
    row.button->SetFont(style.buttonFont);
    row.button->UpdateAfterChildrenLoading();
    row.button->AddSmartComponentListener(this);
    addAndMakeVisible(*row.button);
    addAndMakeVisible(*row.pathBox);
    // Moving the row moves only the owning pointers; the widgets keep their addresses, so the
    // listener and parent links made above stay valid.
    rows.push_back(std::move(row));
    SetHeight(ComputedHeight());
}

void SampleMissingPopup::RemoveSample(int32_t id)
{
    const auto it = std::find_if(rows.begin(), rows.end(), [id](const Row& row) { return row.id == id; });
    if (it == rows.end())
        return;
    // Unlinked before the erase, which destroys both widgets.
    it->button->RemoveSmartComponentListener(this);
    removeChildComponent(it->button.get());
    removeChildComponent(it->pathBox.get());
    rows.erase(it);
    SetHeight(ComputedHeight());
    ResizeChildren();
}

void SampleMissingPopup::ResizeChildren()
{
    ATopLevelComponent::ResizeChildren();
    // The setSize below can lead back into this method; the flag makes that inner call return, and
    // the outer one finishes the layout. Before loading there are no parts to place.
    if (resizing || !top || !bottom)
        return;
    const int computed = ComputedHeight();
    // The width rules: a height set from outside is replaced by the computed one.
    if (computed != getHeight()) {
        resizing = true;
        setSize(getWidth(), computed);
        resizing = false;
    }
    const int w = getWidth();
    const int topHeight = static_cast<int>(w * topRatio);
    top->setBounds(top->getX(), 0, top->getWidth(), topHeight);
    const int b = static_cast<int>(w * bottomRatio);
    bottom->setBounds(bottom->getX(), getHeight() - b, bottom->getWidth(), b);
    const int d = static_cast<int>(w * rowRatio);
    // A tenth of the row is left free above and below: a row of 100 gives an item of 80.
    const int itemHeight = d - 2 * (d / 10);
    for (size_t i = 0; i < rows.size(); ++i) {
        // With rows of 100 and a top part of 50, the second row's items start at 100 + 50 + 0 + 10
        // = 160.
        const int y = d * static_cast<int>(i) + topHeight + top->getY() + d / 10;
        // At a width of 600 the path box spans 20 to 420 and the button 440 to 580, with gaps of
        // 20.
        rows[i].pathBox->setBounds(w / 30, y, 2 * w / 3, itemHeight);
        const int x = rows[i].pathBox->getRight() + w / 30;
        rows[i].button->setBounds(x, y, w - x - w / 30, itemHeight);
        rows[i].pathBox->SetFont(style.pathFont.withHeight(w * pathFontRatio));
        rows[i].button->SetFont(style.buttonFont.withHeight(w * buttonFontRatio));
    }
}

void SampleMissingPopup::onSmartComponentClicked(SmartComponent* component, const juce::MouseEvent& event)
{
    // The null test keeps a null component from matching okButton while that is still unset.
    if (component && component == okButton) {
        CloseComponent({});
        return;
    }
    for (const Row& row : rows)
        if (row.button.get() == component) {
            // Posted, not run here: a chooseFile that answers at once could get the row removed,
            // and with it the button whose click is still being handled.
            postMessage(new LocateMessage(row.id, row.path));
            return;
        }
    ATopLevelComponent::onSmartComponentClicked(component, event);
}

void SampleMissingPopup::handleMessage(const juce::Message& message)
{
    if (const auto* locate = dynamic_cast<const LocateMessage*>(&message))
        Locate(locate->id, locate->path);
}

void SampleMissingPopup::Locate(int32_t id, const std::string& path)
{
    const auto it = std::find_if(managers.begin(), managers.end(),
        [id](const Registered& r) { return std::find(r.ids.begin(), r.ids.end(), id) != r.ids.end(); });
    if (it == managers.end() || !chooseFile)
        return;
    std::string patterns;
    // Extensions ".wav" and ".aif" give "*.wav;*.aif".
    for (const std::string& extension : it->manager->GetFileExtensions())
        patterns += (patterns.empty() ? "*" : ";*") + extension;
    // Copied out of the entry, since the iterator may be invalid by the time the user answers.
    ISamplesManager* manager = it->manager;
    juce::Component::SafePointer<SampleMissingPopup> self(this);
    chooseFile("Locate Sample", path, patterns, [self, manager, id](const std::string& file) {
        // The manager may have been removed while the chooser was open.
        if (!self || std::none_of(self->managers.begin(), self->managers.end(), [manager](const Registered& r) { return r.manager == manager; }))
            return;
        // The row stays until the manager reports a new status for the id.
        manager->LocateSampleFile(file, id);
    });
}

} // namespace Norvak::JuceNorvakLib
