/*
 * Turns timed note, pedal and controller events into changes on the voices of a key table, and
 * turns a control-side configuration into the state they are played with. applyConfig checks a
 * configuration, builds a Data payload from it and publishes that together with the settings of
 * the attached parts in one transaction. On the audio side switchPayloads adopts what is pending
 * and sets data_, which event handling and damper code then read without a null check.
 * processEventsUntil times the queued events for handleEvent, while dampKeys works out how far
 * each key's dampers are lifted. Status travels the other way: publishStatus fills a record and
 * collectStatus reads it, passing record indices through atomic slots.
 */
#include "eng/runtime/rt_manager.h"

#include <algorithm>
#include <cmath>

#include "bas/cpu.h"
#include "bas/error.h"
#include "bas/report_ring.h"
#include "eng/params/param.h"
#include "eng/piano/model_piano.h"

namespace kelm {

namespace {

// As an event's channel this value addresses the voices of all channels at once. keyOf lets it
// through as well, since it refuses channels only from 0xffff up.
constexpr uint32_t kAllChannels = 0xfffe;
// Highest single channel. Bend, channel aftertouch and channel bow events above it are ignored,
// while note-offs and channel-notes-off above it act on all channels.
constexpr uint32_t kMaxChannel = 1023;

// Fixed seeds of the manager's generator: at construction, and after all-notes-off.
constexpr uint32_t kSeed[4] = {0x2545f491u, 0x9e3779b9u, 0x7f4a7c15u, 0x1b873593u};
// kStopEverything brings back the first set as well, so the velocity dither then repeats the
// sequence of a new manager.
constexpr uint32_t kReseed[4] = {0x85ebca6bu, 0xc2b2ae35u, 0x27d4eb2fu, 0x165667b1u};

// Pairs are compared as written and not reduced: 2:2 is refused although it equals 1:1. The first
// number is at no point smaller than the second, so the host rate is at least the internal rate.
bool validRatio(int l, int m)
{
    static constexpr int kPairs[6][2] = {{1, 1}, {3, 2}, {2, 1}, {3, 1}, {4, 1}, {5, 1}};
    for (const auto& p : kPairs)
        if (p[0] == l && p[1] == m) return true;
    return false;
}

// Stands in for a curve the configuration leaves empty. Point i is i / 127, so curve() returns its
// clamped input; index 128 must exist because curve() also reads the point after 127.
std::vector<float> identityCurve()
{
    std::vector<float> c(MidiManager::kCurvePoints);
    for (uint32_t i = 0; i < c.size(); ++i) c[i] = float(i) / 127.0f;
    return c;
}

} // namespace

// ---- Records -------------------------------------------------------------------

void MidiManager::Data::merge(Payload& older)
{
    // A reset asked for by a configuration that was never adopted still happens.
    resetRequest = resetRequest || static_cast<Data&>(older).resetRequest;
}

// Zero frames marks an empty meter. An empty side must not take part in the minimum and maximum,
// because its default values are not measurements: it is either ignored or overwritten as a whole.
void StatusLevelMeter::merge(const StatusLevelMeter& o)
{
    if (o.frames == 0) return;
    if (frames == 0) {
        *this = o;
        return;
    }
    peak = std::max(peak, o.peak);
    for (std::size_t i = 0; i < channelPeaks.size(); ++i) channelPeaks[i] = std::max(channelPeaks[i], o.channelPeaks[i]);
    lowestGain = std::min(lowestGain, o.lowestGain);
    frames += o.frames;
}

void StatusBlockStats::merge(const StatusBlockStats& o)
{
    if (o.frames == 0) return;
    if (frames == 0) {
        *this = o;
        return;
    }
    minLoad = std::min(minLoad, o.minLoad);
    maxLoad = std::max(maxLoad, o.maxLoad);
    overload = overload || o.overload;
    frames += o.frames;
}

// Brings a record to the empty state that the merges in publishStatus start from. The key list
// ends up with no entries, so collectStatus has to size it again before offering the record.
void MidiManager::StatusRecord::clear()
{
    renderedSeconds = spentSeconds = 0.0f;
    meter = LevelMeter{};
    effectMeters.fill(0.0f);
    realTime = false;
    keys.clear();
    stats = BlockStats{};
    blockMin = blockMax = blockMean = 0;
    droppedNoteOns = 0;
    remap = false;
}

// ---- Construction ----------------------------------------------------------------

MidiManager::MidiManager(VoicePool& pool) : pool_(pool)
{
    strings_.setConvolver(&convolver_);
    // The manager and the parts below share one context, which lets applyConfig publish all their
    // payloads with a single commit.
    attach(&context_);
    keys_.attach(&context_);
    diatonic_.attach(&context_);
    clavinet_.attach(&context_);
    mixer_.attach(&context_);
    limiter_.attach(&context_);
    upsampler_.attach(&context_);
    for (StatusRecord& r : status_.records) r.clear();
    std::copy(std::begin(kSeed), std::end(kSeed), random_.s);
    remap_.fill(-1.0f);
    // Reserved to its final size first, so no entry is moved while the list is being filled.
    aheadEntries_.reserve(pool_.size());
    for (uint32_t i = 0; i < pool_.size(); ++i) aheadEntries_.emplace_back(*this, *pool_.voice(i));
    voiceHome_.assign(pool_.size(), 0);
    keyHome_.fill(0xff);
    // Runs before a configuration has been adopted; resetProcessingState therefore tests data_
    // before it touches any buffer.
    allVoicesOff();
    // Neutral values: no bend, no aftertouch, full bow. All-notes-off and reset-controllers return
    // to the same three.
    bend_.reset(0.0f);
    aftertouch_.reset(0.0f);
    bow_.reset(1.0f);
}

MidiManager::~MidiManager()
{
    // No thread may still work on a voice: neither the render-ahead threads nor
    // the background jobs of the last block's worker pool.
    ahead_.stopThreads();
    if (auto* d = static_cast<Data*>(payload(0)); d != nullptr && d->pooled != nullptr) d->pooled->pool().drain();
    // Every voice goes back before the rows go.
    for (KeyState& row : keys_.rows()) {
        // removeVoice takes the voice out of the row's list, which is what moves row.voices on and
        // ends the loop.
        while (RowVoice* v = row.voices) {
            row.removeVoice(v);
            pool_.release(v);
        }
    }
    keys_.attach(nullptr);
    diatonic_.attach(nullptr);
    clavinet_.attach(nullptr);
    mixer_.attach(nullptr);
    limiter_.attach(nullptr);
    upsampler_.attach(nullptr);
    attach(nullptr);
}

// ---- Control side -------------------------------------------------------------------

bool MidiManager::buildStringBuses(Data& d)
{
    // Allocates the string stage's block buffers and the keys' delay lines. workerSlots and
    // rowSlots must already be final, since they set how many sets are made. False means a delay
    // line refused its taps; the payload still belongs to the caller, who deletes it.
    const ManagerConfig& c = d.config;
    const uint32_t n = c.blockSize;
    const uint32_t microphones = std::clamp(c.strings.microphoneCount, 1u, HarpAndPedals::kMaxMicrophones);
    const uint32_t width = HarpAndPedals::microphoneWidth(c.stringsThroughBoard, c.channels);
    // One set per key-job buffer; the first one holds the stage's buses, into
    // which the rows' feeds are summed.
    d.jobBuses.resize(d.workerSlots);
    Data::JobBuses& sum = d.jobBuses[0];
    for (SamplesChunk* mono : {&sum.stringInput, &sum.secondInput, &sum.thirdInput, &sum.harpReverbInput, &sum.stringOutput})
        *mono = SamplesChunk(1, n);
    sum.keyDirect = SamplesChunk(c.channels, n);
    // Microphone channels lie side by side: with two channels per microphone, channel 0 of
    // microphone 1 is channel 2 of the array.
    sum.microphoneArray = SamplesChunk(microphones * width, n);
    StringSetBuses view;
    // The view points into jobBuses[0], so jobBuses must not be resized once these pointers are
    // taken.
    view.stringInput = &sum.stringInput;
    view.secondInput = &sum.secondInput;
    view.thirdInput = &sum.thirdInput;
    view.harpReverbInput = &sum.harpReverbInput;
    view.stringOutput = &sum.stringOutput;
    view.keyDirect = &sum.keyDirect;
    view.microphoneArray = &sum.microphoneArray;
    d.busViews.push_back(view);
    // Each row gets feeds of its own, apart from the summed buses above.
    d.rowFeeds.resize(d.rowSlots);
    for (Data::RowFeeds& r : d.rowFeeds) {
        for (SamplesChunk* mono : {&r.stringInput, &r.secondInput, &r.thirdInput, &r.harpReverbInput, &r.stringOutput})
            *mono = SamplesChunk(1, n);
        r.microphoneArray = SamplesChunk(microphones * width, n);
    }
    d.stringMix = SamplesChunk(c.channels, n);
    // Without delays no key lines are made, and the code that resets or carries them over loops
    // over an empty list.
    if (c.microphoneDelays.empty()) return true;
    // Tap m w + j: channel j of microphone m, all from the key's one line.
    d.keyLines.resize(c.microphoneDelays.size());
    const std::vector<uint32_t> lines(std::size_t(microphones) * width, 0u);
    std::vector<float> taps(lines.size());
    for (std::size_t k = 0; k < d.keyLines.size(); ++k) {
        // A microphone without an entry gets delay 0. With three microphones and two delays, the
        // third hears the key undelayed.
        const std::vector<float>& delays = c.microphoneDelays[k];
        for (uint32_t m = 0; m < microphones; ++m)
            for (uint32_t j = 0; j < width; ++j)
                taps[std::size_t(m) * width + j] = m < delays.size() ? delays[m] : 0.0f;
        if (!d.keyLines[k].setDelays(n, lines, taps, c.internalRate)) return false;
    }
    return true;
}

// Returns false with no payload published when a check fails, the string buses cannot be built or
// the transaction does not open. A part that refuses its settings later does not fail the call:
// the stage that needs it is switched off in the payload or keeps its last state. Null keys leave
// the key rows as they are.
bool MidiManager::applyConfig(const ManagerConfig& c, const std::vector<KeySettings>* keys)
{
    // The comparisons are written so that a NaN rate fails them.
    const bool ratesOk = c.internalRate > 1000.0f && c.internalRate < 800000.0f && c.hostRate > 0.0f;
    // A block must cover a whole number of host frames: at 3:2, 256 frames give 384, while 255
    // would give 382.5 and is refused. validRatio stands first so that the remainder is never
    // taken with a zero divisor.
    const bool shapeOk = validRatio(c.ratioHost, c.ratioInternal) && c.blockSize > 0 && c.blockSize <= 4096 &&
        (c.blockSize * uint32_t(c.ratioHost)) % uint32_t(c.ratioInternal) == 0 && c.channels > 0 &&
        c.channels <= 8 && c.stages.size() <= kMaxStages && c.polyLimit > 0 && c.voicesPerKey > 0;
    bool curvesOk = true;
    for (const auto& curve : c.curves) {
        // An empty curve is allowed and later becomes the identity; any other must have the full
        // number of points, each finite.
        if (curve.empty()) continue;
        curvesOk = curvesOk && curve.size() == kCurvePoints;
        for (float v : curve) curvesOk = curvesOk && std::isfinite(v);
    }
    const bool keysOk = keys == nullptr || keys->size() <= kMaxKeys;
    // The string stage needs resonators for exactly the keys it is given.
    const bool stringsOk = !c.stringStage ||
        (keys != nullptr && c.stringModel != nullptr && c.stringModel->noteResonators.size() == keys->size() &&
            c.channels <= Mixer::kMaxOutputChannels && (c.microphoneDelays.empty() || c.microphoneDelays.size() == keys->size()));
    // What the output stage's parts would refuse inside the transaction is refused
    // here, before anything is published.
    const uint32_t outputs = c.outputStage && c.outputChannels != 0 ? c.outputChannels : c.channels;
    // An outputChannels of 0 means as many outputs as the mix has. Without an output stage these
    // limits do not apply, and the output keeps the mix's channel count.
    const bool outputOk = !c.outputStage ||
        (c.channels <= Mixer::kMaxOutputChannels && outputs <= Mixer::kMaxOutputChannels && c.limiter.order >= 1 &&
            c.limiter.order <= int(PeakLimiter::kMaxOrder) && c.clavinetPreset >= -1 && c.clavinetPreset < 16 &&
            (!c.mixer.microphoneMode || c.mixer.microphones.size() == c.channels));
    if (!KELM_CHECK(ratesOk && shapeOk && curvesOk && keysOk && outputOk && stringsOk)) return false;

    // Owned by this function until setPayload; each early return before that has to delete it.
    auto* d = new Data;
    d->config = c;
    d->hostBlock = c.blockSize * uint32_t(c.ratioHost) / uint32_t(c.ratioInternal);
    for (std::size_t i = 0; i < 4; ++i) d->curves[i] = c.curves[i].empty() ? identityCurve() : c.curves[i];
    // Null stages are skipped so that the used entries stand without gaps at the front. The size
    // check above keeps stageCount within the array.
    for (BlockStage* s : c.stages)
        if (s != nullptr) d->stages[d->stageCount++] = s;
    // A renderer set from outside takes precedence, and the payload then holds no pool. Otherwise
    // the pool is kept or replaced according to the number of key-job workers, with no renderer at
    // all for zero workers.
    d->renderer = nextRenderer_;
    const unsigned cpus = c.processors != 0 ? c.processors : cpuCount();
    d->split = splitMulticoreSetting(c.multicore, cpus, c.deferPrecompute);
    if (d->renderer == nullptr) {
        const int workers = d->split.keyJobWorkers;
        // A new count gets a new pool; the payload that still names the old one
        // keeps it alive until the audio side has drained it and given it back.
        if (workers == 0)
            pooled_.reset();
        else if (pooled_ == nullptr || pooled_->pool().requestedWorkers() != workers)
            pooled_ = std::make_shared<PoolRowRenderer>(workers);
        d->pooled = pooled_;
        // A plain pointer is enough here because d->pooled, set just above, keeps the renderer
        // alive as long as the payload.
        d->renderer = pooled_.get();
    }
    d->workerSlots = std::max<uint32_t>(1, d->renderer != nullptr ? d->renderer->workerSlots() : 1);
    // Deferred precomputation keeps one spare key-job buffer.
    if (d->split.deferredPrecompute) ++d->workerSlots;
    // Sized after the spare slot has been counted. buildStringBuses uses the same count, so the
    // two sets of buffers match.
    d->workers.assign(std::size_t(d->workerSlots) * c.blockSize, 0.0f);
    // Without new keys the row buffers follow the rows already built.
    d->rowSlots = keys != nullptr ? uint32_t(keys->size()) : keys_.builtCount();
    d->rowDirect.assign(std::size_t(d->rowSlots) * c.blockSize, 0.0f);
    d->mix.assign(std::size_t(c.channels) * c.blockSize, 0.0f);
    d->headBlock.sampleRate = c.internalRate;
    d->headBlock.channelCount = c.channels;
    // The head block borrows the mix's memory, so mix must not be resized after this.
    d->headBlock.samples.borrow(d->mix.size(), d->mix.data());
    d->outputChannels = outputs;
    d->output.assign(std::size_t(outputs) * d->hostBlock, 0.0f);
    if (c.outputStage) {
        d->stageMix = SamplesChunk(c.channels, c.blockSize);
        d->mixerOut = SamplesChunk(outputs, c.blockSize);
        d->finalOut = SamplesChunk(outputs, d->hostBlock);
    }
    {
        SpatapParam network(kOutputNetworkQuality);
        network.sampleRate = c.internalRate;
        network.channels = int32_t(outputs);
        d->outputNetwork.build(network);
    }
    // Built before the transaction opens, so a refusal can still drop the payload with nothing to
    // roll back.
    if (c.stringStage && !buildStringBuses(*d)) {
        delete d;
        return false;
    }
    d->mute = c.muteLevel;
    d->resetRequest = c.resetVoices;
    // Table from note to key, -1 where a note has no key; the diatonic damper mapping reads it.
    // With no key map and lowestNote 21, note 60 gives key 39 and note 20 gives -1. A key map is
    // asked with the all-channels value.
    for (int32_t note = 0; note < 128; ++note) {
        int32_t key = -1;
        if (c.keyMap.offsets.empty()) {
            if (uint32_t(note) >= c.lowestNote) key = note - int32_t(c.lowestNote);
        } else {
            const uint16_t k = c.keyMap.keyForEvent(0xfffeu, note);
            if (k != ChannelKeyMap::kNoNote) key = k;
        }
        d->noteKeys[std::size_t(note)] = int16_t(key >= 0 && key < int32_t(kMaxKeys) ? key : -1);
    }

    // From here the parts receive settings, all inside the transaction that the last line commits.
    if (!context_.beginUpdate()) {
        delete d;
        return false;
    }
    // A true result makes this a resetting configuration, even if the caller asked for none:
    // switchPayloads silences all voices on adopting it.
    if (keys != nullptr && keys_.applyModel(*keys)) d->resetRequest = true;
    // A new thread count, rate or block length restarts the render-ahead threads;
    // they wait until the audio thread has adopted this configuration.
    ahead_.configure(d->split.renderAheadThreads, double(c.internalRate) / double(c.blockSize), int(c.blockSize));
    clock_.applyModel(c.clock);
    // The metronome gets the host rate, unlike the head filter and the mixer, which get the
    // internal one.
    MetronomeSettings metronome = c.metronome;
    metronome.hostRate = c.hostRate;
    metronome_.applyModel(metronome);
    diatonic_.applyModel(c.diatonic);
    // Channel count and rate are filled in before the comparison below, so a change of either also
    // counts as a change of the head's settings.
    HeadFilterSettings head = c.head;
    head.channels = c.channels;
    head.sampleRate = c.internalRate;
    // Republished only when its settings change: its click suppressors arm only
    // when the filter switches on or off. A refused head keeps its last payload.
    if (head_.lastPayload() == nullptr || !(head == lastHead_) || c.headImpulses != lastHeadImpulses_) {
        if (head_.update(head, c.headImpulses)) {
            lastHead_ = head;
            lastHeadImpulses_ = c.headImpulses;
        }
    }
    if (c.outputStage) {
        bool placed = clavinet_.applyModel(c.clavinetPreset, c.channels, c.internalRate);
        MixerSettings mixer = c.mixer;
        mixer.outputChannels = outputs;
        mixer.microphoneCount = c.channels;
        mixer.maxBlockLength = c.blockSize;
        mixer.internalRate = c.internalRate;
        // The call stands left of && here and below, so a part still gets its settings after an
        // earlier one has refused.
        placed = mixer_.applyModel(mixer) && placed;
        LimiterSettings limiter = c.limiter;
        limiter.hostRate = c.hostRate;
        limiter.outputChannels = outputs;
        placed = limiter_.applyModel(limiter) && placed;
        placed = upsampler_.applyModel(c.blockSize, uint32_t(c.ratioHost), uint32_t(c.ratioInternal), outputs) &&
            placed;
        // A part that refused keeps its old payload, which no longer fits: this
        // configuration then copies the mix through.
        if (!placed) {
            // The output is resized together with the channel count, because the plain copy
            // delivers the mix's channels and not the output stage's.
            d->config.outputStage = false;
            d->outputChannels = c.channels;
            d->output.assign(std::size_t(c.channels) * d->hostBlock, 0.0f);
        }
    }
    d->clicks = SamplesChunk(1, kClickFrames);
    // The payload keeps just a flag for the effects. Their settings are read through c during this
    // call, so the payload does not hold on to the caller's pointer.
    d->config.effects = nullptr;
    d->config.insertEffects = c.effects != nullptr;
    if (c.roomReverb || d->config.insertEffects) d->planarMix = SamplesChunk(c.channels, c.blockSize);
    if (c.stringStage || c.roomReverb || d->config.insertEffects) {
        // The convolver takes the microphone and room routes in the same
        // transaction.
        MTConvolver::Config convolution;
        convolution.blockUnit = 1024;
        convolution.sampleRate = c.internalRate;
        // Tails go to the workers or the render-ahead threads when there are any.
        convolution.multiThreaded = d->split.renderAheadThreads > 0 || d->split.keyJobWorkers > 0;
        const bool open = convolver_.beginUpdate(convolution);
        if (c.stringStage) {
            // Both keys and stringModel can be dereferenced here: stringsOk has refused a string
            // stage that lacks either.
            StringSetSettings strings = c.strings;
            strings.internalRate = c.internalRate;
            strings.blockLength = c.blockSize;
            strings.channels = c.channels;
            // Refused: this configuration plays the keys without the strings.
            if (!open || !strings_.applyModel(strings, *c.stringModel, keys->size())) d->config.stringStage = false;
        }
        if (c.roomReverb) {
            RoomReverbSettings room = c.room;
            room.blockSize = c.blockSize;
            room.channelCount = c.channels;
            // A refused room keeps its last payload (none: the mix passes dry).
            if (open) room_.update(room, c.internalRate);
        }
        // The effects are given the convolver itself, so they have to be updated while its
        // transaction is open.
        if (c.effects != nullptr && open) {
            EffectUpdateContext perChannel;
            perChannel.channelValues = c.effectChannelValues;
            perChannel.convolver = &convolver_;
            effects_.update(*c.effects, perChannel);
        }
        // commitUpdate stands first so that it also runs when the update did not open. If either
        // step failed, everything that depends on the convolver is switched off together, and the
        // rest of the configuration still plays.
        if (!convolver_.commitUpdate() || !open)
            d->config.stringStage = d->config.roomReverb = d->config.insertEffects = false;
    }
    // Ownership of d passes on here; it is not touched afterwards.
    setPayload(d);
    return context_.commitUpdate();
}

void MidiManager::setNoteOnLock(bool on)
{
    // Asking for the lock is enough to stop new notes, since handleEvent refuses them in both the
    // asked and the locked state.
    if (on) {
        noteOnLock_.store(kLockAsked, std::memory_order_release);
        return;
    }
    // A lock the audio side has not seen yet still stops the sounding voices.
    int asked = kLockAsked;
    // One atomic step is needed: with a separate read and write, a state change by the audio side
    // in between would be overwritten. In the asked-and-lifted state note-ons pass again.
    if (!noteOnLock_.compare_exchange_strong(asked, kLockAskedAndLifted, std::memory_order_acq_rel))
        noteOnLock_.store(kLockOff, std::memory_order_release);
}

// Offers an empty record to the audio side and takes back a filled one. A record belongs to
// whoever took its index out of a slot, so its contents need no lock. Indices go from the free
// list to fresh, are filled by publishStatus, and return from filled to the free list. The free
// list itself has no protection, so one thread at a time may call this.
void MidiManager::collectStatus(Status& out, uint32_t keyCount)
{
    StatusExchange& x = status_;
    if (!KELM_CHECK(x.freeCount > 0)) return;
    const int32_t idx = x.freeList[0];
    // The last free index moves into the place of the one taken.
    x.freeList[0] = x.freeList[--x.freeCount];
    StatusRecord& fresh = x.records[std::size_t(idx)];
    fresh.clear();
    // Sized here so that the audio side just has to write the entries; it skips them if its row
    // count differs.
    fresh.keys.resize(keyCount);
    const int32_t displaced = x.fresh.exchange(idx, std::memory_order_acq_rel);
    // An offer the audio side has not picked up comes back and returns to the list, so no index is
    // lost.
    if (displaced != kEmpty && KELM_CHECK(displaced != idx)) x.freeList[x.freeCount++] = displaced;

    const int32_t r = x.filled.exchange(kEmpty, std::memory_order_acq_rel);
    x.reading.store(r, std::memory_order_relaxed);
    if (r != kEmpty) {
        const StatusRecord& rec = x.records[std::size_t(r)];
        // Meter and load statistics add up in out over several collections, while the other values
        // are replaced by the newest.
        out.meter.merge(rec.meter);
        out.stats.merge(rec.stats);
        out.renderedSeconds = rec.renderedSeconds;
        out.spentSeconds = rec.spentSeconds;
        out.realTime = rec.realTime;
        out.blockMin = rec.blockMin;
        out.blockMax = rec.blockMax;
        out.blockMean = rec.blockMean;
        out.droppedNoteOns = rec.droppedNoteOns;
        out.effectMeters = rec.effectMeters;
        out.remap = rec.remap;
        if (out.keyWords.size() != keyCount) out.keyWords.assign(keyCount, 0);
        if (rec.keys.size() == out.keyWords.size()) {
            uint32_t total = 0;
            // heldHash is a 32-bit FNV-1a hash over the held flags, packed eight keys to a byte
            // with the first key in the highest place. It changes with which keys are held, not
            // with their voice counts.
            uint32_t hash = 2166136261u;
            uint32_t byte = 0;
            for (std::size_t k = 0; k < rec.keys.size(); ++k) {
                uint32_t& w = out.keyWords[k];
                // The low 29 bits take the voice count and the next bit the held flag; the top two
                // are kept as they were. A held key with three voices gets 0x20000003 plus those
                // two bits.
                w = (w & 0xc0000000u) | (rec.keys[k].voices & 0x1fffffffu) | (rec.keys[k].held ? 0x20000000u : 0u);
                total += rec.keys[k].voices;
                byte = ((byte << 1) | (rec.keys[k].held ? 1u : 0u)) & 0xffu;
                // The last group is hashed even if it is short: ten keys give one full byte and
                // one with two flags.
                if ((k + 1) % 8 == 0 || k + 1 == rec.keys.size()) {
                    hash = (hash ^ byte) * 16777619u;
                    byte = 0;
                }
            }
            out.totalVoices = total;
            out.heldHash = hash;
        }
        ++out.collections;
        // Given back after the last read, because a later call may clear it and offer it again.
        x.freeList[x.freeCount++] = r;
    }
    x.reading.store(kEmpty, std::memory_order_relaxed);
}

void MidiManager::describeModel(Status& out, const RParam& first, const std::vector<const ModelPiano*>& models)
{
    // Describes the first model alone; without one, out stays as it was.
    if (models.empty() || models.front() == nullptr) return;
    const ModelPiano& model = *models.front();
    const std::size_t keys = model.notes.size();
    for (std::vector<float>& values : out.keyValues) values.assign(keys, 0.0f);
    // Resized rather than cleared, so the voice counts and held flags from collectStatus survive a
    // model update.
    if (out.keyWords.size() != keys) out.keyWords.resize(keys, 0);
    for (std::size_t k = 0; k < keys; ++k) {
        const NoteModel& n = model.notes[k];
        out.keyValues[0][k] = float(n.note);
        out.keyValues[1][k] = n.tunedFrequency;
        out.keyValues[2][k] = n.nominalStrikePosition;
        out.keyValues[3][k] = n.sympatheticSendA;
        uint32_t& w = out.keyWords[k];
        // Changes one bit and leaves the rest of the word alone.
        w = n.hasDamper ? (w | PianoStatus::kModelFlagBit) : (w & ~PianoStatus::kModelFlagBit);
    }
    out.keyMap = model.keyMap;
    out.modelName = model.instrumentName;
    out.modelNumber = int32_t(model.instrumentNumber);
    const auto* built = static_cast<const Data*>(lastPayload());
    out.renderAheadThreads = built != nullptr ? uint32_t(std::max(built->split.renderAheadThreads, 0)) : 0u;
    const ReverbImpulseInfo room = room_.impulses.currentInfo();
    out.roomImpulse = StatusImpulseInfo{room.status, room.frames, room.channels, room.bitsPerSample, room.sampleRate};
    out.outputChannels = uint32_t(std::max<int32_t>(first.renderSettings().outputChannels, 0));
    ++out.modelUpdates;
}

// ---- Audio side: status -------------------------------------------------------------

void MidiManager::publishStatus(const BlockInfo& info)
{
    // Takes back its own last record if the reader has not collected it, so levels and loads add
    // up over the blocks in between. Otherwise it takes the fresh one on offer. While filled has
    // the index out, collectStatus finds the slot empty and cannot read a half-written record.
    StatusExchange& x = status_;
    int32_t w = x.filled.exchange(kEmpty, std::memory_order_acq_rel);
    if (w == kEmpty) w = x.fresh.exchange(kEmpty, std::memory_order_acq_rel);
    if (w == kEmpty) { // nothing offered yet: this block's status is dropped
        meter_ = LevelMeter{};
        stats_ = BlockStats{};
        return;
    }
    x.writing.store(w, std::memory_order_relaxed);
    StatusRecord& rec = x.records[std::size_t(w)];
    // Times are running totals and simply replace the old ones; meter and statistics are merged
    // and then restarted for the next blocks.
    rec.renderedSeconds = float(renderedSeconds_);
    rec.spentSeconds = float(spentSeconds_);
    rec.meter.merge(meter_);
    meter_ = LevelMeter{};
    rec.realTime = info.realTime;
    rec.stats.merge(stats_);
    stats_ = BlockStats{};
    const auto& rows = keys_.rows();
    // The record was sized for the key count the reader knew. If the rows have changed since, the
    // keys are left out.
    if (rec.keys.size() == rows.size()) {
        for (std::size_t k = 0; k < rows.size(); ++k) {
            bool held = false;
            for (const ChannelRecord* r = rows[k].records; r != nullptr && !held; r = r->next) held = r->held;
            rec.keys[k] = {uint32_t(rows[k].voiceCount), held};
        }
    }
    // Summed in 64 bits so that the 32-bit lengths cannot wrap; the mean is rounded down.
    uint64_t sum = 0;
    uint32_t lo = ~0u, hi = 0;
    for (uint32_t n : blockLengths_) {
        lo = std::min(lo, n);
        hi = std::max(hi, n);
        sum += n;
    }
    rec.blockMin = lo;
    rec.blockMax = hi;
    rec.blockMean = uint32_t(sum / blockLengths_.size());
    rec.droppedNoteOns = queue_.droppedNoteOns();
    effects_.collectMeters(rec.effectMeters.data());
    // A note mapped to itself does not count as remapped: note 60 with value 60 leaves the flag
    // off, 61 sets it.
    bool remapped = false;
    for (std::size_t n = 0; n < remap_.size() && !remapped; ++n)
        remapped = remap_[n] != -1.0f && remap_[n] != float(n);
    rec.remap = remapped;
    // Hands the record over. The release half of the exchange makes the writes above visible to
    // the reader that takes the index.
    x.filled.exchange(w, std::memory_order_acq_rel);
    x.writing.store(kEmpty, std::memory_order_relaxed);
}

// ---- Audio side: payload switch and resets ------------------------------------------

void MidiManager::switchPayloads()
{
    // What carries over from the old payload q is taken before adopt, since payload(0) names q
    // only until then. Afterwards the parts adopt theirs, data_ is refreshed, and resets, rows,
    // dampers and volume follow in the new configuration's terms.
    auto* p = static_cast<Data*>(pendingPayload());
    if (p != nullptr) {
        auto* q = static_cast<Data*>(payload(0));
        if (q != nullptr && q->output.size() == p->output.size() && q->outputChannels == p->outputChannels) {
            std::copy(q->output.begin(), q->output.end(), p->output.begin()); // no gap at the switch
            p->readPos = q->readPos;
        }
        if (q != nullptr) p->outputNetwork.takeStateFrom(q->outputNetwork);
        // The keys' sound on its way to the microphones carries over.
        if (q != nullptr && q->keyLines.size() == p->keyLines.size())
            for (std::size_t k = 0; k < p->keyLines.size(); ++k) p->keyLines[k].adoptFrom(q->keyLines[k]);
        // Nothing of a pool the new configuration does not use may still run when
        // its payload goes back to be destroyed.
        if (q != nullptr && q->pooled != nullptr && q->pooled != p->pooled) q->pooled->pool().drain();
        adopt(1);
    }
    // The parts are asked on each call, also when the manager itself has nothing pending.
    diatonic_.adopt(1);
    clavinet_.adoptPayload();
    limiter_.adoptPayload();
    mixer_.adoptPayload();
    upsampler_.adoptPayload();
    convolver_.beginBlock();
    room_.beginBlock();
    head_.beginBlock();
    effects_.beginBlock();
    clock_.adoptPayload();
    metronome_.adoptPayload();
    // Render-ahead threads started for this configuration may go on now.
    ahead_.noteAdopted();
    // Must be set before the lines below, because curve() reads the curves through data_.
    data_ = static_cast<Data*>(payload(0));
    // The pedal stage takes the sustain as the new curve maps it.
    strings_.adoptPayload(data_ != nullptr ? curve(pedals_.sustainRaw, 2) : 0.0f,
        data_ != nullptr ? curve(0.0f, 2) : 0.0f);
    if (data_ == nullptr) return;
    // A mute level sent as an event outranks the configured one from then on. The volume further
    // down follows the same rule.
    if (!muteSent_) mute_ = data_->mute;
    if (p != nullptr && data_->resetRequest) allVoicesOff();
    // The reset silenced what the output faded out for: what follows starts from
    // its own silence, at full gain.
    if (p != nullptr && data_->resetRequest) {
        handOverGain_ = 1.0f;
        handOverDirection_ = 0;
    }
    // If the rows cannot be switched with their voices in place, everything is silenced instead.
    if (!keys_.switchRows(pool_)) allVoicesOff();
    // Zero seconds: the dampers are worked out anew for the new settings without falling any
    // further.
    dampKeys(0.0f);
    if (p != nullptr) {
        if (!volumeSent_) volumeDb_ = data_->config.volumeDb;
        volumeKnown_ = true;
        glideToVolume();
        // The count is in internal frames, whose rate may just have changed. Both values restart
        // together because the duplicate test uses their difference.
        renderedFrames_ = 0;
        lastNoteOnFrame_ = 0;
    }
}

void MidiManager::glideToVolume()
{
    // Moves the gain in equal decibel steps at 600 dB per second, for at most one second. From 0
    // dB to -6 dB takes 0.01 s, which at 48000 Hz is 480 frames with a factor of about 0.99856
    // each. While idle or before anything has sounded, the gain jumps.
    if (data_ == nullptr) return;
    // The floor of -120 dB keeps the logarithm and the division below finite when the gain is 0.
    const float current = std::max(gain_, 1e-6f);
    const float level = 20.0f * std::log10(current);
    // The configured volume is the reference: as long as volumeDb_ equals it, the target is
    // exactly outputGainDb.
    const float target = data_->config.outputGainDb - data_->config.volumeDb + volumeDb_;
    const float seconds = idle_ || !sounded_ ? 0.0f : std::min(std::fabs(target - level) / 600.0f, 1.0f);
    gainTarget_ = std::pow(10.0f, target / 20.0f);
    gainFrames_ = uint32_t(seconds * data_->config.internalRate + 0.5f);
    if (gainFrames_ == 0)
        gain_ = gainTarget_;
    else
        gainStep_ = std::pow(gainTarget_ / current, 1.0f / float(gainFrames_));
}

void MidiManager::allVoicesOff()
{
    // Cuts all voices at once, without a fade, and gives them back to the pool. Pending bounces go
    // too, so none can strike after the silence, and the processing state is reset last.
    for (KeyState& row : keys_.rows()) {
        while (RowVoice* v = row.voices) {
            v->cancelStart();
            row.removeVoice(v);
            pool_.release(v);
        }
        row.resetChannels(keys_);
    }
    bounces_.fill(BounceState{});
    resetProcessingState();
}

void MidiManager::fadeAllVoices(float seconds)
{
    // Voices stay in their rows while they fade. The fading flag keeps a second call from starting
    // the fade of the same voice again.
    for (KeyState& row : keys_.rows())
        for (RowVoice* v = row.voices; v != nullptr; v = v->nextInRow)
            if (!v->fading) {
                v->fading = true;
                v->fadeOut(seconds);
            }
    bounces_.fill(BounceState{});
}

void MidiManager::resetProcessingState()
{
    if (data_ != nullptr) {
        std::fill(data_->mix.begin(), data_->mix.end(), 0.0f);
        std::fill(data_->workers.begin(), data_->workers.end(), 0.0f);
        for (uint32_t i = 0; i < data_->stageCount; ++i) data_->stages[i]->resetState();
        for (MultichannelDelay& line : data_->keyLines) line.reset(); // what the keys still send the microphones
        data_->outputNetwork.reset();
    }
    // The parts are just marked here and carry out the reset themselves.
    strings_.markFullReset();
    room_.resetPending = true;
    head_.resetPending = true;
    effects_.requestReset();
    metronome_.markReset();
    clavinet_.markReset();
    mixer_.markReset();
    limiter_.markReset();
    upsampler_.markReset();
    stealCountdown_ = 0;
    // Forgets the last note-on. Otherwise the same note struck again within 10 ms after the reset
    // would be dropped as a duplicate.
    haveLastNoteOn_ = false;
    lastNoteOn_ = EngineEvent{};
    lastNoteOn_.time = EngineEvent::kSameAsPrevious;
}

// ---- Audio side: events ---------------------------------------------------------------

float MidiManager::curve(float x, int which) const
{
    // Interpolates linearly between neighbouring points: 0.5 lies at position 63.5, halfway
    // between points 63 and 64.
    const std::vector<float>& c = data_->curves[std::size_t(which)];
    // Written as a negation so that NaN becomes 0 too; converting NaN to an index below would be
    // undefined.
    if (!(x > 0.0f)) x = 0.0f;
    if (x > 1.0f) x = 1.0f;
    const float pos = x * 127.0f;
    // At x = 1 this is 127 with a fraction of 0, so point 128 is read but has no weight.
    const uint32_t i = std::min<uint32_t>(uint32_t(pos), 127);
    const float frac = pos - float(i);
    return c[i] + (c[i + 1] - c[i]) * frac;
}

int MidiManager::keyOf(const EngineEvent& e) const
{
    // Returns -1 when the event has no key. A negative engineId turns into a large unsigned number
    // and is refused by the same test.
    const uint32_t channel = uint32_t(e.engineId);
    if (channel >= 0xffffu || e.number < 0 || e.number > 127) return -1;
    uint32_t key;
    const ChannelKeyMap& map = data_->config.keyMap;
    if (map.offsets.empty()) {
        if (uint32_t(e.number) < data_->config.lowestNote) return -1;
        key = uint32_t(e.number) - data_->config.lowestNote;
    } else {
        const uint16_t k = map.keyForEvent(channel, e.number);
        if (k == ChannelKeyMap::kNoNote) return -1;
        key = k;
    }
    // A map may name a key beyond the current rows; that counts as no key.
    return key < keys_.size() ? int(key) : -1;
}

void MidiManager::processEventsUntil(int64_t from, int64_t to)
{
    // Handles the events up to and including time to. It stops at the first later one, so it
    // relies on the queue handing them out in time order.
    const Data& d = *data_;
    const int64_t h = d.hostBlock;
    while (!queue_.empty()) {
        // Copied, because the entry is popped before the event is handled and its time is
        // rewritten.
        EngineEvent e = queue_.back().event;
        if (e.time > to) break;
        queue_.popBack();
        const bool noteOn = e.kind == EngineEvent::kNoteOn || e.kind == 2;
        // After an overload only note-ons are held back: releases and pedals still
        // reach the keys, so nothing hangs.
        if (holdOff_ != 0 && noteOn) continue;
        silence_ = 0;
        // A late event lands on the first frame of the block, and one past its end on the last.
        const int64_t offset = std::min(std::max<int64_t>(e.time - from, 0), h - 1);
        // Rounded up to the internal frame: between rates a note never starts
        // before its host sample.
        const int64_t ri = d.config.ratioInternal, rh = d.config.ratioHost;
        // At 3:2 with 256 internal frames, host offset 100 gives (200 + 2) / 3 = 67, which is host
        // position 100.5. Offset 383 would round up to 256 and is held at 255.
        e.time = int32_t(std::min<int64_t>((offset * ri + rh - 1) / rh, int64_t(d.config.blockSize) - 1));
        if (e.kind == EngineEvent::kNoteOn) {
            // The same note and value within 10 ms of the last note-on, 480 frames at 48000 Hz, is
            // dropped; the channel is not compared. A dropped repeat still renews the time, so a
            // fast run of repeats stays suppressed.
            const bool duplicate = haveLastNoteOn_ && e.number == lastNoteOn_.number && e.value == lastNoteOn_.value &&
                float(renderedFrames_ - lastNoteOnFrame_) < 0.01f * d.config.internalRate;
            lastNoteOnFrame_ = renderedFrames_;
            lastNoteOn_ = e;
            haveLastNoteOn_ = true;
            if (duplicate) continue;
        }
        handleEvent(e);
    }
}

void MidiManager::handleEvent(const EngineEvent& e)
{
    const uint32_t channel = uint32_t(e.engineId);
    // After an all-notes-off the first event of any kind but these three silences and resets
    // everything once more. These three pass without clearing the mark.
    if (allNotesOffPending_ && e.kind != EngineEvent::kChannelNotesOff && e.kind != EngineEvent::kAllNotesOff &&
        e.kind != EngineEvent::kResetControllers) {
        allVoicesOff();
        allNotesOffPending_ = false;
    }
    auto channelOk = [&] { return channel == kAllChannels || channel <= kMaxChannel; };
    // Applies f to the voices of one key, or of all keys if key is negative, limited to the
    // event's channel unless it addresses all.
    auto forVoices = [&](int key, auto&& f) {
        auto& rows = keys_.rows();
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (key >= 0 && std::size_t(key) != k) continue;
            for (RowVoice* v = rows[k].voices; v != nullptr; v = v->nextInRow)
                if (channel == kAllChannels || v->channel == channel) f(*v);
        }
    };
    switch (e.kind) {
    case EngineEvent::kNoteOn:
    case 2: {
        // In the asked-and-lifted state the lock is already gone for new notes, so they pass.
        const int lock = noteOnLock_.load(std::memory_order_acquire);
        if (lock == kLockOn || lock == kLockAsked) return;
        const DiatonicMode::Filter filter = diatonic_.filterNote(e.number);
        // Retuning comes before the consumed test, because a note that the filter swallows may
        // still have changed the tuning.
        if (filter.changed) retuneDiatonic();
        if (filter.consumed) return;
        const int key = keyOf(e);
        if (key >= 0) noteOn(uint32_t(key), e, e.kind == 2 || data_->config.bowedStart);
        return;
    }
    case EngineEvent::kNoteOff: {
        const int key = keyOf(e);
        if (key >= 0) releaseNote(uint32_t(key), e);
        return;
    }
    case EngineEvent::kSustainPedal:
        // The raw value is kept beside the mapped one so that switchPayloads can map it again
        // through a new configuration's curve.
        pedals_.sustainPrevious = pedals_.sustain;
        pedals_.sustain = curve(e.value, 2);
        pedals_.sustainRaw = e.value;
        return;
    case EngineEvent::kSoftPedal: pedals_.soft = e.value; return;
    case EngineEvent::kSostenutoPedal:
    case EngineEvent::kSuperSostenuto: {
        // A value above 0.5 catches the keys held at that moment. Keys caught earlier stay caught,
        // even after release, until a value of 0.5 or less frees them all.
        const bool super = e.kind == EngineEvent::kSuperSostenuto;
        (super ? pedals_.superSostenuto : pedals_.sostenuto) = e.value;
        for (KeyState& row : keys_.rows()) {
            bool held = false;
            for (const ChannelRecord* r = row.records; r != nullptr && !held; r = r->next) held = r->held;
            bool& flag = super ? row.superSostenuto : row.sostenuto;
            if (e.value <= 0.5f)
                flag = false;
            else if (held)
                flag = true;
            // The super variant also marks the voices themselves; updateKeyDampers keeps marked
            // voices lifted whatever their key does.
            if (super)
                for (RowVoice* v = row.voices; v != nullptr; v = v->nextInRow)
                    v->superSostenuto = e.value <= 0.5f ? 0.0f : 1.0f;
        }
        return;
    }
    case EngineEvent::kHarmonicPedal:
        pedals_.harmonicPrevious = pedals_.harmonic;
        pedals_.harmonic = e.value;
        return;
    case EngineEvent::kRattlePedal: pedals_.rattle = e.value; return;
    case EngineEvent::kLuteStopPedal: pedals_.luteStop = e.value; return;
    case EngineEvent::kCelestePedal: pedals_.celeste = e.value; return;
    case EngineEvent::kPinchHarmonicPedal: pedals_.pinchHarmonic = e.value; return;
    case EngineEvent::kGlissandoPedal: pedals_.glissando = e.value; return;
    case EngineEvent::kPitchBend:
        if (!channelOk()) return; // no such channel: ignored
        // The channel keeps the value, and the voices already sounding take it at once.
        bend_.set(channel, e.value);
        forVoices(-1, [&](RowVoice& v) { v.bend = e.value; });
        return;
    case EngineEvent::kAftertouch: {
        // Number -1 means pressure for the whole channel; any other number means a single key.
        if (e.number == -1) {
            if (!channelOk()) return; // no such channel: ignored
            aftertouch_.set(channel, e.value);
        }
        const float c = curve(e.value, 3);
        int key = e.number == -1 ? -1 : keyOf(e);
        if (e.number != -1 && key < 0) return;
        // A split of 129 sends channel pressure to the one key the allocator finds for that
        // channel.
        if (e.number == -1 && data_->config.aftertouchSplit == 129) {
            key = channel == kAllChannels ? -1 : VoiceAllocator{keys_, pool_}.findKeyHeldByChannel(channel);
            if (key < 0) return;
        }
        const int split = data_->config.aftertouchSplit;
        // For channel pressure, a split of 60 reaches notes 60 and up, while a split above 127
        // sets no lower limit. Pressure on a single key ignores the split.
        forVoices(key, [&](RowVoice& v) {
            if (e.number != -1 || split > 127 || int(v.note) >= split) v.aftertouch = c;
        });
        return;
    }
    case EngineEvent::kBow: {
        if (e.number == -1) {
            if (!channelOk()) return; // no such channel: ignored
            bow_.set(channel, e.value);
        }
        const int key = e.number == -1 ? -1 : keyOf(e);
        if (e.number != -1 && key < 0) return;
        forVoices(key, [&](RowVoice& v) {
            if (v.bowed) v.bow = e.value;
        });
        return;
    }
    case EngineEvent::kWahPedal:
        if (e.number >= 0 && e.number <= 2) pedals_.wah[std::size_t(e.number)] = e.value;
        return;
    case EngineEvent::kMute:
        mute_ = e.value;
        muteSent_ = true;
        return;
    case EngineEvent::kStrikePoint: strike_ = e.value; return;
    case EngineEvent::kVolume:
        volumeDb_ = e.value;
        volumeSent_ = volumeKnown_ = true;
        glideToVolume();
        return;
    case 19: return; // voice control pair: no synthesis behind it here
    // Number -1 clears the whole table. Otherwise the value is the note to sound, and noteOn turns
    // the difference into cents.
    case EngineEvent::kKeyRemap:
        if (e.number == -1)
            remap_.fill(-1.0f);
        else if (e.number >= 0 && e.number <= 127) // other numbers: ignored
            remap_[std::size_t(e.number)] = e.value;
        return;
    case EngineEvent::kChannelNotesOff:
        // An unknown channel is treated as all channels, so the request still releases something.
        for (KeyState& row : keys_.rows()) row.releaseChannel(channelOk() ? channel : kAllChannels, 1.0f);
        return;
    case EngineEvent::kAllNotesOff:
        for (KeyState& row : keys_.rows()) {
            row.releaseChannel(kAllChannels, 1.0f);
            for (RowVoice* v = row.voices; v != nullptr; v = v->nextInRow) v->allNotesOffMark = true;
        }
        bend_.reset(0.0f);
        aftertouch_.reset(0.0f);
        bow_.reset(1.0f);
        allVoicesOff();
        allNotesOffPending_ = true;
        // A fixed state makes the dither of the following notes the same after each all-notes-off.
        std::copy(std::begin(kReseed), std::end(kReseed), random_.s);
        return;
    case EngineEvent::kResetControllers:
        // Controllers return to their defaults, but the voices keep sounding.
        pedals_ = PedalState{};
        strings_.resetPedals();
        bend_.reset(0.0f);
        aftertouch_.reset(0.0f);
        bow_.reset(1.0f);
        if (diatonic_.resetState() && diatonic_.enabled()) retuneDiatonic();
        return;
    case EventQueue::kStopEverything:
        // A reset: the next notes sound as in a new instance.
        allVoicesOff();
        std::copy(std::begin(kSeed), std::end(kSeed), random_.s);
        // The pool restarts after allVoicesOff has returned the voices of all rows to it.
        pool_.restart();
        return;
    default: KELM_CHECK(false); return;
    }
}

