/*
 * Checks the signal_dispatcher element, whose slot_transfered attribute chooses how an incoming
 * call is passed on to its target children: by index, to all of them, with an added index, without
 * its argument, through And/Or logic or through a table. Tests build dispatchers next to probe
 * components, call the slots by name or through connections, and compare the strings the probes
 * recorded with Take. Calls that cannot be routed are checked through LogCapture instead. The
 * final tests cover the argument splitter and the build errors.
 */
#include "ActionsFixture.h"

#include "actions/SignalDispatcher.h"

using namespace Norvak::test;
using Norvak::JuceNorvakLib::SignalDispatcher;
using Strings = std::vector<std::string>;

namespace {

// The title D is fixed here and reappears in the expected error messages and in the slot calls.
std::string Dispatcher(const std::string& attributes, const std::string& targets)
{
    return "<signal_dispatcher title='D' " + attributes + ">" + targets + "</signal_dispatcher>";
}

} // namespace

// The empty target takes index 1 without receiving anything, so B is reached at index 2 and not at
// 1.
TEST_F(ActionsTest, DispatcherTransfertsToTheChildAtTheIndexAndPlaceholdersKeepTheirPlace)
{
    ASSERT_EQ(Build(Probes({"A", "B"}),
                  Dispatcher("slot_transfered='TransfertVoidToChildren'",
                      "<target title='A' slot='Void'/><target/><target title='B' slot='Void'/>")),
        "");
    // Created before the calls, since the out of range messages are logged when a slot runs, not
    // when the dispatcher is built.
    LogCapture log({"gui"});
    for (const int index : {0, 1, 2, 3, -1})
        Call<void(int)>("D", "TransfertVoidToChildren", index);
    EXPECT_EQ(Take(), (Strings{"A.Void()", "B.Void()"}));
    EXPECT_TRUE(log.Contains("The SignalDispatcher D doesnt have children index 3"));
    EXPECT_TRUE(log.Contains("The SignalDispatcher D doesnt have children index -1"));
    // Index 1 is a valid place, so it must not be logged. The search cannot match the entry for
    // -1, because the minus sign stands between "index " and the digit.
    EXPECT_FALSE(log.Contains("children index 1"));
}

TEST_F(ActionsTest, DispatcherFamiliesRouteTheirArguments)
{
    // Signals reach the dispatcher through ordinary connections.
    ASSERT_EQ(Build(Probes({"Src", "A", "B"}),
                  Dispatcher("slot_transfered='TransfertIntToChildren'",
                      "<target title='A' slot='Int'/><target title='B' slot='Int'/>") +
                      "<signal_dispatcher title='AddIdx' slot_transfered='Void_AddIdx' nb-generated-slots='3'>"
                      "<target title='A' slot='Int'/></signal_dispatcher>"
                      "<signal_dispatcher title='StrIdx' slot_transfered='String_AddIdx' nb-generated-slots='2'>"
                      "<target title='B' slot='StrInt'/></signal_dispatcher>"
                      "<signal_dispatcher title='DblIdx' slot_transfered='Double_AddIdx' nb-generated-slots='2'>"
                      "<target title='A' slot='DoubleInt'/></signal_dispatcher>"
                      "<signal_dispatcher title='All' slot_transfered='SignalAllString'>"
                      "<target title='A' slot='Str'/><target/><target title='B' slot='Str'/></signal_dispatcher>"
                      "<signal_dispatcher title='Drop' slot_transfered='DropInt' nb-generated-slots='0'>"
                      "<target title='B' slot='Void'/></signal_dispatcher>"
                      "<signal_dispatcher title='Empty' slot_transfered='Void_AddIdx' nb-generated-slots='2'/>"
                      "<connect title='c1' src='Src' signal='EmitVoid' dest='AddIdx' slot='Void_AddIdx_2'/>"
                      "<connect title='c2' src='Src' signal='EmitInt' dest='Drop' slot='DropInt'/>"),
        "");
    // The value comes first and the index second: 5 goes to the child at index 1, which is B.
    Call<void(int, int)>("D", "TransfertIntToChildren", 5, 1);
    // Src is connected to Void_AddIdx_2, and the suffix becomes the argument, hence A.Int(2).
    ProbeNamed("Src")->emitVoid();
    Call<void(const std::string&)>("StrIdx", "String_AddIdx_1", std::string("x"));
    Call<void(double)>("DblIdx", "Double_AddIdx_0", 0.5);
    // One call reaches both A and B in child order and passes over the empty target between them.
    Call<void(const std::string&)>("All", "SignalAllString", std::string("s"));
    // The 9 is lost on the way: DropInt accepts an int but calls a slot without arguments,
    // recorded as B.Void().
    ProbeNamed("Src")->emitInt(9);
    // A generating family without a child has slots that call nothing.
    Call<void()>("Empty", "Void_AddIdx_1");
    EXPECT_EQ(Take(), (Strings{"B.Int(5)", "A.Int(2)", "B.StrInt(x,1)", "A.DoubleInt(0.5,0)", "A.Str(s)", "B.Str(s)", "B.Void()"}));
    // Generated slots are numbered from 0, so a count of 3 gives _0, _1 and _2 but no _3.
    EXPECT_FALSE(builder->FindSlots("AddIdx")->HasSlot("Void_AddIdx_3"));
}

