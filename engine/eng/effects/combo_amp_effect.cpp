/*
 * Models the amplifier as a chain: tone stack, drive, saturation at four times the rate, cabinet
 * convolution, then level compensation and the dry/wet mix. prepareData designs the cabinet when
 * needed, hands its routes to the shared convolver and sizes the scratch buffers; adoptData moves
 * the running tone-stack state into the new settings and starts the glides; process runs the chain
 * on that Data. The convolver pointer and the route key tie the two sides together: prepareData
 * sets the routes under the same key that process and reset use.
 */
#include "eng/effects/combo_amp_effect.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <emmintrin.h>

#include "bas/error.h"
#include "dsp/filter.h"
#include "dsp/vector_math.h"
#include "eng/params/interpolated_data.h"
#include "eng/params/param.h"

namespace kelm {
namespace {

constexpr uint32_t kRouteTag = 0x636F6D30u; // "com0"
constexpr uint32_t kRouteIndex = 666;
constexpr float kDbToGain = 0.05f * 2.3025851f; // ln(10) / 20

// The loudspeaker cabinet's magnitude (Hz, dB), linear over log frequency.
constexpr float kCabinetHz[] = {10, 60, 140, 200, 1600, 2500, 6000, 8000, 13000};
// Paired by index with kCabinetHz, so both tables need the same number of entries.
constexpr float kCabinetDb[] = {-40, -20, 6, 0, -8, -12, -15, -30, -60};

// A missing or non-finite value becomes the fallback. The finite test is needed because std::clamp
// would let a NaN through.
float clampedValue(const EffectSlotParams& slot, size_t i, float lo, float hi, float fallback)
{
    const float v = i < slot.params.size() ? slot.params[i] : fallback;
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

// A knob of -1..1 as a position 0..1.
float knobPosition(const EffectSlotParams& slot, size_t i)
{
    // -1 gives 0, 0 gives 0.5 and 1 gives 1; a missing knob therefore sits in the middle.
    return std::clamp((clampedValue(slot, i, -1.0f, 1.0f, 0.0f) + 1.0f) * 0.5f, 0.0f, 1.0f);
}

} // namespace

ComboAmpEffect::ComboAmpEffect(RtUpdateContext* context)
    : AudioEffect(context), ampOversampler_(context)
{
}

MTConvolver::Key ComboAmpEffect::routeKey(int32_t slot)
{
    return {kRouteTag + uint32_t(slot), kRouteIndex};
}

// Samples the curve at 2n + 1 even steps from 0 to half the rate and fits a filter of the same
// length: 48 kHz gives n = 187 and 375 taps. Returns an empty vector if the rate is too low for
// one step or the fit fails, which callers must check.
std::vector<float> ComboAmpEffect::designCabinet(float rate, bool minimumPhase)
{
    const int32_t n = int32_t(rate * 0.0039002267f + 0.5f);
    if (!KELM_CHECK(std::isfinite(rate) && n >= 1)) return {};
    InterpolatedData curve;
    curve.setFromXY({std::begin(kCabinetHz), std::end(kCabinetHz)}, {std::begin(kCabinetDb), std::end(kCabinetDb)});
    curve.logPositions = true;
    DoubleVec freqs(size_t(2 * n + 1)), gains(freqs.size());
    const float step = 1.0f / float(2 * n);
    for (size_t i = 0; i < freqs.size(); ++i) {
        const float f = rate * 0.5f * float(i) * step;
        float db = curve.value(f, kCurveExtrapolate);
        // The first grid point is 0 Hz, which has no finite logarithm, so a non-finite result is
        // replaced by the -200 dB floor.
        db = std::isfinite(db) ? std::clamp(db, -200.0f, 20.0f) : -200.0f;
        freqs[i] = double(f);
        gains[i] = double(std::exp(db * kDbToGain));
    }
    // Rounding in the float steps can leave the last point slightly off half the rate, so it is
    // set exactly.
    freqs.back() = double(rate) * 0.5;
    std::vector<FloatVec> taps = designFirFromResponse(double(rate), 2 * n, freqs, {gains});
    if (taps.empty() || taps[0].size() != size_t(2 * n + 1)) return {};
    if (minimumPhase) makeMinimumPhase(taps[0]);
    return taps[0];
}

// Asymmetric: about 1.5a for small input, towards 1 for large positive input, but down to about
// -2.6 near a = -7 on the negative side. For a = 1 it gives 0.916 / 1.135 = 0.81. Samples beyond
// the last full group of four stay unprocessed.
void ComboAmpEffect::saturate(float* samples, size_t n)
{
    const __m128 lo = _mm_set1_ps(-40.0f), hi = _mm_set1_ps(40.0f);
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    for (size_t i = 0; i + 4 <= n; i += 4) {
        // Without the limit the exponentials could overflow and the division give NaN; at -40 the
        // largest exponent is about 80, which a float still holds.
        const __m128 a = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(samples + i), lo), hi);
        const __m128 soft = expApprox4(_mm_mul_ps(_mm_set1_ps(-0.75f), _mm_sqrt_ps(_mm_and_ps(a, absMask))));
        const __m128 num = _mm_sub_ps(one, expApprox4(_mm_mul_ps(_mm_sub_ps(_mm_setzero_ps(), a), _mm_add_ps(two, soft))));
        const __m128 den = _mm_add_ps(one, expApprox4(_mm_mul_ps(_mm_set1_ps(-2.0f), a)));
        _mm_storeu_ps(samples + i, _mm_div_ps(num, den));
    }
}

