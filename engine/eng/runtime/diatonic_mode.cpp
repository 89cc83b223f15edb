/*
 * Turns the black keys into pedal switches that set each white-key pitch class flat, natural or
 * sharp in every octave. filterNote swallows black-key notes and writes the chosen setting into a
 * packed state word, four bits per white key. detuneCents reads that word back as a pitch offset,
 * and mapDampers uses the offsets to move damper lift to the strings that sound.
 */
#include "eng/runtime/diatonic_mode.h"

#include <algorithm>

#include "bas/error.h"

namespace kelm {

namespace {

// Pitch class to the field of its white key (-1: black).
constexpr int kWhiteField[12] = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};
// The harp-pedal order of the switch octaves: D, C, B, E, F, G, A.
constexpr uint32_t kSwitchField[7] = {1, 0, 6, 2, 3, 4, 5};

int whiteField(int note)
{
    return note >= 0 && note < 128 ? kWhiteField[note % 12] : -1;
}

} // namespace

bool DiatonicMode::applyModel(bool enabled)
{
    auto* d = new Data;
    d->enabled = enabled;
    return setPayload(d);
}

bool DiatonicMode::enabled() const
{
    const auto* d = static_cast<const Data*>(payload(0));
    return d != nullptr && d->enabled;
}

DiatonicMode::Filter DiatonicMode::filterNote(int note)
{
    Filter f;
    // While enabled, every black key in range is consumed, even one that sets nothing.
    if (!enabled() || note < 0 || note > 127 || whiteField(note) >= 0) return f;
    f.consumed = true;
    const int pc = note % 12;
    uint32_t value;
    if (pc == 6)
        value = kFlat;
    else if (pc == 8)
        value = kNatural;
    else if (pc == 10)
        value = kSharp;
    else
        return f; // C# and D#
    // Each switch octave starts at an F#: note 56 gives 26 / 12 = 2, so kSwitchField picks field 6
    // (B) and its G# sets natural.
    const uint32_t d = uint32_t(note - 30) / 12u; // notes below 30 wrap far out
    if (d > 6) return f;
    const uint32_t shift = kSwitchField[d] * 4;
    const uint32_t old = state();
    const uint32_t next = (old & ~(0xfu << shift)) | (value << shift);
    f.changed = next != old;
    setState(next);
    return f;
}

float DiatonicMode::detuneCents(int note) const
{
    const int field = whiteField(note);
    if (!enabled() || field < 0) return 0.0f;
    const uint32_t v = (state() >> (uint32_t(field) * 4)) & 0xfu;
    if (v == kSharp) return 100.0f;
    if (v == kFlat) return -100.0f;
    if (!KELM_CHECK(v == kNatural)) return 0.0f;
    return 0.0f;
}

void DiatonicMode::mapDampers(float* dampers, const float* resting, uint32_t keyCount,
    const std::array<int16_t, 128>& noteKeys) const
{
    if (!enabled()) return;
    constexpr uint32_t kMax = 128;
    // Results go to a scratch array because each key reads its neighbours' original lifts, which
    // writing in place would overwrite.
    float mapped[kMax];
    const uint32_t n = std::min(keyCount, kMax);
    std::fill(mapped, mapped + n, kRest);
    auto keyOf = [&](int note) -> int {
        if (note < 0 || note > 127) return -1;
        const int k = noteKeys[std::size_t(note)];
        return k >= 0 && uint32_t(k) < n ? k : -1;
    };
    for (int note = 0; note < 128; ++note) {
        const int k = keyOf(note);
        if (k < 0) continue;
        float& m = mapped[k];
        if (whiteField(note) >= 0 && detuneCents(note) == 0.0f) m = std::max(m, dampers[k]);
        // A sharpened white key sounds one semitone up, so its lift lands here: with E sharp, key
        // 64 lifts the damper of 65. If F is natural too, the larger lift wins.
        const int below = keyOf(note - 1);
        if (below >= 0 && whiteField(note - 1) >= 0 && detuneCents(note - 1) > 0.0f)
            m = std::max(m, dampers[below]);
        const int above = keyOf(note + 1);
        if (above >= 0 && whiteField(note + 1) >= 0 && detuneCents(note + 1) < 0.0f)
            m = std::max(m, dampers[above]);
    }
    // A key that no note lifts rests: its damper down, or up when it has none.
    for (uint32_t k = 0; k < n; ++k) dampers[k] = mapped[k] == kRest ? resting[k] : mapped[k];
}

bool DiatonicMode::resetState()
{
    const bool changed = state() != 0;
    setState(0);
    return changed;
}

} // namespace kelm
