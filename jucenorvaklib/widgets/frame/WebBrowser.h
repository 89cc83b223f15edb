// A web page area of the editor ("webbrowser"); its address is the widget's url.
// The framework's embedded browser on this system runs its toolkit in a forked copy
// of the host process, which a plug-in must not do, so the widget shows its
// "Loading..." text and a link to the url instead; the link opens the page in the
// user's browser. Every page opened is logged and announced through the signal
// "newurl". Message thread only.
#pragma once

#include "DeclarativeUI/SmartComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Norvak::JuceNorvakLib {

class WebBrowser : public DeclarativeUI::SmartComponent {
public:
    static const std::string ELEMENT, SIGNAL_NEW_URL;
    static constexpr const char* kLoadingText = "Loading...";

    explicit WebBrowser(const std::string& name);
    ~WebBrowser() override;

    static WebBrowser* Create(const rapidxml::xml_node<char>* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);

    void visibilityChanged() override;
    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void SetUrl(const std::string& url) override;

    // Announces and opens a page: logs it, emits "newurl", then opens it.
    void LoadPage(const std::string& url);
    juce::HyperlinkButton* GetLink() const { return link.get(); }
    // Opens a page in the user's browser; tests replace it.
    std::function<bool(const juce::URL&)> openInBrowser = [](const juce::URL& url) {
        return url.launchInDefaultBrowser();
    };

private:
    class Link;
    void PlaceLink();

    std::unique_ptr<juce::HyperlinkButton> link;
    DeclarativeUI::SignalString newUrl;
};

} // namespace Norvak::JuceNorvakLib
