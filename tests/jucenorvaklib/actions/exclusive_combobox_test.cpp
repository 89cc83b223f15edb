/*
 * Checks that the comboboxes of a group grey the items its parameters currently hold. The XML ties
 * parameters 100 to 102 to comboboxes c0 to c2; a Change on one parameter must update the greyed
 * list of the whole group, including the box that shows the item. The item counts have to be set,
 * and be equal, before Build accepts the action.
 */
#include "ActionsFixture.h"

using namespace Norvak::test;
using Items = std::vector<int>;

namespace {

const std::string kCombos = "<combo title='c0' x='0' y='0' w='10' h='10'/><combo title='c1' x='0' y='0' w='10' "
                            "h='10'/><combo title='c2' x='0' y='0' w='10' h='10'/>";

// Wraps the given children together with the three parameters. The error cases that need just one
// parameter write their XML out instead.
std::string Exclusive(const std::string& children)
{
    return "<exclusive_combobox title='X'><multiple_params param='100'/><multiple_params param='101'/>"
           "<multiple_params param='102'/>" +
        children + "</exclusive_combobox>";
}

// Gives the middle of the k-th of eight equal parts, well away from the borders where rounding
// could pick a neighbour: Item(2) is 2.5 / 8 = 0.3125.
float Item(int k) { return (static_cast<float>(k) + 0.5f) / 8.0f; }

} // namespace

TEST_F(ActionsTest, ExclusiveValuesGreyTheItemsTheGroupHolds)
{
    for (const int id : {100, 101, 102})
        params.model.items[id] = 8;
    ASSERT_EQ(Build(kCombos, Exclusive("<combobox title='c0'/><combobox title='c1'/><combobox title='c2'/>")), "");
    const auto greyed = [&](const char* title) { return dynamic_cast<TestCombo*>(builder->GetComponent(title))->Greyed(); };
    params.model.Change(100, Item(2));
    params.model.Change(101, Item(5));
    params.model.Change(102, Item(7));
    for (const char* combo : {"c0", "c1", "c2"})
        EXPECT_EQ(greyed(combo), (Items{2, 5, 7})) << combo;
    params.model.Change(100, Item(3)); // frees 2, greys 3
    EXPECT_EQ(greyed("c0"), (Items{3, 5, 7}));
    // Two parameters on one item: it stays greyed until both have left it.
    params.model.Change(101, Item(3));
    EXPECT_EQ(greyed("c0"), (Items{3, 7}));
    // 101 still holds item 3, so moving 100 to 4 adds an item and frees none.
    params.model.Change(100, Item(4));
    EXPECT_EQ(greyed("c0"), (Items{3, 4, 7}));
    params.model.Change(101, Item(0));
    EXPECT_EQ(greyed("c0"), (Items{0, 4, 7}));
    // A deleted combobox is left out; the others still follow.
    delete root.RemoveChild("c1");
    // c1 is gone while the action still lists it, so this change must reach c2 without touching
    // the deleted box.
    params.model.Change(102, Item(6));
    EXPECT_EQ(greyed("c2"), (Items{0, 4, 6}));
}

TEST_F(ActionsTest, BrokenExclusiveValuesGiveTheirMessage)
{
    for (const int id : {100, 101})
        params.model.items[id] = 8;
    // Seven items against eight make the first case fail. The others use parameter 100 alone,
    // which gets them past that check to their own error.
    params.model.items[102] = 7;
    const struct {
        std::string xml;
        const char* message;
    } cases[] = {
        {Exclusive(""), "[ExclusiveComboboxValue] Not all the parameters have the same number of items"},
        {"<exclusive_combobox title='X' param='100'><combobox title='ghost'/></exclusive_combobox>",
            "The ExclusiveComboboxValue target component ghost has not been found."},
        {"<exclusive_combobox title='X' param='100'><combobox title='plain'/></exclusive_combobox>",
            "The ExclusiveComboboxValue target component plain has not been found."},
        {"<exclusive_combobox title='X' param='100'><combobox/></exclusive_combobox>",
            "Attribute (title) required not defined"},
        {"<exclusive_combobox title='X' param='100'><list/></exclusive_combobox>", "[ExclusiveComboboxValue] Unknown node list"},
    };
    // The extra label gives "plain" a real component that is not a combobox; it is answered with
    // the same message as a title that does not exist.
    for (const auto& c : cases)
        EXPECT_EQ(Build(kCombos + "<label title='plain' x='0' y='0' w='1' h='1'/>", c.xml), c.message) << c.xml;
}
