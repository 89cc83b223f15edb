/*
 * Checks that a param_block_selector shifts the parameter ids of its targets when its own
 * parameter picks another block. Targets are built on block 0, a change of parameter 60 selects a
 * block, and the test reads the ids back from the same views and action. The stride comes from the
 * block-start-param expression, evaluated with BLOCK_IDX replaced by 1 and by 2. The last test
 * passes faulty selectors through Build and looks for the message.
 */
#include "ActionsFixture.h"

#include "actions/DiscreteConverters.h"
#include "actions/ParamBlockSelector.h"

using namespace Norvak::test;
using Ids = std::vector<int32_t>;

namespace {

// Nested views go in through inner, placed before the closing tag, which lets a test build a tree
// for include-children and exclude.
std::string ViewOf(const std::string& title, std::initializer_list<int> ids, const std::string& inner = "")
{
    std::string xml = "<view title='" + title + "' x='0' y='0' w='10' h='10'>";
    for (const int id : ids)
        xml += "<multiple_params param='" + std::to_string(id) + "'/>";
    return xml + inner + "</view>";
}

// The title Sel and parameter 60 are fixed here, which is why the expected messages start with
// "Sel:" and the tests drive parameter 60.
std::string Selector(const std::string& attributes, const std::string& children)
{
    return "<param_block_selector title='Sel' param='60' " + attributes + ">" + children + "</param_block_selector>";
}

} // namespace

// BLOCK_IDX00 gives 100 for index 1 and 200 for index 2, so the stride is 100. View v is named
// directly, a is reached through box, and the converter is rebound as an action. Excluding b also
// leaves out c, which is nested inside it.
TEST_F(ActionsTest, BlockSelectorRebindsTargetsByTheStride)
{
    params.model.items[60] = 4;
    params.model.items[106] = 2;
    ASSERT_EQ(Build(ViewOf("v", {105}) + "<smartcomponent title='box' x='0' y='0' w='50' h='50'>" + ViewOf("a", {101}) + ViewOf("b", {110}, ViewOf("c", {112})) + "</smartcomponent>",
                  "<discrete_param_converter title='conv' type='int' param='106'/>" + Selector("block-start-param='BLOCK_IDX00'", "<smartcomponent title='v'/><smartcomponent title='box' include-children='1' exclude='b'/>"
                                                                                                                                  "<action title='conv'/>")),
        "");
    // Looks everything up again on each call, so the ids compared are the current bindings, in the
    // order v, a, b, c, conv.
    const auto ids = [&] {
        return Ids{ViewNamed("v")->Ids()[0], ViewNamed("a")->Ids()[0], ViewNamed("b")->Ids()[0],
            ViewNamed("c")->Ids()[0], Action<Norvak::JuceNorvakLib::DiscreteParamConverter>("conv")->GetParamIdFromIdx(0)};
    };
    // Block 2 adds 2 * 100 to the block 0 ids: 105 becomes 305, 101 becomes 301 and 106 becomes
    // 306, while 110 and 112 stay.
    params.model.Change(60, 0.5f); // block 2
    EXPECT_EQ(ids(), (Ids{305, 301, 110, 112, 306}));
    // Returning to block 0 restores the starting ids, so shifts do not pile up from one change to
    // the next.
    params.model.Change(60, 0.0f);
    EXPECT_EQ(ids(), (Ids{105, 101, 110, 112, 106}));
}

TEST_F(ActionsTest, BlockSelectorMovesEachFamilyByItsOwnStrideUpToMaxBlock)
{
    params.model.items[60] = 8;
    // The first family starts at 100 and 120 for indexes 1 and 2, a stride of 20 that covers 105.
    // The second starts at 300 and 304, a stride of 4 that covers 301.
    ASSERT_EQ(Build(ViewOf("w", {105, 301}),
                  Selector("block-start-param='80+20*BLOCK_IDX' block-start-param='296+4*BLOCK_IDX' max-block='3'",
                      "<smartcomponent title='w'/>")),
        "");
    View* w = ViewNamed("w");
    // Rows run in order on one selector and depend on each other: the third expects the ids left
    // by the second.
    const struct {
        float index;
        Ids ids;
    } steps[] = {
        {1.0f / 8, {125, 305}},
        {2.0f / 8, {145, 309}},
        {3.0f / 8, {145, 309}}, // past max-block: the targets stay
        {1.0f / 8, {125, 305}},
        {0.0f, {105, 301}},
    };
    for (const auto& step : steps) {
        params.model.Change(60, step.index);
        EXPECT_EQ(w->Ids(), step.ids) << step.index;
    }
}

