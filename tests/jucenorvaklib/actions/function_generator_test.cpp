/*
 * Steps function-generator actions by hand and checks the values they write to a parameter. Build
 * starts the timer, but the tests call timerCallback themselves, so one call is one increment and
 * no real time has to pass. The first attached parameter receives the curve and the second, if
 * there is one, sets the period. Build must return an empty string before the action is fetched,
 * and the last test compares its error texts.
 */
#include "ActionsFixture.h"

#include "DeclarativeUI/FunctionGenerator.h"

using namespace Norvak::test;
using Norvak::JuceNorvakLib::DeclarativeUI::FunctionGenerator;

namespace {

// The order of ids matters: the first is the parameter to drive, the second the one that controls
// the period.
std::string Generator(const std::string& title, const std::string& attributes, std::initializer_list<int> ids)
{
    std::string xml = "<function-generator title='" + title + "' " + attributes + ">";
    for (const int id : ids)
        xml += "<multiple_params param='" + std::to_string(id) + "'/>";
    return xml + "</function-generator>";
}

} // namespace

TEST_F(ActionsTest, FunctionGeneratorWritesItsCurveTickByTick)
{
    const float half = 0.5f;
    // One cycle includes both ends: 1000 ms in steps of 100 gives eleven values, 0 to 1, before 0
    // comes again. For the same reason the 400 ms sine shows 0.5 twice in a row, at its end and at
    // its new start.
    const struct {
        const char* name;
        std::string attributes;
        std::vector<float> written;
    } cases[] = {
        {"linear", "function-time='1000' increment-time='100' function-type='linear'",
            {0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1, 0, 0.1f}},
        {"square", "function-time='1000' increment-time='100' function-type='square' min-val='0.2' max-val='0.6'",
            {0.6f, 0.2f, 0.6f, 0.2f}},
        {"range", "function-time='1000' increment-time='100' function-type='square' min-val='-0.5' max-val='2'", {1, 0, 1}},
        {"sine", "function-time='400' increment-time='100' function-type='sine'", {half, 1, half, 0, half, half, 1}},
        {"exponential", "function-time='400' increment-time='100' function-type='exponential' reverse='1'",
            {1, std::exp(-1.25f), std::exp(-2.5f), std::exp(-3.75f), std::exp(-5.0f), 1}},
        // Pure curves swing below 0: the parameter gets 0 there.
        {"pure-sine", "function-time='400' increment-time='100' function-type='pure-sine'", {0, 1, 0, 0, 0}},
        {"pure-cosine", "function-time='400' increment-time='100' function-type='pure-cosine'", {1, 0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Build("", Generator("G", c.attributes, {90})), "") << c.name;
        // The generator is fetched anew after each Build, since the pointer of the previous case
        // belongs to an earlier build.
        auto* generator = Action<FunctionGenerator>("G");
        EXPECT_TRUE(generator->isTimerRunning()) << c.name;
        for (size_t tick = 0; tick < c.written.size(); ++tick) {
            generator->timerCallback();
            // The tolerance is needed for the curves computed with sine and exponential. The
            // reversed exponential falls as exp(-5 * t / 400), so 100 ms gives exp(-1.25). In the
            // "range" case 2 and -0.5 arrive as 1 and 0.
            EXPECT_NEAR(params.model.values[90], c.written[tick], 1e-5f) << c.name << " tick " << tick;
        }
    }
}

TEST_F(ActionsTest, FunctionGeneratorPeriodFollowsItsSecondParameter)
{
    params.model.values[91] = 0.0f;
    ASSERT_EQ(Build("", Generator("G", "function-time='1000' increment-time='100' max-time='2000' function-type='linear'", {90, 91})),
        "");
    auto* generator = Action<FunctionGenerator>("G");
    EXPECT_EQ(generator->GetPeriod(), 2000);
    // The value is set without Change, so it is the next tick that has to read it.
    params.model.values[91] = 1.0f;
    generator->timerCallback();
    // At 1 the period is down to one increment, 100 ms. That leaves no room for a curve, and the
    // active type turns to square until the period grows again.
    EXPECT_EQ(generator->GetPeriod(), 100);
    EXPECT_EQ(generator->GetActiveType(), FunctionGenerator::eSquare);
    params.model.values[91] = 0.5f;
    generator->timerCallback();
    // Halfway between 2000 and 100: 2000 - 0.5 * 1900 = 1050.
    EXPECT_EQ(generator->GetPeriod(), 1050);
    EXPECT_EQ(generator->GetActiveType(), FunctionGenerator::eLinear);
}

TEST_F(ActionsTest, BrokenFunctionGeneratorsGiveTheirMessage)
{
    // A complete and valid set of attributes, so a case that adds to it fails on what it adds.
    const std::string ok = "function-time='1000' increment-time='100' function-type='linear'";
    const struct {
        std::string xml;
        const char* message;
    } cases[] = {
        {Generator("G", "function-time='1000' increment-time='500' function-type='linear'", {1}),
            "Invalid increment time for this action"},
        {Generator("G", "function-time='1000' increment-time='0' function-type='linear'", {1}),
            "Invalid increment time for this action"},
        {Generator("G", "function-time='1000' function-type='linear'", {1}), "Attribute (increment-time) required not defined"},
        {Generator("G", "function-time='1000' increment-time='100' function-type='saw'", {1}),
            "Invalid function type : saw"},
        {Generator("G", ok + " min-val='0.1'", {1}), "Attribute (max-val) required not defined"},
        {Generator("G", ok + " min-val='0.6' max-val='0.5'", {1}), "Invalid range : min is higher than max"},
        {Generator("G", ok, {1, 2, 3}), "Too many parameters attached to this function, only 2 parameters can be used"},
        // Nothing to drive: a single "param" is not read.
        {"<function-generator title='G' param='1' " + ok + "/>", "Function generator G has no parameter to drive"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Build("", c.xml), c.message) << c.xml;
}
