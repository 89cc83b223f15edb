// A scrolling window onto one of its children (the attached component, which may
// be larger than the viewer): the child is shown in a viewport that fills the
// viewer. With "fit-instrument" the attached component is kept exactly as large as
// the union of its visible children, so the scrollable area follows what is shown;
// its children then keep their own bounds when it is resized.
//
// XML: "instrument-viewer" with "attached_comp" (the child's title) and
// "fit-instrument" (1). Message thread only.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class InstrumentViewer : public DeclarativeUI::SmartComponent, public DeclarativeUI::ISmartComponentListener {
public:
    static const std::string ELEMENT;

    static InstrumentViewer* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    InstrumentViewer(const std::string& title, const std::string& attachedCompName, bool fitInstrument);
    ~InstrumentViewer() override;

    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;

    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}
    void onSmartComponentResized(DeclarativeUI::SmartComponent*) override { FitToChildren(nullptr); }
    bool onSmartComponentVisibilityChanging(DeclarativeUI::SmartComponent* child, bool visible) override;
    void onSmartComponentDeleted(DeclarativeUI::SmartComponent* child) override;

    // Sizes the attached component to the union of its visible children (and
    // `becomingVisible`), keeping its position.
    void FitToChildren(juce::Component* becomingVisible);

    juce::Viewport& GetViewport() { return *viewport; }
    DeclarativeUI::SmartComponent* GetAttachedComponent() const { return attachedComp; }

private:
    std::unique_ptr<juce::Viewport> viewport;
    std::string attachedCompName;
    DeclarativeUI::SmartComponent* attachedComp = nullptr;
    bool fitInstrument;
    std::vector<DeclarativeUI::SmartComponent*> watched;
};

} // namespace Norvak::JuceNorvakLib
