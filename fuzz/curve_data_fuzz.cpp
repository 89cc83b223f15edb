// The data-bound curve and envelope editors fed random data values: each editor is
// built once, then the input's bytes become its data blocks and normalised values,
// every bound view reads them again and the editor is drawn at 1x and 2x.
#include "fuzz/gui_inputs.h"
#include "fuzz/gui_instance.h"

#include <memory>

using namespace kelm::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept to the end of the process, like the framework.
    static auto& editors = *new std::vector<std::unique_ptr<GuiEditor>>(CurveEditors().size());
    const CurveInput in = DecodeCurveInput(data, size);
    const CurveEditorSpec& spec = CurveEditors()[in.editor];
    auto& editor = editors[in.editor];
    if (!editor) {
        editor = std::make_unique<GuiEditor>();
        for (const auto& [id, items] : spec.discrete)
            editor->parameters.model.items[id] = items;
        for (const int32_t id : spec.data)
            editor->parameters.model.data[id];
        for (const int32_t id : spec.values)
            editor->parameters.model.values[id] = 0.0f;
        require(editor->Build(spec.element, spec.w, spec.h), "an editor of the curve target did not build");
    }
    FeedAndPaint(*editor, spec, in);
    editor->parameters.model.calls.clear();
    return 0;
}
