/*
 * Copies values between a source parameter and its targets as either side changes. Create reads
 * the element and settles the mode, and the constructor binds the source and targets to the view
 * base. UpdateViewFromModel is then the single entry: a source change goes to Dispatch or Forward,
 * a target change to UpdateViewWhenChildrenChange. The order of mBlocks is the byte layout of the
 * source's data, so writing and rebuilding walk it in the same way. mBusy keeps the copies from
 * setting off one another.
 */
#include "DataDispatcher.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Exception.h"
#include "Log.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

namespace {

// The largest offset of a destination's index.
constexpr float kMaxDestOffset = 1.0e6f;

const char* const kTooManyBlocks = "Data Dispatcher : there is more target blocks than available data !";

// Only an absent attribute gives the fallback. strtoll saturates on overflow, so a number too long
// for it still fails the range check below.
int32_t ReadSize(const XmlAttribute* attribute, int32_t fallback)
{
    if (!attribute)
        return fallback;
    const long long value = std::strtoll(AttributeText(attribute).c_str(), nullptr, 10);
    // A block lies inside a data value; a negative or huge size names no such block.
    if (value < 0 || value > (1 << 24))
        NORVAK_THROW("[DATA DISPATCHER] Invalid block size " + AttributeText(attribute));
    return static_cast<int32_t>(value);
}

} // namespace

DataDispatcher* DataDispatcher::Create(XmlNode* node, const std::string& title, UIBuilder& builder)
{
    UIBuilderContext& context = builder.GetContext();
    const ParametersAttributes params = GetParametersAttributes(node, title, context);
    std::vector<DataBlock> blocks;
    bool blockMode = false;
    // One child element is enough to select block mode.
    for (XmlNode* child : ChildElementsBesideParams(node)) {
        const std::string name(child->name(), child->name_size());
        blockMode = true;
        if (name != "data_block")
            NORVAK_THROW("[DATA DISPATCHER] Unknown node " + name);
        // A skip entry has no target, but its size still moves the position of the blocks behind
        // it. It takes precedence over forward_to on the same element.
        if (const XmlAttribute* skip = child->first_attribute("skip")) {
            blocks.push_back({-1, ReadSize(skip, 0)});
            continue;
        }
        const int32_t target = GetParameterAttribute(child, title, child->first_attribute("forward_to"), context).paramId;
        blocks.push_back({target, ReadSize(child->first_attribute("block_size"), 4)});
    }
    // Forward mode keeps its target as the sole block; Forward does not use the size.
    if (!blockMode)
        blocks.push_back({GetParameterAttribute(node, title, node->first_attribute("forward_to"), context).paramId, 4});
    // Both are expressions over the numeric constants; the offset is added to a
    // discrete index, as a whole number.
    const auto ifDestEquals = static_cast<float>(GetRealAttribute("if_dest_equals", node, nullptr, -1.0, context,
        -std::numeric_limits<float>::max(), std::numeric_limits<float>::max()));
    const auto destOffset = static_cast<float>(
        GetRealAttribute("dest_offset", node, nullptr, 0.0, context, -kMaxDestOffset, kMaxDestOffset));
    // Held by a unique_ptr because reading the last attribute may still throw; release then hands
    // ownership to the caller.
    auto dispatcher = std::make_unique<DataDispatcher>(title, context.generator, params.paramId, std::move(blocks), blockMode);
    dispatcher->mIfDestEquals = ifDestEquals;
    dispatcher->mDestOffset = destOffset;
    dispatcher->mBuildDataWhenChildrenChanged = GetBoolAttribute("build_data_when_children_changed", node,
        GetPredefinedStyleNode(node, context), false, context);
    return dispatcher.release();
}

namespace {

// Skipped blocks are left out, since -1 is a marker and not a parameter to bind.
std::vector<int32_t> BoundIds(int32_t source, const std::vector<DataBlock>& blocks)
{
    std::vector<int32_t> ids{source};
    for (const DataBlock& block : blocks)
        if (block.paramId != -1)
            ids.push_back(block.paramId);
    return ids;
}

} // namespace

// Base classes are initialised before members, so BoundIds still sees the full block list before
// it is moved into mBlocks.
DataDispatcher::DataDispatcher(const std::string& name, IParameterControllerGenerator* generator, int32_t sourceId,
    std::vector<DataBlock> blocks, bool blockMode)
    : IViewControlled(generator, BoundIds(sourceId, blocks), nullptr), ISmartComponentListener(name),
      mSourceId(sourceId), mBlockMode(blockMode), mBlocks(std::move(blocks))
{
}

