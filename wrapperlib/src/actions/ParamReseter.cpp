/*
 * Sets a group of parameters to stored values when a discrete source parameter reaches a given
 * item, and holds the attribute and item helpers that the other actions share. Create checks the
 * XML against the source's descriptor before it builds the object, so a faulty element throws and
 * registers nothing. The constructor then listens to the source, and OnParamChanged goes from
 * value to item index, from index to item text, and from the text to the settings to send.
 */
#include "actions/ParamReseter.h"

#include "Exception.h"
#include "Log.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Norvak {
namespace WrapperLib {

namespace {

constexpr const char* kCreateName = "Norvak::WrapperLib::ParamReseter::Create";
constexpr const char* kFileName = "actions/ParamReseter";

// Reports the fault under Create's name, so it suits errors found while the element is read.
[[noreturn]] void Fail(const std::string& message, uint32_t line)
{
    throw CException(message, kCreateName, line);
}

} // namespace

// Copies by the stored length and so does not rely on a terminator. The attribute must not be
// null; callers test it first.
std::string AttributeText(const xml_tools::Attribute* attribute)
{
    return std::string(attribute->value(), attribute->value_size());
}

// Maps a normalized value to an item by scaling it to the last index and cutting the fraction:
// with 5 items, 0.6 gives 4 * 0.6 = 2.4, item 2, and 1.0 gives item 4. The negated range test also
// rejects NaN, and -1 stands for no item.
int ItemIndexOfValue(float value, size_t count) noexcept
{
    if (count == 0 || !(value >= 0.0f && value <= 1.0f)) return -1;
    const auto index = static_cast<long>(static_cast<float>(count - 1) * value);
    return index >= 0 && static_cast<size_t>(index) < count ? static_cast<int>(index) : -1;
}

// Returns false and leaves `outValue` alone when the attribute is absent, which lets the caller
// keep or choose its own default. Text that does not start with a number throws.
bool ReadNormalizedAttribute(const xml_tools::Node* node, float& outValue, const char* owner, uint32_t line)
{
    const xml_tools::Attribute* attribute = node->first_attribute("defaultvalnorm");
    if (!attribute) return false;
    const std::string text = AttributeText(attribute);
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (text.empty() || end == text.c_str())
        throw CException(std::string("[") + owner + "] defaultvalnorm is not a number: " + text, owner, line);
    outValue = value;
    return true;
}

std::unique_ptr<ParamReseter> ParamReseter::Create(const xml_tools::Node* element, const ParamIdByName& idByName,
    const InstrumentParamDescProxy& proxy, IParamActionHost* controller, const ParamNameResolver& resolve)
{
    auto resolved = [&](const std::string& name) { return resolve ? resolve(name) : name; };
    const xml_tools::Attribute* src = element->first_attribute("src");
    xml_tools::RequireAttribute(src, kFileName, 80, "src");
    const uint32_t srcId = idByName(resolved(AttributeText(src)));
    const ParamDescriptor source = proxy.GetDescriptor(srcId);
    // The children are matched with item texts, so a source without discrete items cannot be used.
    if (!source.mDiscrete) Fail("[ParamReseter] SrcParam must be discrete: " + source.mName, 92);

    std::vector<Reset> resets;
    for (const xml_tools::Node* child = element->first_node(); child; child = child->next_sibling()) {
        if (child->type() != rapidxml::node_element) continue;
        const std::string childName(child->name(), child->name_size());
        if (childName != "child") Fail("[ParamReseter] Unknown node " + childName, 131);
        const xml_tools::Attribute* name = child->first_attribute("name");
        xml_tools::RequireAttribute(name, kFileName, 103, "name");
        Reset reset;
        reset.itemText = AttributeText(name);
        bool known = false;
        for (const std::string& item : source.mItemTexts) known = known || item == reset.itemText;
        if (!known) Fail("[ParamReseter] Child name:  " + reset.itemText + " not in params names.", 108);
        for (const xml_tools::Node* param = child->first_node(); param; param = param->next_sibling()) {
            // Other elements inside a "child" are passed over, whereas an unknown element one
            // level up is an error.
            if (param->type() != rapidxml::node_element || std::string(param->name(), param->name_size()) != "param")
                continue;
            const xml_tools::Attribute* paramName = param->first_attribute("name");
            xml_tools::RequireAttribute(paramName, kFileName, 115, "name");
            const uint32_t id = idByName(resolved(AttributeText(paramName)));
            float value = 0.0f;
            // Without a value in the file the target goes to the reset value from its own
            // descriptor.
            if (!ReadNormalizedAttribute(param, value, "ParamReseter", 118)) value = proxy.GetDescriptor(id).mResetValue;
            reset.settings.push_back({id, value});
        }
        resets.push_back(std::move(reset));
    }
    // The name test alone would let an item go without a child: two children for three items are
    // refused here.
    if (resets.size() != source.mItemTexts.size())
        Fail("[ParamReseter] Number of child:  " + std::to_string(resets.size()) +
                " != Numbers of param values: " + std::to_string(source.mItemTexts.size()),
            136);
    return std::make_unique<ParamReseter>(static_cast<int32_t>(srcId), source.mItemTexts, std::move(resets), controller);
}

ParamReseter::ParamReseter(int32_t srcParamId, std::vector<std::string> itemTexts, std::vector<Reset> resets,
    IParamActionHost* controller)
    : srcParamId(srcParamId), itemTexts(std::move(itemTexts)), resets(std::move(resets)), controller(controller)
{
    if (!controller) return;
    if (BaseParameter* source = controller->GetParamInterface(static_cast<uint32_t>(srcParamId)))
        source->AddListener(this);
    else
        CLog::Log("internal", CLog::eError, "[ParamReseter] source parameter not found: ", srcParamId);
}

ParamReseter::~ParamReseter()
{
    if (!controller) return;
    if (BaseParameter* source = controller->GetParamInterface(static_cast<uint32_t>(srcParamId)))
        source->RemoveListener(this);
}

void ParamReseter::OnParamChanged(uint32_t id, const ParamValue* value, uint32_t)
{
    if (id != static_cast<uint32_t>(srcParamId) || !value) return;
    // `lastValue` starts at -1, outside the normalized range, so the first real value is not
    // mistaken for a repeat.
    if (value->EqualsFloat(lastValue)) return;
    // Stored before the settings are sent, so a notification of the same value that arrives
    // meanwhile stops at the test above.
    lastValue = value->IsFloat() ? value->GetFloat() : 0.0f;
    const int index = ItemIndexOfValue(lastValue, itemTexts.size());
    if (index < 0) {
        CLog::Log("parameters", CLog::eWarning, "[ParamReseter] value outside the source's items ignored: ", lastValue);
        return;
    }
    if (!controller) return;
    const std::string& text = itemTexts[static_cast<size_t>(index)];
    for (const Reset& reset : resets) {
        if (reset.itemText != text) continue;
        for (const Setting& setting : reset.settings) {
            // Internal parameters receive the float as four raw bytes, the others as a float.
            if (IsInternalParamId(setting.id))
                controller->Modifier().SetInternalValue(setting.id, 4, &setting.value, 2);
            else
                controller->Modifier().SetVstValue(setting.id, setting.value, 2);
        }
        // The first entry with the item's text is the one applied; later ones with the same text
        // are not reached.
        return;
    }
}

} // namespace WrapperLib
} // namespace Norvak
