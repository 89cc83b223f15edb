/*
 * Looks up a row by discrete index and emits that row's value through a signal of the matching
 * type. GetTypeAndChildrenInfo reads the table for both classes, and both end in Convert, which
 * picks the signal from mType. The parameter version derives the index from a controller's
 * normalised value, and its slots do the reverse, turning a step into such a value. The tables are
 * filled during construction, and document order decides which index a row answers to.
 */
#include "DiscreteConverters.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "Exception.h"
#include "SubstituteConstants.h"
#include "xml_tools.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string DiscreteSignalConverter::SLOT_CONVERT = "Convert";

namespace {

// Used in both directions: from the type text when parsing, and from the type to its signal in
// GetSignalName. The signal names must match those registered in the constructor, and a new type
// also needs a case in Convert.
const struct {
    const char* text;
    DiscreteConverterType type;
    const char* signal;
} kConverterTypes[] = {
    {"string", eString, "StringChanged"},
    {"color", eColor, "ColorChanged"},
    {"int", eInt, "IntChanged"},
    {"string_int", eStringInt, "StringIntChanged"},
};

// A decimal integer: leading spaces, a sign, digits; the rest is ignored.
int32_t ReadInt(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on failure but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin)
        NORVAK_THROW("invalid stoi argument");
    // long long is wider than the result: "3000000000" parses without ERANGE and is caught by the
    // int32_t limits.
    if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        NORVAK_THROW("stoi argument out of range");
    return static_cast<int32_t>(value);
}

// A hexadecimal colour ("0x" accepted); only checked, the text is what is kept.
void CheckColour(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 16);
    // strtoull accepts a minus sign and wraps the value round, so "-1" would pass as a huge number
    // without the search for '-'.
    if (end == begin || text.find('-') != std::string::npos)
        NORVAK_THROW("invalid stoul argument");
    // unsigned long has 32 bits on Windows and 64 on most other 64-bit systems, so a nine-digit
    // colour such as "1FFFFFFFF" is refused only on the former.
    if (errno == ERANGE || value > std::numeric_limits<unsigned long>::max())
        NORVAK_THROW("stoul argument out of range");
}

} // namespace

std::pair<DiscreteConverterType, std::vector<DiscreteItem>> DiscreteSignalConverter::GetTypeAndChildrenInfo(
    XmlNode* node, UIBuilder& builder)
{
    const std::string prefix = "[" + std::string(node->name(), node->name_size()) + "] ";
    const std::string typeText = xml_tools::GetRequiredAttributeString(node, "type");
    const auto* type = std::find_if(std::begin(kConverterTypes), std::end(kConverterTypes),
        [&](const auto& entry) { return typeText == entry.text; });
    if (type == std::end(kConverterTypes))
        throw CException(prefix + "Unknown type " + typeText,
            "Norvak::JuceNorvakLib::DiscreteSignalConverter::GetTypeAndChildrenInfo", __LINE__);
    std::vector<DiscreteItem> items;
    // Text and comments between the rows are passed over, so they do not shift the indices.
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element)
            continue;
        const std::string name(child->name(), child->name_size());
        if (name != "child")
            NORVAK_THROW(prefix + "Unknown node " + name);
        DiscreteItem item;
        if (type->type == eString || type->type == eStringInt)
            item.text = xml_tools::GetRequiredAttributeString(child, "string");
        if (type->type == eColor) {
            // Constants are replaced before the check, so a colour may be given by name. Strings
            // and integers are taken as written.
            item.colour = SubstituteConstants(xml_tools::GetRequiredAttributeString(child, "color"),
                builder.GetContext().stringConstants);
            CheckColour(item.colour);
        }
        if (type->type == eInt || type->type == eStringInt)
            item.value = ReadInt(xml_tools::GetRequiredAttributeString(child, "int"));
        items.push_back(std::move(item));
    }
    return {type->type, std::move(items)};
}

// Ownership of the new converter passes to the caller.
DiscreteSignalConverter* DiscreteSignalConverter::Create(XmlNode* node, const std::string& title, UIBuilder& builder)
{
    auto [type, items] = GetTypeAndChildrenInfo(node, builder);
    return new DiscreteSignalConverter(title, type, std::move(items));
}

// All four signals are registered whatever the type, though Convert emits just the one that
// belongs to mType.
DiscreteSignalConverter::DiscreteSignalConverter(const std::string& name, DiscreteConverterType type,
    std::vector<DiscreteItem> items)
    : ISmartComponentListener(name), mType(type), mItems(std::move(items))
{
    RegisterSignal("StringIntChanged", &stringIntChanged);
    RegisterSignal("StringChanged", &stringChanged);
    RegisterSignal("ColorChanged", &colorChanged);
    RegisterSignal("IntChanged", &intChanged);
    RegisterSlot<void(int)>(SLOT_CONVERT, [this](int index) { Convert(index); });
}

