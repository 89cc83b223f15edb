// The display mathematics of the parametric equaliser editor: normalised
// frequency, gain and Q to hertz, decibels and pixels and back, the five band
// responses (second-order shelving and peak filters at 44.1 kHz, display only) and
// the positions and texts of the frequency and gain grids.
#pragma once

#include "math/mapping/PotardMappingUtils.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace Norvak::JuceNorvakLib {

class ParamEQResponse {
public:
    static constexpr int kBands = 5;
    static constexpr double kSampleRate = 44100.0;
    static constexpr int kAxisMinHz = 12;
    static constexpr int kAxisMaxHz = 20000;
    static constexpr int kAxisRatio = kAxisMaxHz / kAxisMinHz; // 1666
    static constexpr int kGainRange = 30; // dB each side
    static constexpr int kLeftMargin = 0, kBottomMargin = 0, kRightMargin = 1, kTopMargin = 1;

    enum class BandType { LowShelf,
        Peak,
        HighShelf };
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };

    // Table lookups.
    static float NormToFreq(float v);
    static float FreqToNorm(float f);
    static float NormToLinearGain(float v);
    static float GainDb(float v);
    static float NormToQ(float v, bool inverted);

    static BandType TypeOf(int band) { return band == 0 ? BandType::LowShelf : (band == 4 ? BandType::HighShelf : BandType::Peak); }
    static Biquad Coefficients(BandType type, double frequency, double gainDb, double q);
    static double MagnitudeDb(const Biquad& b, double frequency);

    static std::string FormatAxisValue(float x);

    // Pixel axes over a plot `width` wide.
    static int FreqToX(float f, int width);
    static float XToFreq(float x, int width);

    // The band's frequency in hertz through its own range (min, max), and back.
    float BandFrequency(int band, float v) const;
    float BandNorm(int band, float frequency) const;
    int NormToX(float v, int band, int width) const { return FreqToX(BandFrequency(band, v), width); }
    float XToNorm(int band, float x, int width) const { return BandNorm(band, XToFreq(x, width)); }

    // The bands' state; Update recomputes every band's coefficients.
    void Update();
    // The summed response in dB of the bands that are on.
    double ResponseDb(double frequency) const;
    // Every band that is on sits at 0 dB.
    bool IsFlat() const;

    // The plot's y for a response in dB, over a plot `height` high spanning
    // +-`range` dB, and back.
    static float YForDb(double db, int height, double range = kGainRange);
    static double DbForY(float y, int height, double range = kGainRange);
    // The drawn curve's vertices (smoothed) over width x height; x from left margin + 1.
    void SampleCurve(int width, int height, float& startY, std::vector<std::pair<float, float>>& out) const;

    // Grid lines: the frequency lines' x (i = 1 .. N - 1), and the gain lines' y with
    // their dB (i = -M + 1 .. M - 1); no gain line when M < 1.
    static std::vector<float> FrequencyGridFrequencies(int lines);
    static std::vector<std::pair<int, int>> GainGridLines(int lines, int height, int range = kGainRange);

    // Scales of the bands' own, set when the editor reads its bands through the
    // mappings of its parameters: a band's frequency (Hz), gain (dB) and Q are what
    // its parameters read, and handles sit where the curve puts those values.
    struct Scales {
        std::array<MappingTools::Mapping, kBands> frequency, gain;
        std::array<MappingTools::Mapping, 3> q;
    };
    void SetScales(const Scales& s)
    {
        scales = s;
        hasScales = true;
    }
    bool HasScales() const { return hasScales; }
    // Through the scales: a band's frequency, gain and (peaks) Q, and the
    // normalised values that give a frequency or a gain (clamped to the range).
    float ScaledFrequency(int band) const;
    double ScaledGainDb(int band) const;
    double ScaledQ(int band) const;
    float FrequencyValueFor(int band, float hz) const;
    float GainValueFor(int band, double db) const;

    // Shelves made of two first-order sections each (k = 10^(dB / 80) per section)
    // and peaks of the form whose width is tan(pi f / (fs Q)): an equaliser built
    // that way draws its own curve.
    static Biquad FirstOrderShelf(bool low, double frequency, double gainDb);
    static Biquad TanWidthPeak(double frequency, double gainDb, double q);

    std::array<float, kBands> frequency{}, gain{};
    std::array<float, 3> q{};
    std::array<int, kBands> on{};
    std::array<std::pair<float, float>, kBands> range{{{20.0f, 20000.0f}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}};
    bool invertedQ = false;
    bool firstOrderShelves = false;
    int plotDb = kGainRange; // the plot spans +-plotDb
    std::array<Biquad, kBands> biquads{};
    std::array<int, kBands> sections{1, 1, 1, 1, 1}; // identical sections in cascade

private:
    Scales scales;
    bool hasScales = false;
};

} // namespace Norvak::JuceNorvakLib
