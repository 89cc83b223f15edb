/*
 * Shows a mapping's destination as text and lets the user change it. Create reads the settings
 * from the GUI element, and the constructor registers the selector with the mapping, which may be
 * null. A click in mouseDown either toggles a macro page or opens the menu from BuildMenu, whose
 * answer arrives later in Choose. Choose and Reset set the text and pass the assignment to the
 * mapping. The item numbers from BuildMenu are what Choose decodes, so the two must change
 * together.
 */
#include "editor/ParamSelector.h"

#include "DeclarativeUI/IntAttribute.h"
#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Log.h"
#include "Skin/AColour.h"
#include "Skin/JuceText.h"

namespace Norvak {
namespace WrapperLib {

using namespace JuceNorvakLib::DeclarativeUI;

const std::string ParamSelector::ELEMENT = "param-selector";
const std::string ParamSelector::ATTR_SHOW_POPUP = "show-popup";
const std::string ParamSelector::ATTR_MAPPING_INDEX = "mapping-index";
const std::string ParamSelector::ATTR_INDIRECTION = "indirection";
const std::string ParamSelector::ATTR_SHOW_PREFIX = "show-prefix";
const std::string ParamSelector::ATTR_ARROW_COLOR = "arrow-color";
const std::string ParamSelector::SLOT_RESET = "Reset";
const std::string ParamSelector::SLOT_SHOW_ARROW = "ShowArrow";

ParamSelector* ParamSelector::Create(rapidxml::xml_node<char>* element, const std::string& title,
    IParamSelectorMapping* mapping, UIBuilderContext& context)
{
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    Settings settings;
    settings.paramName = GetParametersAttributes(element, title, context).name;
    settings.showPopup = GetBoolAttribute(ATTR_SHOW_POPUP, element, style, true, context);
    settings.showPrefix = GetBoolAttribute(ATTR_SHOW_PREFIX, element, style, false, context);
    settings.mappingIndex = GetIntAttribute(ATTR_MAPPING_INDEX, element, style, -1, context);
    settings.indirection = GetIntAttribute(ATTR_INDIRECTION, element, style, 0, context);
    settings.arrowColour = JuceNorvakLib::GetColourAttribute(ATTR_ARROW_COLOR, element, style, kDefaultArrowColour,
        context.stringConstants);
    return new ParamSelector(title, mapping, std::move(settings));
}

ParamSelector::ParamSelector(const std::string& title, IParamSelectorMapping* mapping, Settings s)
    : SmartComponent(title), mapping(mapping), settings(std::move(s))
{
    RegisterSlot<void()>(SLOT_RESET, [this] { Reset(); });
    RegisterSlot<void(int)>(SLOT_SHOW_ARROW, [this](int v) { ShowArrow(v); });
    // Comes last because AddSelector may read the settings and set the text at once.
    if (mapping) mapping->AddSelector(settings.paramName, this);
}

ParamSelector::~ParamSelector()
{
    if (mapping) mapping->RemoveSelector(this);
}

void ParamSelector::Reset()
{
    CLog::Log("gui", CLog::eNotice, "[param selector] reset");
    SetText("-");
    repaint();
    // The destination name "-" stands for no assignment, the same text the field shows.
    if (mapping) mapping->AssignByName(settings.paramName, "-", settings.mappingIndex, settings.indirection);
}

void ParamSelector::ShowArrow(int value)
{
    showArrow = value > 0;
    // The text width and the arrow's path depend on showArrow and are worked out there, so this
    // runs before the repaint.
    ResizeChildren();
    repaint();
}

juce::PopupMenu ParamSelector::BuildMenu(const std::vector<std::pair<std::string, std::string>>& candidates) const
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    // Ticks compare display texts, not parameter names, so candidates with the same display text
    // are ticked together.
    const std::string& current = text;
    const size_t count = candidates.size();
    if (count <= kGroupSize) {
        for (size_t i = 0; i < count; ++i)
            menu.addItem(static_cast<int>(i + 1), JuceNorvakLib::ToJuceString(candidates[i].second), true, candidates[i].second == current);
        // This number lies one past the last candidate, which Choose treats as a reset: with 5
        // candidates "-" is item 6.
        menu.addItem(static_cast<int>(count + 1), "-", true, current == "-");
        return menu;
    }
    // 45 candidates give live = 2: "Part 1" holds items 1 to 20, "Part 2" 21 to 40 and "Live" 41
    // to 45. Numbers run on across the sub-menus, so Choose needs no group.
    const size_t live = count / kGroupSize;
    for (size_t group = 0; group <= live; ++group) {
        juce::PopupMenu sub;
        for (size_t i = group * kGroupSize; i < std::min(count, (group + 1) * kGroupSize); ++i)
            sub.addItem(static_cast<int>(i + 1), JuceNorvakLib::ToJuceString(candidates[i].second), true, candidates[i].second == current);
        menu.addSubMenu(group == live ? juce::String("Live") : "Part " + juce::String(static_cast<int>(group + 1)), sub);
    }
    return menu;
}

void ParamSelector::Choose(int item, const std::vector<std::pair<std::string, std::string>>& candidates)
{
    // The menu answers 0 when it is dismissed, and the mapping then stays as it is.
    if (item <= 0) return;
    const size_t index = static_cast<size_t>(item - 1);
    if (index < candidates.size()) {
        SetText(candidates[index].second);
        // The text is set before the assignment is tried; without a mapping, or when the
        // assignment is refused, Reset puts it back to "-".
        if (!mapping ||
            !mapping->AssignByName(settings.paramName, candidates[index].first, settings.mappingIndex,
                settings.indirection))
            Reset();
    } else {
        Reset();
    }
    CLog::Log("gui", CLog::eNotice, "[param selector] update text to  ", text);
}

void ParamSelector::mouseDown(const juce::MouseEvent&)
{
    if (!mapping) return;
    if (settings.mappingIndex < 0) {
        if (const int page = mapping->FindMacroPage(settings.paramName); page > 0) {
            // A click on the page being edited closes it by setting 0; any other click selects
            // this page. A source without a page goes on to the menu.
            mapping->SetEditedMacroPage(mapping->GetEditedMacroPage() == page ? 0 : page);
            return;
        }
    }
    if (!settings.showPopup) {
        CLog::Log("gui", CLog::eNotice, "[param selector] do not show popup");
        return;
    }
    // Modal loops are off in a plug-in: the menu answers asynchronously.
    const auto candidates = mapping->GetSelectorCandidates(settings.paramName, settings.showPrefix);
    // The selector may be deleted while the menu is open, so the answer is dropped if it is gone.
    // The candidates are copied into the callback so that the item numbers still match the list
    // the menu was built from.
    juce::Component::SafePointer<ParamSelector> self(this);
    BuildMenu(candidates).showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this), [self, candidates](int item) {
        if (self) self->Choose(item, candidates);
    });
}

