// The value labels a multi-point envelope editor writes to: "<title>_XLabel",
// "<title>_YLabel" and "<title>_CursorLabel", looked up under the editor's parent
// or, when the parent holds no X label, under the parent's parent.
#pragma once

#include "DeclarativeUI/SmartComponent.h"

namespace Norvak::JuceNorvakLib {

// The longest period of a multi-point envelope editor's cursor timer, in ms.
constexpr double kMaxCursorRateMs = 60000.0;

struct EnvelopeLabels {
    DeclarativeUI::SmartComponent* x = nullptr;
    DeclarativeUI::SmartComponent* y = nullptr;
    DeclarativeUI::SmartComponent* cursor = nullptr;

    static EnvelopeLabels Find(const DeclarativeUI::SmartComponent& editor)
    {
        using DeclarativeUI::SmartComponent;
        EnvelopeLabels found;
        const auto search = [&](const SmartComponent* parent) {
            found.x = parent->GetChild(editor.GetTitle() + "_XLabel", true);
            found.y = parent->GetChild(editor.GetTitle() + "_YLabel", true);
            found.cursor = parent->GetChild(editor.GetTitle() + "_CursorLabel", true);
        };
        const SmartComponent* parent = editor.findParentComponentOfClass<SmartComponent>();
        if (!parent)
            return found;
        search(parent);
        if (!found.x)
            if (const SmartComponent* outer = parent->findParentComponentOfClass<SmartComponent>())
                search(outer);
        return found;
    }
};

} // namespace Norvak::JuceNorvakLib
