/*
 * Copies selected parameter blocks into an internal clipboard and writes them back to other
 * blocks. Create expands a short parameter list into the full binding layout, on which Copy and
 * Paste rely to find a parameter by position. Copy packs the selected blocks one after another and
 * sets mCopiedCount; Paste derives from it how many whole blocks it can write. The clipboard holds
 * either numbers or byte buffers, fixed at construction by mIsData.
 */
#include "ParamCopier.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "Exception.h"
#include "Log.h"
#include "MethodLog.h"

#include <cstdlib>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

namespace {

// True only for a text that reads as the integer 1 ("1", "01").
bool IsOne(const XmlNode* node, const char* name)
{
    const XmlAttribute* attribute = node->first_attribute(name);
    return attribute && std::strtol(AttributeText(attribute).c_str(), nullptr, 10) == 1;
}

} // namespace

ParamCopier* ParamCopier::Create(XmlNode* node, const std::string& title, UIBuilder& builder)
{
    constexpr const char* kMethod = "Norvak::JuceNorvakLib::ParamCopier::Create";
    UIBuilderContext& context = builder.GetContext();
    const ParametersAttributes params = GetParametersAttributes(node, title, context);
    // A lone parameter may arrive in paramId instead of the list, so it is moved into the list
    // before the count is tested.
    std::vector<int32_t> given = params.paramIds;
    if (given.empty() && params.paramId >= 0)
        given.push_back(params.paramId);
    const long long selectors = std::strtoll(AttributeText(node->first_attribute("selectors_count")).c_str(), nullptr, 10);
    if (selectors < 0 || selectors > kMaxParams)
        throw CException("[ParamCopier] invalid selectors_count :" + std::to_string(selectors), kMethod, __LINE__);
    const int s = static_cast<int>(selectors);
    // Expected are the selectors, the first and last id of block 0, and the index. With 2
    // selectors, ids 10, 11, 100, 119, 50 give a block size of 20 and the bindings 10, 11, 100 to
    // 139, 50: 43 in all.
    if (static_cast<long long>(given.size()) != s + 3)
        throw CException("[ParamCopier] invalid number of parameters :" + std::to_string(given.size()), kMethod, __LINE__);
    const int64_t first = given[static_cast<size_t>(s)], last = given[static_cast<size_t>(s) + 1];
    // Both ends are inclusive, hence the + 1. A last id below the first gives zero or less and is
    // refused.
    const int64_t blockSize = last - first + 1;
    if (blockSize <= 0 || s * blockSize + s + 1 > kMaxParams)
        throw CException("[ParamCopier] invalid block from " + std::to_string(first) + " to " + std::to_string(last),
            kMethod, __LINE__);
    const int b = static_cast<int>(blockSize);
    std::vector<int32_t> bound(given.begin(), given.begin() + s);
    for (int i = 0; i < s; ++i)
        for (int j = 0; j < b; ++j)
            bound.push_back(static_cast<int32_t>(first + static_cast<int64_t>(i) * b + j));
    bound.push_back(given.back());
    auto copier = std::make_unique<ParamCopier>(title, context.generator, bound, s, b, IsOne(node, "is_data"));
    copier->mReset = IsOne(node, "reset");
    copier->mPasteInSelected = IsOne(node, "paste-in-selected");
    copier->mNotEmpty = IsOne(node, "not-empty");
    return copier.release();
}

ParamCopier::ParamCopier(const std::string& name, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& paramIds, int selectorsCount, int blockSize, bool isData)
    : IViewControlled(generator, paramIds, nullptr), ISmartComponentListener(name), mIsData(isData),
      mNbSelectors(selectorsCount), mBlockSize(blockSize), mParamIds(paramIds)
{
    RegisterSignal("CopySignal", &copySignal);
    RegisterSignal("PasteSignal", &pasteSignal);
    RegisterSignal("CopySignalVoid", &copySignalVoid);
    RegisterSignal("PasteSignalVoid", &pasteSignalVoid);
    RegisterSlot<void()>("Copy", [this] { Copy(); });
    RegisterSlot<void()>("Paste", [this] { Paste(); });
    // There is room for every block being selected at once. Just one of the two stores is sized;
    // the other stays empty.
    const size_t entries = static_cast<size_t>(mNbSelectors) * static_cast<size_t>(mBlockSize);
    if (mIsData)
        mDataBuffers.resize(entries);
    else
        mValues.resize(entries);
}

