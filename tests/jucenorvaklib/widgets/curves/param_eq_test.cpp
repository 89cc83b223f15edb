#include "widgets/curves/ParamEQEditor.h"
#include "widgets/curves/ParamEQResponse.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace Norvak::JuceNorvakLib;
using Calls = std::vector<std::string>;
using R = ParamEQResponse;

namespace {

// The analogue prototypes the display filters come from, evaluated on the
// frequency axis the bilinear transform warps to: Omega = tan(pi f / fs) / tan(pi fc / fs).
double PrototypeDb(R::BandType type, double fc, double f, double gainDb, double q)
{
    const double V = std::pow(10.0, std::abs(gainDb) / 20.0);
    const double omega = std::tan(M_PI * f / 44100.0) / std::tan(M_PI * fc / 44100.0);
    const std::complex<double> s(0.0, omega);
    std::complex<double> num, den;
    switch (type) {
    case R::BandType::LowShelf:
        num = s * s + std::sqrt(2.0 * V) * s + V;
        den = s * s + std::sqrt(2.0) * s + 1.0;
        break;
    case R::BandType::HighShelf:
        num = V * s * s + std::sqrt(2.0 * V) * s + 1.0;
        den = s * s + std::sqrt(2.0) * s + 1.0;
        break;
    default:
        num = s * s + (V / q) * s + 1.0;
        den = s * s + s / q + 1.0;
        break;
    }
    const double db = 20.0 * std::log10(std::abs(num) / std::abs(den));
    return gainDb < 0 ? -db : db;
}

} // namespace

TEST(ParamEQResponses, BandsMatchTheirPrototypesWithinAHundredthOfADecibel)
{
    const struct {
        R::BandType type;
        double fc, gainDb, q;
    } bands[] = {{R::BandType::LowShelf, 1000, 12, 1}, {R::BandType::LowShelf, 150, -9, 1},
        {R::BandType::HighShelf, 4000, 9, 1}, {R::BandType::HighShelf, 10000, -15, 1}, {R::BandType::Peak, 1000, 12, 0.95},
        {R::BandType::Peak, 300, -6, 4}, {R::BandType::Peak, 8000, 20, 19}};
    for (const auto& b : bands) {
        const R::Biquad c = R::Coefficients(b.type, b.fc, b.gainDb, b.q);
        for (int i = 0; i < 20; ++i) {
            const double f = 20.0 * std::pow(1000.0, i / 19.0) * (i == 19 ? 0.999 : 1.0);
            EXPECT_NEAR(R::MagnitudeDb(c, f), PrototypeDb(b.type, b.fc, f, b.gainDb, b.q), 0.01)
                << static_cast<int>(b.type) << " fc " << b.fc << " at " << f;
        }
        // A peak reaches its full gain at its centre; a shelf far on its own side.
        if (b.type == R::BandType::Peak)
            EXPECT_NEAR(R::MagnitudeDb(c, b.fc), b.gainDb, 1e-9);
        if (b.type == R::BandType::LowShelf)
            EXPECT_NEAR(R::MagnitudeDb(c, 1.0), b.gainDb, 0.01);
    }
}

TEST(ParamEQResponses, AxesAndLabels)
{
    EXPECT_NEAR(R::NormToFreq(0.5f), 2018.0f, 0.01f);
    EXPECT_NEAR(R::NormToFreq(0.05f), 75.0525f, 0.001f);
    EXPECT_FLOAT_EQ(R::NormToFreq(-1), 20.0f);
    EXPECT_FLOAT_EQ(R::NormToFreq(1), 20000.0f);
    EXPECT_NEAR(R::FreqToNorm(75.0525f), 0.05f, 1e-5f);
    EXPECT_FLOAT_EQ(R::FreqToNorm(10), 0.0f);
    EXPECT_FLOAT_EQ(R::FreqToNorm(25000), 1.0f);
    // Gain: 0.5 is 0 dB, the ends +-20 dB; not symmetric in between.
    const struct {
        float v, db;
    } gains[] = {{0.5f, 0}, {0, -20}, {1, 20}, {0.25f, -5.19f}, {0.75f, 14.81f}};
    for (const auto& g : gains)
        EXPECT_NEAR(R::GainDb(g.v), g.db, 0.01f) << g.v;
    EXPECT_NEAR(R::NormToQ(0, true), 20 * 0.95007f, 1e-3f);
    EXPECT_NEAR(R::NormToQ(0, false), 0.95007f, 1e-4f);
    // A log axis: 12 Hz at the left edge, each decade the same width.
    EXPECT_EQ(R::FreqToX(12, 601), 0);
    EXPECT_EQ(R::FreqToX(20000, 601), 600); // 20000 / 12 is a little above the axis ratio
    EXPECT_NEAR(R::XToFreq(300, 601), 12.0f * std::sqrt(1666.0f), 0.5f);
    const struct {
        float x;
        const char* text;
    } labels[] = {{12, "12"}, {1500, "1.5K"}, {20000, "20K"}, {7.5f, "7.5"}, {142.37f, "142.3"}, {-2.5f, "-2.5"}};
    for (const auto& l : labels)
        EXPECT_EQ(R::FormatAxisValue(l.x), l.text);
    // Gain lines: integer steps of 30 / M dB; none at all for M = 0.
    std::vector<int> dbs;
    for (const auto& [y, db] : R::GainGridLines(4, 301))
        dbs.push_back(db);
    EXPECT_EQ(dbs, (std::vector<int>{-21, -14, -7, 0, 7, 14, 21}));
    EXPECT_TRUE(R::GainGridLines(0, 301).empty());
    EXPECT_EQ(R::GainGridLines(2, 301).front(), (std::pair<int, int>{226, -15}));
}