TEST_F(ActionsTest, BrokenBlockSelectorsGiveTheirMessage)
{
    params.model.items[60] = 4;
    // With 1000 items, a stride of 3000000 would lead to ids near 3000000000, more than an int32_t
    // can hold.
    params.model.items[61] = 1000;
    const std::string sc = "<smartcomponent title='v'/>";
    const std::string start = "block-start-param='BLOCK_IDX00' ";
    const struct {
        std::string xml;
        std::string message;
    } cases[] = {
        {Selector("block-start-param='100'", sc),
            "Sel: block-start-param attribute MUST contain the BLOCK_IDX macro. It's required to compute the block size."},
        {Selector("block-start-param='BLOCK_IDX+BLOCK_IDX'", sc),
            "Sel: block-start-param attribute must contain the BLOCK_IDX macro ONLY ONCE."},
        {Selector("block-start-param='5+0*BLOCK_IDX'", sc), "Sel: bad parameter. '5+0*1' is greater than '5+0*2'"},
        {Selector("", sc), "Sel: param_block_selector needs at least one block-start-param attribute."},
        {"<param_block_selector title='Sel' param='61' block-start-param='3000000*BLOCK_IDX'/>",
            "Sel: Block size is way too big, there must be a problem in the parameters you gave."},
        {Selector(start + "max-block='2147483648'", sc), "attribute max-block is not a whole number in range: 2147483648"},
        {Selector(start + "max-block='0/0'", sc), "attribute max-block is not a whole number in range: 0/0"},
        {Selector(start + "max-block='0-1" + std::string(30, '0') + "'", sc),
            "attribute max-block is not a whole number in range: 0-1" + std::string(30, '0')},
        {Selector(start, "<smartcomponent/>"), "Attribute (title) required not defined"},
        {Selector(start, "<smartcomponent title='nobody'/>"), "Sel: smartcomponent nobody not found."},
        {Selector(start, "<smartcomponent title='plain'/>"),
            "Sel: if include-children is false, smartcomponent \"plain\" must be a IViewControlled."},
        {Selector(start, "<smartcomponent title='v' exclude='x'/>"),
            "Sel: exclude is accepted only if include-children is true"},
        {Selector(start, "<action title='nobody'/>"), "Sel: action nobody not found."},
        {"<connect title='c' src='plain' signal='MouseDown' dest='plain' slot='SetText'/>" + Selector(start, "<action title='c'/>"),
            "Sel: action \"c\" is not a IViewControlled."},
        {"<discrete_param_converter title='pc' type='int' param='60'/>" + Selector(start, "<action title='pc' include-children='1'/>"),
            "Sel: include-children is not accepted on actions."},
        {Selector(start, "<smartcomponent title='far'/>"),
            "ParamBlockSelector 'Sel': Bad parameter in target \"far\":\n  Got param P220 (id 220).\n  But expected a "
            "param between P100 (id 100) and P200 (id 200).\n  You might want to add \"far\" to the exclude list, or check "
            "the block-start-param attributes.\n"},
        {Selector("block-start-param='80+20*BLOCK_IDX' block-start-param='90+20*BLOCK_IDX'",
             "<smartcomponent title='mid'/>"),
            "Sel: blocks managed by the same param_block_selector can't overlap !"},
    };
    // View far (220) lies outside the first block, 100 to 200. View mid (115) falls in both 100 to
    // 120 and 110 to 130, the first blocks of the two overlapping families. The label plain exists
    // but cannot be rebound.
    const std::string components = ViewOf("v", {105}) + ViewOf("far", {220}) + ViewOf("mid", {115}) + "<label title='plain' x='0' y='0' w='1' h='1'/>";
    for (const auto& c : cases) {
        // The message is searched for inside the result, so text around it does not fail the case.
        const std::string error = Build(components, c.xml);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.xml << "\n gave: " << error;
    }
}
