/*
 * Checks the two converters that turn a step number into a table row and send it to a destination
 * slot. The signal converter gets its index from a source signal or a direct call of Convert; the
 * parameter converter gets it from a parameter's normalized value and can also write that
 * parameter. Probes are named components that emit signals and record the slots called on them,
 * and Take hands over the record and starts a new one. Item counts go into the model before Build,
 * which compares them with the rows.
 */
#include "ActionsFixture.h"

using namespace Norvak::test;
using Strings = std::vector<std::string>;

TEST_F(ActionsTest, SignalConverterTurnsIndicesIntoItsTableRows)
{
    ASSERT_EQ(Build(Probes({"Src", "A"}),
                  "<discrete_signal_converter title='S' type='string' src='Src' signal='EmitInt' dest='A' slot='Str'>"
                  "<child string='low'/><child string='mid'/><child string='high'/></discrete_signal_converter>"
                  "<discrete_signal_converter title='C' type='color' dest='A' slot='Str'>"
                  "<child color='0xFF00FF00'/><child color='80112233'/></discrete_signal_converter>"
                  "<discrete_signal_converter title='SI' type='string_int' dest='A' slot='StrInt'>"
                  "<child string='a' int=' -4'/></discrete_signal_converter>"),
        "");
    // With three rows, 2 gives "high" and 0 gives "low"; -1 and 3 are outside the table and must
    // send nothing, so four signals leave two records.
    for (const int index : {2, -1, 3, 0})
        ProbeNamed("Src")->emitInt(index);
    // C and SI have no src, so Convert is called by hand. The colour of row 1 is written without
    // 0x and arrives as text, and the blank before -4 does not stop the number from being read.
    Call<void(int)>("C", "Convert", 1);
    Call<void(int)>("SI", "Convert", 0);
    EXPECT_EQ(Take(), (Strings{"A.Str(high)", "A.Str(low)", "A.Str(80112233)", "A.StrInt(a,-4)"}));
}

TEST_F(ActionsTest, ParamConverterFollowsItsParameterAndSetsSteps)
{
    // Parameter 5 starts on the middle one of its three items, which is step 1, and 6 on the first
    // of four, which is row "w".
    params.model.items[5] = 3;
    params.model.values[5] = 0.5f;
    params.model.items[6] = 4;
    params.model.values[6] = 0.0f;
    params.model.items[7] = 5;
    ASSERT_EQ(Build(Probes({"A", "B"}),
                  // "int" without rows numbers the steps.
                  "<discrete_param_converter title='I' type='int' param='5' dest='A' slot='Int'/>"
                  "<discrete_param_converter title='S' type='string' param='6' dest='B' slot='Str'>"
                  "<child string='w'/><child string='x'/><child string='y'/><child string='z'/>"
                  "</discrete_param_converter>"
                  "<discrete_param_converter title='Q' type='int' param='7' signal_on_param_changed='0' dest='A' "
                  "slot='Int'/>"),
        "");
    // The end of the build shows the initial values (the quiet one excepted).
    EXPECT_EQ(Take(), (Strings{"A.Int(1)", "B.Str(w)"}));
    params.model.Change(5, 1.0f);
    params.model.Change(6, 1.0f); // the top value is the last step
    params.model.Change(7, 0.5f);
    EXPECT_EQ(Take(), (Strings{"A.Int(2)", "B.Str(z)"}));
    // Q does not signal on a change, but on request it still reads the parameter: 0.5 is the
    // middle of five items, step 2.
    Call<void()>("Q", "ConvertAndSignalParam");
    EXPECT_EQ(Take(), (Strings{"A.Int(2)"}));

    params.model.calls.clear();
    // Writing turns a step into step / (items - 1). With five items 2 gives 2/4 = 0.5, 4 gives 1.0
    // and 6 gives 6/4 = 1.5.
    Call<void()>("Q", "SetParamValue_2");
    Call<void(int)>("Q", "SetParamValue", 4);
    Call<void(int)>("Q", "SetParamValue", 6); // not clamped
    EXPECT_EQ(params.model.calls, (Strings{"SetValueNormalized 7 0.500", "SetValueNormalized 7 1.000", "SetValueNormalized 7 1.500"}));
    // Five items end at step 4, so there is no numbered slot for 5.
    EXPECT_FALSE(builder->FindSlots("Q")->HasSlot("SetParamValue_5"));
}

TEST_F(ActionsTest, BrokenConvertersGiveTheirMessage)
{
    // Four items here make the table of three rows below fail; parameter 9 gets no count and so is
    // refused as not discrete.
    params.model.items[4] = 4;
    // The default row has a string but no int, which is what the string_int case fails on.
    const auto conv = [](const std::string& attributes, const std::string& rows = "<child string='a'/>") {
        return "<discrete_signal_converter title='K' " + attributes + ">" + rows + "</discrete_signal_converter>";
    };
    const struct {
        std::string xml;
        const char* message;
    } cases[] = {
        {conv(""), "Attribute (type) required not defined"},
        {conv("type='float'"), "[discrete_signal_converter] Unknown type float"},
        {conv("type='string'", "<row/>"), "[discrete_signal_converter] Unknown node row"},
        {conv("type='string'", "<child/>"), "Attribute (string) required not defined"},
        {conv("type='color'", "<child color='green'/>"), "invalid stoul argument"},
        {conv("type='color'", "<child color='1FFFFFFFFFFFFFFFFF'/>"), "stoul argument out of range"},
        {conv("type='int'", "<child int='x'/>"), "invalid stoi argument"},
        {conv("type='int'", "<child int='4294967296'/>"), "stoi argument out of range"},
        {conv("type='string_int'", "<child string='a'/>"), "Attribute (int) required not defined"},
        {"<discrete_param_converter title='K' type='string' param='4'><child string='a'/><child string='b'/>"
         "<child string='c'/></discrete_param_converter>",
            "IViewControlled - The parameter P4(attached to None) have 4 discrete values but this not match to the "
            "component nb values (3)"},
        {"<discrete_param_converter title='K' type='int' param='9'/>",
            "IViewControlled - The parameter P9(attached to None) should be discrete but isn't, maybe you forgot to "
            "assign an item list for this parameter."},
        {"<discrete_param_converter title='K' type='int' param='4'><oops/></discrete_param_converter>",
            "[discrete_param_converter] Unknown node oops"},
        {conv("type='string' signal='EmitInt'"), "[discrete converter] can't have attribute src without attribute signal."},
        {conv("type='string' src='A'"), "[discrete converter] can't have attribute src without attribute signal."},
        {conv("type='string' slot='Str'"), "[discrete converter] can't have attribute dest without attribute slot."},
        {conv("type='string' src='Nobody' signal='EmitInt'"),
            "Connector src (Nobody) not found on component or listener"},
        {conv("type='string' src='A' signal='EmitVoid'"),
            "Cannot connect signal EmitVoid from component  (A) to discrete converter (K)"},
        {conv("type='string' dest='Nobody' slot='Str'"), "Connector dest (Nobody) not found on component or listener"},
        {conv("type='string' dest='A' slot='Int'"), "Cannot connect discrete converter (K) to slot Int for component (A)"},
    };
    // Probe A exists in these builds, so the cases naming it fail on a missing partner attribute
    // or on a signature that does not fit. The long colour has more digits than an unsigned long
    // can hold, and 4294967296 is 2^32, too big for a 32-bit int.
    for (const auto& c : cases)
        EXPECT_EQ(Build(Probes({"A"}), c.xml), c.message) << c.xml;
}