void ParamSelector::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    // With the arrow shown, the text gets 85 percent of the width. At 200 by 30, half is 11 and
    // gap is 2 after truncation, so the triangle is centred at x = 187, spans 176 to 198 and
    // points down from y = 13 to 18. Without the arrow half is 0 and the path stays empty.
    const float f = showArrow ? 0.85f : 1.0f;
    const int w = getWidth(), h = getHeight();
    if (w > 0) textWidth = static_cast<float>(static_cast<int>(w * f)) / static_cast<float>(w);
    arrowPath.clear();
    const float oneMinus = 1.0f - f, minusOne = f - 1.0f;
    const int half = static_cast<int>(static_cast<double>(oneMinus) * 0.8 * w) / 2;
    const int gap = static_cast<int>(static_cast<double>(minusOne) * -0.2 * w) / 2;
    const int centre = w - half - gap;
    const int top = h / 2 - (h / 6) / 2;
    const int bottom = top + h / 6;
    if (half > 0)
        arrowPath.addTriangle(static_cast<float>(centre - half), static_cast<float>(top),
            static_cast<float>(centre + half), static_cast<float>(top), static_cast<float>(centre),
            static_cast<float>(bottom));
}

void ParamSelector::PaintOverSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintOverSmartComponent(g);
    if (!showArrow || g.getClipBounds().isEmpty() || arrowPath.isEmpty()) return;
    // The default colour is a marker for "not set" and is replaced by the text colour; it is fully
    // transparent and would draw nothing.
    g.setColour(juce::Colour(settings.arrowColour == kDefaultArrowColour ? textColour : settings.arrowColour));
    g.fillPath(arrowPath);
}

} // namespace WrapperLib
} // namespace Norvak
