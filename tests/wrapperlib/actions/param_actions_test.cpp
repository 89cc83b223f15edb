/*
 * Checks two listeners built from XML elements that react when a discrete source parameter
 * changes: one writes values to other parameters, the other changes a destination's name and
 * default value. A test parses an element, hands it to Create with a name lookup and the fake
 * controller, then moves "Mode" and looks at the recorded calls or the destination. The source
 * value selects an item, and the item selects the child element to apply. Malformed elements must
 * throw from Create and leave no listener on the source.
 */
#include "Exception.h"
#include "actions/ParamInfoModifier.h"
#include "actions/ParamReseter.h"
#include "tests/support/LogCapture.h"
#include "tests/wrapperlib/ParamsFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace Norvak::WrapperLib;
using Norvak::test::FakeController;

namespace {

// The fixture's slot 0 with its parameter objects; an actions element parsed from text.
class ParamActions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Descriptions are reset before the slot is built, so its parameters do not start from
        // what an earlier test left.
        Norvak::test::ResetDescriptions(false);
        controller_.BuildSlot(0);
    }

    // The parser works inside the buffer it is given, and its nodes point into that text. The copy
    // therefore lives in the fixture, and each call invalidates the nodes returned by the previous
    // one.
    const Norvak::xml_tools::Node* Parse(const std::string& xml)
    {
        text_ = xml;
        document_.clear();
        document_.parse<0>(text_.data());
        return document_.first_node();
    }

    // Looks names up in slot 0 and gives 0xFFFFFFFF for an unknown one. The lambda captures the
    // fixture, so it must not outlive the test.
    ParamIdByName IdByName()
    {
        return [this](const std::string& name) {
            uint32_t index = 0;
            return controller_.Proxy().FindParamIndexByName(0, name, index) ? index : 0xFFFFFFFFu;
        };
    }

    // Moves the source as the controller would: store, then notify.
    void Move(uint32_t id, float value) { controller_.GetParamInterface(id)->SetValueAndNotify(ParamValue(value), 0); }

    // As a fixture member it outlives the listeners, which are locals of the test bodies and may
    // detach on destruction.
    FakeController controller_;
    std::string text_;
    Norvak::xml_tools::Document document_;
};

// "Mode" has the items Soft, Normal, Hard.
constexpr const char* kReseter = R"(<param_reseter src="Mode">
  <child name="Soft"><param name="Volume" defaultvalnorm="0.1"/><param name="Macro Edited" defaultvalnorm="0.2"/></child>
  <child name="Normal"><param name="Volume"/><comment/></child>
  <child name="Hard"><param name="Cutoff" defaultvalnorm="0.9"/></child>
</param_reseter>)";

} // namespace

TEST_F(ParamActions, ReseterSetsTheSettingsOfTheSelectedItemOnce)
{
    auto reseter = ParamReseter::Create(Parse(kReseter), IdByName(), controller_.Proxy(), &controller_);
    ASSERT_TRUE(reseter);
    EXPECT_EQ(controller_.GetParamInterface(2)->ListenerCount(), 1u);
    struct Step {
        float value;
        std::vector<FakeController::Call> calls;
    };
    // The steps depend on their order, since a repeated value is recognised against the one before
    // it. The memory is of the value, not the item: 0.5 and 0.9 both select Normal, yet both
    // apply. With three items at 0, 0.5 and 1, 0.9 is nearer to Hard but still counts as Normal,
    // so the position is cut down, not rounded: 0.9 * 2 = 1.8 gives item 1.
    const Step steps[] = {
        {0.5f, {{0, 0.8f, 2, false}}}, // Normal: Volume to its description's reset value
        {0.9f, {{0, 0.8f, 2, false}}}, // still Normal, a new value: applied again
        {0.9f, {}}, // the same value: nothing
        {1.0f, {{1, 0.9f, 2, false}}}, // Hard
        {0.0f, {{0, 0.1f, 2, false}, {0x80000007, 0.2f, 2, true}}}, // Soft: a host and an internal parameter
        {1.5f, {}}, // outside 0..1: ignored with a log line
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.value);
        controller_.calls.clear();
        Move(2, s.value);
        // Stops here on a different count, because the loop below indexes both lists.
        ASSERT_EQ(controller_.calls.size(), s.calls.size());
        for (size_t i = 0; i < s.calls.size(); ++i) {
            EXPECT_EQ(controller_.calls[i].id, s.calls[i].id);
            EXPECT_FLOAT_EQ(controller_.calls[i].value, s.calls[i].value);
            EXPECT_EQ(controller_.calls[i].origin, 2u);
            EXPECT_EQ(controller_.calls[i].internal, s.calls[i].internal);
        }
    }
    // Reads the stored value, not the recorded call: the 0.2 set by Soft is still there after the
    // ignored 1.5.
    EXPECT_FLOAT_EQ(controller_.GetParamValueAsFloat(0x80000007), 0.2f);
    // Destroying the reseter must take its listener off the source.
    reseter.reset();
    EXPECT_EQ(controller_.GetParamInterface(2)->ListenerCount(), 0u);
}

