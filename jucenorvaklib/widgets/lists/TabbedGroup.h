// An action that ties toggle buttons to pages: each connection pairs a Button with
// a page component, and exactly one page is shown, the one whose button is on.
// A group of a single connection with an off page is driven by that one toggle
// (page index 0: off page shown, above 0: the page shown).
//
// XML (actions): "tabbed_group" with "select-on-mouse-entry", "set-active-on-show",
// "all-off-idx", "controller" children ("control", "component", "component_off")
// and one optional "default" child ("component" or "idx"; with parameter attributes
// the group is a TabbedGroupControlled).
// Signals: "SwitchVisible" (int), "SwitchVisibleByClick" (int), "ChangeFinished",
// "ChangeFinishedForComponent" (int). Slots: "AllVisible", "SetActive" (int),
// "HidePage_<i>", "SetActivePage_<i>". Message thread only.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/UIBuilder.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class Button;

class TabbedGroup : public DeclarativeUI::ISmartComponentListener,
                    public DeclarativeUI::Signals,
                    public DeclarativeUI::Slots {
public:
    static const std::string ELEMENT;

    struct Connection {
        Button* button = nullptr;
        DeclarativeUI::SmartComponent* component = nullptr;
    };

    explicit TabbedGroup(const std::string& name);
    ~TabbedGroup() override;

    // The factory of "tabbed_group": a TabbedGroup, or a TabbedGroupControlled when
    // the "default" child names a parameter.
    static TabbedGroup* Create(DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilder& builder);
    // Reads the attributes, the "controller" children and the "default" child of
    // the element into a new group.
    static TabbedGroup* Populate(std::unique_ptr<TabbedGroup> group, DeclarativeUI::XmlNode* element,
        const std::string& title, DeclarativeUI::UIBuilder& builder);

    void AddConnection(Button* button, DeclarativeUI::SmartComponent* component,
        DeclarativeUI::SmartComponent* offComponent);
    void HidePage(int inIdx);
    void SelectPageOfComponent(DeclarativeUI::SmartComponent* component);

    virtual void CheckParameters() {}
    virtual void SetActive(int index, bool byClick);
    virtual void OnButtonClicked(DeclarativeUI::SmartComponent* component);
    virtual void SetOneToggle(bool on, bool byClick);
    virtual void ReadAttributes(DeclarativeUI::XmlNode* element, const std::string& name,
        DeclarativeUI::UIBuilder& builder);

    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentMouseEnter(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* component) override;

    const std::vector<Connection>& GetPages() const { return pages; }
    DeclarativeUI::SmartComponent* GetOffComponent() const { return offComponent; }
    bool IsOneToggle() const { return pages.size() == 1; }

protected:
    void Forget();

    std::string mName;
    DeclarativeUI::SignalInt switchVisible;
    DeclarativeUI::SignalInt switchVisibleByClick;
    DeclarativeUI::SignalVoid changeFinished;
    DeclarativeUI::SignalInt changeFinishedForComponent;
    std::vector<Connection> pages;
    DeclarativeUI::SmartComponent* offComponent = nullptr;
    bool selectOnMouseEntry = false;
    int allOffIdx = -1;
    bool setActiveOnShow = true;
};

} // namespace Norvak::JuceNorvakLib