void MidiManager::noteOn(uint32_t key, const EngineEvent& e, bool bowed)
{
    const Data& d = *data_;
    // Drawn for each note, also when the velocity is 0 and does not use it, so the generator moves
    // on by one draw per note. The factor is 1/127 divided by 2^32: a 32-bit draw shifts the value
    // by at most about one curve step.
    const float dither = float(random_.next()) * 1.8333121e-12f;
    const float velocity = e.value == 0.0f ? 0.0f : curve(e.value + dither, 0);
    const uint32_t channel = uint32_t(e.engineId);
    // A remap changes the pitch and not the key: note 60 with target 60.5 still plays its own key,
    // tuned 50 cents up.
    const float target = e.number >= 0 && e.number < 128 ? remap_[std::size_t(e.number)] : -1.0f;
    const float tuning = target >= 0.0f ? (target - float(e.number)) * 100.0f : 0.0f;
    const uint32_t offset = uint32_t(std::max(e.time, 0));
    startNote(key, bowed, channel, velocity, strike_, tuning, offset);
    // The bounce starts from the strike just made, with the same velocity and frame offset.
    armBounce(bounces_[key], d.config.noteStart.bounce, velocity, d.config.internalRate, offset, blockTempo_);
}

void MidiManager::releaseNote(uint32_t key, const EngineEvent& e)
{
    // A release value of 0 is taken as medium, 0.5. The result is kept at 1/127 or more, so a
    // curve that reaches 0 cannot yield a release without speed.
    float velocity = curve(e.value == 0.0f ? 0.5f : e.value, 1);
    velocity = std::max(velocity, 1.0f / 127.0f);
    const uint32_t channel = uint32_t(e.engineId);
    KeyState& row = keys_.rows()[key];
    row.releaseChannel(channel <= kMaxChannel ? channel : kAllChannels, velocity);
    // A bounce still pending must not strike the key again after its release.
    bounces_[key] = BounceState{};
    // The voices of the latest strike on the channel: a run of falling layers.
    bool first = true;
    // Starts above any real layer. With layers 2, 1, 0, 2 in the list, the second 2 does not fall
    // any more and ends the run, so voices of earlier strikes are left alone.
    int lastLayer = 1 << 30;
    for (RowVoice* v = row.voices; v != nullptr; v = v->nextInRow) {
        if (channel != kAllChannels && channel <= kMaxChannel && v->channel != channel) continue;
        if (int(v->layer) >= lastLayer) break;
        lastLayer = int(v->layer);
        v->held = false;
        // At most one voice of the run gets the full release; the rest, and voices marked
        // plainRelease, get the plain one.
        if (first && !v->plainRelease) {
            v->release(velocity, false);
            first = false;
        } else {
            v->release(velocity, true);
        }
    }
}

