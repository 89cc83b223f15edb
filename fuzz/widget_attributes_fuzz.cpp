// GUI XML attributes of the editor's elements from the input (byte 0 picks one of
// every element the editor registers): each element is built, drawn at 1x and 2x and destroyed. A refused element must say why in the
// builder's error line; a crash or a sanitizer report is a finding.
#include "DeclarativeUI/ElementRegistry.h"
#include "fuzz/gui_inputs.h"
#include "fuzz/gui_instance.h"

using namespace kelm::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept to the end of the process, like the framework.
    static GuiEditor& editor = *[] {
        auto* e = new GuiEditor;
        e->parameters.model.items[5] = 4;
        e->parameters.model.texts[5] = {"A", "B", "C", "D"};
        e->parameters.model.data[6] = std::vector<uint8_t>(8, 0);
        return e;
    }();
    static const std::vector<ElementSpec> elements = WithRegistered(ui::ElementRegistry::Editor().ComponentNames());
    size_t element = 0;
    const std::string xml = AttributeElement(data, size, &element, elements);
    LogLines log;
    if (editor.Build(xml, 600, 400)) {
        require(editor.builder->GetComponent("W") != nullptr, "a built element is missing");
        editor.Paint(1.0f);
        editor.Paint(2.0f);
    } else {
        // "[XML] Error on parse file <path> : <what went wrong>"
        require(log.Contains("fuzz_gui.xml : "), "an element was refused without its error message");
    }
    editor.Destroy();
    editor.parameters.model.calls.clear();
    return 0;
}