void DataDispatcher::UpdateViewFromModel(int32_t paramId)
{
    // Writing a parameter below can lead back here. Such nested updates are dropped, not queued,
    // which stops source and targets from updating each other endlessly.
    if (mBusy)
        return;
    // Restores the flag on each way out, exceptions included.
    const juce::ScopedValueSetter<bool> busy(mBusy, true);
    if (paramId != mSourceId)
        UpdateViewWhenChildrenChange(paramId);
    else if (mBlockMode)
        Dispatch();
    else
        Forward();
}

// With blocks of 4, skip 8 and 16 over 28 bytes, bytes 0 to 3 go to the first target as a float, 4
// to 11 are passed over and 12 to 27 go to the last target as data. Bytes after the final block
// are ignored.
void DataDispatcher::Dispatch()
{
    const ParamData data = GetParameterController(mSourceId)->GetData();
    const auto* bytes = static_cast<const uint8_t*>(data.data);
    size_t position = 0;
    for (const DataBlock& block : mBlocks) {
        const size_t size = static_cast<size_t>(block.size);
        // Stops at the first block that does not fit; the targets before it keep their new values.
        if (position + size > data.size || (!bytes && size > 0)) {
            CLog::Log("parameters", CLog::eError, kTooManyBlocks);
            return;
        }
        if (block.paramId != -1) {
            IParameterController* target = GetParameterController(block.paramId);
            if (size == 4) {
                float value = 0.0f;
                // memcpy because a block may start at an offset that is not aligned for a float.
                std::memcpy(&value, bytes + position, sizeof value);
                target->SetValueNormalized(value, true);
            } else {
                target->SetData({bytes + position, block.size > 0 ? static_cast<uint32_t>(block.size) : 0u}, true);
            }
        }
        position += size;
    }
}

// Relies on mBlocks having an entry, which Create guarantees.
void DataDispatcher::Forward()
{
    IParameterController* source = GetParameterController(mSourceId);
    IParameterController* target = GetParameterController(mBlocks.front().paramId);
    if (target->IsDiscrete()) {
        const int current = target->GetDiscreteIndex();
        // For a discrete target the condition is compared with its index, for a continuous one
        // with its normalised value; -1 switches it off.
        if (mIfDestEquals != -1.0f && static_cast<float>(current) != mIfDestEquals)
            return;
        // The cast drops the fraction, so an offset of 1.9 adds 1.
        const int wanted = source->GetDiscreteIndex() + static_cast<int>(mDestOffset);
        if (current == wanted)
            return;
        const int n = target->GetNbDiscreteValues();
        // Index 3 of 5 values becomes 3 / 4 = 0.75. A target with a single value has no range to
        // divide by and gets 0.
        target->SetValueNormalized(n - 1 != 0 ? static_cast<float>(wanted) / static_cast<float>(n - 1) : 0.0f, true);
        return;
    }
    const float current = target->GetValueNormalized();
    if (mIfDestEquals != -1.0f && current != mIfDestEquals)
        return;
    const float wanted = source->GetValueNormalized();
    if (current != wanted)
        target->SetValueNormalized(wanted, true);
}

// Whichever target changed, the whole value is rebuilt from all of them.
void DataDispatcher::UpdateViewWhenChildrenChange(int32_t)
{
    if (!mBlockMode || !mBuildDataWhenChildrenChanged)
        return;
    IParameterController* source = GetParameterController(mSourceId);
    // The source keeps its current data size. Bytes that no target fills, such as those of skipped
    // blocks, are written as zero.
    std::vector<uint8_t> buffer(source->GetData().size, 0);
    size_t position = 0;
    for (const DataBlock& block : mBlocks) {
        const size_t size = static_cast<size_t>(block.size);
        if (position + size > buffer.size()) {
            CLog::Log("parameters", CLog::eError, kTooManyBlocks);
            // Unlike in Dispatch, the blocks gathered so far are still written to the source.
            break;
        }
        if (block.paramId != -1) {
            IParameterController* target = GetParameterController(block.paramId);
            if (size == 4) {
                const float value = target->GetValueNormalized();
                std::memcpy(buffer.data() + position, &value, sizeof value);
            } else {
                // Only the block's own bytes: a target whose data has another size
                // must not write past its block (nor past the buffer).
                const ParamData data = target->GetData();
                if (data.size != size && !mSizeMismatchLogged) {
                    // Logged once per dispatcher, as a mismatch would otherwise be reported on
                    // each rebuild.
                    mSizeMismatchLogged = true;
                    CLog::Log("parameters", CLog::eError, "Data Dispatcher : data of parameter ", block.paramId,
                        " has ", data.size, " bytes for a block of ", size);
                }
                // Data shorter than its block leaves the rest of the block zero; longer data is
                // cut.
                if (data.data)
                    std::memcpy(buffer.data() + position, data.data, std::min<size_t>(data.size, size));
            }
        }
        position += size;
    }
    source->SetData({buffer.data(), static_cast<uint32_t>(buffer.size())}, false);
}

} // namespace Norvak::JuceNorvakLib
