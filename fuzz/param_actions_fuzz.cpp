// The parameter actions file: read and checked, then walked as the controller
// walks it (arrays expanded into their alias sets, nested arrays inside them,
// aliases substituted into the actions' attributes) with the file's limit on
// the actions it makes. Every fault is one exception with a message.
#include <exception>
#include <string>

#include "actions/ParamActionsFile.h"
#include "fuzz/fuzz_support.h"

using namespace Norvak;
using namespace Norvak::WrapperLib;
namespace fuzzing = kelm::fuzzing;

namespace {

void walk(const xml_tools::Node* node, const AliasMap& aliases, size_t& made)
{
    auto count = [&made](size_t n) {
        made += n;
        if (made > ActionsDocument::kMaxActions) throw std::runtime_error("too many actions");
    };
    for (const xml_tools::Node* child = node->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element) continue;
        const std::string name(child->name(), child->name_size());
        if (name == "array") {
            const std::vector<AliasMap> sets = ExpandActionsArray(child, aliases, ActionsDocument::kMaxActions - made + 1);
            count(sets.size());
            for (const AliasMap& set : sets)
                for (const xml_tools::Node* actions = child->first_node("actions"); actions;
                     actions = actions->next_sibling("actions"))
                    walk(actions, set, made);
        } else if (name == "param_info_modifier" || name == "param_reseter") {
            count(1);
            for (const xml_tools::Attribute* a = child->first_attribute(); a; a = a->next_attribute())
                SubstituteAliases(std::string(a->value(), a->value_size()), aliases);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = fuzzing::scratchFolder() + "/ambrel_actions.xml";
    fuzzing::require(fuzzing::writeFile(path, data, size), "the input cannot be written");
    try {
        ActionsDocument document;
        ReadActionsFile(path, document);
        size_t made = 0;
        walk(document.root, {}, made);
    } catch (const std::exception& e) {
        fuzzing::require(e.what() != nullptr && *e.what() != '\0', "an actions file fault without a message");
    }
    return 0;
}
