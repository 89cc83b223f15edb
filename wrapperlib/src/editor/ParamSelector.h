// The GUI element "param-selector": a text field with a drop-down arrow showing
// which parameter a macro or hardware-mapping source drives; a click toggles the
// source's macro page or offers the candidates in a menu (groups of 20 in
// sub-menus when there are more than 20). The parameter mapping manager supplies
// the candidates and performs the assignment. Message thread only.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <rapidxml.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class ParamSelector;

// What the selector needs of the parameter mapping manager.
class IParamSelectorMapping {
public:
    virtual ~IParamSelectorMapping() = default;
    virtual void AddSelector(const std::string& paramName, ParamSelector* selector) = 0;
    virtual void RemoveSelector(ParamSelector* selector) = 0;
    // {destination parameter name, display text}, in order; empty for an unknown name.
    virtual std::vector<std::pair<std::string, std::string>> GetSelectorCandidates(const std::string& paramName,
        bool showPrefix) = 0;
    virtual bool AssignByName(const std::string& paramName, const std::string& destination, int32_t mappingIndex,
        int32_t indirection) = 0;
    // The macro page (1-based) of a slot-0 parameter, 0 when none.
    virtual int FindMacroPage(const std::string& paramName) = 0;
    virtual int GetEditedMacroPage() = 0;
    virtual void SetEditedMacroPage(int page) = 0;
};

class ParamSelector : public JuceNorvakLib::DeclarativeUI::SmartComponent {
public:
    static const std::string ELEMENT, ATTR_SHOW_POPUP, ATTR_MAPPING_INDEX, ATTR_INDIRECTION, ATTR_SHOW_PREFIX,
        ATTR_ARROW_COLOR, SLOT_RESET, SLOT_SHOW_ARROW;
    static constexpr uint32_t kDefaultArrowColour = 0x00FFFFFFu;
    static constexpr size_t kGroupSize = 20;

    struct Settings {
        std::string paramName;
        bool showPopup = true;
        int32_t mappingIndex = -1;
        int32_t indirection = 0;
        bool showPrefix = false;
        uint32_t arrowColour = kDefaultArrowColour;
    };

    static ParamSelector* Create(rapidxml::xml_node<char>* element, const std::string& title,
        IParamSelectorMapping* mapping, JuceNorvakLib::DeclarativeUI::UIBuilderContext& context);
    ParamSelector(const std::string& title, IParamSelectorMapping* mapping, Settings settings);
    ~ParamSelector() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void PaintOverSmartComponent(juce::Graphics& g) override;
    void ResizeChildren() override;

    void Reset();
    void ShowArrow(int value);
    // The candidates' menu: items numbered from 1 in candidate order, ticked when
    // they show the current text; "-" last (up to 20 candidates), or sub-menus
    // "Part 1", "Part 2", ... and "Live" for the group at count / 20.
    juce::PopupMenu BuildMenu(const std::vector<std::pair<std::string, std::string>>& candidates) const;
    // What a chosen menu item does (0: nothing chosen).
    void Choose(int item, const std::vector<std::pair<std::string, std::string>>& candidates);

    const Settings& GetSettings() const { return settings; }
    const juce::Path& GetArrowPath() const { return arrowPath; }
    bool IsArrowShown() const { return showArrow; }

private:
    IParamSelectorMapping* mapping;
    Settings settings;
    juce::Path arrowPath;
    bool showArrow = true;
};

} // namespace WrapperLib
} // namespace Norvak