TEST_F(ParamActions, MalformedElementsAreRefused)
{
    struct Case {
        const char* xml;
        const char* text;
    };
    // Several elements break more than one rule, so the expected text also fixes the order of
    // checks: "Loud" is a single child for three items, yet the name is reported before the count.
    const Case cases[] = {
        {R"(<param_reseter src="Volume"/>)", "[ParamReseter] SrcParam must be discrete: Volume"},
        {R"(<param_reseter src="Mode"><child name="Soft"/><other/></param_reseter>)", "[ParamReseter] Unknown node other"},
        {R"(<param_reseter src="Mode"><child name="Loud"/></param_reseter>)", "[ParamReseter] Child name:  Loud not in params names."},
        {R"(<param_reseter src="Mode"><child name="Soft"/></param_reseter>)", "[ParamReseter] Number of child:  1 != Numbers of param values: 3"},
        {R"(<param_reseter src="Mode"><child/></param_reseter>)", "Attribute (name) required"},
        {R"(<param_reseter><child name="Soft"/></param_reseter>)", "Attribute (src) required"},
        {R"(<param_reseter src="Mode"><child name="Soft"><param name="Volume" defaultvalnorm="high"/></child></param_reseter>)", "defaultvalnorm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        try {
            ParamReseter::Create(Parse(c.xml), IdByName(), controller_.Proxy(), &controller_);
            ADD_FAILURE() << "accepted";
        } catch (const Norvak::CException& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }
    // The modifier has its own messages, and no case here expects a count error: fewer children
    // than items are accepted.
    const Case infoCases[] = {
        {R"(<param_info_modifier src="Mode" dest="Cutoff"><bad/></param_info_modifier>)", "[DISCRETE PARAM CONVERTER] Unknown node bad"},
        {R"(<param_info_modifier src="Mode" dest="Cutoff"><child/></param_info_modifier>)", "Attribute (name) required"},
        {R"(<param_info_modifier src="Mode"><child name="A"/></param_info_modifier>)", "Attribute (dest) required"},
    };
    for (const Case& c : infoCases) {
        SCOPED_TRACE(c.xml);
        try {
            ParamInfoModifier::Create(Parse(c.xml), IdByName(), controller_.Proxy(), &controller_);
            ADD_FAILURE() << "accepted";
        } catch (const Norvak::CException& e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }
    // Create threw in every case above, and none of them may leave a listener on "Mode".
    EXPECT_EQ(controller_.GetParamInterface(2)->ListenerCount(), 0u);
}

TEST_F(ParamActions, InfoModifierRenamesTheDestinationOnEveryNotification)
{
    // Children match the source's items by position, as their names are the new names for the
    // destination: 1.0 is item 2 and takes the third child, "Hard cutoff".
    auto modifier = ParamInfoModifier::Create(Parse(R"(<param_info_modifier src="Mode" dest="Cutoff">
        <child name="Soft cutoff" defaultvalnorm="0.1"/><child name="Cutoff"/><child name="Hard cutoff" defaultvalnorm="0.9"/>
      </param_info_modifier>)"),
        IdByName(), controller_.Proxy(), &controller_);
    BaseParameter* dest = controller_.GetParamInterface(1);
    // The middle child has no defaultvalnorm. Its default is expected back at 0.5, so the 0.9 from
    // the step before must not linger.
    const std::tuple<float, const char*, float> steps[] = {
        {1.0f, "Hard cutoff", 0.9f}, {0.5f, "Cutoff", 0.5f}, {0.0f, "Soft cutoff", 0.1f}};
    for (const auto& [value, name, defaultValue] : steps) {
        Move(2, value);
        EXPECT_EQ(dest->GetName(), name);
        EXPECT_FLOAT_EQ(dest->GetDefaultValue(), defaultValue);
    }
    // The loop ended at 0.0, so the next move repeats the source's value; only a fresh application
    // can undo this name.
    dest->SetName("Renamed elsewhere");
    Move(2, 0.0f); // no memory: the same value applies again
    EXPECT_EQ(dest->GetName(), "Soft cutoff");
}

TEST_F(ParamActions, InfoModifierIgnoresItemsWithoutEntry)
{
    auto modifier = ParamInfoModifier::Create(
        Parse(R"(<param_info_modifier src="Mode" dest="Cutoff"><child name="Only one"/></param_info_modifier>)"), IdByName(),
        controller_.Proxy(), &controller_);
    Norvak::test::LogCapture log({"parameters"});
    BaseParameter* dest = controller_.GetParamInterface(1);
    Move(2, 1.0f); // item 2 has no entry
    EXPECT_EQ(dest->GetName(), "Cutoff");
    // Flushed first so that the line has reached the capture when it is searched.
    CLog::Flush();
    EXPECT_TRUE(log.Contains("[ParamInfoModifier] no entry for the source's item ignored"));
    // An ignored item must not stop the modifier: item 0 has an entry and still applies.
    Move(2, 0.0f);
    EXPECT_EQ(dest->GetName(), "Only one");
}