// Inputs start as false and are remembered between calls, so a step emits only if it flips the
// combined result.
TEST_F(ActionsTest, DispatcherLogicEmitsOnlyWhenTheResultChanges)
{
    ASSERT_EQ(Build(Probes({"A", "B"}),
                  "<signal_dispatcher title='And' slot_transfered='And' nb-generated-slots='2'>"
                  "<target title='A' slot='Int'/></signal_dispatcher>"
                  "<signal_dispatcher title='Or' slot_transfered='Or' nb-generated-slots='2'>"
                  "<target title='B' slot='Int'/></signal_dispatcher>"),
        "");
    // Order matters, as a row builds on the inputs left by the rows before it. After "And" 0 = 5
    // the first input is true, so the following -3 would emit A.Int(1) if it counted as true. For
    // "Or", clearing input 0 changes nothing because input 1 still holds 1.
    const struct {
        const char* dispatcher;
        int k, value;
        Strings emitted;
    } steps[] = {
        {"And", 0, 1, {}},
        {"And", 1, 1, {"A.Int(1)"}},
        {"And", 1, 0, {"A.Int(0)"}},
        {"And", 0, 5, {}},
        {"And", 1, -3, {}}, // negative counts as false
        {"Or", 0, 1, {"B.Int(1)"}},
        {"Or", 1, 1, {}},
        {"Or", 0, 0, {}},
        {"Or", 1, 0, {"B.Int(0)"}},
    };
    for (const auto& step : steps) {
        // The slot name is the dispatcher title plus the input number, such as And_0, which works
        // because the titles here equal the slot_transfered values.
        Call<void(int)>(step.dispatcher, std::string(step.dispatcher) + "_" + std::to_string(step.k), step.value);
        EXPECT_EQ(Take(), step.emitted) << step.dispatcher << " " << step.k << " " << step.value;
    }
}

// The incoming index selects an entry of the arguments list, and that entry is what the target
// receives. For '2,_,7', index 0 sends 2, index 1 sends nothing because of the underscore, and
// index 2 sends 7.
TEST_F(ActionsTest, DispatcherReindexesThroughItsTable)
{
    ASSERT_EQ(Build(Probes({"A"}),
                  "<signal_dispatcher title='RV' slot_transfered='ReindexVoid' arguments='2,_,7'>"
                  "<target title='A' slot='Int'/></signal_dispatcher>"
                  "<signal_dispatcher title='R1' slot_transfered='ReindexInt1' arguments='4,5'>"
                  "<target title='A' slot='IntInt'/></signal_dispatcher>"
                  "<signal_dispatcher title='R2' slot_transfered='ReindexInt2' arguments='4,5'>"
                  "<target title='A' slot='IntInt'/></signal_dispatcher>"
                  "<signal_dispatcher title='RS' slot_transfered='ReindexString' arguments=',3'>"
                  "<target title='A' slot='StrInt'/></signal_dispatcher>"
                  "<signal_dispatcher title='RN' slot_transfered='ReindexVoid' arguments='1'/>"),
        "");
    LogCapture log({"gui"});
    for (const int index : {0, 1, 2, 3})
        Call<void(int)>("RV", "ReindexVoid", index);
    // ReindexInt1 takes the index first, so (1, 9) becomes (5, 9). ReindexInt2 takes it last, so
    // (9, 1) becomes (9, 5).
    Call<void(int, int)>("R1", "ReindexInt1", 1, 9);
    Call<void(int, int)>("R2", "ReindexInt2", 9, 1);
    // The leading comma in ',3' adds no entry, so 3 sits at index 0.
    Call<void(const std::string&, int)>("RS", "ReindexString", std::string("t"), 0);
    // A negative index is reported as an unsigned 64-bit number: -1 appears in the log as
    // 18446744073709551615.
    Call<void(int, int)>("R1", "ReindexInt1", -1, 9);
    // The table has an entry at 0, but the dispatcher has no target, and the call is logged as out
    // of range.
    Call<void(int)>("RN", "ReindexVoid", 0);
    EXPECT_EQ(Take(), (Strings{"A.Int(2)", "A.Int(7)", "A.IntInt(5,9)", "A.IntInt(9,5)", "A.StrInt(t,3)"}));
    EXPECT_TRUE(log.Contains("Index 3 out of range for SignalDispatcher RV in Reindex mode."));
    EXPECT_TRUE(log.Contains("Index 18446744073709551615 out of range for SignalDispatcher R1 in Reindex_IdxFirst mode."));
    EXPECT_TRUE(log.Contains("Index 0 out of range for SignalDispatcher RN in Reindex mode."));
}

