/*
 * Turns built-in room recordings into impulses for the current rate and shaping, and mixes their
 * convolution with the dry signal. buildRoom makes one impulse from the atomic shaping fields;
 * changeSampleRate uses it for the whole set, rebuildCurrentImpulse for the current room, and both
 * then load the result into the convolver. process runs apart from that: it copies the input to
 * the output, moves the two gains once per call and mixes in place. Loading and processing share
 * the convolver and the impulses, so the owner must keep them from overlapping.
 */
#include "processor/dsp/reverb/convo_reverb_module.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Log.h"

namespace Norvak::dsp {

ConvoReverbModule::ConvoReverbModule()
{
    for (int i = 0; i < kSlotCount; ++i) slots_[i].index = -1;
}

// Keeps the pointer, not the value, so the float must outlive the binding. A slot number outside
// the table is ignored, and a null source leaves the slot's value as it is.
void ConvoReverbModule::bindParameter(int slot, const float* source, int index)
{
    if (slot < 0 || slot >= kSlotCount) return;
    slots_[slot].source = source;
    slots_[slot].index = index;
}

// Rounds to the nearest sample: the 48000-sample room at 48000 Hz with neutral shaping gives
// 52244.9, hence 52245. An unknown room has length 0 and gives 0.
long long ConvoReverbModule::targetLength(int room, double rate, double duration, double roomSize)
{
    if (rate > 1536000.0) return 0;
    const double n = rate * (1.0 / kBuiltinRoomRate) * double(impulseLength(room)) * duration * roomSize + 0.5;
    // Written as a negated comparison so that a NaN also ends here, before the cast to an integer.
    if (!(n >= 0)) return -1; // negative or not a number
    return static_cast<long long>(n);
}

bool ConvoReverbModule::convertImpulseChannel(const float* source, int sourceLength, float* destination, int n, double dstRate)
{
    if (n <= 0) return true;
    // Zeroed first, so whatever the source or the resampler does not fill stays silent.
    std::memset(destination, 0, sizeof(float) * std::size_t(n));
    if (dstRate == kBuiltinRoomRate) { // no conversion: the first n samples
        std::memcpy(destination, source, sizeof(float) * std::size_t(std::min(n, sourceLength)));
        return true;
    }
    std::vector<double> in(source, source + sourceLength);
    std::vector<double> out(std::size_t(n), 0.0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
    soxr_error_t error = nullptr;
    const std::unique_ptr<soxr, decltype(&soxr_delete)> resampler(soxr_create(kBuiltinRoomRate, dstRate, 1, &error, &io, &quality, nullptr), &soxr_delete);
    if (error || !resampler) return false;
    // The input goes in pieces: given a whole impulse at once, the resampler's queue
    // moves the rest of it forward after every block it takes, which costs the square
    // of the impulse's length. The samples come out the same either way.
    constexpr std::size_t kPiece = 8192;
    std::size_t taken = 0, produced = 0;
    // Stops as soon as n samples are out, so a shortened duration does not convert the rest of the
    // source.
    while (produced < out.size()) {
        const std::size_t length = std::min(kPiece, in.size() - taken);
        const bool last = taken + length == in.size();
        std::size_t used = 0, made = 0;
        // The last piece also asks for the resampler's tail (a length of ~length).
        error = soxr_process(resampler.get(), in.data() + taken, last ? ~length : length, &used, out.data() + produced, out.size() - produced, &made);
        if (error) return false;
        taken += used;
        produced += made;
        // A call that takes input but yields nothing is normal while the resampler fills its
        // filter, so that alone must not end the loop.
        if (made == 0 && (used == 0 || (last && used == length))) break; // all out, or no progress
    }
    // A higher rate spreads the impulse over more samples, whose sum would make the wet signal
    // louder; 88200 Hz gives a factor of 0.5.
    const double gain = kBuiltinRoomRate / dstRate;
    for (std::size_t i = 0; i < produced && i < std::size_t(n); ++i) destination[i] = static_cast<float>(out[i] * gain);
    return true;
}

bool ConvoReverbModule::buildRoom(int room, double rate, ImpulseResponse& into) const
{
    const int builtin = impulseLength(room);
    const float* right = nullptr;
    const float* left = impulseSamples(room, &right);
    // Read once, so that the length and both channels agree even if a parameter call writes a new
    // value meanwhile.
    const double dur = duration.load(), size = roomSize.load(), fade = decay.load();
    const long long n = targetLength(room, rate, dur, size);
    // The linked samples are read-only, so a decay other than 1 needs an owned copy that can be
    // scaled.
    if (n == builtin && rate == kBuiltinRoomRate && fade == 1.0) {
        const float* arrays[2] = {left, right};
        into.borrow(arrays, builtin, 2);
        return true;
    }
    into.clear();
    into.setChannelCount(2);
    // The upper bound keeps n within an int. A length of 0 is no failure: it leaves the impulse
    // empty.
    if (n < 0 || n > (1LL << 30) || (n > 0 && into.setLength(int(n), true) != int(n))) {
        into.clear();
        return false;
    }
    const float* sources[2] = {left, right};
    for (int c = 0; c < 2 && n > 0; ++c) {
        float* dst = into.ownedSamples(c);
        if (n == builtin && rate == kBuiltinRoomRate) {
            std::memcpy(dst, sources[c], sizeof(float) * std::size_t(n));
        } else if (!convertImpulseChannel(sources[c], builtin, dst, int(n), size * rate)) {
            into.clear();
            return false;
        }
        if (fade != 1.0) {
            // The fade runs in seconds whatever the rate: with decay 0 the level after one second
            // is exp(-5), about 0.0067, and with decay 0.5 it is exp(-2.5), about 0.082.
            const double k = -5.0 * (1.0 - fade) / rate;
            for (long long i = 0; i < n; ++i) dst[i] = static_cast<float>(dst[i] * std::exp(k * double(i)));
        }
    }
    return true;
}

void ConvoReverbModule::loadCurrentRoom()
{
    // kNoRoom fails this test, so nothing is loaded before a room was chosen.
    if (currentRoom_ >= 0 && currentRoom_ < kBuiltinRoomCount) convolver_.setImpulse(impulses_[currentRoom_]);
}

void ConvoReverbModule::changeSampleRate(float rate)
{
    // Build everything aside; only a complete set replaces the current one.
    ImpulseResponse fresh[kBuiltinRoomCount];
    // Needed on its own: a rate of 0 gives every room length 0, which buildRoom accepts.
    bool ok = rate > 0;
    for (int r = 0; r < kBuiltinRoomCount; ++r) {
        ok = buildRoom(r, double(rate), fresh[r]) && ok;
    }
    if (!ok) {
        CLog::Log("audio_engine", CLog::eError, "ConvoReverbModule:32 [ Norvak::dsp::ConvoReverbModule::changeSampleRate ] invalid sample rate");
        throw std::invalid_argument("invalid sample rate");
    }
    // The old impulses move into fresh and live until the function returns, by which time the
    // convolver has been given the new one.
    for (int r = 0; r < kBuiltinRoomCount; ++r) std::swap(impulses_[r], fresh[r]);
    sampleRate_ = rate;
    currentRoom_ = requestedRoom.load();
    loadCurrentRoom();
    dryGain_ = wetGain_ = 0;
    // At 44100 Hz and a blockSize of 32 a step is about 0.0018, so a gain needs 552 calls from 0
    // to 1, about 0.4 s if each call brings 32 samples.
    gainStep_ = 2.5f / rate * blockSize;
}

void ConvoReverbModule::rebuildCurrentImpulse()
{
    if (currentRoom_ < 0 || currentRoom_ >= kBuiltinRoomCount) return;
    ImpulseResponse fresh;
    if (!buildRoom(currentRoom_, double(sampleRate_), fresh)) return; // keeps the previous impulse
    // As in changeSampleRate, the replaced impulse is released only after the new one is loaded.
    std::swap(impulses_[currentRoom_], fresh);
    loadCurrentRoom();
}

// Loads the impulse as it was last built, possibly with older shaping values;
// rebuildCurrentImpulse brings it up to date.
void ConvoReverbModule::switchRoom()
{
    const int room = requestedRoom.load();
    if (room == currentRoom_ || room < 0 || room >= kBuiltinRoomCount) return;
    currentRoom_ = room;
    loadCurrentRoom();
}

bool ConvoReverbModule::applyThreadingMode()
{
    const bool wanted = threadingRequest_.load();
    if (wanted == convolver_.threadingAllowed()) return false;
    convolver_.setThreadingAllowed(wanted);
    loadCurrentRoom(); // clears the reverb tail
    return true;
}

void ConvoReverbModule::updateParameters(bool settle)
{
    auto glide = [this, settle](float& gain, float target) {
        const float d = target - gain;
        if (settle)
            gain = target;
        else if (d > gainStep_)
            gain += gainStep_;
        else if (d >= -gainStep_)
            gain = target;
        else
            gain -= gainStep_;
    };
    // The owner's values are read first: the gains go for the values of this block.
    for (Slot& s : slots_)
        if (s.source && std::memcmp(&s.value, s.source, sizeof(float)) != 0) s.value = *s.source;
    // Only the first two slots act here. Room and shaping take effect through the atomic fields
    // instead.
    glide(dryGain_, slots_[0].value);
    glide(wetGain_, slots_[1].value);
}

void ConvoReverbModule::mixConvolution(float* outL, float* outR, int n)
{
    const float* in[2] = {outL, outR};
    // The input lies in the buffers that the mix below overwrites, so it must be pushed first.
    convolver_.push(in, n, 2);
    // When fewer than n wet samples are ready, they go to the end of the block: with n = 512 and m
    // = 384, samples 0..127 are dry only.
    const int m = std::min(n, convolver_.available(n));
    const float* wet[2] = {convolver_.output(0), convolver_.output(1)};
    float* out[2] = {outL, outR};
    for (int c = 0; c < 2; ++c) {
        for (int t = 0; t < n - m; ++t) out[c][t] *= dryGain_;
        for (int t = 0; t < m; ++t) out[c][n - m + t] = dryGain_ * out[c][n - m + t] + wetGain_ * wet[c][t];
    }
    // Comes last because the mix still reads the output being consumed.
    convolver_.consume(m);
}

int ConvoReverbModule::process(const float* inL, const float* inR, float* outL, float* outR, const EffectBlockInfo& info)
{
    // Until the owner sets ready, the output buffers are left untouched.
    if (!ready.load(std::memory_order_acquire)) return 0;
    threadingRequest_.store(info.offline == 0, std::memory_order_relaxed);
    convolver_.setWaitForTail(info.offline != 0);
    // A negative count would turn into a huge size in the copies below.
    const int total = std::max(int(info.numSamples), 0);
    if (outL != inL) std::memmove(outL, inL, sizeof(float) * std::size_t(total));
    if (outR != inR) std::memmove(outR, inR, sizeof(float) * std::size_t(total));
    // Once per call, before the split, so all pieces of a long block share the same gains; 10000
    // samples run as 4096, 4096 and 1808.
    updateParameters(info.offline != 0);
    for (int done = 0; done < total; done += UniformConvolver::kMaxBlock) // the convolver takes 4096 at a time
        mixConvolution(outL + done, outR + done, std::min(total - done, UniformConvolver::kMaxBlock));
    return 0;
}

} // namespace Norvak::dsp
