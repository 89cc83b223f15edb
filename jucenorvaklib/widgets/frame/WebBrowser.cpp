/*
 * Shows a link to the widget's url while the widget is visible and sends its clicks to LoadPage.
 * The link is made on showing and dropped on hiding, so PlaceLink, run after each change of url or
 * size, must cope with having none.
 */
#include "WebBrowser.h"

#include "MethodLog.h"
#include "Skin/JuceText.h"

namespace Norvak::JuceNorvakLib {

const std::string WebBrowser::ELEMENT = "webbrowser";
const std::string WebBrowser::SIGNAL_NEW_URL = "newurl";

// The link under the "Loading..." text: a click goes through the widget.
class WebBrowser::Link : public juce::HyperlinkButton {
public:
    explicit Link(WebBrowser& owner_) : owner(owner_) {}
    // Replaces JUCE's own launch of the link, so that a click is logged and signalled too, with
    // the url as it is at that moment.
    void clicked() override { owner.LoadPage(owner.url); }

private:
    WebBrowser& owner;
};

WebBrowser::WebBrowser(const std::string& name) : SmartComponent(name)
{
    backgroundColour = 0xffffffffu;
    SetText(kLoadingText);
    RegisterSignal(SIGNAL_NEW_URL, &newUrl);
}

WebBrowser::~WebBrowser()
{
    if (link)
        removeChildComponent(link.get());
    newUrl.disconnect_all_slots();
}

WebBrowser* WebBrowser::Create(const rapidxml::xml_node<char>*, const std::string& title,
    DeclarativeUI::UIBuilderContext&)
{
    return new WebBrowser(title);
}

void WebBrowser::LoadPage(const std::string& address)
{
    NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::WebBrowser::LoadPage",
        "[WebBrowser] Trying to load url ", address);
    // Listeners hear of an empty address as well, though no browser is opened for it.
    newUrl(address);
    if (!address.empty() && openInBrowser)
        openInBrowser(juce::URL(ToJuceString(address)));
}

void WebBrowser::PlaceLink()
{
    if (!link)
        return;
    link->setButtonText(ToJuceString(url));
    // Under the centred text, across the widget.
    link->setBounds(0, getHeight() / 2 + 10, getWidth(), std::min(24, std::max(0, getHeight() / 2 - 10)));
}

void WebBrowser::visibilityChanged()
{
    SmartComponent::visibilityChanged();
    if (!isVisible()) {
        if (link) {
            removeChildComponent(link.get());
            link.reset();
        }
        return;
    }
    if (!link) {
        link = std::make_unique<Link>(*this);
        link->setColour(juce::HyperlinkButton::textColourId, juce::Colour(0xFF1A5FB4));
        addAndMakeVisible(*link);
        PlaceLink();
    }
}

void WebBrowser::UpdateAfterChildrenLoading()
{
    PlaceLink();
    repaint();
}

void WebBrowser::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    PlaceLink();
}

void WebBrowser::SetUrl(const std::string& address)
{
    // The base goes first, since PlaceLink reads the stored url.
    SmartComponent::SetUrl(address);
    PlaceLink();
    repaint();
}

} // namespace Norvak::JuceNorvakLib
