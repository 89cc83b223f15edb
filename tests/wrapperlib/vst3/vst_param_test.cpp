/*
 * Checks how a host-visible parameter converts between normalised values, plain values and text,
 * and how it stores a new value and announces it. The parameters are built from fixture
 * descriptors; text goes through the same UTF-16 calls a host would use and is compared as UTF-8.
 * The round trips run over the whole fixture, while the later tests pin down single steps, limits,
 * refused input, and the order in which listeners are called.
 */
#include "tests/wrapperlib/ParamsFixture.h"
#include "vst3/VstParam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

using namespace Norvak::WrapperLib;
using Steinberg::Vst::String128;

namespace {

// The descriptor's own value becomes the initial value, so a test picks the starting point through
// the descriptor.
std::unique_ptr<VstParam> MakeParam(const ParamDescriptor& d, uint32_t id = 1)
{
    return std::make_unique<VstParam>(id, d.mDiscrete, d.mDisplayName, d.mUnitText, d.mData.GetFloat(), d.mVst3Flags,
        d.mItemTexts, d.mVstUnitId, d.mMapping);
}

std::string Text(const VstParam& p, double normalized)
{
    String128 s;
    p.toString(normalized, s);
    return Utf16ToUtf8(s);
}

// Gives nullopt when the parameter refuses the text. The result starts at -1, outside the
// normalised range, so that an accepted text which wrote nothing does not look like a proper
// value.
std::optional<double> Parse(const VstParam& p, const std::string& text)
{
    // The converted string needs a name of its own: fromString gets a bare pointer into it.
    const std::u16string wide = Utf8ToUtf16(text);
    double normalized = -1.0;
    if (!p.fromString(reinterpret_cast<const Steinberg::Vst::TChar*>(wide.c_str()), normalized)) return std::nullopt;
    return normalized;
}

} // namespace

// Every host-visible description of the fixture: plain/normalised and text round trips.
TEST(VstParam, EveryFixtureParameterRoundTrips)
{
    InstrumentParamDesc descs[3];
    Norvak::test::FillSlot0(descs[0]);
    Norvak::test::FillSlot1(descs[1]);
    Norvak::test::FillSlot2(descs[2]);
    size_t checked = 0;
    for (const InstrumentParamDesc& desc : descs) {
        for (const ParamDescriptor& d : desc.mVstParamDescriptors) {
            SCOPED_TRACE(d.mName);
            const auto p = MakeParam(d);
            if (d.mDiscrete) {
                // A discrete parameter without items still has the plain value 0, so it is checked
                // once instead of being passed over.
                const size_t items = d.mItemTexts.empty() ? 1 : d.mItemTexts.size();
                for (size_t i = 0; i < items; ++i) {
                    const double normalized = p->toNormalized(static_cast<double>(i));
                    EXPECT_EQ(p->toPlain(normalized), static_cast<double>(i));
                    const std::optional<double> back = Parse(*p, Text(*p, normalized));
                    ASSERT_TRUE(back.has_value()) << Text(*p, normalized);
                    // Compared as plain values: what must survive the text is the step, not the
                    // exact fraction that stands for it.
                    EXPECT_EQ(p->toPlain(*back), static_cast<double>(i));
                }
            } else {
                for (double x : {0.0, 0.1, 0.25, 0.5, 0.8, 0.999, 1.0}) {
                    // Continuous values may lose a little on the way through the plain value and
                    // its printed decimals, hence a tolerance where the steps above are compared
                    // exactly.
                    EXPECT_NEAR(p->toNormalized(p->toPlain(x)), x, 1e-4) << x;
                    const std::optional<double> back = Parse(*p, Text(*p, x));
                    ASSERT_TRUE(back.has_value()) << Text(*p, x);
                    EXPECT_NEAR(*back, x, 1e-4) << Text(*p, x);
                }
            }
            ++checked;
        }
    }
    // Keeps the loops from passing on empty descriptor lists. The number has to follow when a
    // fixture slot gains or loses a parameter.
    EXPECT_EQ(checked, 23u);
}

TEST(VstParam, DiscreteConversions)
{
    const auto five = MakeParam(Norvak::test::Discrete("V", {"One", "Two", "Three", "Four", "Five"}));
    EXPECT_EQ(five->getInfo().stepCount, 4);
    // Five items make four steps. 0.99 must reach the last one, which cutting 0.99 * 4 = 3.96 down
    // to 3 would miss. Values outside 0 to 1 stop at the first or last item, and 1e30 has to be
    // limited before it can become an integer.
    const std::pair<double, double> plains[] = {{0.99, 4}, {0.5, 2}, {0.1, 0}, {1.0, 4}, {-2.0, 0}, {1e30, 4}};
    for (const auto& [normalized, plain] : plains) EXPECT_EQ(five->toPlain(normalized), plain) << normalized;
    EXPECT_EQ(five->toNormalized(2), 0.5);

    const auto one = MakeParam(Norvak::test::Discrete("S", {"Only"}));
    EXPECT_EQ(one->getInfo().stepCount, 0);
    // With a step count of 0 there is nothing to divide by, so each plain value gives 0.
    for (double plain : {0.0, 1.0, 7.0}) EXPECT_EQ(one->toNormalized(plain), 0.0);

    // No items: the plain value is shown and nothing indexes the empty list.
    const auto none = MakeParam(Norvak::test::Discrete("U", {}));
    EXPECT_EQ(Text(*none, 0.7), "0");
    EXPECT_EQ(none->toNormalized(3), 0.0);
}