// Throws only for a value outside the enum's four, since the table covers each of them.
std::string DiscreteSignalConverter::GetSignalName() const
{
    for (const auto& entry : kConverterTypes)
        if (entry.type == mType)
            return entry.signal;
    throw CException("[discrete_converter] Unknown type " + std::to_string(static_cast<int>(mType)),
        "Norvak::JuceNorvakLib::DiscreteSignalConverter::GetSignalName", __LINE__);
}

void DiscreteSignalConverter::Convert(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= mItems.size())
        return;
    const DiscreteItem& item = mItems[static_cast<size_t>(index)];
    switch (mType) {
    case eString:
        stringChanged(item.text);
        break;
    case eColor:
        colorChanged(item.colour);
        break;
    case eInt:
        intChanged(item.value);
        break;
    case eStringInt:
        stringIntChanged(item.text, item.value);
        break;
    }
}

// Choosing the signal by type spares the caller from knowing which one this converter emits.
bool DiscreteSignalConverter::ConnectTo(Slots* slots, const std::string& slotName)
{
    return SignalConnector(this, slots).Connect(GetSignalName(), slotName);
}

DiscreteParamConverter* DiscreteParamConverter::Create(XmlNode* node, const std::string& title, UIBuilder& builder)
{
    UIBuilderContext& context = builder.GetContext();
    const ParametersAttributes params = GetParametersAttributes(node, title, context);
    auto [type, items] = GetTypeAndChildrenInfo(node, builder);
    const int32_t paramId = params.paramId;
    // The unique_ptr frees the converter if reading the attribute below throws.
    auto converter = std::make_unique<DiscreteParamConverter>(title, context.generator, paramId, type, std::move(items));
    converter->mSignalOnParamChanged = GetBoolAttribute("signal_on_param_changed", node,
        GetPredefinedStyleNode(node, context), true, context);
    return converter.release();
}

DiscreteParamConverter::DiscreteParamConverter(const std::string& name, IParameterControllerGenerator* generator,
    int32_t paramId, DiscreteConverterType type, std::vector<DiscreteItem> items)
    : IViewControlled(generator, paramId, nullptr), DiscreteSignalConverter(name, type, std::move(items))
{
    const int n = GetDiscreteValuesCount(paramId);
    // An "int" converter without rows gets the identity table: with 4 steps, the values 0, 1, 2
    // and 3. Other types have no such default.
    if (mType == eInt && mItems.empty())
        for (int k = 0; k < n; ++k)
            mItems.push_back({{}, {}, k});
    // Comes after the default fill, so that generated rows are counted too.
    CheckDiscreteValuesCount(paramId, static_cast<int>(mItems.size()));
    RegisterSlot<void(int)>(SLOT_SET_PARAM_VALUE, [this](int k) { SetParamStep(k); });
    // Adds one slot without arguments per step, with the suffixes _0 to _(n - 1), for signals that
    // carry no value. k is captured by value because the loop variable is gone when the slot runs.
    for (int k = 0; k < n; ++k)
        RegisterSlot<void()>(SLOT_SET_PARAM_VALUE + "_" + std::to_string(k), [this, k] { SetParamStep(k); });
    // Lets the GUI ask for the current value even when signal_on_param_changed is off.
    RegisterSlot<void()>("ConvertAndSignalParam", [this] { ConvertAndSignalParam(); });
}

void DiscreteParamConverter::ConvertAndSignalParam()
{
    IParameterController* controller = GetParameterController(GetParamIdFromIdx(0));
    if (!controller)
        return;
    const int n = controller->GetNbDiscreteValues();
    const float v = controller->GetValueNormalized();
    int index = 0;
    if (n > 0) {
        const int k = static_cast<int>(std::floor(static_cast<double>(n) * v));
        index = std::max(0, std::min(k, n - 1));
    }
    Convert(index);
}

// Expects k from 0 to n - 1, as the numbered slots supply it. With 4 steps, k = 2 gives 2 / 3 =
// 0.667.
void DiscreteParamConverter::SetParamStep(int k)
{
    IParameterController* controller = GetParameterController(GetParamIdFromIdx(0));
    const int n = controller ? controller->GetNbDiscreteValues() : 0;
    // A parameter with one step would divide by zero, so it gets 0.
    const float value = n - 1 != 0 ? static_cast<float>(k) / static_cast<float>(n - 1) : 0.0f;
    SetValueNormalizedToAll(value, true);
}

// The id is not needed, as the converter is bound to a single parameter.
void DiscreteParamConverter::UpdateViewFromModel(int32_t)
{
    if (mSignalOnParamChanged)
        ConvertAndSignalParam();
}

// Emits the starting value once, without waiting for a change. The constructor could not do this,
// because nothing is connected to the signals at that time.
void DiscreteParamConverter::InitAfterAllGUILoaded()
{
    if (mSignalOnParamChanged)
        ConvertAndSignalParam();
}

} // namespace Norvak::JuceNorvakLib