// Takes a position in the binding layout, not a parameter id. The result can be null, which
// callers test.
IParameterController* ParamCopier::At(int binding)
{
    return GetParameterController(GetParamIdFromIdx(binding));
}

bool ParamCopier::Copy()
{
    // The copy goes into scratch storage: the clipboard changes only once every
    // selected block has been read.
    std::vector<float> values(mValues.size());
    std::vector<std::vector<uint8_t>> data(mDataBuffers.size());
    size_t count = 0;
    for (int i = 0; i < mNbSelectors; ++i) {
        IParameterController* selector = At(i);
        // A block is taken when its selector stands at exactly 1.
        if (!selector || selector->GetValueNormalized() != 1.0f)
            continue;
        for (int j = 0; j < mBlockSize; ++j) {
            IParameterController* parameter = At(mNbSelectors + i * mBlockSize + j);
            // The kind must match the clipboard's, because a number can't go into a byte buffer or
            // the reverse.
            if (!parameter || parameter->IsData() != mIsData)
                return false;
            if (mIsData) {
                const ParamData value = parameter->GetData();
                if (value.size > kMaxDataBytes) {
                    NORVAK_METHOD_LOG("parameters", CLog::eError, "Norvak::JuceNorvakLib::ParamCopier::Copy",
                        "[Param Copier] : param data is bigger than max allowed : ", value.size);
                    return false;
                }
                const auto* bytes = static_cast<const uint8_t*>(value.data);
                // A null data pointer gives an empty range, so the entry becomes an empty buffer.
                data[count].assign(bytes, bytes ? bytes + value.size : bytes);
            } else {
                // In reset mode the defaults are stored instead of the current values, so a later
                // Paste resets its destination. Data mode takes no notice of mReset.
                values[count] = mReset ? parameter->GetDefaultValueNormalized() : parameter->GetValueNormalized();
            }
            // Entries are packed without gaps: with 3 blocks of 2 and blocks 0 and 2 selected,
            // block 2 lands in entries 2 and 3 and the count ends at 4.
            ++count;
            copySignal(i);
        }
    }
    mValues.swap(values);
    mDataBuffers.swap(data);
    // With no block selected the count becomes 0, and Paste then does nothing until the next copy.
    mCopiedCount = static_cast<int32_t>(count);
    copySignalVoid();
    return true;
}

void ParamCopier::Paste()
{
    if (mCopiedCount < mBlockSize)
        return;
    const int copiedBlocks = mCopiedCount / mBlockSize;
    IParameterController* index = At(static_cast<int>(mParamIds.size()) - 1);
    const int d = index ? index->GetDiscreteIndex() : 0;
    // The index counts from 1 unless mNotEmpty is set: index 2 starts at block 1 normally, at
    // block 2 with mNotEmpty.
    const int first = mNotEmpty ? d : d - 1;
    for (int i = 0; i < mNbSelectors; ++i) {
        int source = 0;
        // In this mode the index is not used: source stays 0, so the first copied block goes into
        // each selected block.
        if (mPasteInSelected) {
            IParameterController* selector = At(i);
            if (!selector || selector->GetValueNormalized() == 0.0f)
                continue;
        } else {
            if (i < first)
                continue;
            // Copied blocks land side by side from first on. Those that would fall beyond the last
            // block are dropped, as the loop ends there.
            if (i >= first + copiedBlocks)
                break;
            source = i - first;
        }
        for (int j = 0; j < mBlockSize; ++j) {
            IParameterController* parameter = At(mNbSelectors + i * mBlockSize + j);
            if (!parameter)
                continue;
            // This mirrors the packing in Copy: copied block 1, parameter 3, with a block size of
            // 20 is entry 23.
            const size_t entry = static_cast<size_t>(source) * static_cast<size_t>(mBlockSize) + static_cast<size_t>(j);
            if (mIsData)
                parameter->SetData({mDataBuffers[entry].data(), static_cast<uint32_t>(mDataBuffers[entry].size())}, true);
            else
                parameter->SetValueNormalized(mValues[entry], true);
        }
        pasteSignal(i);
    }
    // Sent once after the loop, even if no block was written, but not when the clipboard held less
    // than one block.
    pasteSignalVoid();
}

} // namespace Norvak::JuceNorvakLib