TEST(VstParam, TextInput)
{
    const auto five = MakeParam(Norvak::test::Discrete("V", {"One", "Two", "Three", "Four", "Five"}));
    struct Case {
        const char* text;
        std::optional<double> normalized;
    };
    // A number is a step counted from 0, a name is an item: "3" is step 3 of 4, so 0.75, while
    // "Three" is the item at index 2, so 2 / 4 = 0.5. Names must match whole and in case.
    const Case cases[] = {
        {"Three", 0.5},
        {"3", 0.75},
        {"4", 1.0},
        {"0", 0.0},
        {"9", std::nullopt}, // above the step count
        {"-1", std::nullopt}, // a negative step number
        {"-9223372036854775808", std::nullopt},
        {"99999999999999999999", std::nullopt}, // does not fit
        {"three", std::nullopt},
        {"", std::nullopt},
        {"Thr", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(*five, c.text), c.normalized) << c.text;
    double out = 0;
    EXPECT_FALSE(five->fromString(nullptr, out));

    const auto level = MakeParam(Norvak::test::Continuous("L", 0.0f, 10.0f));
    // The range is 0 to 10, so 0.05 shows as 0.5, and 2.5 typed in gives 0.25.
    EXPECT_EQ(Text(*level, 0.05), "0.5000");
    EXPECT_NEAR(Parse(*level, "2.5").value(), 0.25, 1e-7);
    EXPECT_EQ(Parse(*level, "loud"), std::nullopt);
}

TEST(VstParam, SetValueByOriginAndInitialValue)
{
    auto p = MakeParam(Norvak::test::Continuous("L", 0.0f, 1.0f));
    // Only differences from this count are checked, so changes counted while the parameter was
    // built do not matter.
    const uint64_t changes = p->ChangeCount();
    // The origin decides the treatment: with 1 the value is stored as it comes, even above 1, and
    // no change is counted; with 2 the same 1.5 is limited to 1.0 and counted.
    p->SetValue(ParamValue(1.5f), 1);
    EXPECT_EQ(p->getNormalized(), 1.5);
    EXPECT_EQ(p->ChangeCount(), changes);
    p->SetValue(ParamValue(1.5f), 2);
    EXPECT_EQ(p->getNormalized(), 1.0);
    EXPECT_EQ(p->ChangeCount(), changes + 1);
    EXPECT_FLOAT_EQ(p->GetValue()->GetFloat(), 1.0f);

    const auto high = MakeParam(Norvak::test::Continuous("H", 0.0f, 1.0f, "linear", 1.2f));
    // An initial value of 1.2 is limited for the current value, but the default reported to the
    // host keeps it.
    EXPECT_EQ(high->getNormalized(), 1.0);
    EXPECT_FLOAT_EQ(static_cast<float>(high->getInfo().defaultNormalizedValue), 1.2f);

    p->SetName(std::string(200, 'x'));
    // The host's title fields hold 128 units including the terminator, so 127 characters remain;
    // GetName keeps all 200.
    EXPECT_EQ(Utf16ToUtf8(p->getInfo().title), std::string(127, 'x'));
    EXPECT_EQ(Utf16ToUtf8(p->getInfo().shortTitle), std::string(127, 'x'));
    EXPECT_EQ(p->GetName(), std::string(200, 'x'));
}

TEST(VstParam, ListenersHearEveryChangeInOrder)
{
    struct Recorder : IParamListener {
        std::vector<std::pair<uint32_t, float>>* log;
        uint32_t tag;
        void OnParamChanged(uint32_t id, const ParamValue* value, uint32_t origin) override
        {
            // Packs listener and origin into one number: 204 is the listener with tag 2 hearing
            // origin 4. Both write to one log, so it also shows who was called first.
            log->push_back({tag * 100 + origin, value->GetFloat()});
        }
    };
    std::vector<std::pair<uint32_t, float>> log;
    Recorder a, b;
    a.log = b.log = &log;
    a.tag = 1;
    b.tag = 2;
    auto p = MakeParam(Norvak::test::Continuous("L", 0.0f, 1.0f));
    p->AddListener(&a);
    p->AddListener(&b);
    p->SetValueAndNotify(ParamValue(0.25f), 4);
    EXPECT_TRUE(p->RemoveListener(&a));
    EXPECT_FALSE(p->RemoveListener(&a));
    // Only b is still registered, so the single entry this adds is 205.
    p->NotifyListenersWith(ParamValue(0.75f), 5);
    const std::vector<std::pair<uint32_t, float>> expected = {{104, 0.25f}, {204, 0.25f}, {205, 0.75f}};
    EXPECT_EQ(log, expected);
}