// ---- Audio side: dampers ------------------------------------------------------------

void MidiManager::dampKeys(float seconds)
{
    // Works out each key's lift first and then passes it to the users: the diatonic mode, the
    // resonating strings and the damper noise.
    const uint32_t n = std::min<uint32_t>(keys_.size(), kMaxKeys);
    for (uint32_t k = 0; k < n; ++k) {
        dampers_[k] = updateKeyDampers(k, seconds);
        resting_[k] = keys_.rows()[k].restingDamper();
    }
    if (data_ == nullptr) return;
    // Comes before the strings and the sum below, since both read dampers_ after it.
    diatonic_.mapDampers(dampers_.data(), resting_.data(), n, data_->noteKeys);
    // The strings of every key open as far as its dampers are lifted.
    if (HarpData* strings = data_->config.stringStage ? strings_.harp.current() : nullptr)
        for (uint32_t k = 0; k < n; ++k) strings->setKeyLift(k, dampers_[k], liftCurve_);
    // The damper noise follows the total lift of the dampers (each at least as
    // high as the pedals hold it) and is told how many dampers that is.
    const float pedal = std::max(strings_.sustainMapped, strings_.harmonic);
    // Keys without dampers do not count. With the pedal at 0.5 and three keys at 1, 0.2 and 0, the
    // sum is 1 + 0.5 + 0.5 = 2 and the count 3.
    float sum = 0.0f, count = 0.0f;
    for (uint32_t k = 0; k < n; ++k)
        if (keys_.rows()[k].settings.hasDamper) {
            sum += std::max(dampers_[k], pedal);
            count += 1.0f;
        }
    strings_.damperLiftSum = sum;
    strings_.damperLiftCompanion = count;
}

