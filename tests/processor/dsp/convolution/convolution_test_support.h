// Shared pieces of the convolution tests: test signals, a double-precision direct
// convolution as the reference, and stream drivers for the three convolvers.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "processor/dsp/convolution/impulse_response.h"

namespace convtest {

using Signal = std::vector<float>;

inline Signal noise(int n, unsigned seed, float gain = 0.5f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-gain, gain);
    Signal s(static_cast<std::size_t>(n));
    for (float& v : s) v = u(rng);
    return s;
}

// Decaying noise, as a room's impulse: -60 dB at its end.
inline Signal decayingNoise(int n, unsigned seed)
{
    Signal s = noise(n, seed, 0.1f);
    for (int i = 0; i < n; ++i) s[std::size_t(i)] *= float(std::exp(-6.9 * i / n));
    return s;
}

inline Signal spike(int n, int at = 0)
{
    Signal s(static_cast<std::size_t>(n), 0.0f);
    s[std::size_t(at)] = 1.0f;
    return s;
}

// y[t] = sum h[k] x[t - k], in double.
inline double directAt(const Signal& h, const Signal& x, int t)
{
    double y = 0;
    const int k0 = std::max(0, t - int(x.size()) + 1);
    const int k1 = std::min(int(h.size()) - 1, t);
    for (int k = k0; k <= k1; ++k) y += double(h[std::size_t(k)]) * double(x[std::size_t(t - k)]);
    return y;
}

// The direct convolution at the positions a test checks: the first 300 samples,
// then about 600 spread over the rest of the output.
struct Reference {
    std::vector<int> at;
    std::vector<double> value;
    double peak = 0;

    Reference(const Signal& h, const Signal& x, int length)
    {
        const int step = std::max(1, (length - 300) / 600) | 1;
        for (int t = 0; t < std::min(length, 300); ++t) at.push_back(t);
        for (int t = 300; t < length; t += step) at.push_back(t);
        for (int t : at) {
            value.push_back(directAt(h, x, t));
            peak = std::max(peak, std::fabs(value.back()));
        }
    }

    // Largest error of y, in dB of the reference's peak.
    double errorDb(const Signal& y) const
    {
        double err = 0;
        for (std::size_t i = 0; i < at.size(); ++i) err = std::max(err, std::fabs(value[i] - double(y[std::size_t(at[i])])));
        return 20 * std::log10(std::max(err, 1e-30) / std::max(peak, 1e-30));
    }
};

inline double errorDb(const Signal& h, const Signal& x, const Signal& y) { return Reference(h, x, int(y.size())).errorDb(y); }

inline Norvak::dsp::ImpulseResponse stereoImpulse(const Signal& left, const Signal& right)
{
    Norvak::dsp::ImpulseResponse ir;
    ir.setChannelCount(2);
    ir.setLength(int(left.size()), true);
    std::copy(left.begin(), left.end(), ir.ownedSamples(0));
    std::copy(right.begin(), right.end(), ir.ownedSamples(1));
    return ir;
}

// Pushes the two inputs in blocks, takes whatever is available after each push and
// returns `length` output samples per channel. `afterPush` runs after every push.
template <class Convolver, class AfterPush>
void stream(Convolver& conv, const Signal& left, const Signal& right, int block, int length, Signal& outL, Signal& outR, AfterPush afterPush)
{
    outL.clear(), outR.clear();
    const int total = int(left.size());
    std::vector<float> zero(std::size_t(block), 0.0f);
    for (int pos = 0; int(outL.size()) < length;) {
        const int n = block;
        const float* in[2] = {pos + n <= total ? left.data() + pos : zero.data(), pos + n <= total ? right.data() + pos : zero.data()};
        std::vector<float> tmpL, tmpR;
        if (pos < total && pos + n > total) {
            tmpL.assign(std::size_t(n), 0.0f), tmpR.assign(std::size_t(n), 0.0f);
            std::copy(left.begin() + pos, left.end(), tmpL.begin());
            std::copy(right.begin() + pos, right.end(), tmpR.begin());
            in[0] = tmpL.data(), in[1] = tmpR.data();
        }
        conv.push(in, n, 2);
        afterPush();
        pos += n;
        const int got = conv.available(n);
        outL.insert(outL.end(), conv.output(0), conv.output(0) + got);
        outR.insert(outR.end(), conv.output(1), conv.output(1) + got);
        conv.consume(got);
    }
    outL.resize(std::size_t(length)), outR.resize(std::size_t(length));
}

template <class Convolver>
void stream(Convolver& conv, const Signal& left, const Signal& right, int block, int length, Signal& outL, Signal& outR)
{
    stream(conv, left, right, block, length, outL, outR, [] {});
}

} // namespace convtest
