/*
 * Turns a tap list into one circular delay line per channel and runs audio through it. build does
 * the random and rounding work up front: it shifts the tap positions, corrects the gains, fixes
 * whole-sample offsets and sizes the buffers. process then advances two counters per channel and
 * updates the line in place, after which the AntiClicks set works on the finished output. To
 * change settings, build a fresh object and call takeStateFrom with the old one before processing,
 * so that channels with unchanged offsets go on from their old lines.
 */
#include "dsp/spatap.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "bas/error.h"
#include "bas/xorshift.h"
#include "dsp/samples_chunk.h"

namespace kelm {

namespace {

struct Quality {
    std::string_view name;
    std::vector<float> taps;
    float time;
    float jitter;
    int32_t seed;
};

// "default" holds 15 floats and so five taps, the first running from 0 to 1 with gain -0.3.
const std::vector<Quality>& qualities()
{
    static const std::vector<Quality> table = {
        {"default", {0, 1, -0.3f, 0, 0.9f, 0.5f, 0, 0.57f, -0.5f, 0.58f, 0.8f, 0.4f, 0.85f, 0.87f, 0.1f}, 0.003f,
            0.95f, 319},
        {"ultra", {0, 1, -0.3f, 0, 0.1f, 0.35f, 0.2f, 0.3f, 0.35f, 0.3f, 0.7f, 0.4f}, 0.04f, 0.8f, 3109},
        {"heavy", {0, 1, -0.5f, 0, 0.9f, 0.1f, 0, 0.57f, -0.4f, 0.58f, 0.8f, 0.6f}, 0.01f, 0.9f, 274652},
        {"dry",
            {0, 1.2f, -0.6f, 0.41f, 0.55f, 0.2f, 0.55f, 1, 0.3f, 0.55f, 0.67f, -0.5f, 0.67f, 0.89f, 0.3f},
            0.004f,
            0.9f,
            897},
    };
    return table;
}

// Wraps modulo 2^32. A seed of 0 still yields 12345 as the next word, so the four generator words
// are never all zero, a state that xorshift cannot leave.
uint32_t lcg(uint32_t v) { return 1103515245u * v + 12345u; }

} // namespace

SpatapParam::SpatapParam(std::string_view quality)
{
    for (const Quality& q : qualities()) {
        if (q.name != quality) continue;
        taps = q.taps;
        channelTimes = {q.time};
        jitter = q.jitter;
        seed = q.seed;
        return;
    }
    KELM_INTERNAL_ERROR();
}

void Spatap::build(const SpatapParam& param)
{
    const int32_t count = std::max(param.channels, 0);
    channels.assign(size_t(count), Channel{});
    const size_t tapCount = param.taps.size() / 3;
    for (int32_t c = 0; c < count; ++c) {
        Channel& ch = channels[size_t(c)];
        // Channels past the end of the list use its last time, which is how the single time of a
        // named quality serves them all. With an empty list every tap rounds to 0 and the walk
        // below spaces them one sample per end.
        const float T = param.channelTimes.empty() ? 0.0f
                                                   : param.channelTimes[std::min(size_t(c), param.channelTimes.size() - 1)];
        XorShift128 rng;
        const uint32_t s = uint32_t(param.seed + c);
        rng.s[0] = s;
        rng.s[1] = lcg(rng.s[0]);
        rng.s[2] = lcg(rng.s[1]);
        rng.s[3] = lcg(rng.s[2]);
        auto draw = [&] { return double(rng.next()) * (1.0 / 4294967296.0) - 0.5; };

        std::vector<float> E, G;
        for (size_t k = 0; k < tapCount; ++k) {
            E.push_back(param.taps[3 * k]);
            E.push_back(param.taps[3 * k + 1]);
            G.push_back(param.taps[3 * k + 2]);
        }
        std::vector<float> J = E;
        const std::vector<float> O = E;
        std::sort(E.begin(), E.end());
        E.erase(std::unique(E.begin(), E.end()), E.end());
        // The added point gives the last real one an upper neighbour. In "default" the positions
        // end in 0.9 and 1, so 1.1 is appended; it is never moved itself.
        if (E.size() >= 2) E.push_back(2 * E.back() - E[E.size() - 2]);

        // Jitter: each point moves towards a neighbour by at most jitter times the gap.
        for (size_t i = 0; i + 1 < E.size(); ++i) {
            // The first point stays put but still uses up a draw. The lower neighbour has already
            // moved and the upper one has not, so with jitter of at most 1 the points cannot
            // cross.
            float r = float(2.0 * draw() * param.jitter);
            if (i == 0) r = 0.0f;
            r *= r < 0 ? (E[i] - E[i - 1]) : (E[i + 1] - E[i]);
            const float old = E[i];
            E[i] += r;
            // J holds exact copies of the old positions, so comparing floats for equality works,
            // and taps that share an endpoint keep sharing it.
            for (float& j : J)
                if (j == old) j = E[i];
        }

        ch.taps.resize(tapCount);
        for (size_t k = 0; k < tapCount; ++k) {
            // A tap stretched by jitter gets a gain closer to zero if its gain is below 1 in size:
            // at twice the length, 0.5 becomes 0.5^2 = 0.25. A tap of zero length gives 0/0,
            // caught as NaN.
            const float ratio = (J[2 * k + 1] - J[2 * k]) / (O[2 * k + 1] - O[2 * k]);
            const float e = std::isnan(ratio) ? 0.01f : std::min(std::max(ratio, 0.01f), 3.0f);
            const float g = G[k];
            Tap& t = ch.taps[k];
            t.gain = std::copysign(std::pow(std::fabs(g), e), g);
            const float a = T * param.sampleRate * J[2 * k], b = T * param.sampleRate * J[2 * k + 1];
            t.start = int32_t(std::floor(double(a) + 0.5));
            t.end = int32_t(std::floor(double(b) + 0.5));
        }

        // Ordering: walk the endpoints by position (ends first at equal positions) so
        // that every tap spans at least one sample and rounding never reorders them.
        std::vector<std::pair<float, int32_t>> points;
        for (size_t k = 0; k < tapCount; ++k) {
            points.push_back({J[2 * k], int32_t(k + 1)});
            points.push_back({J[2 * k + 1], -int32_t(k + 1)});
        }
        std::sort(points.begin(), points.end());
        int32_t u = 0;
        for (const auto& [position, code] : points) {
            Tap& t = ch.taps[size_t(std::abs(code) - 1)];
            if (code > 0) {
                t.start = std::max(t.start, u);
                u = t.start;
            } else {
                // If start and end both round to 7, the start leaves u at 7 and the end becomes 8.
                if (t.end <= u) t.end = u + 1;
                u = t.end;
            }
        }
        // The smallest power of two above u, so the offsets 0 to u fall on different cells and
        // process can wrap with a mask. For u = 119 it is 128.
        size_t length = 1;
        while (length < size_t(u) + 1) length <<= 1;
        ch.buffer.resize(length);
        ch.buffer.fill(0.0f);
        ch.writePosition = uint32_t(u);
        ch.readPosition = 0;
    }
    clicks.setup(size_t(count), param.sampleRate);
    // Armed here for a fresh line; takeStateFrom disarms it when every channel carries on.
    clicks.arm(-1);
}

bool Spatap::process(const SamplesChunk& input, SamplesChunk& output)
{
    if (!KELM_CHECK(output.channels == channels.size() && input.channels > 0 && input.frames >= output.frames))
        return false;
    for (uint32_t c = 0; c < output.channels; ++c) {
        Channel& ch = channels[c];
        const float* in = input.channel(c % input.channels);
        float* out = output.channel(c);
        float* buf = ch.buffer.data;
        const uint32_t mask = uint32_t(ch.buffer.size) - 1;
        uint32_t w = ch.writePosition, r = ch.readPosition;
        // in[k] is read before out[k] is written, which in-place use depends on. The counters may
        // overflow, since the power-of-two length divides 2^32.
        for (uint32_t k = 0; k < output.frames; ++k, ++w, ++r) {
            buf[w & mask] = in[k];
            // The taps run in list order, and each sees the cells already changed by those before
            // it, so reordering the list changes the sound.
            for (const Tap& t : ch.taps) {
                float& late = buf[(w - uint32_t(t.end)) & mask];
                float& early = buf[(w - uint32_t(t.start)) & mask];
                const float v = late - t.gain * early;
                late = v;
                early += t.gain * v;
            }
            out[k] = buf[r & mask];
        }
        ch.writePosition = w;
        ch.readPosition = r;
    }
    if (output.frames >= 2) clicks.process(output);
    return true;
}

void Spatap::reset()
{
    // The positions can stay as they are, because only their distance matters to a silent line.
    for (Channel& ch : channels) ch.buffer.fill(0.0f);
    clicks.reset();
}

void Spatap::takeStateFrom(Spatap& previous)
{
    bool allKept = !channels.empty() && channels.size() == previous.channels.size();
    if (allKept) {
        for (size_t c = 0; c < channels.size(); ++c) {
            Channel &a = channels[c], &b = previous.channels[c];
            bool same = a.taps.size() == b.taps.size() && a.buffer.size == b.buffer.size;
            // Gains are left out of the comparison: a change of gain alone keeps the line and
            // continues with the new value.
            for (size_t k = 0; same && k < a.taps.size(); ++k)
                same = a.taps[k].start == b.taps[k].start && a.taps[k].end == b.taps[k].end;
            if (!same) {
                allKept = false;
                continue;
            }
            // The old object receives the fresh buffer in exchange, so it no longer holds the
            // sounding line.
            a.buffer.swap(b.buffer);
            a.writePosition = b.writePosition;
            a.readPosition = b.readPosition;
        }
    }
    clicks.copyState(previous.clicks);
    if (allKept) clicks.disarm();
}

} // namespace kelm
