/*
 * Rebinds a set of views from one parameter block to another by shifting their bound ids. Create
 * turns each block-start-param text into a start and a stride, then collects the target views,
 * which must be bound to the first blocks at that time. Later a change of the index parameter
 * reaches UpdateViewFromModel, which filters it and calls SelectBlock to shift the targets. Shifts
 * are relative to mCurrentBlock, so that field must match what the views are bound to. Layout
 * errors are thrown while the selector is being built.
 */
#include "ParamBlockSelector.h"
#include "DeclarativeUI/IntAttribute.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/SmartComponent.h"
#include "Exception.h"
#include "SubstituteConstants.h"
#include "xml_tools.h"

#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

namespace {

const std::string kBlockIdx = "BLOCK_IDX";
const std::string kBlockStart = "block-start-param";
const std::string kDq = "\"";

// Builds a temporary controller just to read the parameter's name for an error message, and frees
// it on return. The result is empty when the generator gives no controller.
std::string ParamNameOf(IParameterControllerGenerator* generator, int32_t id)
{
    std::unique_ptr<IParameterController> controller(generator->CreateParameterController(id, nullptr, nullptr));
    return controller ? controller->GetName() : std::string();
}

} // namespace

ParamBlockSelector* ParamBlockSelector::Create(XmlNode* node, const std::string& title, UIBuilder& builder)
{
    UIBuilderContext& context = builder.GetContext();
    const ParametersAttributes params = GetParametersAttributes(node, title, context);
    const int32_t indexParam = params.paramId;

    std::vector<ParamBlock> blocks;
    // The attribute may be repeated on the node, once for each family of blocks, and each
    // occurrence adds one ParamBlock.
    for (XmlAttribute* attribute = node->first_attribute(kBlockStart.c_str()); attribute;
         attribute = attribute->next_attribute(kBlockStart.c_str())) {
        const std::string text = AttributeText(attribute);
        const size_t at = text.find(kBlockIdx);
        if (at == std::string::npos)
            NORVAK_THROW(title + ": " + kBlockStart + " attribute MUST contain the " + kBlockIdx + " macro. It's required to compute the block size.");
        if (text.find(kBlockIdx, at + 1) != std::string::npos)
            NORVAK_THROW(title + ": " + kBlockStart + " attribute must contain the " + kBlockIdx + " macro ONLY ONCE.");
        auto& constants = context.stringConstants;
        // The macro is borrowed from the shared constants for two substitutions and then erased. A
        // definition already there would be overwritten and lost, hence the refusal.
        if (constants.count(kBlockIdx))
            NORVAK_THROW(title + ": macro " + kBlockIdx + " is already defined. Can't use param_block_selector :(");
        constants[kBlockIdx] = "1";
        const std::string t1 = SubstituteConstants(text, constants);
        constants[kBlockIdx] = "2";
        const std::string t2 = SubstituteConstants(text, constants);
        constants.erase(kBlockIdx);
        bool internal = false;
        const int32_t i1 = static_cast<int32_t>(builder.GetParamIdFromString(title, t1, internal));
        const int32_t i2 = static_cast<int32_t>(builder.GetParamIdFromString(title, t2, internal));
        // Equal ids are refused too, so a stored stride is at least 1. If block 1 starts at id 100
        // and block 2 at id 120, the result is start 100, stride 20.
        if (i1 >= i2)
            NORVAK_THROW(title + ": bad parameter. '" + t1 + "' is greater than '" + t2 + "'");
        blocks.push_back({i1, i2 - i1});
    }
    if (blocks.empty())
        NORVAK_THROW(title + ": param_block_selector needs at least one " + kBlockStart + " attribute.");

    auto selector = std::make_unique<ParamBlockSelector>(title, context.generator, indexParam, std::move(blocks));
    const int32_t maxBlock = GetIntAttribute("max-block", node, nullptr, 0, context);
    // max-block is a count while mMaxBlockIdx is the last zero-based index: max-block 4 gives 3.
    // Zero or less leaves the field at -1, which means no limit.
    if (maxBlock > 0)
        selector->mMaxBlockIdx = maxBlock - 1;

    for (XmlNode* child = node->first_node("smartcomponent"); child; child = child->next_sibling("smartcomponent")) {
        const std::string name = SubstituteConstants(xml_tools::GetRequiredAttributeString(child, "title"),
            context.stringConstants);
        SmartComponent* component = builder.GetRoot()->GetChild(name, true);
        if (!component)
            NORVAK_THROW(title + ": smartcomponent " + name + " not found.");
        const XmlAttribute* include = child->first_attribute("include-children");
        const bool includeChildren = include && xml_tools::GetAttributeBool(include, "smartcomponent", context.numericConstants);
        auto* view = dynamic_cast<IViewControlled*>(component);
        if (includeChildren) {
            // With include-children the component itself need not be a view; it may be a plain
            // container whose children hold the bindings. Without it, a component that is not a
            // view is an error, since there would be nothing to rebind.
            if (view)
                selector->AddTarget(view, name);
            std::set<std::string> excluded;
            for (XmlAttribute* ex = child->first_attribute("exclude"); ex; ex = ex->next_attribute("exclude"))
                excluded.insert(SubstituteConstants(AttributeText(ex), context.stringConstants));
            // The exclude names are matched against the descendants only. The component itself was
            // already added above if it is a view.
            selector->AddChildrenTargets(component, excluded);
        } else {
            if (!view)
                NORVAK_THROW(title + ": if include-children is false, smartcomponent " + kDq + name + kDq + " must be a IViewControlled.");
            selector->AddTarget(view, name);
            if (child->first_attribute("exclude"))
                NORVAK_THROW(title + ": exclude is accepted only if include-children is true");
        }
    }
    // Actions can be targets as well. They are looked up among the listeners the builder already
    // holds, so an action has to be built before the selector that names it.
    for (XmlNode* child = node->first_node("action"); child; child = child->next_sibling("action")) {
        const std::string name = SubstituteConstants(xml_tools::GetRequiredAttributeString(child, "title"),
            context.stringConstants);
        const auto& listeners = builder.GetComponentListeners();
        const auto it = listeners.find(name);
        if (it == listeners.end())
            NORVAK_THROW(title + ": action " + name + " not found.");
        auto* view = it->second ? dynamic_cast<IViewControlled*>(it->second.get()) : nullptr;
        if (!view)
            NORVAK_THROW(title + ": action " + kDq + name + kDq + " is not a IViewControlled.");
        if (child->first_attribute("include-children"))
            NORVAK_THROW(title + ": include-children is not accepted on actions.");
        selector->AddTarget(view, name);
    }
    return selector.release();
}