void MidiManager::retuneDiatonic()
{
    // Gives sounding voices the new detuning of their row's note, so held notes follow a change of
    // the diatonic mode.
    for (KeyState& row : keys_.rows())
        for (RowVoice* v = row.voices; v != nullptr; v = v->nextInRow)
            v->setDiatonicCents(diatonic_.detuneCents(int(row.settings.note)));
}

float MidiManager::updateKeyDampers(uint32_t key, float seconds)
{
    // A damper value of 1 is fully lifted and 0 fully down. The first pass moves the dampers of
    // each channel's record, the second applies them to its voices. The result is the highest lift
    // among the records, or 1 under super sostenuto.
    KeyState& row = keys_.rows()[key];
    const KeySettings& s = row.settings;
    const Data& d = *data_;
    // Mute limits how far a damper may lift: a limit of 0.3 leaves at most 0.7. Values under 0.01
    // count as no mute.
    float muteLimit = std::clamp((mute_ + s.muteOffset) * (1.0f - d.config.muteScale), 0.0f, 1.0f);
    if (muteLimit < 0.01f) muteLimit = 0.0f;
    const float pedalLimit = std::clamp((1.0f - s.luteStopFactor) * pedals_.luteStop, 0.0f, 1.0f);
    const float sustain = pedals_.sustain;
    float result = row.superSostenuto ? 1.0f : 0.0f;
    for (ChannelRecord* r = row.records; r != nullptr;) {
        // Read beforehand, because dropChannelRecord may remove r from the list.
        ChannelRecord* next = r->next;
        if (!s.hasDamper) {
            r->damper = r->damperBeforePedal = 1.0f;
        } else {
            // A held or sostenuto key lifts fully; otherwise the damper falls by dampingRate per
            // second. At a rate of 10, 5 ms take it from 1 to 0.95.
            float value = r->damperBeforePedal;
            if (r->held || row.sostenuto)
                value = 1.0f;
            else if (seconds != 0.0f && value != 0.0f)
                value = std::max(value - seconds * r->dampingRate, 0.0f);
            value = std::min(value, 1.0f - muteLimit);
            // Stored without the lute stop's limit, so the next fall starts from the key's own
            // position and letting go of that pedal gives the lift back.
            r->damperBeforePedal = value;
            r->damper = std::min(value, 1.0f - pedalLimit);
        }
        result = std::max(result, r->damper);
        row.dropChannelRecord(keys_, r);
        r = next;
    }
    for (ChannelRecord* r = row.records; r != nullptr; r = r->next) {
        // Remembers the voice met last on each of the layers 0 to 2 within this channel; voices on
        // higher layers are skipped.
        const RowVoice* previous[3] = {};
        for (RowVoice* v = r->voices; v != nullptr; v = v->nextInChannel) {
            if (v->layer > 2) continue;
            const bool h = v->luteSensitive;
            // The lute stop takes up to 8 percent off the sustain pedal for voices sensitive to
            // it. With both pedals at 1, such a voice on a released key stays at 0.92 and so
            // counts as damped.
            const float l = sustain * (h ? 1.0f - pedals_.luteStop * 0.08f : 1.0f);
            const float m = h ? r->damper : r->damperBeforePedal;
            // The higher of pedal and key decides, because either one alone keeps the damper off
            // the string.
            const float o = std::min(std::max(l, m), 1.0f);
            const bool damped = o < 0.999f;
            const bool lute = h && pedals_.luteStop > 0.1f && o > 0.999f - pedals_.luteStop;
            const RowVoice* prev = previous[v->layer];
            previous[v->layer] = v;
            // Tested first, so the mark wins over the release and the masking below.
            if (v->superSostenuto >= 0.5f) {
                v->damper = v->superSostenuto;
                v->damperActive = true;
                v->damped = false;
                v->held = true;
                v->luteStop = lute;
            } else if (prev != nullptr && damped && prev->loudness * prev->velocity * 1.5f > v->loudness * v->velocity) {
                // A damped voice is dropped when 1.5 times the level of the voice before it on the
                // same layer exceeds its own: 0.3 x 1.5 = 0.45 hides 0.36. It fades over 10 ms,
                // and the flag keeps later blocks from restarting that fade.
                if (!v->fading) {
                    v->fading = true;
                    v->fadeOut(0.01f);
                }
            } else {
                v->damper = o;
                v->held = r->held;
                v->damperActive = true;
                v->damped = damped;
                v->luteStop = lute;
            }
        }
    }
    return result;
}

} // namespace kelm