bool ComboAmpEffect::prepareData(AudioEffect::Data& base, const Param&, const EffectSlotParams& slot,
    const EffectUpdateContext& perChannel)
{
    auto& data = static_cast<Data&>(base);
    if (!convolver_) convolver_ = perChannel.convolver;
    // The chain hands every update the one convolver of its manager.
    if (!KELM_CHECK(perChannel.convolver == nullptr || perChannel.convolver == convolver_)) return false;
    const float rate = data.sampleRate;
    const int32_t channels = data.channelCount;
    const uint32_t frames = uint32_t(std::max(data.blockLength, 0));

    if (!lastPayload() || rate != cabinetRate_ || channels != cabinetChannels_) {
        std::vector<float> taps = designCabinet(rate);
        // Leaves cabinetRate_ and cabinetChannels_ as they were, so a failed design is not
        // recorded as done.
        if (taps.empty()) return false;
        cabinetRate_ = rate;
        cabinetChannels_ = channels;
        // The old routes must go first, or the previous cabinet would stay in the set beside the
        // new one. Each channel is then routed to itself through one shared impulse.
        cabinetRoutes_.removeRoutes(ImpulseSet::kAny, ImpulseSet::kAny);
        const size_t impulse = cabinetRoutes_.addImpulse(std::make_shared<const SimdVector>(taps.data(), taps.size()));
        for (int32_t c = 0; c < channels; ++c) cabinetRoutes_.addRoute(uint64_t(c), uint64_t(c), impulse, 1.0f);
    }
    // Runs on every update, not just after a redesign, because the block length or oversampling
    // can change while the taps stay the same.
    if (convolver_ && perChannel.convolver)
        convolver_->setRoutes(routeKey(slotIndex), frames, uint32_t(std::max(data.oversampling, 1)), cabinetRoutes_);

    data.mix = clampedValue(slot, 1, 0.0f, 1.0f, 1.0f);
    data.driveDb = clampedValue(slot, 3, -30.0f, 30.0f, 0.0f);
    data.bass = knobPosition(slot, 4);
    data.middle = knobPosition(slot, 5);
    data.treble = knobPosition(slot, 6);
    if (!data.toneStack.setup(channels, data.bass, data.middle, data.treble, rate)) return false;
    data.dry = SamplesChunk(uint32_t(channels), frames);
    data.work = SamplesChunk(uint32_t(channels), frames);
    data.up = SamplesChunk(uint32_t(channels), 4 * frames);
    return ampOversampler_.update(channels, 4, frames);
}