ParamBlockSelector::ParamBlockSelector(const std::string& name, IParameterControllerGenerator* generator,
    int32_t indexParamId, std::vector<ParamBlock> blocks)
    : ISmartComponentListener(name), IViewControlled(generator, indexParamId, nullptr), mBlocks(std::move(blocks)),
      mIndexParamId(indexParamId)
{
    IParameterController* index = GetParameterController(indexParamId);
    const int32_t steps = index ? index->GetNbDiscreteValues() : 0;
    // The product is taken in 64 bits so that it can't wrap before the test. With 8 index steps
    // and a stride of 20 it is 160. Keeping it within 32 bits also keeps the shifts in SelectBlock
    // in range for indices below the step count.
    for (const ParamBlock& block : mBlocks) {
        // Every block of the family must fit in the id space.
        const int64_t product = static_cast<int64_t>(steps) * block.size;
        if (product > INT32_MAX || product < 0)
            NORVAK_THROW(name + ": Block size is way too big, there must be a problem in the parameters you gave.");
    }
}

// Records a view together with the block that each of its bindings belongs to. Every binding must
// lie in exactly one first block, otherwise this throws and the view is not added. Call it while
// block 0 is current: ids are compared with the first blocks, and later shifts count from
// mCurrentBlock.
void ParamBlockSelector::AddTarget(IViewControlled* view, const std::string& name)
{
    Target target{view, {}};
    for (size_t b = 0; b < view->GetBindingCount(); ++b) {
        const int32_t id = view->GetParamIdFromIdx(static_cast<int>(b));
        const ParamBlock* found = nullptr;
        for (const ParamBlock& block : mBlocks) {
            // The range is half open: start 100 with stride 20 accepts 100 to 119, and 120 already
            // belongs to the next block. The sum is widened because start plus stride may exceed
            // 32 bits.
            if (id < block.start || static_cast<int64_t>(id) >= static_cast<int64_t>(block.start) + block.size)
                continue;
            if (found)
                NORVAK_THROW(GetListenerTitle() + ": blocks managed by the same param_block_selector can't overlap !");
            // The search goes on after a match so that a second block holding the same id is
            // detected.
            found = &block;
        }
        if (!found) {
            std::string list;
            for (const ParamBlock& block : mBlocks) {
                if (!list.empty())
                    list += "  or ";
                list += "between " + ParamNameOf(GetGenerator(), block.start) + " (id " + std::to_string(block.start) + ") and " + ParamNameOf(GetGenerator(), block.start + block.size) + " (id " + std::to_string(block.start + block.size) + ").\n";
            }
            NORVAK_THROW("ParamBlockSelector '" + GetListenerTitle() + "': Bad parameter in target " + kDq + name + kDq + ":\n  Got param " + view->GetParamName(id) + " (id " + std::to_string(id) + ").\n  But expected a param " + list + "  You might want to add " + kDq + name + kDq + " to the exclude list, or check the block-start-param attributes.\n");
        }
        // One entry is pushed per binding, in binding order, so blocks[b] is the block of binding
        // b. The pointers refer to elements of mBlocks, which must not be resized once targets
        // exist.
        target.blocks.push_back(found);
    }
    mTargets.push_back(std::move(target));
}

