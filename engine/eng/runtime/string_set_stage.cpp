/*
 * Prepares buffers, delays, gains and filters for the strings, pedals and microphones on the
 * control side, and renders them block by block on the audio side. applyModel fills a fresh Data,
 * updates the member stages and publishes the Data last; adoptPayload moves running delay and
 * filter state from the old Data to the new one, then switches. In each block beginBlock clears
 * the buses and derives the damper lift, process renders strings, reverb and pedal noises,
 * processMicrophones adds cabinets, convolution and microphone delays, and equalize filters the
 * mix. Adoption or a full reset sets routesResetPending, which processMicrophones consumes.
 */
#include "eng/runtime/string_set_stage.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "bas/report_ring.h"
#include "dsp/interleaved_sample_data.h"
#include "eng/piano/duplex_model.h"

namespace kelm {

// Finds the first segment whose right end is not below x and interpolates in it: points (0, 0.2)
// and (1, 0.8) give 0.2 + 0.6 * 0.25 = 0.35 at x = 0.25. Where two points share an x, that x reads
// the first one's y.
float PointCurve::at(float x) const
{
    if (points.empty()) return x;
    if (x <= points.front().first) return points.front().second;
    if (x >= points.back().first) return points.back().second;
    for (size_t i = 1; i < points.size(); ++i) {
        const auto& [x1, y1] = points[i];
        if (x > x1) continue;
        const auto& [x0, y0] = points[i - 1];
        // With ascending points x lies above x0 here, so the test only keeps unordered points from
        // dividing by zero or by a negative width.
        return x1 > x0 ? y0 + (y1 - y0) * (x - x0) / (x1 - x0) : y1;
    }
    // With ascending points this is reached only by a NaN x on a single-point curve, which fails
    // both end tests and never enters the loop.
    return points.back().second;
}

// The members share the stage's context, so their updates belong to the same transaction. The
// pedal noises start at 0 and 1, the pair p and 1 - p that process() gives them while the pedals
// rest at 0.
HarpAndPedals::HarpAndPedals(RtUpdateContext* context)
    : RtUpdatable(context),
      harp(context),
      harpReverb(context),
      pedalDown(0.0f, context),
      pedalUp(1.0f, context),
      damperNoise(context),
      damperSmoother(context),
      cabinets{CabinetReverb(context), CabinetReverb(context), CabinetReverb(context), CabinetReverb(context)}
{
    // No Data exists yet, so the harmonic pedal starts at 0 here and not at a model's rest value.
    resetPedals();
}

float HarpAndPedals::pedalNoiseLevel(float userDb, bool actionNoises, float instrumentGain, float modelLevel)
{
    // The negated comparison also turns a NaN level into silence.
    if (!actionNoises || !(userDb > -90.0f)) return 0.0f;
    // The user level is capped at 40 dB, a factor of 100. With both other factors at 1, 0 dB gives
    // about 9.56 and -20 dB about 0.956.
    return std::pow(10.0f, std::min(userDb, 40.0f) / 20.0f) * instrumentGain * modelLevel * kNoiseScale;
}

namespace {
// One-channel interleaved scratch of n frames.
void makeScratch(InterleavedSampleData& s, uint32_t channels, uint32_t frames, float rate)
{
    // Sample i of channel c lies at i * channels + c, so two channels of 64 frames take 128
    // floats.
    s.sampleRate = rate;
    s.channelCount = channels;
    s.samples.resize(size_t(channels) * frames);
    s.samples.fill(0.0f);
}
} // namespace

// Builds into a local Data, so a failure on the way drops it and the audio side keeps the one it
// has. The steps that size buffers and design filters are done here, leaving the audio side to
// move state and switch.
bool HarpAndPedals::applyModel(const StringSetSettings& s, const DuplexModel& duplex, size_t keyCount)
{
    // The rate scales delay times and windows below, so zero, negative, infinite and NaN rates are
    // refused before anything is built.
    if (!KELM_CHECK(s.internalRate > 0.0f && std::isfinite(s.internalRate))) return false;
    if (!KELM_CHECK(s.blockLength >= 8 && s.blockLength % 4 == 0 && s.blockLength <= DelayBuffer::kMaxBlockSize))
        return false;
    // A sound without microphones is rendered as one microphone.
    const uint32_t channels = std::max(s.channels, 1u);
    // The mix before the microphones has one or two channels, however many the sound has: five
    // sound channels still give two outputs.
    const uint32_t outputs = std::min(channels, 2u);

    auto d = std::make_unique<Data>();
    d->internalRate = s.internalRate;
    d->blockLength = s.blockLength;
    d->channels = channels;
    d->outputChannels = outputs;
    d->sustainThreshold = s.sustainThreshold;
    d->harmonicRest = s.harmonicRest;
    d->kind4 = s.kind4;
    d->stringsActive = s.stringsActive;
    d->harpReverbActive = s.harpReverbActive;
    d->averageStringLevel = std::min(s.averageStringLevel, 1.0f);
    d->stringGain = s.stringGain;
    d->stringReverbSend = s.stringReverbSend;
    d->dampingCurve = s.dampingCurve;
    d->gateCurve = s.gateCurve;
    d->feedbackCurve = s.feedbackCurve;
    // Outputs past the end of the settings' lists keep a gain of 1 and a delay of 0.
    d->outputGains.assign(outputs, 1.0f);
    std::vector<float> delays(outputs, 0.0f);
    std::vector<uint32_t> lines(outputs, 0);
    for (uint32_t i = 0; i < outputs; ++i) {
        if (i < s.outputGains.size()) d->outputGains[i] = s.outputGains[i];
        if (i < s.outputDelays.size()) delays[i] = s.outputDelays[i];
        lines[i] = i;
    }
    if (!d->outputDelay.setDelays(s.blockLength, lines, delays, s.internalRate)) return false;
    d->hasRoutes = s.convolutionRoutes != nullptr;
    // Without routes the flag must be off: process() leaves the strings out of the direct mix when
    // it is set, counting on the board to carry them.
    d->stringsThroughBoard = s.stringsThroughBoard && d->hasRoutes;
    // The string paths carry only the channels the buses read.
    const uint32_t heard = std::min(outputs, microphoneWidth(d->stringsThroughBoard, channels));
    // For a four-channel sound there are two outputs; two string channels are kept without the
    // board and one with it. The delays and lines are cut to that width to match the buffers
    // below.
    const std::vector<float> heardDelays(delays.begin(), delays.begin() + heard);
    const std::vector<uint32_t> heardLines(lines.begin(), lines.begin() + heard);
    d->stringBuffer = SamplesChunk(heard, s.blockLength);
    d->stringBuffer.clear();
    d->spreadBuffer = SamplesChunk(heard, s.blockLength);
    d->spreadBuffer.clear();

    // The upper limit matches the cabinets array and the microphoneMono pointers, both of which
    // are indexed by microphone.
    d->microphoneCount = std::min(std::max(s.microphoneCount, 1u), kMaxMicrophones);
    if (!s.multiMicrophone && !KELM_CHECK(d->microphoneCount == 1)) return false;
    d->multiMicrophone = s.multiMicrophone;
    // Set 2 reads the network's channels when the network runs, else the one
    // string output; set 3 only sounds without the network.
    d->sparseNetwork = s.sparseNetwork;
    d->networkInUse = d->multiMicrophone && s.sparseNetwork;
    d->undelayedFeed = s.undelayedFeed;
    if (d->networkInUse) {
        // The explicit line list pairs output i with input channel i, since this set reads the
        // network's separate channels; the other branch reads the single string output and passes
        // no list.
        if (!d->stringDelay.setDelays(s.blockLength, heardLines, heardDelays, s.internalRate)) return false;
        SpatapParam network(kNetworkQuality);
        network.sampleRate = s.internalRate;
        // The network writes into spreadBuffer, so its channel count has to equal that buffer's.
        network.channels = int32_t(heard);
        if (!s.networkTimes.empty()) network.channelTimes = s.networkTimes;
        d->network.build(network);
    } else {
        if (!d->stringDelay.setDelays(s.blockLength, heardDelays, s.internalRate)) return false;
    }
    if (d->multiMicrophone && !d->networkInUse) {
        std::vector<float> spread(heard, 0.0f);
        d->spreadGains.assign(heard, 1.0f);
        for (uint32_t i = 0; i < heard; ++i) {
            if (i < s.spreadDelays.size()) spread[i] = s.spreadDelays[i];
            const float gain = i < s.spreadGains.size() ? s.spreadGains[i] : 1.0f;
            const float value = i < s.channelValues.size() ? s.channelValues[i] : 1.0f;
            // The model's value can only lower the gain: 0.9 with a value of 1.5 becomes 0.6,
            // while a value of 0.5 leaves 0.9.
            d->spreadGains[i] = gain / (value > 1.0f ? value : 1.0f);
        }
        if (!d->spreadDelay.setDelays(s.blockLength, spread, s.internalRate)) return false;
    }
    makeScratch(d->noiseScratch, outputs, s.blockLength, s.internalRate);
    makeScratch(d->damperScratch, 1, s.blockLength, s.internalRate);
    // Stands in as the one band list when the settings bring none. The equaliser is set up for the
    // sound's channels, not the two outputs, because the mix can be widened before it is filtered.
    const ParametricEqualizer::BandList flat;
    if (!d->equalizer.setup(s.equalizer.empty() ? std::span<const ParametricEqualizer::BandList>(&flat, 1)
                                                : std::span<const ParametricEqualizer::BandList>(s.equalizer),
            s.internalRate, channels))
        return false;

    d->cabinetStage = s.cabinetStage;
    if (d->hasRoutes) d->routeInput = SamplesChunk(uint32_t(s.convolutionRoutes->inputCount()), s.blockLength);
    // Microphones past the listed designs get no cabinet, and designs past the microphone count
    // are ignored, so the index stays inside the cabinets array.
    d->cabinetCount = uint32_t(std::min<size_t>(s.cabinets.size(), d->microphoneCount));
    // These delays serve the mono microphone buses, which are neither cleared nor read when routes
    // exist. Entries the settings lack stay at 0 seconds.
    if (d->multiMicrophone && !d->hasRoutes) {
        d->microphoneDelays.resize(d->microphoneCount);
        for (uint32_t m = 0; m < d->microphoneCount; ++m) {
            std::vector<float> delays(outputs, 0.0f);
            if (m < s.microphoneDelays.size())
                for (uint32_t j = 0; j < outputs && j < s.microphoneDelays[m].size(); ++j)
                    delays[j] = s.microphoneDelays[m][j];
            if (!d->microphoneDelays[m].setDelays(s.blockLength, delays, s.internalRate)) return false;
        }
    }

    // The members publish in the same transaction.
    if (!harp.setModel(duplex, keyCount)) return false;
    if (s.harpReverbActive) harpReverb.update(s.harpReverb);
    const bool noiseMissing = s.requirePedalNoises && (s.pedalDownNoise == nullptr || s.pedalUpNoise == nullptr);
    if (noiseMissing && !missingNoiseWarned_)
        warning("pdNs", "the sound's pedal noise recordings are missing; the pedal plays without its noise");
    // Remembers the state rather than the fact of having warned, so the warning comes back if a
    // later model lacks its recordings after one that did not.
    missingNoiseWarned_ = noiseMissing;
    const bool synthesized = s.damperNoise.synthesized;
    pedalDown.update(s.pedalDownNoise, s.pedalDownLevel, s.pedalReleaseTime, s.pedalNoiseTime, s.internalRate,
        synthesized);
    pedalUp.update(s.pedalUpNoise, s.pedalUpLevel, s.pedalReleaseTime, s.pedalNoiseTime, s.internalRate,
        synthesized);
    damperNoise.update(s.damperNoise);
    for (uint32_t m = 0; m < d->cabinetCount; ++m) cabinets[m].update(s.cabinets[m]);
    // A model without routes has to remove the previous model's route from the shared convolver,
    // or that route would stay installed under the key.
    if (convolver_) {
        if (s.convolutionRoutes)
            convolver_->setRoutes(kRouteKey, s.blockLength, 1, *s.convolutionRoutes);
        else
            convolver_->removeRoute(kRouteKey);
    }
    // Rounding up keeps a short nonzero time at one sample or more; 0.01 s at 44100 Hz gives 441
    // samples, and a negative time gives 0.
    const uint32_t window = uint32_t(std::ceil(std::max(s.smootherSeconds, 0.0f) * s.internalRate));
    damperSmoother.configure(s.smootherRelease, window, s.blockLength);
    return setPayload(d.release());
}

// Must run before the block's rendering. The members take over their own pending data first,
// whether or not the stage itself has a new Data.
void HarpAndPedals::adoptPayload(float mappedSustain, float restValue)
{
    harp.adoptPayload();
    harpReverb.beginBlock();
    pedalDown.beginBlock();
    pedalUp.beginBlock();
    damperNoise.beginBlock();
    damperSmoother.adoptPayload();
    for (CabinetReverb& c : cabinets) c.beginBlock();
    Data* next = static_cast<Data*>(pendingPayload());
    if (!next) return;
    // The mapped sustain can change with the new model without any setSustain call, so it is
    // stored here and the three noise members are flagged along with it.
    if (mappedSustain != sustainMapped) {
        sustainPrevious = sustainMapped;
        sustainMapped = mappedSustain;
        pedalDown.suppress = pedalUp.suppress = true;
        damperNoise.resetPending = true;
    }
    sustainRest = restValue;
    // State has to move before adopt(1), while data() still returns the old Data. On the first
    // adoption there is none, and the new delays start as built.
    if (Data* old = data()) {
        next->outputDelay.adoptFrom(old->outputDelay);
        // While the strings are off, process() does not write these delays, so their content is
        // carried over only between two models that both render strings.
        if (next->stringsActive && old->stringsActive) {
            next->stringDelay.adoptFrom(old->stringDelay);
            next->spreadDelay.adoptFrom(old->spreadDelay);
        }
        next->network.takeStateFrom(old->network);
        next->equalizer.takeStateFrom(old->equalizer, true);
        if (next->microphoneCount == old->microphoneCount)
            for (size_t m = 0; m < next->microphoneDelays.size() && m < old->microphoneDelays.size(); ++m)
                next->microphoneDelays[m].adoptFrom(old->microphoneDelays[m]);
        // Strings switched on or off change what the microphone buses carry, so the next
        // processMicrophones() resets the convolver route and arms the cabinets' declick.
        if (next->stringsActive != old->stringsActive) routesResetPending = true;
    }
    adopt(1);
}

void HarpAndPedals::resetPedals()
{
    // The mapped position returns to the sustain curve's rest value, which need not be 0, while
    // the raw one goes to 0. Setting the previous position to the same value leaves no movement
    // between the two.
    sustainMapped = sustainPrevious = sustainRest;
    sustainRaw = 0.0f;
    const Data* d = data();
    harmonic = harmonicPrevious = d ? d->harmonicRest : 0.0f;
    harmonicThird = 0.0f;
    damperSmoother.resetPending = true;
    releaseHold = 0;
    aboveThreshold = false;
    sostenuto = superSostenuto = soft = rattle = luteStop = celeste = pinchHarmonic = glissando = 0.0f;
    wah[0] = wah[1] = wah[2] = 0.0f;
}

// Clears sounding state in place and leaves the pedal positions alone. It is called at the start
// of a block or out of process() on a runaway, and drops a pending request since the work is then
// done.
void HarpAndPedals::fullReset()
{
    harp.resetPending = true;
    harpReverb.resetPending = true;
    if (Data* d = data()) {
        d->outputDelay.reset();
        d->stringDelay.reset();
        d->spreadDelay.reset();
        d->network.reset();
        d->equalizer.clearState();
        d->stringBuffer.clear();
        d->spreadBuffer.clear();
        for (MultichannelDelay& line : d->microphoneDelays) line.reset();
    }
    for (CabinetReverb& c : cabinets) c.resetPending = true;
    if (convolver_) convolver_->reset(kRouteKey);
    pedalDown.reset();
    pedalUp.reset();
    damperNoise.reset();
    routesResetPending = true;
    fullResetPending = false;
}

bool HarpAndPedals::beginBlock(std::span<StringSetBuses> buffers)
{
    Data* d = data();
    if (!KELM_CHECK(d)) return false;
    // Comes before the lift is computed, so the block is rendered from cleared members.
    if (fullResetPending) fullReset();
    for (StringSetBuses& b : buffers) {
        for (SamplesChunk* bus : {b.stringInput, b.secondInput, b.thirdInput, b.harpReverbInput, b.stringOutput,
                 b.keyDirect, b.microphoneArray})
            if (bus) bus->clear();
        // With convolution routes the keys feed the array only.
        if (!d->hasRoutes)
            for (SamplesChunk* bus : b.microphoneMono)
                if (bus) bus->clear();
    }

    // The dampers follow the larger of the two pedals, except that for a moment
    // after the sustain pedal came up the harmonic pedal does not hold them.
    const float a = d->kind4 ? 1.0f : harmonic;
    const float b = sustainMapped;
    float target = std::max(a, b);
    // Starts only in the block where the sustain falls to the threshold or below, as
    // aboveThreshold still holds the previous block's state. At 44100 Hz the hold is 13230
    // samples, which lasts 207 blocks of 64.
    if (b <= d->sustainThreshold && aboveThreshold) releaseHold = int32_t(kReleaseHoldSeconds * d->internalRate);
    if (releaseHold > 0) {
        target = b;
        releaseHold = std::max(releaseHold - int32_t(d->blockLength), 0);
    }
    aboveThreshold = b > d->sustainThreshold;
    // Kept unsmoothed; process() falls back on it when the smoother has no output.
    lift = target;
    damperSmoother.setTarget(target);
    damperSmoother.process(d->blockLength);
    if (d->stringsActive || d->harpReverbActive) harp.setFloor(d->dampingCurve.at(target));
    return true;
}

// Empties the string buses and the mix so that later stages of the same block do not pick up the
// bad values, then resets at once rather than at the next beginBlock. The key direct and mono
// microphone buses are left as they are.
void HarpAndPedals::runaway(float value, const StringSetBuses& buses, SamplesChunk& mix)
{
    ++runawayBlocks;
    for (SamplesChunk* bus : {buses.stringInput, buses.secondInput, buses.thirdInput, buses.harpReverbInput,
             buses.stringOutput, buses.microphoneArray})
        if (bus) bus->clear();
    mix.clear();
    fullReset();
    deferReport(kReportWarning, "hpRn", "string input %g out of range: strings reset", double(value));
}

bool HarpAndPedals::process(SamplesChunk& mix, const StringSetBuses& k)
{
    Data* d = data();
    if (!KELM_CHECK(d)) return false;
    // microphoneArray is not required here; without it the strings still reach the mix.
    if (!KELM_CHECK(k.stringInput && k.secondInput && k.thirdInput && k.harpReverbInput && k.stringOutput)) return false;
    const uint32_t n = d->blockLength;
    if (!KELM_CHECK(k.stringInput->frames == n && mix.frames == n && mix.channelCapacity >= d->outputChannels))
        return false;
    // Only the first sample of the block is tested. The negated comparison sends NaN to the
    // runaway branch too: 300.9 passes, 301 and -301 do not.
    const float first = k.stringInput->channel(0)[0];
    if (!(std::fabs(first) < kRunawayInput)) {
        runaway(first, k, mix);
        return false;
    }
    float* input = k.stringInput->channel(0);
    float* output = k.stringOutput->channel(0);
    if (d->stringsActive) {
        // Damper noise into the string input.
        d->damperScratch.samples.fill(0.0f);
        damperNoise.process(d->damperScratch, damperLiftSum, damperLiftCompanion);
        // Added before the string set runs, so the strings resonate with the damper noise as they
        // do with the keys' input.
        for (uint32_t i = 0; i < n; ++i) input[i] += d->damperScratch.samples.data[i];
        harp.process(input, k.secondInput->channel(0), k.thirdInput->channel(0), output, n);
        // What the microphones hear of the strings.
        const SamplesChunk* heard = &d->stringBuffer;
        if (d->networkInUse) {
            // The network decorrelates the output channels; set 2 delays each.
            d->network.process(*k.stringOutput, d->spreadBuffer);
            d->stringDelay.write(d->spreadBuffer);
            d->stringDelay.process(d->stringBuffer, false);
            // Changes the microphones' feed alone; the mix still takes the delayed stringBuffer at
            // the end.
            if (d->undelayedFeed) heard = &d->spreadBuffer;
        } else {
            d->stringDelay.write(*k.stringOutput);
            d->stringDelay.process(d->stringBuffer, false);
            if (d->multiMicrophone) {
                // Set 3: each channel's delayed string output at its gain, over
                // the string output itself.
                d->spreadDelay.write(*k.stringOutput);
                d->spreadDelay.process(d->spreadBuffer, false);
                for (uint32_t c = 0; c < d->spreadBuffer.channels; ++c) {
                    float* s = d->spreadBuffer.channel(c);
                    const float g = d->spreadGains[c];
                    // With a gain of 0.6, a delayed sample of 0.5 and a string output of 0.2 the
                    // result is 0.6 * 0.5 + 0.2 = 0.5.
                    for (uint32_t i = 0; i < n; ++i) s[i] = g * s[i] + output[i];
                }
                heard = &d->spreadBuffer;
            }
        }
        if (k.microphoneArray) {
            // The buses the header's routes name, channel c from channel c.
            const uint32_t mics = d->stringsThroughBoard ? d->microphoneCount : 1;
            const uint32_t width = microphoneWidth(d->stringsThroughBoard, d->channels);
            for (uint32_t mic = 0; mic < mics; ++mic)
                for (uint32_t c = 0; c < heard->channels; ++c) {
                    // Through the board the width is 1 and microphone 2 is channel 2. Otherwise
                    // only microphone 0 is fed, on its first one or two channels.
                    const uint32_t at = mic * width + c;
                    if (at >= k.microphoneArray->channels) break;
                    float* m = k.microphoneArray->channel(at);
                    const float* s = heard->channel(c);
                    for (uint32_t i = 0; i < n; ++i) m[i] += s[i] * d->stringGain;
                }
        }
        float* send = k.harpReverbInput->channel(0);
        // The reverb hears the undelayed string output, added to what the bus already carries.
        for (uint32_t i = 0; i < n; ++i) send[i] += output[i] * d->stringReverbSend;
    } else {
        // The mix adds stringBuffer below even with the strings off, so the last sounding block
        // must not remain in it.
        d->stringBuffer.clear();
    }

    mix.resize(d->outputChannels, false);
    mix.clear();
    if (d->harpReverbActive && harpReverb.payload(0)) {
        const float* smooth = damperSmoother.output();
        // One value serves the whole block: the smoothed lift at its last sample.
        const float s = smooth ? smooth[n - 1] : lift;
        harpReverb.process(mix, *k.harpReverbInput, d->gateCurve.at(s) * d->averageStringLevel,
            d->feedbackCurve.at(s) * d->averageStringLevel);
    }

    // Pedal noises: the press noise at the pedal position, the release noise at
    // its complement.
    const float p = std::max(sustainMapped, harmonic);
    // The noises share one interleaved scratch and are added up in it. A pedal position of 0.3
    // drives the press noise with 0.3 and the release noise with 0.7.
    d->noiseScratch.samples.fill(0.0f);
    pedalDown.process(d->noiseScratch, p);
    pedalUp.process(d->noiseScratch, 1.0f - p);
    const uint32_t nc = d->outputChannels;
    for (uint32_t c = 0; c < nc; ++c) {
        float* m = mix.channel(c);
        for (uint32_t i = 0; i < n; ++i) m[i] += d->noiseScratch.samples.data[size_t(i) * nc + c];
    }

    // Delays the reverb and pedal noises only. The strings join afterwards because stringBuffer
    // has already passed its own delay set and would otherwise be delayed twice.
    d->outputDelay.write(mix);
    d->outputDelay.process(mix, false);
    if (!d->stringsThroughBoard) mix.mixWithGains(d->stringBuffer, d->outputGains);
    return true;
}

// Adds the microphone paths to the mix that process() left. The cabinets and the convolver read
// the microphone array; the delayed mono buses are used for several microphones without routes,
// independent of the cabinet switch.
bool HarpAndPedals::processMicrophones(SamplesChunk& mix, const StringSetBuses& k)
{
    Data* d = data();
    if (!KELM_CHECK(d)) return false;
    if (d->cabinetStage) {
        const uint32_t n = d->channels;
        const uint32_t width = microphoneWidth(d->stringsThroughBoard, n);
        if (k.microphoneArray && KELM_CHECK(k.microphoneArray->channels >= width * d->microphoneCount)) {
            for (uint32_t m = 0; m < d->cabinetCount; ++m) {
                // The audio side plays what it adopted (lastPayload is the control side's).
                if (!cabinets[m].payload(0)) continue;
                SamplesChunk bus;
                // A view of this microphone's channels inside the array, without copying: at width
                // 2, microphone 1 starts at channel 2.
                bus.attach(width, k.microphoneArray->frames, k.microphoneArray->channel(m * width));
                if (routesResetPending) cabinets[m].armInputDeclick();
                cabinets[m].process(mix, bus, d->outputGains);
            }
            if (convolver_ && d->hasRoutes) {
                // The routes take the first channel of each microphone's bus and
                // give one channel per microphone, so past two microphones the mix
                // (the pedals' noises in at most two channels) widens first, its
                // further channels hearing the first ones in turn.
                const uint32_t sounding = mix.channels;
                if (sounding > 0 && sounding < n && n <= mix.channelCapacity) {
                    mix.resize(n, false);
                    // With two channels sounding and four wanted, channel 2 copies channel 0 and
                    // channel 3 copies channel 1.
                    for (uint32_t c = sounding; c < n; ++c)
                        std::copy_n(mix.channel(c % sounding), mix.frames, mix.channel(c));
                }
                SamplesChunk& in = d->routeInput;
                // Inputs beyond the microphone count start over: four inputs with two microphones
                // read microphones 0, 1, 0, 1.
                for (uint32_t c = 0; c < in.channels; ++c)
                    std::copy_n(k.microphoneArray->channel((c % d->microphoneCount) * width), in.frames, in.channel(c));
                if (routesResetPending) convolver_->reset(kRouteKey);
                convolver_->process(kRouteKey, in, mix, true);
            }
        }
    }
    // Cleared only after the cabinets and the convolver have both had the chance to act on it.
    routesResetPending = false;
    if (d->multiMicrophone && mix.channels > 0 && !d->hasRoutes)
        for (uint32_t m = 0; m < d->microphoneCount && m < d->microphoneDelays.size(); ++m) {
            SamplesChunk* mono = k.microphoneMono[m];
            if (!mono) continue;
            d->microphoneDelays[m].write(*mono);
            d->microphoneDelays[m].process(mix, true, d->outputGains.data());
        }
    return true;
}

bool HarpAndPedals::equalize(SamplesChunk& mix)
{
    Data* d = data();
    if (!KELM_CHECK(d)) return false;
    // The mix must have the width the equaliser was set up for; on a mismatch it is left
    // unfiltered and false is returned.
    if (!KELM_CHECK(mix.channels == d->equalizer.channelCount)) return false;
    return d->equalizer.process(mix);
}

} // namespace kelm