void ComboAmpEffect::adoptData()
{
    const auto [next, prev] = adoptingData<Data>();
    float n = 0.0f;
    if (prev) {
        // Filter state fits only the same size and rate; otherwise the new stack starts from its
        // own. Swapping moves it without allocating on the audio thread.
        if (prev->toneStack.state.size == next->toneStack.state.size && prev->toneStack.sampleRate == next->toneStack.sampleRate)
            next->toneStack.state.swap(const_cast<Data*>(prev)->toneStack.state);
        n = std::trunc(next->sampleRate * 0.1f);
    }
    // The drive moves at 30 dB per 100 ms, one step per block.
    const float blocks = std::trunc(std::fabs(driveRamp_.value - next->driveDb) * 0.033333335f * n / float(std::max(next->blockLength, 1)));
    // Counted in blocks because process takes one step per block. A 30 dB change at 48 kHz with
    // blocks of 512 takes trunc(4800 / 512) = 9 blocks; the first adoption has n = 0 and jumps.
    driveRamp_.setLinear(next->driveDb, blocks);
    dryGain_.setLinear(1.0f - next->mix, n);
    wetGain_.setLinear(next->mix, n);
    ampOversampler_.adoptPending();
    current_ = next;
}

void ComboAmpEffect::process(SamplesChunk& block, const EffectRenderContext&)
{
    Data* d = current_;
    if (!d || block.channels != uint32_t(d->channelCount) || block.frames > d->dry.frames) return;
    const uint32_t frames = block.frames;
    SamplesChunk& dry = d->dry;
    SamplesChunk& work = d->work;
    SamplesChunk& up = d->up;
    dry.frames = work.frames = frames;
    up.frames = 4 * frames;
    // The dry copy is taken before the tone stack overwrites the block in place.
    for (uint32_t c = 0; c < block.channels; ++c) std::copy_n(block.channel(c), frames, dry.channel(c));

    d->toneStack.process(block);

    const float drive = driveRamp_.next();
    const float gDrive = std::exp(drive * kDbToGain);
    // A cut in drive is made up in full, a boost by at most 6 dB: -12 dB drive gives +12 dB here,
    // +20 dB gives -6 dB.
    const float compensation = std::exp((drive < 0.0f ? -drive : -std::min(drive, 6.0f)) * 0.115129255f);
    preGain_.setGeometric(10.0f * gDrive, float(d->blockLength));
    outputGain_.setGeometric(compensation, float(d->blockLength));

    ampOversampler_.run(block, up, false);
    up.scaleRampedGeometric(preGain_);
    // Saturating at the higher rate leaves room for the new harmonics, which the way down can
    // filter out before they fold into the audible range.
    for (uint32_t c = 0; c < up.channels; ++c) saturate(up.channel(c), up.frames); // 4 x frames
    ampOversampler_.run(up, work, true);

    if (convolver_ && frames == uint32_t(d->blockLength))
        convolver_->process(routeKey(slotIndex), work, block, false);
    else
        block.clear();

    // Compensation and wet gain apply before the dry signal is added, so neither touches it.
    block.scaleRampedGeometric(outputGain_);
    block.scaleRamped(wetGain_);
    block.addRamped(dry, dryGain_);

    // Both start at 0, so the meters hold a minimum of at most 0 and a maximum of at least 0.
    float lo = 0.0f, hi = 0.0f;
    for (uint32_t c = 0; c < block.channels; ++c) {
        const float* p = block.channel(c);
        for (uint32_t f = 0; f < frames; ++f) {
            lo = std::min(lo, p[f]);
            hi = std::max(hi, p[f]);
        }
    }
    meters[0] = lo;
    meters[1] = hi;
}

// The gain ramps are left as they are.
void ComboAmpEffect::reset()
{
    if (current_) current_->toneStack.clear();
    ampOversampler_.requestClear();
    if (convolver_) convolver_->reset(routeKey(slotIndex));
}

} // namespace kelm