// Empty items count in the middle and at the end, but not at the start. This matters to the
// reindexing slots because it shifts the positions: ",3" has one item while "3," has two.
TEST(SignalDispatcherArguments, SplitKeepsEmptyItemsAndSkipsALeadingComma)
{
    EXPECT_EQ(SignalDispatcher::SplitArguments("1,,2"), (Strings{"1", "", "2"}));
    EXPECT_EQ(SignalDispatcher::SplitArguments("3,"), (Strings{"3", ""}));
    EXPECT_EQ(SignalDispatcher::SplitArguments(",3"), (Strings{"3"}));
    EXPECT_EQ(SignalDispatcher::SplitArguments(""), (Strings{""}));
}

TEST_F(ActionsTest, BrokenDispatchersGiveTheirMessage)
{
    // Two targets with different signatures, so a row can offer a slot that fits the family or one
    // that does not. DropInt, for example, needs the void() form although it receives an int.
    const std::string a = "<target title='A' slot='Int'/>";
    const std::string v = "<target title='A' slot='Void'/>";
    const struct {
        std::string xml;
        const char* message;
    } cases[] = {
        {"<signal_dispatcher title='D'/>", "Attribute (slot_transfered) required not defined"},
        {Dispatcher("slot_transfered='SignalAllInt'", "<other/>"), "[SIGNAL DISPATCHER] Unknown node other"},
        {Dispatcher("slot_transfered='SignalAllInt'", "<target title='Nobody' slot='Int'/>"),
            "The SignalDispatcher target component Nobody has not been found."},
        {"<connect title='c' src='A' signal='EmitInt' dest='A' slot='Int'/>" + Dispatcher("slot_transfered='SignalAllInt'", "<target title='c' slot='Int'/>"),
            "The SignalDispatcher target component c has no slots."},
        {Dispatcher("slot_transfered='SignalAllInt'", "<target title='A'/>"), "Attribute (slot) required not defined"},
        {Dispatcher("slot_transfered='SignalAllInt'", "<target slot='Int'/>"),
            "SignalDispatcher : a child with no title can't have any attributes"},
        {Dispatcher("slot_transfered='SignalAllInt' arguments='1'", a),
            "SignalDispatcher D: \"arguments\" are useless for slot SignalAllInt"},
        {Dispatcher("slot_transfered='Void_AddIdx' nb-generated-slots='1'", a + a),
            "The SignalDispatcher D cannot have more than one child for slot Void_AddIdx"},
        {Dispatcher("slot_transfered='And'", a), "SignalDispatcher D: slot And requires a 'nb-generated-slots' attribute"},
        {Dispatcher("slot_transfered='Or' nb-generated-slots='2'", a + a),
            "The SignalDispatcher D must have exaclty one child for slot Or"},
        {Dispatcher("slot_transfered='ReindexVoid'", a),
            "SignalDispatcher D: must have an \"arguments\" attribute for slot ReindexVoid"},
        {Dispatcher("slot_transfered='ReindexVoid' arguments='-1'", a),
            "SignalDispatcher D: bad argument \"-1\"  for ReindexVoid. Expected integer or \"_\"."},
        {Dispatcher("slot_transfered='ReindexVoid' arguments='1,,2'", a),
            "SignalDispatcher D: bad argument \"\"  for ReindexVoid. Expected integer or \"_\"."},
        {Dispatcher("slot_transfered='DropInt'", v + v), "The SignalDispatcher D must have exactly one child for slot DropInt"},
        {Dispatcher("slot_transfered='DropString' nb-generated-slots='1'", v),
            "SignalDispatcher D: slot DropString doesn't use 'nb-generated-slots' attribute."},
        {Dispatcher("slot_transfered='Sideways'", a), "The SignalDispatcher D cannot handle slot Sideways"},
        {Dispatcher("slot_transfered='SignalAllInt'", "<target title='A' slot='Missing'/>"),
            "The SignalDispatcher D cannot connect to unknown slot Missing for component A"},
        {Dispatcher("slot_transfered='SignalAllInt'", v),
            "The SignalDispatcher D should connect to a slot void(int) for component A"},
        {Dispatcher("slot_transfered='DropInt'", a), "The SignalDispatcher D should connect to a slot void() for component A"},
        // A negative count is refused rather than used as a bound.
        {Dispatcher("slot_transfered='Void_AddIdx' nb-generated-slots='-2'", a),
            "SignalDispatcher D: slot Void_AddIdx can't have a negative 'nb-generated-slots' (-2)"},
        {Dispatcher("slot_transfered='And' nb-generated-slots='-1'", a),
            "SignalDispatcher D: slot And can't have a negative 'nb-generated-slots' (-1)"},
    };
    // Only the probe A exists, so Nobody cannot be found. The connect element c can be found by
    // its title, but it offers no slots.
    for (const auto& c : cases)
        EXPECT_EQ(Build(Probes({"A"}), c.xml), c.message) << c.xml;
}
