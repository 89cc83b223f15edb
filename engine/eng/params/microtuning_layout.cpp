/*
 * Lays a scale given in cents onto the keyboard and computes the resulting notes with their
 * frequency, position and playing keys. A slot table for one repeat of the layout is built first;
 * a key is then split into a repeat count and a slot, and its pitch is the repeat count times the
 * period plus the slot's cents. The note computation walks the keys through that table, drops
 * those outside the limits and sorts the rest by position. Only then is the key map filled,
 * because it stores indices into the sorted list. Spreading the positions comes last and keeps
 * that order.
 */
#include "eng/params/microtuning_layout.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "eng/params/interpolated_data.h"

namespace kelm {

void MicrotuningLayout::setIdentityMapping(int n)
{
    mapping.resize(size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) mapping[size_t(i)] = i;
}

bool MicrotuningLayout::operator==(const MicrotuningLayout& o) const
{
    return referenceFrequency == o.referenceFrequency && rootKey == o.rootKey && referenceKey == o.referenceKey &&
        mirrored == o.mirrored && mapping == o.mapping && lowKey == o.lowKey && highKey == o.highKey &&
        multiChannel == o.multiChannel && baseChannel == o.baseChannel;
}

std::vector<float> MicrotonalTuning::defaultSteps()
{
    std::vector<float> s(12);
    for (int i = 0; i < 12; ++i) s[size_t(i)] = float(100 * (i + 1));
    return s;
}

KeySlotTable KeySlotTable::build(const MicrotonalTuning& tuning)
{
    const MicrotuningLayout& l = tuning.layout;
    KeySlotTable t;
    if (!KELM_CHECK(!l.mapping.empty()) || !KELM_CHECK(!tuning.steps.empty())) return t;
    t.rootKey = l.rootKey;
    t.mirrored = l.mirrored;
    t.slotCount = int32_t(l.mapping.size());
    const size_t n = tuning.steps.size();
    t.period = tuning.steps.back();
    t.entries.assign(size_t(t.slotCount) + 1, Entry{-1.0f, -1});

    // Silent slots lie on straight lines between their mapped neighbours.
    InterpolatedData line;
    if (n >= 2) {
        // The highest degree below the period, moved one period down, stands at slot -1, so that
        // silent slots before the first mapped one have a left neighbour. With the default steps
        // this is 1100 - 1200 = -100.
        const float c = tuning.steps[n - 2] - t.period;
        line.insertPoint(-1.0f, &c, 1);
    }
    for (int32_t j = 0; j < t.slotCount; ++j) {
        const int32_t d = l.mapping[size_t(j)];
        // The unsigned comparison also drops degrees below -1; a dropped slot keeps degree -1 and
        // stays silent.
        if (d == -1 || uint32_t(d) >= n) continue;
        const float cents = d == 0 ? 0.0f : tuning.steps[size_t(d) - 1];
        line.insertPoint(float(j), &cents, 1);
        t.entries[size_t(j)] = Entry{cents, d};
    }
    line.insertPoint(float(t.slotCount), &t.period, 1);
    t.entries[size_t(t.slotCount)] = Entry{t.period, 0};
    // Silent slots still get cents, so that a reference key lying on one has a pitch. With slots 0
    // and 2 at 0 and 200 cents, a silent slot 1 gets 100.
    for (int32_t k = 0; k <= t.slotCount; ++k)
        if (t.entries[size_t(k)].degree == -1) t.entries[size_t(k)].cents = line.value(float(k), kCurveHoldEnds);
    return t;
}

bool KeySlotTable::locate(int key, int& repeat, int& slot) const
{
    repeat = 0;
    slot = 0;
    if (!KELM_CHECK(slotCount > 0 && entries.size() == size_t(slotCount) + 1)) return false;
    const int d = mirrored ? rootKey - key : key - rootKey;
    int q = d / slotCount;
    // Division truncates toward zero, so a negative remainder needs one repeat less. Key 59 with
    // root 60 and 12 slots: d = -1, q goes from 0 to -1, and the slot is -1 + 12 = 11.
    if (d % slotCount != 0 && d < 0) --q; // floor division
    const int r = d - q * slotCount;
    if (!KELM_CHECK(r >= 0 && r < slotCount)) return false;
    repeat = q;
    slot = r;
    return true;
}

float KeySlotTable::centsOfKey(int key) const
{
    int q, r;
    if (!locate(key, q, r)) return 0.0f;
    return float(q) * period + entries[size_t(r)].cents;
}

int KeySlotTable::degreeOfKey(int key) const
{
    int q, r;
    if (!locate(key, q, r)) return -1;
    return entries[size_t(r)].degree;
}

void computeTunedKeyboard(TunedKeyboard& out, const MicrotonalTuning& tuning, unsigned lowNote,
    unsigned highNote, const std::vector<unsigned>& listedNotes, bool onlyListed,
    float concertPitch)
{
    const MicrotuningLayout& l = tuning.layout;
    out.notes.clear();
    out.noteMap.init(0, 0);
    const KeySlotTable table = KeySlotTable::build(tuning);
    if (table.slotCount == 0) return;
    const bool multi = l.multiChannel != 0;
    // A stored base channel outside 0..15 plays as channel 0.
    const uint32_t base = (l.baseChannel >= 0 && l.baseChannel <= 15) ? uint32_t(l.baseChannel) : 0;
    const int firstKey = multi ? -16 * table.slotCount : 0;
    const int lastKey = multi ? 127 + 16 * table.slotCount : 127;

    const float referenceCents = table.centsOfKey(l.referenceKey);
    // The reference key fixes the pitch and the root is derived from it. With the defaults key 69
    // lies 900 cents up, so the root is 440 * 2^(-900/1200), about 261.6 Hz, and rootNote is 60 at
    // a concert pitch of 440.
    const double rootFrequency = double(l.referenceFrequency) * std::exp2(-double(referenceCents) / 1200.0);
    const double rootNote = 69.0 + 12.0 * std::log2(rootFrequency / double(concertPitch));
    out.referenceCents = referenceCents;

    bool listed[128] = {};
    for (unsigned v : listedNotes) {
        if (!KELM_CHECK(v < 128)) return;
        listed[v] = true;
    }
    const double minFrequency = 440.0 * std::exp2(-6.75);
    const double maxFrequency = 440.0 * std::exp2(4.9166665);

    out.notes.clear();
    for (int k = firstKey; k <= lastKey; ++k) {
        int q, r;
        if (!table.locate(k, q, r)) return;
        const KeySlotTable::Entry& e = table.entries[size_t(r)];
        if (e.degree == -1) continue;
        const float cents = float(q) * table.period + e.cents;
        const double frequency = rootFrequency * std::exp2(double(cents) / 1200.0);
        const double notePosition = tuning.keyAssignment != 0 ? rootNote + double(cents) * 0.01 : double(k);
        // The margin of 0.49 stays below half a key, so a note that passes still rounds to a whole
        // number between lowNote and highNote.
        if (notePosition < double(lowNote) - 0.49 || notePosition > double(highNote) + 0.49) continue;
        if (frequency < minFrequency || frequency > maxFrequency) continue;
        const int nearest = int(std::floor(notePosition + 0.5));
        if (!KELM_CHECK(nearest >= 0 && nearest < 128)) continue;
        if (onlyListed && !listed[nearest]) continue;

        TunedNote note;
        note.frequency = float(frequency);
        note.cents = cents;
        note.period = q;
        note.degree = e.degree;
        note.position = float(notePosition);
        note.notePosition = float(notePosition);
        note.nearestNote = nearest;
        note.listed = listed[nearest];
        if (!multi) {
            if (l.lowKey <= k && k <= l.highKey) note.keys.emplace_back(uint32_t(k), kBaseChannelKey);
        } else {
            bool taken[16] = {};
            // Thirty shifts cover 16 channels, so a channel can come up twice; taken keeps the
            // first key that fits. With base 0 and 12 slots, the note at k = 72 gets key 84 on
            // channel 1 (i = 1) and key 60 on channel 15 (i = -1).
            for (int i = -15; i <= 14; ++i) {
                const uint32_t c = uint32_t(int(base) + 16 + i) % 16;
                const int m = k + i * table.slotCount;
                if (!taken[c] && l.lowKey <= m && m <= l.highKey) {
                    note.keys.emplace_back(uint32_t(m), c);
                    taken[c] = true;
                }
            }
        }
        if (!note.keys.empty()) out.notes.push_back(std::move(note));
    }

    std::stable_sort(out.notes.begin(), out.notes.end(),
        [](const TunedNote& a, const TunedNote& b) { return a.position < b.position; });

    out.noteMap.init(multi ? 16 : 1, multi ? base : 0);
    for (size_t j = 0; j < out.notes.size(); ++j) {
        for (const auto& [m, c0] : out.notes[j].keys) {
            const uint32_t c = c0 == kBaseChannelKey ? out.noteMap.baseChannel : c0;
            if (!KELM_CHECK(m < 128 && c < out.noteMap.offsets.size())) continue;
            out.noteMap.table[out.noteMap.offsets[c] + m] = uint16_t(j);
        }
    }

    std::vector<float> raw(out.notes.size()), spread;
    for (size_t j = 0; j < raw.size(); ++j) raw[j] = out.notes[j].notePosition;
    spreadPositions(raw, spread);
    for (size_t j = 0; j < raw.size(); ++j) out.notes[j].position = spread[j];
}

void spreadPositions(const std::vector<float>& in, std::vector<float>& out)
{
    out.resize(in.size());
    for (size_t i = 1; i < in.size(); ++i)
        if (!KELM_CHECK(!(in[i] < in[i - 1]))) {
            out = in; // keep the positions as they are
            return;
        }
    if (in.empty()) return;

    const auto nearestWhole = [](float x) { return std::floor(double(x) + 0.5); };
    std::vector<size_t> anchors;
    double prevR = 0.0, prevG = 0.0;
    for (size_t i = 0; i < in.size(); ++i) {
        const double r = nearestWhole(in[i]);
        const double g = std::fabs(double(in[i]) - r);
        // Within a run that rounds to the same whole number the gap first shrinks and then grows,
        // so comparing with the predecessor is enough to find the nearest entry, which becomes the
        // anchor.
        if (i > 0 && r == prevR) {
            if (g < prevG) anchors.back() = i;
        } else {
            anchors.push_back(i);
        }
        prevR = r;
        prevG = g;
    }

    const size_t m = anchors.size();
    for (size_t s = 0; s <= m; ++s) {
        const size_t lo = s == 0 ? 0 : anchors[s - 1];
        const size_t hi = s < m ? anchors[s] : in.size();
        if (hi <= lo) continue;
        // Anchors land on whole numbers and the entries after them are spaced evenly over at most
        // one key. For 59.8, 60.1, 60.3 the anchor is 60.1 and the results are 59.6, 60.0 and
        // 60.2, the tail being spread towards 60.4.
        double e = nearestWhole(in[lo]);
        double d = hi < in.size() ? nearestWhole(in[hi]) : nearestWhole(in.back()) + 0.4;
        if (d - e > 1.0) d = e + 1.0;
        if (s == 0 && e == d) e -= 0.4;
        const double step = 1.0 / double(hi - lo);
        for (size_t j = lo; j < hi; ++j) out[j] = float(double(j - lo) * step * (d - e) + e);
    }
    for (size_t i = 1; i < in.size(); ++i) {
        if (!KELM_CHECK(in[i] == in[i - 1] || out[i] != out[i - 1])) break;
        if (!KELM_CHECK(!(out[i] < out[i - 1]))) break;
    }
}

} // namespace kelm