namespace {

struct ParamEQs : Norvak::test::WidgetKit {
    // Ids 100..117 (+118, the selected band) over a 600 x 301 editor.
    ParamEQ* Eq(const std::string& attributes = "color='0xFF00FF00'", int count = 19, bool built = true)
    {
        std::string e = "<param-eq title='W' x='0' y='0' w='600' h='301' " + attributes + ">";
        for (int i = 0; i < count; ++i)
            e += "<multiple_params param='" + std::to_string(100 + i) + "'/>";
        e += "</param-eq>";
        parameters.model.items[118] = 5;
        for (int b = 0; b < 5; ++b) {
            parameters.model.values[100 + ParamEQ::FrequencyIndex(b)] = 0.2f * static_cast<float>(b) + 0.1f;
            parameters.model.values[100 + ParamEQ::GainIndex(b)] = 0.5f;
            parameters.model.values[100 + ParamEQ::OnIndex(b)] = 1.0f;
            if (ParamEQ::QIndex(b) >= 0)
                parameters.model.values[100 + ParamEQ::QIndex(b)] = 0.4f;
        }
        auto* eq = dynamic_cast<ParamEQ*>(Build(e, 600, 400));
        if (built)
            EXPECT_NE(eq, nullptr) << error;
        parameters.model.calls.clear();
        return eq;
    }
    static float CurveYAt(const ParamEQ& eq, float x)
    {
        float y = -1;
        for (juce::Path::Iterator it(eq.GetCurvePath()); it.next();)
            if (it.elementType == juce::Path::Iterator::lineTo && it.x1 == x)
                y = it.y1;
        return y;
    }
};

} // namespace

TEST_F(ParamEQs, RefusalsAtCreation)
{
    EXPECT_TRUE(FailsWith("<param-eq title='W' x='0' y='0' w='600' h='301'><multiple_params param='1'/></param-eq>",
        "param-eq W needs 18 parameters, 1 given"));
    Eq("color='0xFF00FF00'", 17, false);
    EXPECT_NE(error.find("param-eq W needs 18 parameters, 17 given"), std::string::npos) << error;
    Eq("freq-lines='0'", 19, false);
    EXPECT_NE(error.find("mNumGridLines must be greater than 0."), std::string::npos) << error;
    Eq("pin-image='img/none.png'", 19, false);
    EXPECT_NE(error.find("Can't find image img/none.png for param-eq "), std::string::npos) << error;
    const struct {
        const char* attributes;
        const char* message;
    } refused[] = {
        {"scales='hertz'", "param-eq scales must be parameters or tables, not hertz"},
        {"filters='fir'", "param-eq filters must be first-order-shelves or biquads, not fir"},
        {"dB-range='0'", "param-eq dB-range must be at least 1"},
        {"freq-marks='50 1k'", "param-eq freq-marks: 1k is not a frequency of the axis"},
        {"freq-marks='5'", "param-eq freq-marks: 5 is not a frequency of the axis"},
    };
    for (const auto& r : refused) {
        Eq(r.attributes, 19, false);
        EXPECT_NE(error.find(r.message), std::string::npos) << r.attributes << ": " << error;
    }
}

