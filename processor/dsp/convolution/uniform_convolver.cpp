/*
 * Turns pushed samples into convolved output held in one queue per channel. setImpulse must come
 * first: it stores the impulse as partition spectra, or as reversed taps in direct mode, sizes the
 * buffers and resets the stream. In direct mode push convolves at once. In FFT mode it only fills
 * the input FIFOs, and available runs computeBlock until enough output is queued. Queued output
 * plus waiting input must stay equally long on the active channels, or they drift apart in time.
 */
#include "processor/dsp/convolution/uniform_convolver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "processor/dsp/convolution/complex_fft.h"
#include "processor/dsp/convolution/impulse_response.h"

namespace Norvak::dsp {

namespace {

constexpr float kSilentInput = 1e-12f;
constexpr float kSilentImpulse = 1e-15f;

// w += a * b over n interleaved complex values.
void multiplyAdd(float* __restrict w, const float* __restrict a, const float* __restrict b, int n)
{
    for (int i = 0; i < 2 * n; i += 2) {
        const float ar = a[i], ai = a[i + 1], br = b[i], bi = b[i + 1];
        w[i] += ar * br - ai * bi;
        w[i + 1] += ar * bi + ai * br;
    }
}

// Samples the channel adds to the segment: length 1000, offset 800 and maxLength 512 give 200. A
// channel without samples or an offset past the end gives 0.
int segmentOf(const ImpulseResponse& impulse, int channel, int offset, int maxLength)
{
    int n = impulse.samples(channel) ? impulse.length(channel) - offset : 0;
    if (maxLength > 0) n = std::min(n, maxLength);
    return std::max(n, 0);
}

// Compares the whole impulse, not just the segment. Equal channels are stored once, which lets
// available pack two input channels into one transform.
bool sameChannels(const ImpulseResponse& impulse)
{
    if (impulse.channelCount() < 2 || impulse.length(0) != impulse.length(1)) return false;
    const float* a = impulse.samples(0);
    const float* b = impulse.samples(1);
    return a == b || (a && b && std::memcmp(a, b, sizeof(float) * std::size_t(impulse.length(0))) == 0);
}

} // namespace

UniformConvolver::UniformConvolver() { ComplexFft::init(); }

bool UniformConvolver::allocate(int outputReserve)
{
    const std::size_t F = std::size_t(fftSize_), P = std::size_t(partitionCount_);
    bool good = true;
    for (int c = 0; c < 2; ++c) {
        good = good && outputQueues_[c].reserve(outputReserve);
        if (direct()) {
            good = good && directHistory_[c].reserve(2 * (segmentLength_ + kMaxBlock));
            continue;
        }
        good = good && inputFifos_[c].reserve(int(2 * (F + kMaxBlock) + kMaxBlock));
        good = good && inputSpectra_[c].resize(P * F * 2 * sizeof(float)) && inputFlags_[c].resize(P) && overlap_[c].resize(F / 2 * sizeof(float));
    }
    if (!direct()) good = good && work_.resize(F * 2 * sizeof(float));
    return good;
}

int UniformConvolver::setImpulse(const ImpulseResponse& impulse, int fftSize, int offset, int maxLength, bool directMode)
{
    ok_ = true;
    offset = std::max(offset, 0);
    int L = 0;
    const int channels = std::clamp(impulse.channelCount(), 1, 2);
    for (int i = 0; i < channels; ++i) L = std::max(L, segmentOf(impulse, i, offset, maxLength));
    impulseChannels_ = sameChannels(impulse) ? 1 : channels;
    segmentLength_ = L;
    // No channel count equals -1, so the next push runs resizeChannels and lines the queues up
    // again.
    processChannels_ = -1;
    partitionCount_ = 0;

    if (directMode) {
        fftSize_ = 0;
        for (int i = 0; i < impulseChannels_ && L > 0; ++i) {
            float* taps = static_cast<float*>(impulseSpectra_[i].resize(std::size_t(L + 15) * sizeof(float)));
            if (!taps) {
                ok_ = false;
                break;
            }
            // Taps are stored backwards so that pushDirect can walk forwards through the history.
            // A channel shorter than L keeps zeros at the front in place of its missing last
            // samples.
            std::memset(taps, 0, std::size_t(L + 15) * sizeof(float));
            const float* h = impulse.samples(i) + offset;
            const int n = segmentOf(impulse, i, offset, maxLength);
            for (int j = 0; j < n; ++j) taps[L - 1 - j] = h[j];
        }
    } else {
        int F = fftSize;
        if (F <= 0) {
            // With L = 100, fftSize 0 doubles F from 32 to 256, giving one partition of 128
            // samples; fftSize -64 stops at 128, giving two of 64.
            const int limit = F <= -16 ? std::min(-2 * F, ComplexFft::kMaxSize) : ComplexFft::kMaxSize;
            F = 32;
            while (F < 2 * L && F < limit) F *= 2;
        }
        F = std::clamp(F, 32, ComplexFft::kMaxSize);
        fftSize_ = F;
        const int B = F / 2;
        partitionCount_ = (L + B - 1) / B;
        const int P = partitionCount_;
        // The factor 1/F goes into the impulse, so computeBlock needs no scaling after the inverse
        // transform.
        const float scale = static_cast<float>(1.0 / F);
        for (int i = 0; i < impulseChannels_ && P > 0 && ok_; ++i) {
            auto* spectra = static_cast<float*>(impulseSpectra_[i].resize(std::size_t(P) * F * 2 * sizeof(float)));
            auto* flags = static_cast<std::uint8_t*>(impulseFlags_[i].resize(std::size_t(P)));
            if (!spectra || !flags) {
                ok_ = false;
                break;
            }
            std::memset(spectra, 0, std::size_t(P) * F * 2 * sizeof(float));
            // Set 0 of a two-channel impulse carries channel 0 in the real and channel 1 in the
            // imaginary parts, so one real input yields both outputs. Set 1 holds channel 1 alone.
            const int sources[2] = {i, i + 1 < impulseChannels_ ? i + 1 : -1};
            for (int j = 0; j < P; ++j) {
                float* s = spectra + std::size_t(j) * F * 2;
                float peak[2] = {0, 0};
                for (int part = 0; part < 2; ++part) {
                    if (sources[part] < 0) continue;
                    const int n = std::min(B, segmentOf(impulse, sources[part], offset, maxLength) - j * B);
                    const float* h = impulse.samples(sources[part]) + offset + j * B;
                    for (int t = 0; t < n; ++t) {
                        peak[part] = std::max(peak[part], std::fabs(h[t]));
                        s[2 * t + part] = flushValue(h[t] * scale);
                    }
                }
                // 2 means the set's own channel is audible, 1 only its imaginary partner.
                // computeBlock skips partitions marked 1 unless it shares, because only then is
                // the partner's output used.
                flags[j] = peak[0] > kSilentImpulse ? 2 : peak[1] > kSilentImpulse ? 1
                                                                                   : 0;
                if (flags[j]) {
                    ComplexFft::forward(s, F);
                    ++transforms_;
                }
            }
        }
    }
    const int F = fftSize_;
    if (ok_) ok_ = allocate(2 * (offset + F + 2 * kMaxBlock) + kMaxBlock);
    if (!ok_) segmentLength_ = partitionCount_ = 0; // an impulse we cannot hold gives silence
    reset();
    return F / 2;
}

// Clearing the flags is enough to forget old spectra, as computeBlock skips slots flagged 0. The
// overlap is added unconditionally and so must itself be zeroed.
void UniformConvolver::clearHistories()
{
    for (int c = 0; c < 2; ++c) {
        historyPos_[c] = 0;
        if (inputFlags_[c].size()) std::memset(inputFlags_[c].data(), 0, inputFlags_[c].size());
        if (overlap_[c].size()) std::memset(overlap_[c].data(), 0, overlap_[c].size());
    }
    equalRun_ = partitionCount_; // a silent history is equal on both channels
}

void UniformConvolver::reset()
{
    for (int c = 0; c < 2; ++c) {
        inputFifos_[c].clear();
        directHistory_[c].clear();
        outputQueues_[c].clear();
    }
    clearHistories();
}

// Pads the active channels with zeros until output plus waiting input match. If channel 0 holds
// 100 output and 50 input samples, a newly opened channel 1 gets 150 zeros. FFT histories restart
// from silence on both.
void UniformConvolver::resizeChannels(int n)
{
    int target = 0;
    for (int c = 0; c < n; ++c) target = std::max(target, outputQueues_[c].size() + inputFifos_[c].size());
    for (int c = 0; c < 2; ++c) {
        if (c < n) {
            outputQueues_[c].append(nullptr, target - outputQueues_[c].size() - inputFifos_[c].size());
        } else {
            outputQueues_[c].clear();
            inputFifos_[c].clear();
            directHistory_[c].clear();
        }
    }
    clearHistories();
    processChannels_ = n;
}

void UniformConvolver::push(const float* const* channels, int samples, int channelCount)
{
    channelCount = std::clamp(channelCount, 1, 2);
    // Samples beyond kMaxBlock are dropped, not deferred, so longer input has to come in several
    // pushes.
    samples = std::clamp(samples, 0, kMaxBlock);
    if (channelCount != processChannels_) resizeChannels(channelCount);
    for (int c = 0; c < channelCount; ++c) {
        const float* input = channels ? channels[c] : nullptr;
        if (emptySegment())
            outputQueues_[c].append(nullptr, samples);
        else if (direct())
            pushDirect(c, input, samples);
        else
            inputFifos_[c].append(input, samples);
    }
}

// Each output sample needs L - 1 earlier inputs, which start as zeros. For L = 3 the taps are h2,
// h1, h0 and out[0] = h2 * x[0] + h1 * x[1] + h0 * x[2], where x[2] is the first new sample.
// Consuming n leaves L - 1 samples for the next call.
void UniformConvolver::pushDirect(int c, const float* input, int n)
{
    const int L = segmentLength_;
    const int set = c < impulseChannels_ ? c : c - impulseChannels_;
    ByteQueue& history = directHistory_[c];
    if (history.size() < L - 1) history.append(nullptr, L - 1 - history.size());
    if (!history.append(input, n)) return;
    float* out = outputQueues_[c].append(nullptr, n);
    if (!out) return;
    const float* taps = impulseSpectra_[set].as<float>();
    const float* x = history.read();
    for (int i = 0; i < n; ++i) {
        double y = 0;
        for (int j = 0; j < L; ++j) y += double(taps[j]) * double(x[i + j]);
        out[i] = static_cast<float>(y);
    }
    history.consume(n);
}

int UniformConvolver::available(int wanted)
{
    if (processChannels_ <= 0) return 0;
    if (!direct() && !emptySegment()) {
        const int B = fftSize_ / 2;
        for (int c = 0; c < processChannels_; ++c) {
            const bool pair = c + 1 < processChannels_ && inputFifos_[c].size() == inputFifos_[c + 1].size() && outputQueues_[c].size() == outputQueues_[c + 1].size();
            const bool packed = pair && impulseChannels_ == 1;
            const bool twoImpulses = c + 1 < processChannels_ && impulseChannels_ == 2;
            int ahead = 0; // blocks computed for c alone in this call
            while (outputQueues_[c].size() < wanted && inputFifos_[c].size() >= B) {
                bool share = false;
                if (twoImpulses) {
                    // Channel 1 still holds the blocks channel 0 has already used, so its matching
                    // block starts ahead * B samples in: 128 after two solo blocks of 64.
                    const bool equal = !inputFifos_[c + 1].differsFrom(ahead * B, inputFifos_[c].read(), B);
                    equalRun_ = equal ? std::min(equalRun_ + 1, partitionCount_) : 0;
                    // A shared block derives channel 1's output from channel 0's last P blocks, so
                    // all of them must be equal, not just the newest. A solo block ends sharing
                    // for the rest of the call because channel 1 then lags behind.
                    share = pair && ahead == 0 && equal && equalRun_ >= partitionCount_;
                }
                computeBlock(c, packed, share);
                if (!packed && !share) ++ahead;
            }
            if (packed) ++c;
        }
    }
    int n = outputQueues_[0].size();
    for (int c = 1; c < processChannels_; ++c) n = std::min(n, outputQueues_[c].size());
    return n;
}

void UniformConvolver::computeBlock(int c, bool packed, bool share)
{
    const int F = fftSize_, B = F / 2, P = partitionCount_;
    const int second = c + 1;
    int& pos = historyPos_[c];
    pos = (pos + 1) % P;
    float* X = inputSpectra_[c].as<float>() + std::size_t(pos) * F * 2;
    auto* flags = inputFlags_[c].as<std::uint8_t>();

    const float* in0 = inputFifos_[c].read();
    const float* in1 = packed ? inputFifos_[second].read() : nullptr;
    bool loud = false;
    for (int t = 0; t < B; ++t) {
        const float a = flushValue(in0[t]);
        const float b = in1 ? flushValue(in1[t]) : 0.0f;
        loud = loud || std::fabs(a) > kSilentInput || std::fabs(b) > kSilentInput;
        X[2 * t] = a;
        X[2 * t + 1] = b;
    }
    // The zero half leaves room for the tail: B input samples convolved with B impulse samples
    // span 2B - 1, which fits in F without wrapping round.
    std::memset(X + 2 * B, 0, sizeof(float) * 2 * std::size_t(B));
    if (loud) {
        ComplexFft::forward(X, F);
        ++transforms_;
    }
    flags[pos] = !loud ? 0 : share ? 1
                                   : 2;
    inputFifos_[c].advance(B);
    if (packed) inputFifos_[second].advance(B);
    // Channel 1's own history needs the same spectrum, since a later block that differs is
    // computed for it alone from these slots.
    if (share) {
        int& pos1 = historyPos_[second];
        pos1 = (pos1 + 1) % P;
        std::memcpy(inputSpectra_[second].as<float>() + std::size_t(pos1) * F * 2, X, sizeof(float) * 2 * std::size_t(F));
        inputFlags_[second].as<std::uint8_t>()[pos1] = flags[pos];
        inputFifos_[second].advance(B);
    }
    if (packed || share) ++pairedBlocks_;

    const int set = c < impulseChannels_ ? c : c - impulseChannels_;
    const auto* hFlags = impulseFlags_[set].as<std::uint8_t>();
    const float* H = impulseSpectra_[set].as<float>();
    const std::uint8_t required = share ? 1 : 2;
    float* W = work_.as<float>();
    std::memset(W, 0, sizeof(float) * 2 * std::size_t(F));
    bool any = false;
    for (int k = 0; k < P; ++k) {
        // Partition k meets the input from k blocks ago. With P = 4 and pos = 1 the slots are 1,
        // 0, 3, 2.
        const int slot = (pos - k + P) % P;
        if (flags[slot] == 0 || hFlags[k] < required) continue;
        multiplyAdd(W, inputSpectra_[c].as<float>() + std::size_t(slot) * F * 2, H + std::size_t(k) * F * 2, F);
        any = true;
    }
    if (any) ComplexFft::inverse(W, F);

    const int pairs = packed || share ? 2 : 1;
    for (int p = 0; p < pairs; ++p) {
        const int channel = c + p;
        float* out = outputQueues_[channel].append(nullptr, B);
        float* ov = overlap_[channel].as<float>();
        if (!out) continue;
        for (int t = 0; t < B; ++t) {
            // The real part (p = 0) or imaginary part (p = 1) belongs to this channel. Its first
            // half completes the previous block's tail; the second half waits for the next block.
            out[t] = W[2 * t + p] + ov[t];
            ov[t] = W[2 * (t + B) + p];
        }
    }
}

std::size_t UniformConvolver::memoryBytes() const
{
    std::size_t bytes = work_.capacity();
    for (int c = 0; c < 2; ++c)
        bytes += impulseSpectra_[c].capacity() + impulseFlags_[c].capacity() + inputSpectra_[c].capacity() + inputFlags_[c].capacity() +
            overlap_[c].capacity() + outputQueues_[c].capacity() + directHistory_[c].capacity() + inputFifos_[c].capacity();
    return bytes;
}

void UniformConvolver::consume(int samples)
{
    for (ByteQueue& q : outputQueues_) q.consume(std::min(samples, q.size()));
}

void UniformConvolver::padOutput(int samples, int channelCount)
{
    // These zeros have no input behind them, so they delay everything computed later by that many
    // samples.
    for (int c = 0; c < std::min(channelCount, 2); ++c) outputQueues_[c].append(nullptr, samples);
}

} // namespace Norvak::dsp
