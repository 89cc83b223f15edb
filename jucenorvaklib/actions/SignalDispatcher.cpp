/*
 * Builds a dispatcher from its XML node and turns incoming slot calls into calls on the slots of
 * other components. Create reads the attributes, adds the children in document order and then runs
 * GenerateSlots, which checks everything and registers one or more lambdas for the chosen family.
 * At call time a lambda picks or computes an index, directly or through Transfert, Reindex or
 * SetLogicInput, and ends in CallChild. Children must all be added before GenerateSlots, because
 * their slots are looked up and stored there and not at each call.
 */
#include "SignalDispatcher.h"

#include "DeclarativeUI/SmartComponent.h"
#include "Exception.h"
#include "Log.h"
#include "SubstituteConstants.h"
#include "xml_tools.h"

#include <boost/any.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

namespace {

const std::string kTarget = "target";
const std::string kQuote = "\"";

// The leading decimal digits of a text the way atoi reads them, clamped to 32 bits.
int32_t SlotLeadingInt(const std::string& text)
{
    errno = 0;
    // strtoll stops at the first character that is no digit, so "12abc" gives 12 and "abc" or an
    // empty text gives 0. It saturates on overflow, so "99999999999" still reaches the clamp below
    // and becomes 2147483647.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Accepts "_" (no mapping) or a non-empty run of digits. Signs, blanks and empty items are
// refused, so "-1", " 3" and "" fail, which keeps SlotLeadingInt from quietly reading a bad item
// as 0.
bool IsIndexItem(const std::string& item)
{
    if (item == "_")
        return true;
    if (item.empty())
        return false;
    for (const char c : item)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

// The result holds at least one item: an empty text or a lone "," gives one empty string. ",1,,2"
// gives "1", "" and "2", and "3,_,5" gives "3", "_" and "5".
std::vector<std::string> SignalDispatcher::SplitArguments(const std::string& text)
{
    std::vector<std::string> items;
    size_t start = !text.empty() && text[0] == ',' ? 1 : 0;
    while (true) {
        const size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            items.push_back(text.substr(start));
            return items;
        }
        items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// The caller owns the returned pointer. Until the release at the end a unique_ptr holds the
// dispatcher, so a throw for a bad node or target frees it. Targets are resolved here by title, so
// the components and listeners they name must already exist in the builder.
SignalDispatcher* SignalDispatcher::Create(XmlNode* node, const std::string& title, UIBuilder& builder)
{
    const auto& constants = builder.GetContext().stringConstants;
    const std::string family = xml_tools::GetRequiredAttributeString(node, "slot_transfered");
    const XmlAttribute* count = node->first_attribute("nb-generated-slots");
    const XmlAttribute* arguments = node->first_attribute("arguments");
    // A missing "arguments" attribute gives an empty list, while a present one gives at least one
    // item even for an empty text. The families that take no arguments therefore refuse the
    // attribute as soon as it is written.
    auto dispatcher = std::make_unique<SignalDispatcher>(title, family, count ? SlotLeadingInt(AttributeText(count)) : 0,
        arguments ? SplitArguments(AttributeText(arguments)) : std::vector<std::string>{});
    for (XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        // Text and comment nodes between the targets are skipped and take no child index.
        if (child->type() != rapidxml::node_element)
            continue;
        const std::string elementName(child->name(), child->name_size());
        if (elementName != kTarget)
            NORVAK_THROW("[SIGNAL DISPATCHER] Unknown node " + elementName);
        if (const XmlAttribute* titleAttribute = child->first_attribute("title")) {
            const std::string targetTitle = SubstituteConstants(AttributeText(titleAttribute), constants);
            // The component tree is searched first; a listener of the same title is used only when
            // no component matches.
            Slots* target = builder.GetRoot()->GetChild(targetTitle, true);
            if (!target) {
                const auto& listeners = builder.GetComponentListeners();
                const auto it = listeners.find(targetTitle);
                if (it == listeners.end())
                    NORVAK_THROW("The SignalDispatcher target component " + targetTitle + " has not been found.");
                // A listener need not have slots. The cross-cast gives null for one that does not
                // derive from Slots, and that is reported as its own error.
                target = dynamic_cast<Slots*>(it->second.get());
                if (!target)
                    NORVAK_THROW("The SignalDispatcher target component " + targetTitle + " has no slots.");
            }
            dispatcher->AddChild(target, targetTitle, xml_tools::GetRequiredAttributeString(child, "slot"));
        } else {
            // A "slot" written without a title is refused here, so a forgotten title shows up as
            // an error and does not turn the target into a silent placeholder.
            if (child->first_attribute())
                NORVAK_THROW("SignalDispatcher : a child with no title can't have any attributes");
            dispatcher->AddChild(nullptr, "", "");
        }
    }
    // Runs after the loop because the checks need the final number of children and each child's
    // slot name.
    dispatcher->GenerateSlots();
    return dispatcher.release();
}

// Only stores the settings. No slot of the family can be reached until GenerateSlots has run.
SignalDispatcher::SignalDispatcher(const std::string& name, const std::string& slotFamily, int nbGeneratedSlots,
    std::vector<std::string> arguments)
    : ISmartComponentListener(name), mSlotTransfered(slotFamily), mNbGeneratedSlots(nbGeneratedSlots),
      mArguments(std::move(arguments))
{
}

// Records the name of the slot only; CheckChildren later fills in its type and function. The
// target is kept as a plain pointer and is not deleted here. The order of the calls fixes the
// index by which a child is addressed.
void SignalDispatcher::AddChild(Slots* target, const std::string& title, const std::string& slotName)
{
    SignalDispatcherChild child;
    child.target = target;
    child.title = title;
    child.slot.name = slotName;
    mChildren.push_back(std::move(child));
}

void SignalDispatcher::CheckNoArguments()
{
    if (!mArguments.empty())
        NORVAK_THROW("SignalDispatcher " + Name() + ": " + kQuote + "arguments" + kQuote + " are useless for slot " + mSlotTransfered);
}

// No child at all is accepted: the slots are then registered, and a call to them ends without
// effect.
void SignalDispatcher::CheckAtMostOneChild()
{
    if (mChildren.size() > 1)
        NORVAK_THROW("The SignalDispatcher " + Name() + " cannot have more than one child for slot " + mSlotTransfered);
}

void SignalDispatcher::CheckCountNotNegative()
{
    // The count is a loop bound below; a negative one is a mistake of the GUI file.
    if (mNbGeneratedSlots < 0)
        NORVAK_THROW("SignalDispatcher " + Name() + ": slot " + mSlotTransfered + " can't have a negative 'nb-generated-slots' (" + std::to_string(mNbGeneratedSlots) + ")");
}

// Looks up each child's slot and checks its signature code. The code passed in must describe the
// same signature that the family later gives to CallChild, since a mismatch there drops the call
// without a message.
void SignalDispatcher::CheckChildren(int32_t code, const std::string& signatureText)
{
    for (SignalDispatcherChild& child : mChildren) {
        if (!child.target) {
            // A placeholder: the right signature and nothing to call.
            child.slot.type = code;
            child.slot.value = boost::any();
            continue;
        }
        // Fills the child's entry with the type and function of the named slot, which CallChild
        // then uses without another lookup.
        if (!child.target->GetSlot(child.slot.name, child.slot))
            NORVAK_THROW("The SignalDispatcher " + Name() + " cannot connect to unknown slot " + child.slot.name + " for component " + child.title);
        if (child.slot.type != code)
            NORVAK_THROW("The SignalDispatcher " + Name() + " should connect to a slot " + signatureText + " for component " + child.title);
    }
}

// Signature has to be the exact function type stored in the slot. Callers that forward text name
// "const std::string&" explicitly as the first argument type, because deduction would otherwise
// copy the string at this call.
template <class Signature, class... Args>
void SignalDispatcher::CallChild(size_t index, Args... args)
{
    // Covers index 0 in the families that may have no child.
    if (index >= mChildren.size())
        return;
    // The pointer form of any_cast gives null for an empty or differently typed value and does not
    // throw. This is how a placeholder, whose value is an empty any, is passed over.
    const auto* function = boost::any_cast<std::function<Signature>>(&mChildren[index].slot.value);
    if (function && *function)
        (*function)(args...);
}

// Checks the index and hands it to the family's own call. With three children 0 to 2 are
// forwarded, while -1 and 3 are logged and dropped.
void SignalDispatcher::Transfert(int index, const std::function<void(size_t)>& call)
{
    if (index < 0 || static_cast<size_t>(index) >= mChildren.size()) {
        CLog::Log("gui", CLog::eError, "The SignalDispatcher ", Name(), " doesnt have children index ", index);
        return;
    }
    call(static_cast<size_t>(index));
}

// Stores input k and calls the child only when the combined result changes. The element after the
// inputs holds the last result sent. With "And" and two inputs, setting input 0 to 1 keeps the
// result at 0 and sends nothing; setting input 1 to 5 then sends 1, and setting input 0 back to 0
// sends 0.
void SignalDispatcher::SetLogicInput(int k, int value, bool isAnd)
{
    mLogicInputs[static_cast<size_t>(k)] = value;
    const size_t n = static_cast<size_t>(mNbGeneratedSlots);
    // These are the neutral starting values for AND and OR. An input counts as on when it is above
    // 0, so negative values are off.
    bool all = true, any = false;
    for (size_t i = 0; i < n; ++i) {
        all = all && mLogicInputs[i] > 0;
        any = any || mLogicInputs[i] > 0;
    }
    const int32_t result = (isAnd ? all : any) ? 1 : 0;
    if (result == mLogicInputs[n])
        return;
    // Stored before the call, so a child that sets an input again in response is compared with the
    // new result.
    mLogicInputs[n] = result;
    CallChild<void(int)>(0, static_cast<int>(result));
}

// Translates an index through the argument table and passes the number found to the caller's
// function. With "3,_,5" index 0 gives 3, index 1 gives no call, index 2 gives 5 and index 3 is
// logged. The flag idxFirst changes only the log text; the caller decides where the mapped number
// goes.
void SignalDispatcher::Reindex(int index, bool idxFirst, const std::function<void(int)>& call)
{
    // The sign-extending cast turns -1 into 18446744073709551615, so the one comparison below
    // rejects negative and too large indices alike. The log shows that converted number.
    const uint64_t i = static_cast<uint64_t>(static_cast<int64_t>(index));
    if (i >= mArguments.size() || mChildren.empty()) {
        CLog::Log("gui", CLog::eError, "Index ", i, " out of range for SignalDispatcher ", Name(),
            idxFirst ? " in Reindex_IdxFirst mode." : " in Reindex mode.");
        return;
    }
    const std::string& item = mArguments[i];
    if (item == "_")
        return;
    // GenerateSlots has already checked that the item consists of digits, so the only adjustment
    // left is the clamp of very large numbers.
    call(SlotLeadingInt(item));
}

// Each branch finishes its checks before it registers a slot, so a throw leaves none of the
// family's slots behind. The lambdas capture this, so the dispatcher has to outlive the calls made
// to its slots.
void SignalDispatcher::GenerateSlots()
{
    const std::string& f = mSlotTransfered;
    if (f == "TransfertVoidToChildren") {
        CheckNoArguments();
        CheckChildren(e_void_void, "void(void)");
        RegisterSlot<void(int)>(f, [this](int index) { Transfert(index, [this](size_t i) { CallChild<void()>(i); }); });
    } else if (f == "TransfertIntToChildren") {
        CheckNoArguments();
        CheckChildren(e_void_int, "void(int)");
        // The index comes last in this slot and is used up here; the child receives the value
        // alone.
        RegisterSlot<void(int, int)>(f, [this](int value, int index) {
            Transfert(index, [this, value](size_t i) { CallChild<void(int)>(i, value); });
        });
    } else if (f == "TransfertStringToChildren") {
        CheckNoArguments();
        CheckChildren(e_void_string, "void(string)");
        RegisterSlot<void(const std::string&, int)>(f, [this](const std::string& text, int index) {
            // The text is captured by reference, which works because Transfert runs the inner
            // function before it returns.
            Transfert(index, [this, &text](size_t i) { CallChild<void(const std::string&), const std::string&>(i, text); });
        });
    } else if (f == "Void_AddIdx" || f == "String_AddIdx" || f == "Double_AddIdx") {
        CheckNoArguments();
        CheckAtMostOneChild();
        CheckCountNotNegative();
        if (f == "Void_AddIdx")
            CheckChildren(e_void_int, "void(int)");
        else if (f == "String_AddIdx")
            CheckChildren(e_void_string_int, "void(string,int)");
        else
            CheckChildren(e_void_double_int, "void(double,int)");
        // Creates one slot per number, each with its number bound in. With a count of 3,
        // "Void_AddIdx_0" to "Void_AddIdx_2" exist, and a call to "Void_AddIdx_2" calls the child
        // with 2. A count of 0 registers nothing and is no error.
        for (int k = 0; k < mNbGeneratedSlots; ++k) {
            const std::string name = f + "_" + std::to_string(k);
            if (f == "Void_AddIdx")
                RegisterSlot<void()>(name, [this, k] { CallChild<void(int)>(0, k); });
            else if (f == "String_AddIdx")
                RegisterSlot<void(const std::string&)>(name, [this, k](const std::string& text) {
                    CallChild<void(const std::string&, int), const std::string&>(0, text, k);
                });
            else
                RegisterSlot<void(double)>(name, [this, k](double value) { CallChild<void(double, int)>(0, value, k); });
        }
    } else if (f == "SignalAllVoid" || f == "SignalAllInt" || f == "SignalAllString") {
        CheckNoArguments();
        if (f == "SignalAllVoid") {
            CheckChildren(e_void_void, "void(void)");
            RegisterSlot<void()>(f, [this] {
                // Children are called in the order in which they were added, and placeholders drop
                // out inside CallChild.
                for (size_t i = 0; i < mChildren.size(); ++i)
                    CallChild<void()>(i);
            });
        } else if (f == "SignalAllInt") {
            CheckChildren(e_void_int, "void(int)");
            RegisterSlot<void(int)>(f, [this](int value) {
                for (size_t i = 0; i < mChildren.size(); ++i)
                    CallChild<void(int)>(i, value);
            });
        } else {
            CheckChildren(e_void_string, "void(string)");
            RegisterSlot<void(const std::string&)>(f, [this](const std::string& text) {
                for (size_t i = 0; i < mChildren.size(); ++i)
                    CallChild<void(const std::string&), const std::string&>(i, text);
            });
        }
    } else if (f == "And" || f == "Or") {
        CheckNoArguments();
        CheckChildren(e_void_int, "void(int)");
        CheckCountNotNegative();
        // A missing attribute also arrives as 0. At least one input is needed, as AND over no
        // input would come out true.
        if (mNbGeneratedSlots == 0)
            NORVAK_THROW("SignalDispatcher " + Name() + ": slot " + f + " requires a 'nb-generated-slots' attribute");
        if (mChildren.size() != 1)
            NORVAK_THROW("The SignalDispatcher " + Name() + " must have exaclty one child for slot " + f);
        const bool isAnd = f == "And";
        for (int k = 0; k < mNbGeneratedSlots; ++k)
            RegisterSlot<void(int)>(f + "_" + std::to_string(k),
                [this, k, isAnd](int value) { SetLogicInput(k, value, isAnd); });
        // One element per input plus one for the last result. All zeros is a consistent start,
        // since both AND and OR of inputs that are off give 0, so nothing is sent before the first
        // real change.
        mLogicInputs.assign(static_cast<size_t>(mNbGeneratedSlots) + 1, 0);
    } else if (f == "ReindexVoid" || f == "ReindexInt1" || f == "ReindexInt2" || f == "ReindexString") {
        CheckAtMostOneChild();
        if (mArguments.empty())
            NORVAK_THROW("SignalDispatcher " + Name() + ": must have an " + kQuote + "arguments" + kQuote + " attribute for slot " + f);
        // SplitArguments keeps empty items, so a text such as "1,,2" is refused here and does not
        // read as index 0.
        for (const std::string& item : mArguments)
            if (!IsIndexItem(item))
                NORVAK_THROW("SignalDispatcher " + Name() + ": bad argument " + kQuote + item + kQuote + "  for " + f + ". Expected integer or " + kQuote + "_" + kQuote + ".");
        if (f == "ReindexVoid") {
            CheckChildren(e_void_int, "void(int)");
            RegisterSlot<void(int)>(f, [this](int index) {
                Reindex(index, false, [this](int mapped) { CallChild<void(int)>(0, mapped); });
            });
        } else if (f == "ReindexInt1") {
            CheckChildren(e_void_int_int, "void(int,int)");
            // The index is the first argument here and the child gets the mapped number first as
            // well; ReindexInt2 has it second on both sides.
            RegisterSlot<void(int, int)>(f, [this](int index, int value) {
                Reindex(index, true, [this, value](int mapped) { CallChild<void(int, int)>(0, mapped, value); });
            });
        } else if (f == "ReindexInt2") {
            CheckChildren(e_void_int_int, "void(int,int)");
            RegisterSlot<void(int, int)>(f, [this](int value, int index) {
                Reindex(index, false, [this, value](int mapped) { CallChild<void(int, int)>(0, value, mapped); });
            });
        } else {
            CheckChildren(e_void_string_int, "void(string,int)");
            RegisterSlot<void(const std::string&, int)>(f, [this](const std::string& text, int index) {
                Reindex(index, false, [this, &text](int mapped) {
                    CallChild<void(const std::string&, int), const std::string&>(0, text, mapped);
                });
            });
        }
    } else if (f == "DropInt" || f == "DropString") {
        CheckNoArguments();
        if (mChildren.size() != 1)
            NORVAK_THROW("The SignalDispatcher " + Name() + " must have exactly one child for slot " + f);
        // The child takes no argument, so the value that arrived has no way on.
        CheckChildren(e_void_void, "void()");
        if (mNbGeneratedSlots != 0)
            NORVAK_THROW("SignalDispatcher " + Name() + ": slot " + f + " doesn't use 'nb-generated-slots' attribute.");
        if (f == "DropInt")
            RegisterSlot<void(int)>(f, [this](int) { CallChild<void()>(0); });
        else
            RegisterSlot<void(const std::string&)>(f, [this](const std::string&) { CallChild<void()>(0); });
    } else {
        NORVAK_THROW("The SignalDispatcher " + Name() + " cannot handle slot " + f);
    }
}

} // namespace Norvak::JuceNorvakLib