TEST_F(ParamEQs, CurveFollowsTheBands)
{
    ParamEQ* eq = Eq();
    ASSERT_NE(eq, nullptr);
    // Every band at 0 dB: a straight line through the middle of the plot.
    for (const float x : {1.0f, 300.0f, 597.0f})
        EXPECT_FLOAT_EQ(CurveYAt(*eq, x), 1.0f + 150.0f) << x;
    // A low shelf of +20 dB at 1 kHz, the others off: near a sixth below the top at the left.
    for (int b = 1; b < 5; ++b)
        parameters.model.values[100 + ParamEQ::OnIndex(b)] = 0.0f;
    parameters.model.values[100 + ParamEQ::FrequencyIndex(0)] = R::FreqToNorm(1000);
    parameters.model.Change(100 + ParamEQ::GainIndex(0), 1.0f);
    EXPECT_NEAR(CurveYAt(*eq, 2), 1.0f + 300.0f / 6.0f, 1.5f);
    EXPECT_FLOAT_EQ(CurveYAt(*eq, 597), 151.0f);
    // A band switched off hides its handle.
    EXPECT_TRUE(eq->GetPoint(0)->isVisible());
    EXPECT_FALSE(eq->GetPoint(2)->isVisible());
    // The gain grid with "dB-lines" 0 is left out, the rest draws.
    eq->gainLines = 0;
    const juce::Image shot = Snapshot(*eq, 2.0f, "param-eq");
    EXPECT_GT(Norvak::test::MeanColour(shot, {8, 98, 10, 8}).getGreen(), 100);
}

TEST_F(ParamEQs, HandleGestures)
{
    ParamEQ* eq = Eq();
    ASSERT_NE(eq, nullptr);
    Show();
    const auto centre = [&](int band) { return eq->GetPoint(band)->GetCentre().toFloat(); };
    // Band 2 (a peak): a left drag moves frequency and gain; the handle follows.
    juce::Point<float> c = centre(2);
    EXPECT_FLOAT_EQ(c.y, 1.0f + 150.0f);
    Inject(c.x, c.y, juce::ModifierKeys::leftButtonModifier, 1000);
    EXPECT_EQ(parameters.model.calls, (Calls{"SetValueNormalized 118 0.500"}));
    EXPECT_TRUE(eq->GetPoint(2)->selected);
    parameters.model.calls.clear();
    Inject(c.x + 40, c.y - 60, juce::ModifierKeys::leftButtonModifier);
    Inject(c.x + 40, c.y - 60, {});
    ASSERT_EQ(parameters.model.calls.size(), 2u);
    EXPECT_EQ(parameters.model.calls[0].rfind("SetValueNormalized 107 ", 0), 0u);
    EXPECT_EQ(parameters.model.calls[1], "SetValueNormalized 108 0.700");
    EXPECT_NEAR(centre(2).x, c.x + 40, 1.5f);
    EXPECT_NEAR(centre(2).y, c.y - 60, 1.0f);
    // The curve peaks under the handle.
    EXPECT_LT(CurveYAt(*eq, centre(2).x), 151.0f - 40.0f);

    // A right drag a quarter of the plot up on band 1 raises its Q value from 0.4 to 0.65.
    c = centre(1);
    parameters.model.calls.clear();
    Inject(c.x, c.y, juce::ModifierKeys::rightButtonModifier, 1000);
    Inject(c.x + 10, c.y - 75, juce::ModifierKeys::rightButtonModifier);
    Inject(c.x + 10, c.y - 75, {});
    EXPECT_EQ(parameters.model.calls, (Calls{"SetValueNormalized 118 0.250", "SetValueNormalized 105 0.650"}));
    // Shelves ignore right drags.
    c = centre(4);
    parameters.model.calls.clear();
    Inject(c.x, c.y, juce::ModifierKeys::rightButtonModifier, 1000);
    Inject(c.x - 20, c.y - 40, juce::ModifierKeys::rightButtonModifier);
    Inject(c.x - 20, c.y - 40, {});
    EXPECT_EQ(parameters.model.calls, (Calls{"SetValueNormalized 118 1.000"}));

    // A double click brings band 2's gain back to 0 dB and its handle to the middle.
    c = centre(2);
    Inject(c.x, c.y, juce::ModifierKeys::leftButtonModifier, 1000);
    Inject(c.x, c.y, {});
    Inject(c.x, c.y, juce::ModifierKeys::leftButtonModifier);
    Inject(c.x, c.y, {});
    EXPECT_FLOAT_EQ(parameters.model.values[108], 0.5f);
    EXPECT_FLOAT_EQ(centre(2).y, 151.0f);

    // The model's selected band rings that handle and clears the previous ring.
    parameters.model.Change(118, 0.75f);
    EXPECT_TRUE(eq->GetPoint(3)->selected);
    EXPECT_FALSE(eq->GetPoint(2)->selected);
}
