/*
 * Ties each selector widget to the mapping manager through a small view object that this link owns
 * and the manager knows by pointer. AddSelector registers the view and fills in the first text;
 * later texts arrive from the manager through the view. RemoveSelector or the destructor withdraws
 * the view before it is destroyed. The remaining methods pass the selector's questions and choices
 * on to the manager.
 */
#include "editor/MappingSelectorLink.h"

namespace Norvak {
namespace WrapperLib {

class MappingSelectorLink::View : public IMappingView {
public:
    View(ParamSelector& selector, std::string source) : selector(selector), source(std::move(source)) {}
    int32_t MappingIndex() const override { return selector.GetSettings().mappingIndex; }
    bool ShowsPrefix() const override { return selector.GetSettings().showPrefix; }
    void SetMappingText(const std::string& text) override { selector.SetText(text); }
    void RepaintMapping() override { selector.repaint(); }

    ParamSelector& selector;
    // Kept so that the view is withdrawn under the same name it was added with.
    const std::string source;
};

MappingSelectorLink::MappingSelectorLink(ParamMappingMgr& manager, const InstrumentParamDescProxy& descriptors)
    : manager(manager), descriptors(descriptors)
{
}

MappingSelectorLink::~MappingSelectorLink()
{
    // The manager holds plain pointers to these views, so each is withdrawn before the map frees
    // it.
    for (auto& [selector, view] : views) manager.RemoveMappingView(view->source, view.get());
}

int32_t MappingSelectorLink::IdOf(const std::string& paramName) const
{
    uint32_t index = 0;
    return descriptors.FindParamIndexByName(0, paramName, index) ? static_cast<int32_t>(index) : -1;
}

void MappingSelectorLink::AddSelector(const std::string& paramName, ParamSelector* selector)
{
    // Null and an already linked selector are ignored, so a selector has one view at most.
    if (!selector || views.count(selector)) return;
    auto view = std::make_unique<View>(*selector, paramName);
    manager.AddMappingView(paramName, view.get());
    // The manager writes a view's text when a mapping changes; until then it shows
    // the mapping as it stands.
    const int32_t source = IdOf(paramName);
    // A negative index shows the source's own name; otherwise the text is the destination at that
    // index, or "-" when nothing is mapped there. An unknown name, or a parameter that is no
    // source, leaves the text alone.
    const int32_t index = view->MappingIndex();
    int32_t destination = -1;
    if (source != -1 && manager.IsSource(source)) {
        if (index < 0)
            selector->SetText(manager.GetMappedParamName(source, false));
        else
            selector->SetText(manager.GetMappedParam(source, index, destination)
                    ? manager.GetMappedParamName(destination, view->ShowsPrefix())
                    : std::string("-"));
    }
    views.emplace(selector, std::move(view));
}

void MappingSelectorLink::RemoveSelector(ParamSelector* selector)
{
    const auto it = views.find(selector);
    if (it == views.end()) return;
    // Must precede the erase, which destroys the view.
    manager.RemoveMappingView(it->second->source, it->second.get());
    views.erase(it);
}

std::vector<std::pair<std::string, std::string>> MappingSelectorLink::GetSelectorCandidates(const std::string& paramName,
    bool showPrefix)
{
    return manager.GetDestinationChoices(paramName, showPrefix);
}

bool MappingSelectorLink::AssignByName(const std::string& paramName, const std::string& destination,
    int32_t mappingIndex, int32_t indirection)
{
    return manager.AssignByName(paramName, destination, mappingIndex, indirection);
}

int MappingSelectorLink::FindMacroPage(const std::string& paramName)
{
    const int32_t id = IdOf(paramName);
    int32_t number = 0;
    // Both an unknown name and a parameter without a macro number give 0, which the selector takes
    // as no page.
    return id != -1 && manager.GetMacroNumber(id, number) ? number : 0;
}

int MappingSelectorLink::GetEditedMacroPage() { return manager.GetEditedMacro(); }

void MappingSelectorLink::SetEditedMacroPage(int page) { manager.SetEditedMacro(page); }

} // namespace WrapperLib
} // namespace Norvak