// Walks the component tree depth first and adds the views it meets. An excluded title cuts off its
// whole subtree, and so does a child that is not a SmartComponent. Titles are compared at every
// depth.
void ParamBlockSelector::AddChildrenTargets(SmartComponent* component, const std::set<std::string>& excluded)
{
    for (int i = 0; i < component->getNumChildComponents(); ++i) {
        auto* child = dynamic_cast<SmartComponent*>(component->getChildComponent(i));
        if (!child || excluded.count(child->GetTitle()))
            continue;
        if (auto* view = dynamic_cast<IViewControlled*>(child))
            AddTarget(view, child->GetTitle());
        AddChildrenTargets(child, excluded);
    }
}

void ParamBlockSelector::UpdateViewFromModel(int32_t paramId)
{
    if (paramId != mIndexParamId)
        return;
    IParameterController* index = GetParameterController(mIndexParamId);
    if (!index)
        return;
    const int k = index->GetDiscreteIndex();
    if (k == mCurrentBlock)
        return;
    // An index beyond the limit is ignored and the views stay on the block they were showing.
    // mCurrentBlock is untouched, so the next shift still starts from the right place.
    if (mMaxBlockIdx >= 0 && k > mMaxBlockIdx)
        return;
    SelectBlock(k);
}

// Moves the targets by the distance from the current block, not to absolute ids. Going from block
// 1 to block 3 with stride 20 adds 40 to each id; going back adds -40. This does not check
// mMaxBlockIdx, which UpdateViewFromModel does.
void ParamBlockSelector::SelectBlock(int index)
{
    const int64_t steps = static_cast<int64_t>(index) - mCurrentBlock;
    if (mBlocks.size() == 1) {
        const auto delta = static_cast<int32_t>(steps * mBlocks.front().size);
        for (Target& target : mTargets)
            target.view->OffsetParamIds(delta);
    } else {
        // With several families one offset can't serve a whole view, since its bindings may have
        // different strides. Two steps forward add 40 to a binding of stride 20 and 10 to one of
        // stride 5.
        for (Target& target : mTargets)
            target.view->OffsetParamIdsPerBinding([&](int b) {
                return static_cast<int32_t>(steps * target.blocks[static_cast<size_t>(b)]->size);
            });
    }
    mCurrentBlock = index;
}

} // namespace Norvak::JuceNorvakLib
