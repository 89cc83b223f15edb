/*
 * Turns note records into delays, gains and impulse routes per microphone. build() resets each
 * entry's channels and fills them from computed rays or from fixed lists; computed rays may pass
 * the optimizer and are then shifted so that the smallest delay becomes zero. Convolved entries
 * drop their rays and put routes into the shared impulse set. Levels and output gains follow after
 * the loop, because they are means over the entries, and the route gains come last, because they
 * copy the output gains. The readers at the end return what the latest build left behind.
 */
#include "eng/soundboard/poly_cabinet.h"

#include "bas/error.h"
#include "bas/math_utils.h"
#include "eng/soundboard/impulse_cache.h"

#include <algorithm>
#include <cmath>

namespace kelm {

// Clones the optimizer, so that the copy searches and caches on its own. The source must still
// hold one, which an entry that was moved from does not.
PolyCabinet::Entry::Entry(const Entry& o)
    : channels(o.channels), noteRecord(o.noteRecord), optimizer(std::make_unique<ReverbOptimizer>(*o.optimizer)), convolved(o.convolved), soundboard(o.soundboard)
{
}

PolyCabinet::Entry& PolyCabinet::Entry::operator=(const Entry& o)
{
    // The temporary selects the move assignment, so this does not call itself, and a copy that
    // throws leaves the target as it was.
    if (this != &o) *this = Entry(o);
    return *this;
}

uint64_t PolyCabinet::recomputeCount() const
{
    uint64_t count = soundboardChanges;
    for (const Entry& e : entries) count += e.optimizer->searchCount();
    return count;
}

bool PolyCabinet::buildSoundboard(const Inputs& in, const Record& record, uint32_t c, Entry& entry)
{
    SoundboardIRParams fresh = record.soundboard;
    fresh.entryIndex = int32_t(c);
    // The comparison only drives the change count. The cache is asked on every build, since
    // build() has just reset the channels and the levels must be filled in again.
    if (fresh != entry.soundboard) {
        entry.soundboard = std::move(fresh);
        ++soundboardChanges;
    }
    SoundboardIRCache* cache = in.soundboardCache ? in.soundboardCache : SoundboardIRCache::instance();
    if (cache == nullptr) return false;
    std::vector<float> levels;
    if (!cache->getOrCompute(entry.soundboard, impulses, levels)) {
        // A later build must ask again, not take the failed record as done.
        entry.soundboard = invalidSoundboard();
        return false;
    }
    if (!KELM_CHECK(levels.size() == channels)) return false;
    for (uint32_t i = 0; i < channels; ++i) entry.channels[i].soundboardLevel = levels[i];
    return true;
}

void PolyCabinet::removeEntryRoutes(uint32_t entry)
{
    // With 2 channels, entry 2 owns inputs 4 and 5. The multiplication is done in 64 bits so that
    // it cannot wrap.
    for (uint32_t i = 0; i < channels; ++i) impulses.removeRoutes(uint64_t(entry) * channels + i, ImpulseSet::kAny);
}

bool PolyCabinet::build(const Inputs& in)
{
    if (!KELM_CHECK(!in.records.empty())) return false;
    const uint32_t mics = uint32_t(in.records[0].geometry.microphones.size());
    const size_t n = in.layered ? in.records.size() : 1;

    // Input numbers depend on the channel count: entry 1 starts at input 2 with two microphones
    // but at 3 with three. Old routes must therefore go while channels still has its old value.
    if (mics != channels || n != entries.size())
        for (uint64_t input = 0; input < uint64_t(entries.size()) * channels; ++input)
            impulses.removeRoutes(input, ImpulseSet::kAny);
    channels = mics;
    // Entries that remain keep their optimizer and soundboard record, which lets an unchanged
    // rebuild reuse earlier work.
    entries.resize(n);
    bool soundboardUsed = false;

    for (uint32_t c = 0; c < n; ++c) {
        Entry& entry = entries[c];
        const Record& record = in.records[c];
        entry.channels.assign(channels, Channel{});
        entry.noteRecord = c;
        // Impulse items count in both modes, the soundboard model only in layered mode. If a
        // record has both, the items win.
        if ((record.soundboardModel && in.layered) || !record.impulseItems.empty()) {
            entry.convolved = true;
            // Convolved entries need the ray model too, for their note delays, reference delay and
            // distance. The rays themselves are cleared below, as the impulse takes their place.
            if (!fillFromRays(record, entry)) return false;
            for (Channel& ch : entry.channels) {
                ch.rayDelays.clear();
                ch.rayGains.clear();
                ch.rayFeedbacks.clear();
                ch.earliestDelay = 0.0f;
            }
            if (!normaliseDelays(in, record, entry, in.keepRays)) return false;
            if (record.impulseItems.empty()) {
                // The cache replaces the routes of this entry's inputs.
                if (!buildSoundboard(in, record, c, entry)) return false;
                soundboardUsed = true;
                continue;
            }
            // Old routes go first, so a microphone whose sample is now missing does not keep its
            // former impulse.
            removeEntryRoutes(c);
            entry.soundboard = invalidSoundboard();
            for (uint32_t i = 0; i < channels && !record.impulseItems.empty(); ++i) {
                // Items are reused in turn when there are fewer than microphones: two items on
                // three microphones give the first, the second and the first again.
                const uint32_t item = record.impulseItems[i % record.impulseItems.size()];
                SharedSamples samples = in.impulseItem ? in.impulseItem(item) : nullptr;
                if (!samples) continue; // that microphone gets no impulse
                const size_t index = impulses.addImpulse(std::move(samples));
                // The gain is a placeholder; the loop at the end of build() replaces it with the
                // output gain.
                impulses.addRoute(uint64_t(c) * channels + i, i, index, 1e10f);
            }
        } else {
            entry.convolved = false;
            if (in.layered) {
                // The optimizer can change the ray delays, so the common minimum is taken off only
                // afterwards.
                if (!fillFromRays(record, entry) || !optimise(in, record, entry)) return false;
                if (!normaliseDelays(in, record, entry, true)) return false;
            } else if (!KELM_CHECK(fillFromFixedRays(in, record, entry))) {
                return false;
            }
            removeEntryRoutes(c);
            entry.soundboard = invalidSoundboard();
        }
    }

    // The soundboard entries' impulses are normalised; the first entry's levels
    // bring their mean back to the instrument's target. Entries on another path
    // have no soundboard level and do not count in the mean.
    if (soundboardUsed) {
        const std::array<float, 3>& v = in.levelSetting;
        const float target = v[0] == 1.0f ? v[1] : v[2];
        for (uint32_t i = 0; i < channels; ++i) {
            double sum = 0.0;
            size_t count = 0;
            for (const Entry& entry : entries)
                if (entry.convolved && entry.soundboard.entryIndex >= 0) {
                    sum += entry.channels[i].soundboardLevel;
                    ++count;
                }
            // Levels of 0.2 and 0.3 have the mean 0.25, so a target of 0.5 gives a level of 2.
            // Only the first entry receives it, because channelLevels() reads that entry alone. A
            // mean of zero is refused before the division.
            const double mean = sum / double(std::max<size_t>(count, 1));
            if (!KELM_CHECK(mean > 0.0 && std::isfinite(mean))) return false;
            entries[0].channels[i].level = float(double(target) / mean);
        }
    }

    // Output gains: convolved cabinets are levelled by their impulses.
    const float s = in.layerWeightMean;
    outputGains.assign(channels, 1.0f);
    const Record& first = in.records[0];
    // The first record decides for the whole cabinet whether the gains stay at 1.
    if (!(first.soundboardModel || !first.impulseItems.empty()))
        for (uint32_t i = 0; i < channels; ++i) {
            double e = 0.0;
            for (const Entry& entry : entries) {
                double sum = 0.0;
                for (float g : entry.channels[i].rayGains) sum += double(g) * g;
                e += std::sqrt(sum);
            }
            const double mean = e / double(n);
            // The mean is taken over each entry's root of summed squared ray gains. Gains 0.6 and
            // 0.8 give 1, so with s = 1 the output gain is 1 / sqrt(2) = 0.707; without ray energy
            // it is 1.
            outputGains[i] = float(1.0 / std::sqrt(mean * mean * s * s + 1.0));
        }
    noteLevel = s / float(std::max<size_t>(n, 1));

    impulses.plan.set(in.blockLength, 256, 1024);
    for (ImpulseSet::Route& r : impulses.routes)
        if (r.output < outputGains.size()) r.gain = outputGains[r.output];
    return true;
}

bool PolyCabinet::fillFromRays(const Record& record, Entry& entry) const
{
    CabinetRays rays;
    if (!rays.compute(record.geometry)) return false;
    if (!KELM_CHECK(rays.results().size() == channels)) return false;
    for (uint32_t i = 0; i < channels; ++i) {
        const CabinetRays::MicResult& r = rays.results()[i];
        if (!KELM_CHECK(r.noteDelays.size() >= 108)) return false;
        if (!KELM_CHECK(r.delays.size() == r.gains.size() && r.delays.size() == r.feedbacks.size())) return false;
        Channel& ch = entry.channels[i];
        ch.level = r.spread;
        ch.rayDelays = r.delays;
        ch.rayGains = r.gains;
        ch.rayFeedbacks = r.feedbacks;
        ch.earliestDelay = r.earliestDelay;
        ch.referenceDelay = r.referenceDelay;
        ch.noteDelays = r.noteDelays;
        ch.referenceDistance = r.referenceDistance;
        ch.kind = int32_t(r.kind);
    }
    return true;
}

bool PolyCabinet::fillFromFixedRays(const Inputs& in, const Record& record, Entry& entry) const
{
    if (record.fixedDelaysFirst.empty() || in.keyDelaysFirst.empty()) return false;
    if (!KELM_CHECK(in.keyDelaysFirst.size() == in.keys.size())) return false;
    if (!KELM_CHECK(in.keyDelaysOthers.size() == in.keys.size())) return false;
    for (uint32_t i = 0; i < channels; ++i) {
        Channel& ch = entry.channels[i];
        ch.rayDelays = i == 0 ? record.fixedDelaysFirst : record.fixedDelaysOthers;
        const std::vector<float>& delays = i == 0 ? in.keyDelaysFirst : in.keyDelaysOthers;
        // The delays at the listed keys are interpolated to one value per note. delayScale is
        // applied here because this path does not go through normaliseDelays().
        ch.noteDelays.resize(CabinetRays::kNoteCount);
        for (size_t m = 0; m < ch.noteDelays.size(); ++m)
            ch.noteDelays[m] = in.delayScale * interpolateTable(in.keys.data(), delays.data(), in.keys.size(), float(m), true);
        ch.rayFeedbacks = record.fixedFeedbacks;
        ch.rayGains = record.fixedGains;
        // Every second gain changes sign, starting with the first: 0.5, 0.4, 0.3 becomes -0.5,
        // 0.4, -0.3.
        for (size_t k = 0; k < ch.rayGains.size(); k += 2) ch.rayGains[k] = -ch.rayGains[k];
        ch.referenceDelay = 0.0f;
        ch.level = 1.0f;
        ch.earliestDelay = i == 1 ? 0.0002f : 0.0f;
    }
    return true;
}

bool PolyCabinet::normaliseDelays(const Inputs& in, const Record& record, Entry& entry, bool keepRays) const
{
    // Each microphone is shifted by its own delay at the reference note, so that all of them
    // coincide there. Reference delays 3 and 5 ms apart from zero both become 0.
    if (in.instrumentMode == 3 && in.alignment)
        for (Channel& ch : entry.channels) {
            if (!KELM_CHECK(record.referenceNote < ch.noteDelays.size())) return false;
            const float d = ch.noteDelays[record.referenceNote];
            for (float& v : ch.rayDelays) v -= d;
            for (float& v : ch.noteDelays) v -= d;
            ch.referenceDelay -= d;
            ch.earliestDelay -= d;
        }
    // One minimum for all channels keeps the differences between microphones. Ray and earliest
    // delays take part only when the rays are kept; otherwise they are zeroed and the reference
    // delay is scaled instead.
    float m = 1e10f;
    for (const Channel& ch : entry.channels) {
        m = std::min(m, ch.referenceDelay);
        if (!keepRays) continue;
        m = std::min(m, ch.earliestDelay);
        for (float v : ch.rayDelays) m = std::min(m, v);
    }
    for (Channel& ch : entry.channels) {
        ch.referenceDelay -= m;
        if (keepRays) {
            for (float& v : ch.rayDelays) v -= m;
            ch.earliestDelay -= m;
        } else {
            ch.earliestDelay = 0.0f;
            std::fill(ch.rayDelays.begin(), ch.rayDelays.end(), 0.0f);
            ch.referenceDelay *= in.delayScale;
        }
    }
    if (entry.channels.empty()) return true;
    for (size_t k = 0; k < entry.channels[0].noteDelays.size(); ++k) {
        // For each note the nearest microphone becomes 0: delays 0.010 and 0.012 with a scale of
        // 0.5 give 0 and 0.001.
        float d = 1e10f;
        for (const Channel& ch : entry.channels)
            if (k < ch.noteDelays.size()) d = std::min(d, ch.noteDelays[k]);
        for (Channel& ch : entry.channels)
            if (k < ch.noteDelays.size()) ch.noteDelays[k] = (ch.noteDelays[k] - d) * in.delayScale;
    }
    return true;
}

bool PolyCabinet::optimise(const Inputs& in, const Record& record, Entry& entry) const
{
    // The common delay of the direct microphones' earliest arrivals is taken off
    // the search and put back afterwards.
    float c = 0.0f;
    bool any = false;
    for (const Channel& ch : entry.channels) {
        if (ch.kind != 0 && ch.kind != 1) continue;
        float m = std::min(ch.referenceDelay, ch.earliestDelay);
        for (float v : ch.rayDelays) m = std::min(m, v);
        c = any ? std::min(c, m) : m;
        any = true;
    }
    ReverbOptimizer::Input input;
    input.sampleRate = in.referenceRate;
    uint32_t group = 0;
    for (const Channel& ch : entry.channels) {
        ReverbOptimizer::Line line;
        for (float v : ch.rayDelays) line.delays.push_back(v - c);
        line.feedbacks = ch.rayFeedbacks;
        line.gains = ch.rayGains;
        line.directDelay = ch.earliestDelay - c;
        line.group = group;
        input.lines.push_back(std::move(line));
        // With grouping 1, a channel of kind 0 shares its group with the next one: kinds 0, 0, 1,
        // 2 give groups 0, 0, 0, 1. With another value each channel has its own group.
        if (ch.kind != 0 || record.grouping != 1.0f) ++group;
    }
    input.allpassDelays = record.allpassDelays;
    input.allpassGains = record.allpassGains;
    input.percentages = record.percentages;
    input.costLimit = record.costLimit;
    input.frequencies = in.frequencies;
    input.noteRecord = entry.noteRecord;
    // The optimizer works on input.lines in place, and the results are copied back below with c
    // added. On failure the channels stay untouched.
    if (!entry.optimizer->optimise(input)) return false;
    for (size_t i = 0; i < entry.channels.size(); ++i) {
        Channel& ch = entry.channels[i];
        const ReverbOptimizer::Line& line = input.lines[i];
        ch.rayDelays.resize(line.delays.size());
        for (size_t k = 0; k < line.delays.size(); ++k) ch.rayDelays[k] = line.delays[k] + c;
        ch.rayGains = line.gains;
        ch.rayFeedbacks = line.feedbacks;
    }
    return true;
}

// Averages each microphone's reference delay over the entries; without entries the result is all
// zeros.
void PolyCabinet::averageDelays(std::vector<float>& out) const
{
    out.assign(channels, 0.0f);
    if (entries.empty()) return;
    for (const Entry& e : entries)
        for (uint32_t i = 0; i < channels; ++i) out[i] += e.channels[i].referenceDelay;
    for (float& v : out) v /= float(entries.size());
}

bool PolyCabinet::noteDelays(uint32_t note, std::vector<float>& out) const
{
    out.clear();
    if (entries.empty()) return true;
    for (const Channel& ch : entries.back().channels) {
        if (!KELM_CHECK(ch.noteDelays.size() >= 31 && ch.noteDelays.size() <= 128)) return false;
        // Only the last entry is read. Notes past the end take the final delay: with 108 values,
        // note 120 reads number 107.
        out.push_back(ch.noteDelays[std::min<size_t>(note, ch.noteDelays.size() - 1)]);
    }
    return true;
}

void PolyCabinet::earliestDelays(uint32_t entry, std::vector<float>& out) const
{
    out.clear();
    if (!KELM_CHECK(entry < entries.size())) return;
    for (const Channel& ch : entries[entry].channels) out.push_back(ch.earliestDelay);
}

float PolyCabinet::referenceDistance() const
{
    if (entries.empty() || entries[0].channels.empty()) return 0.0f;
    const auto& ch = entries[0].channels;
    // With several microphones, the mean of the first two is returned and the others are ignored.
    return ch.size() == 1 ? ch[0].referenceDistance : 0.5f * (ch[0].referenceDistance + ch[1].referenceDistance);
}

bool PolyCabinet::channelLevels(std::vector<float>& out) const
{
    out.clear();
    if (!KELM_CHECK(!entries.empty() && !entries[0].channels.empty())) return false;
    for (const Channel& ch : entries[0].channels) out.push_back(ch.level);
    return true;
}

} // namespace kelm
