// The engine's general equalizer: per channel a cascade of second-order sections
// (peaks, shelves, passes, notches, all-passes), each described by a type, a
// frequency, a gain in dB and a Q. Band values glide when an equalizer replaces
// another of the same layout, and the coefficients follow every 8 frames.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dsp/varying_scalar.h"

namespace kelm {

class SamplesChunk;

// Section type codes.
enum class SectionType : int32_t {
    Bypass = 0,
    Peak = 1,
    LowShelf = 2,
    HighShelf = 3,
    LowPass = 4,
    HighPass = 5,
    BandPass = 6,
    Notch = 7,
    AllPass = 8,
    LowPass1 = 9,
    HighPass1 = 10,
    AllPass1 = 11,
    LowPassQHalf = 12,
    HighPassQHalfInverted = 13,
    LowPassButterworth = 14,
    HighPassButterworth = 15,
};

// One section normalised by b0 and a0:
//   H(z) = g (1 + c0 z^-1 + c1 z^-2) / (1 + d1 z^-1 + d2 z^-2).
struct EqualizerSection {
    float c0 = 0.0f, c1 = 0.0f, d1 = 0.0f, d2 = 0.0f, g = 1.0f;
};

// Designs a section; normalizedFrequency is 2 f / fs. For types 4..15 the gain is
// a broadband level. False (with an internal error) for an unknown type or a
// degenerate design (Q not above 0, a value that is not finite, or coefficients that
// overflow); the section is then a unity pass.
bool designEqualizerSection(int32_t type, float normalizedFrequency, float q, float gainDb,
    EqualizerSection& section);

class ParametricEqualizer {
public:
    struct Band {
        int32_t type = 0;
        float frequency = 1000.0f;
        float gainDb = 0.0f;
        float q = 0.70710677f;
    };

    struct BandList {
        float masterGain = 1.0f;
        std::vector<Band> bands;
        // From groups of four floats (frequency, gain dB, Q, type). An empty list
        // (with an internal error) when the count is not a multiple of 4 or a type
        // is not a whole number in 0..15.
        static BandList fromFlat(std::span<const float> floats);
    };

    struct BandState {
        int32_t type = 0;
        VaryingScalar frequency, q, gainDb;
        float sectionGain = 1.0f;
        bool moving = false;
    };

    struct Channel {
        VaryingScalar masterGain;
        float totalGain = 1.0f;
        bool dirty = false;
        // Set by process() when it found the filter state not finite and cleared it;
        // the owner may read and clear it between blocks.
        bool stateWasReset = false;
        std::vector<float> states; // n+1 pairs (older, newer)
        std::vector<float> coefficients; // n records c0, c1, c2 = -d1, c3 = -d2
        std::vector<BandState> bands;
    };

    // Channel i takes lists[i mod lists.size()]. False when refused (no list, 100
    // channels or more).
    bool setup(std::span<const BandList> lists, float rate, uint32_t channels);
    // A band that cannot be designed (Q not above 0, a gain or frequency that is not
    // finite) is kept as a bypass and passes the audio unchanged; a master gain that
    // is not finite is taken as 1. Either is warned about once per setup or setBands.
    bool setBands(uint32_t channel, const BandList& list);
    // In place; the block's channel count must match and its frames be a multiple of 8.
    // A channel whose filter state is no longer finite restarts from silence.
    bool process(SamplesChunk& block);
    // Continues the filtering of an equalizer being replaced (same layout only).
    void takeStateFrom(ParametricEqualizer& previous, bool smooth);
    // Zeroes the filter state of every channel (no allocation).
    void clearState();

    float sampleRate = 0.0f;
    uint32_t channelCount = 0;
    std::vector<Channel> channels;

private:
    struct Refusals {
        unsigned bands = 0, masters = 0;
        Band firstBand;
        float firstMaster = 1.0f;
        void warn() const;
    };
    bool loadBands(uint32_t channel, const BandList& list, Refusals& refused);
    void recomputeChannel(Channel& channel);
    static void mergeBand(BandState& band, const BandState& previous, uint32_t steps);
};

} // namespace kelm
