// The block render of the real-time manager: host blocks cut into internal
// blocks, events applied between them, the key stage, the stages after it, load
// control and the fault guard.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>

#include "bas/error.h"
#include "bas/report_ring.h"
#include "dsp/simd_vector.h"
#include "eng/runtime/rt_manager.h"

namespace kelm {

namespace {

constexpr float kStageLimit = 1e10f;

// True while a key row holds a voice (sounding or fading).
template <class Rows>
bool anyVoice(const Rows& rows)
{
    for (const auto& row : rows)
        if (row.voices != nullptr) return true;
    return false;
}

float chunkPeak(const SamplesChunk& c)
{
    float peak = 0.0f;
    for (uint32_t ch = 0; ch < c.channels; ++ch) peak = std::max(peak, simdPeakOrInfinity(c.channel(ch), c.frames));
    return peak;
}

// The interleaved mix (frames x channels) to a planar chunk of as many channels,
// and back.
void toPlanar(const std::vector<float>& mix, SamplesChunk& planar, uint32_t channels, uint32_t frames)
{
    for (uint32_t c = 0; c < channels; ++c) {
        float* dst = planar.channel(c);
        for (uint32_t i = 0; i < frames; ++i) dst[i] = mix[std::size_t(i) * channels + c];
    }
}

void toInterleaved(const SamplesChunk& planar, std::vector<float>& mix, uint32_t channels, uint32_t frames)
{
    for (uint32_t c = 0; c < channels; ++c) {
        const float* src = planar.channel(c);
        for (uint32_t i = 0; i < frames; ++i) mix[std::size_t(i) * channels + c] = src[i];
    }
}

// Adds `from` into `to`, channel by channel (equal shapes).
void addChunk(SamplesChunk& to, const SamplesChunk& from)
{
    for (uint32_t ch = 0; ch < std::min(to.channels, from.channels); ++ch) {
        simdAddFloats(to.channel(ch), from.channel(ch), to.frames);
    }
}

// The row feeds' buses, one bit each in RowFeeds::written.
constexpr uint32_t kStringInputBit = 1, kSecondInputBit = 2, kThirdInputBit = 4, kHarpReverbInputBit = 8,
                   kStringOutputBit = 16, kMicrophoneArrayBit = 32;

// Clears the buses of a row's feeds that may hold anything but zeros.
template <class Feeds>
void clearWritten(Feeds& f)
{
    if (f.written & kStringInputBit) f.stringInput.clear();
    if (f.written & kSecondInputBit) f.secondInput.clear();
    if (f.written & kThirdInputBit) f.thirdInput.clear();
    if (f.written & kHarpReverbInputBit) f.harpReverbInput.clear();
    if (f.written & kStringOutputBit) f.stringOutput.clear();
    if (f.written & kMicrophoneArrayBit) f.microphoneArray.clear();
    f.written = 0;
}

// Every channel of an interleaved block takes channel k (1-based) of it; nothing
// happens for k = 0 or k above the channel count.
void spreadChannel(float* samples, uint32_t channels, uint32_t frames, uint32_t k)
{
    if (k == 0 || k > channels) return;
    for (uint32_t i = 0; i < frames; ++i) {
        float* frame = samples + std::size_t(i) * channels;
        const float v = frame[k - 1];
        for (uint32_t c = 0; c < channels; ++c) frame[c] = v;
    }
}

} // namespace

MidiManager::Data::RowFeeds* MidiManager::renderRowVoices(uint32_t row, VoiceBuses& buses) noexcept
{
    Data& d = *data_;
    const uint32_t frames = d.config.blockSize;
    // The row's own buffers (renderKeys only hands out rows that have them).
    buses.direct = d.rowDirect.data() + std::size_t(row) * frames;
    std::fill_n(buses.direct, frames, 0.0f);
    Data::RowFeeds* feeds = stringsOn_ && row < d.rowFeeds.size() ? &d.rowFeeds[row] : nullptr;
    if (feeds != nullptr) {
        // The voices add to the row's own buses, which are clear here.
        clearWritten(*feeds);
        buses.drive = feeds->stringInput.channel(0);
        buses.secondInput = feeds->secondInput.channel(0);
        buses.thirdInput = feeds->thirdInput.channel(0);
        buses.harpReverbInput = feeds->harpReverbInput.channel(0);
        if (row < d.keyLines.size()) {
            // The voices add the key's send to the microphones straight into its
            // line's new block.
            buses.microphone = d.keyLines[row].writeInPlace();
            buses.stringsToMicrophoneOnly = d.config.stringsThroughBoard;
        }
    }
    for (RowVoice* v = keys_.rows()[row].voices; v != nullptr; v = v->nextInRow) {
        if (v->startPending && v->startOffset >= frames) { // a delayed layer: not yet
            v->startOffset -= frames;
            continue;
        }
        v->renderBuses(buses, frames);
        v->startPending = false;
        v->startOffset = 0;
        v->age += frames;
    }
    return feeds;
}

// The buses a row's voices wrote, as RowFeeds::written bits.
static uint32_t voiceBusBits(const VoiceBuses& buses)
{
    return (buses.driveWritten ? kStringInputBit : 0u) | (buses.secondWritten ? kSecondInputBit : 0u) |
        (buses.thirdWritten ? kThirdInputBit : 0u) | (buses.harpReverbWritten ? kHarpReverbInputBit : 0u);
}

void MidiManager::Jobs::renderRow(uint32_t row, uint32_t /*worker*/) noexcept
{
    Data& d = *m_.data_;
    const uint32_t frames = d.config.blockSize;
    VoiceBuses buses;
    Data::RowFeeds* feeds = m_.renderRowVoices(row, buses);
    if (feeds == nullptr) return;
    // The key's own strings take its drive (their ring is taken out of the string
    // output, so the key does not hear itself twice); the drive also excites the
    // whole string set.
    bool ringing = false;
    const float* drive = buses.driveWritten ? buses.drive : nullptr;
    if (m_.deferKeys_ && m_.keyJobCount_ < m_.keyJobs_.size()) {
        // Run with the other rows' keys once all rows are done (runDeferredKeys).
        Harp::KeyJob& job = m_.keyJobs_[m_.keyJobCount_++];
        job.key = row;
        job.input = drive;
        job.output = feeds->stringOutput.channel(0);
    } else {
        m_.strings_.harp.processKey(row, drive, feeds->stringOutput.channel(0), frames, &ringing);
    }
    feeds->written = voiceBusBits(buses) | (ringing ? kStringOutputBit : 0u);
    // The key's own line to the microphones. Rows rendered one after another
    // (as the deferred keys are) add it to the stage's sum at once, in the row
    // order the sum of the rows' feeds takes.
    if (buses.microphone != nullptr) {
        MultichannelDelay& line = d.keyLines[row];
        SamplesChunk& sum = d.jobBuses[0].microphoneArray;
        if (m_.deferKeys_ && line.addQuiet(sum)) return;
        line.process(feeds->microphoneArray, true);
        if (!m_.deferKeys_) {
            feeds->written |= kMicrophoneArrayBit;
            return;
        }
        // A click suppressor runs on the line's own taps.
        addChunk(sum, feeds->microphoneArray);
        feeds->microphoneArray.clear();
    }
}

void MidiManager::ChunkJobs::renderRow(uint32_t chunk, uint32_t worker) noexcept
{
    Data& d = *m_.data_;
    const uint32_t first = m_.chunkStart_[chunk], end = m_.chunkStart_[chunk + 1];
    std::array<VoiceBuses, kMaxChunkRows> buses;
    std::array<Data::RowFeeds*, kMaxChunkRows> feeds;
    std::array<Harp::KeyJob, kMaxChunkRows> keys;
    uint32_t keyCount = 0;
    const uint8_t home = uint8_t(std::min(worker, 0xfeu));
    for (uint32_t i = first; i < end; ++i) {
        const uint32_t row = m_.rowList_[i];
        m_.keyHome_[row] = home;
        for (const RowVoice* v = m_.keys_.rows()[row].voices; v != nullptr; v = v->nextInRow)
            if (v->index < m_.voiceHome_.size()) m_.voiceHome_[v->index] = home;
        VoiceBuses& b = buses[i - first];
        feeds[i - first] = m_.renderRowVoices(row, b);
        if (feeds[i - first] == nullptr) continue;
        Harp::KeyJob& job = keys[keyCount++];
        job.key = row;
        job.input = b.driveWritten ? b.drive : nullptr;
        job.output = feeds[i - first]->stringOutput.channel(0);
    }
    // The chunk's keys' own strings side by side: the same samples as one key
    // after another.
    if (keyCount > 0) m_.strings_.harp.processKeys(keys.data(), keyCount, d.config.blockSize);
    for (uint32_t i = first, k = 0; i < end; ++i) {
        Data::RowFeeds* f = feeds[i - first];
        if (f == nullptr) continue;
        const VoiceBuses& b = buses[i - first];
        f->written = voiceBusBits(b) | (keys[k++].wrote ? kStringOutputBit : 0u);
        // The key's own line to the microphones, summed with the row's other feeds:
        // into the row's clear chunk, straight while no click suppression runs.
        if (b.microphone != nullptr) {
            MultichannelDelay& line = d.keyLines[m_.rowList_[i]];
            if (!line.addQuiet(f->microphoneArray)) line.process(f->microphoneArray, true);
            f->written |= kMicrophoneArrayBit;
        }
    }
}

uint32_t MidiManager::planChunks(uint32_t count, uint32_t threads) noexcept
{
    // A row's cost in units of a voice whose heavy part is ready: a voice that
    // still has its resonator bank to compute weighs about three, and the key's
    // own strings one.
    constexpr uint32_t kBankWeight = 3;
    const auto& rows = keys_.rows();
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t cost = 1;
        for (const RowVoice* v = rows[rowList_[i]].voices; v != nullptr; v = v->nextInRow)
            cost += v->aheadReady() ? 1 : kBankWeight;
        rowCost_[i] = cost;
        total += cost;
    }
    // About four chunks per thread: few enough that the keys' strings run several
    // side by side, enough that the threads finish together. Rows stay in row
    // order inside a chunk and from one chunk to the next.
    const uint32_t target = std::max(1u, total / (4 * std::max(1u, threads)));
    uint32_t chunks = 0;
    for (uint32_t i = 0; i < count;) {
        chunkStart_[chunks] = i;
        uint32_t cost = 0;
        const uint32_t first = i;
        while (i < count && i - first < kMaxChunkRows && (i == first || cost + rowCost_[i] <= target))
            cost += rowCost_[i++];
        chunkCost_[chunks] = cost;
        chunkIds_[chunks] = chunks;
        chunkOrder_[chunks] = chunks;
        ++chunks;
    }
    chunkStart_[chunks] = count;
    // The heaviest chunks go out first; equal ones in row order.
    std::sort(chunkOrder_.begin(), chunkOrder_.begin() + chunks, [this](uint32_t a, uint32_t b) {
        return chunkCost_[a] != chunkCost_[b] ? chunkCost_[a] > chunkCost_[b] : a < b;
    });
    // Homes, on the workers only: this thread adds the rows up as they finish
    // and has the stages after them to run, so it takes rows only while it
    // would otherwise wait. A chunk stays with the worker that rendered its
    // first key last time unless that worker's share is full (a quarter over an
    // even share); new keys and overflow go to the least loaded worker.
    threads = std::clamp(threads, 1u, uint32_t(KeyJobPool::kMaxWorkers + 1));
    const uint32_t firstWorker = threads > 1 ? 1 : 0;
    std::array<uint32_t, KeyJobPool::kMaxWorkers + 1> load{};
    const uint32_t share = total / (threads - firstWorker) + 1;
    const uint32_t allowance = share + share / 4;
    for (uint32_t k = 0; k < chunks; ++k) {
        const uint32_t c = chunkOrder_[k];
        uint32_t home = keyHome_[rowList_[chunkStart_[c]]];
        if (home < firstWorker || home >= threads || load[home] + chunkCost_[c] > allowance) {
            home = firstWorker;
            for (uint32_t t = firstWorker + 1; t < threads; ++t)
                if (load[t] < load[home]) home = t;
        }
        chunkHome_[c] = uint8_t(home);
        load[home] += chunkCost_[c];
    }
    return chunks;
}

void MidiManager::runDeferredKeys()
{
    Data& d = *data_;
    strings_.harp.processKeys(keyJobs_.data(), keyJobCount_, d.config.blockSize);
    for (uint32_t i = 0; i < keyJobCount_; ++i)
        if (keyJobs_[i].wrote && keyJobs_[i].key < d.rowFeeds.size())
            d.rowFeeds[keyJobs_[i].key].written |= kStringOutputBit;
    keyJobCount_ = 0;
}

void MidiManager::ringIdleRows()
{
    Data& d = *data_;
    float* output = d.jobBuses[0].stringOutput.channel(0);
    const auto& rows = keys_.rows();
    // The idle keys' strings, all into one output in key order.
    uint32_t n = 0;
    for (uint32_t k = 0; k < rows.size(); ++k) {
        if (rows[k].voices != nullptr) continue;
        if (n == keyJobs_.size()) {
            strings_.harp.processKeys(keyJobs_.data(), n, d.config.blockSize);
            n = 0;
        }
        keyJobs_[n].key = k;
        keyJobs_[n].input = nullptr;
        keyJobs_[n++].output = output;
        // A line whose key fell silent plays out what it still holds, then stops:
        // without a write the line takes in silence and its count runs down.
        if (k < d.keyLines.size() && d.keyLines[k].ringOut > 0)
            d.keyLines[k].process(d.jobBuses[0].microphoneArray, true);
    }
    strings_.harp.processKeys(keyJobs_.data(), n, d.config.blockSize);
}

void MidiManager::updateIdle()
{
    idle_ = float(silence_) > data_->config.internalRate * 0.5f || holdOff_ != 0;
}

void MidiManager::renderKeys()
{
    Data& d = *data_;
    const uint32_t frames = d.config.blockSize;
    std::fill(d.workers.begin(), d.workers.end(), 0.0f);
    uint32_t count = 0;
    const auto& rows = keys_.rows();
    // A row without buffers of its own cannot render (the rows and the buffers are
    // adopted together, so this never happens).
    for (uint32_t k = 0; k < rows.size() && count < kMaxKeys; ++k)
        if (rows[k].voices != nullptr && KELM_CHECK(k < d.rowSlots)) rowList_[count++] = k;
    KeyRowRenderer* renderer = d.renderer != nullptr ? d.renderer : &serial_;
    if (!KELM_CHECK(renderer->workerSlots() <= d.workerSlots)) renderer = &serial_;
    const bool threads = ahead_.threadCount() > 0;
    keyJobCount_ = 0;
    deferKeys_ = stringsOn_ && renderer->workerSlots() == 1;
    if (threads && renderer->workerSlots() == 1 && count > 0) {
        // Render-ahead mode: the voices' blocks made ready first, then the rows
        // in order as ever; each row's voices may then go on ahead.
        prepareVoicesAhead();
        for (uint32_t i = 0; i < count; ++i) {
            jobs_.renderRow(rowList_[i], 0);
            ahead_.wakeOne();
        }
    } else if (count > 0) {
        KeyJobPool* pool = workerPool();
        if (pool != nullptr && renderer == d.pooled.get() && !d.split.deferredPrecompute) {
            // The workers compute the voices' next blocks as soon as they run out
            // of rows, under the rows' one wake-up; this thread adds up the rows
            // in order as they finish.
            // Rows go out in chunks of neighbouring keys, the heaviest first; this
            // thread adds them up in row order as they finish.
            workerAheadFrames_.store(frames, std::memory_order_relaxed);
            // Each chunk goes first to the thread that rendered its keys last
            // time, so that their voices' state stays in its cache.
            const uint32_t chunks = planChunks(count, pool->workerSlots());
            pool->renderRowsAtHome(
                chunks,
                [](void* m, uint32_t c, uint32_t worker) noexcept {
                    static_cast<MidiManager*>(m)->chunkJobs_.renderRow(c, worker);
                },
                this, chunkHome_.data(), chunkOrder_.data(), &MidiManager::convolverJob, &MidiManager::workerAheadJob,
                this,
                [](void* m, uint32_t c) noexcept {
                    auto& self = *static_cast<MidiManager*>(m);
                    for (uint32_t i = self.chunkStart_[c]; i < self.chunkStart_[c + 1]; ++i) self.addRow(self.rowList_[i]);
                },
                this);
            count = 0;
        } else {
            renderer->renderRows(rowList_.data(), count, jobs_);
        }
    }
    // The threads compute the next blocks while the host does other work.
    if (threads) ahead_.wakeAll();
    if (deferKeys_) runDeferredKeys();
    deferKeys_ = false;
    // The rows' buffers summed in row order.
    for (uint32_t i = 0; i < count; ++i) addRow(rowList_[i]);
    if (stringsOn_) ringIdleRows();
    returnFinished();
}

void MidiManager::addRow(uint32_t row)
{
    Data& d = *data_;
    const uint32_t frames = d.config.blockSize;
    simdAddFloats(d.workers.data(), d.rowDirect.data() + std::size_t(row) * frames, frames);
    if (!stringsOn_ || row >= d.rowFeeds.size()) return;
    Data::JobBuses& to = d.jobBuses[0];
    const Data::RowFeeds& from = d.rowFeeds[row];
    // A bus the row left at zero adds nothing.
    if (from.written & kStringInputBit) addChunk(to.stringInput, from.stringInput);
    if (from.written & kSecondInputBit) addChunk(to.secondInput, from.secondInput);
    if (from.written & kThirdInputBit) addChunk(to.thirdInput, from.thirdInput);
    if (from.written & kHarpReverbInputBit) addChunk(to.harpReverbInput, from.harpReverbInput);
    if (from.written & kStringOutputBit) addChunk(to.stringOutput, from.stringOutput);
    if (from.written & kMicrophoneArrayBit) addChunk(to.microphoneArray, from.microphoneArray);
}

KeyJobPool* MidiManager::workerPool() const
{
    const Data& d = *data_;
    if (d.pooled == nullptr || d.renderer != d.pooled.get() || d.pooled->pool().workerCount() == 0) return nullptr;
    return &d.pooled->pool();
}

void MidiManager::startWorkersAhead()
{
    KeyJobPool* pool = workerPool();
    if (pool == nullptr) return;
    workerAheadFrames_.store(data_->config.blockSize, std::memory_order_relaxed);
    pool->startBackground(&MidiManager::convolverJob, &MidiManager::workerAheadJob, this);
}

void MidiManager::convolverJob(void* manager) noexcept
{
    auto& m = *static_cast<MidiManager*>(manager);
    while (m.convolver_.runJobs()) {
    }
}

void MidiManager::workerAheadJob(
    void* manager, int start, int stride, const std::atomic<int>& stop, uint32_t worker) noexcept
{
    auto& m = *static_cast<MidiManager*>(manager);
    const uint32_t frames = m.workerAheadFrames_.load(std::memory_order_relaxed);
    const VoicePool& pool = m.pool_;
    // This worker's own voices first: whatever their state, it is warm here.
    uint64_t own = 0;
    for (uint32_t i = 0; i < pool.size() && i < m.voiceHome_.size() && !stop.load(std::memory_order_acquire); ++i)
        if (m.voiceHome_[i] == worker && pool.voice(i)->renderAhead(frames, uint32_t(start))) ++own;
    m.workerAhead_.fetch_add(own, std::memory_order_relaxed);
    // Walks its share of the voices until two walks find nothing to compute.
    for (int idle = 0; idle < 2 && !stop.load(std::memory_order_acquire);) {
        uint64_t done = 0;
        for (uint32_t i = uint32_t(start); i < pool.size() && !stop.load(std::memory_order_acquire); i += uint32_t(stride))
            if (pool.voice(i)->renderAhead(frames, uint32_t(start))) ++done;
        m.workerAhead_.fetch_add(done, std::memory_order_relaxed);
        idle = done > 0 ? 0 : idle + 1;
    }
}

void MidiManager::prepareVoicesAhead()
{
    const uint32_t frames = data_->config.blockSize;
    std::size_t n = 0;
    for (uint32_t i = 0; i < pool_.activeCount() && n < aheadList_.size(); ++i) {
        RowVoice* v = pool_.active(i);
        // Finished voices and layers that start in a later block render nothing now.
        if (v->finished || (v->startPending && v->startOffset >= frames) || v->index >= aheadEntries_.size()) continue;
        aheadList_[n++] = &aheadEntries_[v->index];
    }
    ahead_.renderWorkList(aheadList_.data(), n, [](AheadVoice*) {});
}

int MidiManager::Ahead::renderAheadPass(int thread, const ConcurrentProcessingContext& context) noexcept
{
    const uint32_t frames = uint32_t(context.blockSize());
    const VoicePool& pool = m_.pool_;
    // The convolver's waiting tail blocks first: each has a deadline.
    int done = m_.convolver_.runJobs() ? 1 : 0;
    for (uint32_t i = 0; i < pool.size() && !context.shouldYield(); ++i)
        if (pool.voice(i)->renderAhead(frames, uint32_t(thread))) ++done;
    return done;
}

void MidiManager::returnFinished()
{
    for (KeyState& row : keys_.rows()) {
        for (RowVoice* v = row.voices; v != nullptr;) {
            RowVoice* next = v->nextInRow;
            if (v->finished) {
                row.removeVoice(v);
                pool_.release(v);
            }
            v = next;
        }
    }
}

void MidiManager::fault(const char* what, float value)
{
    ++faults_;
    deferReport(kReportWarning, "ukrh", "Too large: %g in %s; block silenced, voices stopped", double(value), what);
    std::fill(data_->output.begin(), data_->output.end(), 0.0f);
    allVoicesOff();
}

void MidiManager::takeNoteOnLock()
{
    // A new lock, even one already lifted again before this block: the sounding
    // voices fade out from this block on (a cut would click).
    int state = noteOnLock_.load(std::memory_order_acquire);
    while (state >= kLockAsked) {
        const int next = state == kLockAsked ? kLockOn : kLockOff;
        if (noteOnLock_.compare_exchange_weak(state, next, std::memory_order_acq_rel)) {
            fadeAllVoices(kLockFade);
            if (data_ != nullptr && anyVoice(keys_.rows())) {
                lockFadeFrames_ = uint32_t(std::ceil(kLockFade * data_->config.internalRate));
                // The new configuration resets what still rings besides the
                // voices (strings, reverbs, delay lines): the whole output fades
                // with them.
                handOverDirection_ = -1;
            }
            break;
        }
    }
}

void MidiManager::applyHandOverFade()
{
    if (handOverDirection_ == 0) return;
    Data& d = *data_;
    const float step = 1.0f / std::max(kLockFade * float(d.config.hostRate), 1.0f);
    const uint32_t outputs = d.outputChannels;
    for (uint32_t j = 0; j < d.hostBlock; ++j) {
        handOverGain_ = std::clamp(handOverGain_ + float(handOverDirection_) * step, 0.0f, 1.0f);
        for (uint32_t c = 0; c < outputs; ++c) d.output[std::size_t(j) * outputs + c] *= handOverGain_;
    }
    if (handOverDirection_ > 0 && handOverGain_ >= 1.0f) handOverDirection_ = 0;
}

void MidiManager::renderInternalBlock()
{
    Data& d = *data_;
    if (!d.checkGuard()) {
        std::fill(d.output.begin(), d.output.end(), 0.0f);
        return;
    }
    const uint32_t frames = d.config.blockSize;
    const uint32_t channels = d.config.channels;
    // After the block's events, so that a note-on arms its bounce in its own block.
    processMalletBounce(frames);
    renderedFrames_ += frames;
    dampKeys(float(frames) / d.config.internalRate);
    // Events applied just before this block count: a note after an idle spell
    // sounds in this block, at its offset.
    updateIdle();

    if (idle_) {
        holdOff_ -= std::min(holdOff_, frames);
        if (gainFrames_ != 0) {
            gain_ = gainTarget_;
            gainFrames_ = 0;
        }
        std::fill(d.output.begin(), d.output.end(), 0.0f);
    } else {
        traceRow_ = (traceRow_ + 1) % 3;
        trace_[traceRow_].fill(0.0f);
        ++tracedBlocks_;
        stringsOn_ = d.config.stringStage && strings_.data() != nullptr;
        if (stringsOn_) {
            strings_.setSustain(pedals_.sustainRaw, pedals_.sustain);
            strings_.harmonicPrevious = strings_.harmonic;
            strings_.harmonic = pedals_.harmonic;
            strings_.beginBlock(d.busViews);
        }
        mixBeforeKeys_ = d.mix[0];
        renderKeys();
        bool bad = false;
        float peak = 0.0f;
        if (stringsOn_) {
            renderStringStage();
            peak = simdPeakOrInfinity(d.mix.data(), d.mix.size());
        } else {
            const float* keysOut = d.workers.data();
            for (uint32_t i = 0; i < frames; ++i)
                for (uint32_t c = 0; c < channels; ++c) d.mix[std::size_t(i) * channels + c] = keysOut[i];
            peak = simdPeakOrInfinity(d.mix.data(), d.mix.size());
            tracePeak(1, peak);
        }
        mixAfterStrings_ = d.mix[0];
        if (!(peak <= kStageLimit)) {
            fault("the key stage", peak);
            bad = true;
        }
        for (uint32_t s = 0; s < d.stageCount && !bad; ++s) {
            d.stages[s]->process(d.mix.data(), channels, frames);
            peak = simdPeakOrInfinity(d.mix.data(), d.mix.size());
            if (!(peak <= kStageLimit)) {
                fault("a stage", peak);
                bad = true;
            }
        }
        tracePeak(2, peak);
        mixBeforeRoom_ = d.mix[0];
        if (!bad && (d.config.insertEffects || d.config.roomReverb)) {
            SamplesChunk& planar = d.planarMix;
            toPlanar(d.mix, planar, channels, frames);
            if (d.config.insertEffects) {
                effects_.process(planar, effectContext(), 0);
                peak = chunkPeak(planar);
                tracePeak(2, peak);
            }
            mixBeforeRoom_ = planar.channel(0)[0];
            if (d.config.roomReverb && peak <= kStageLimit) {
                room_.process(planar);
                peak = chunkPeak(planar);
            }
            toInterleaved(planar, d.mix, channels, frames);
            if (!(peak <= kStageLimit)) {
                fault("the effects or the room reverb", peak);
                bad = true;
            }
        }
        tracePeak(3, peak);
        // The listener's head, on the mix in place.
        if (!bad && head_.payload(0) != nullptr) head_.process(d.headBlock);
        if (!bad) {
            bool inRange = true;
            if (d.config.outputStage) {
                inRange = renderOutputStage();
            } else {
                spreadChannel(d.mix.data(), channels, frames, d.config.monitorMicrophone);
                for (uint32_t i = 0; i < frames; ++i) {
                    const float g = nextOutputGain();
                    for (uint32_t c = 0; c < channels; ++c) d.mix[std::size_t(i) * channels + c] *= g;
                }
                const float mixed = simdPeakOrInfinity(d.mix.data(), d.mix.size());
                tracePeak(4, mixed);
                inRange = probeMixerOutput(mixed, d.mix[0]);
                for (uint32_t j = 0; j < d.hostBlock; ++j) {
                    const uint32_t src = j * uint32_t(d.config.ratioInternal) / uint32_t(d.config.ratioHost);
                    for (uint32_t c = 0; c < channels; ++c)
                        d.output[std::size_t(j) * channels + c] = d.mix[std::size_t(src) * channels + c];
                }
                spreadChannel(d.output.data(), channels, d.hostBlock, d.config.soloChannel);
            }
            peak = simdPeakOrInfinity(d.output.data(), d.output.size());
            if (!inRange)
                fault("the mixer output", trace_[traceRow_][4]);
            else if (!(peak <= float(kFaultLimit)))
                fault("the output", peak);
        }
        // Deferred: the workers compute ahead only once the block is out.
        if (d.split.deferredPrecompute) startWorkersAhead();
    }

    LevelMeter block;
    block.frames = d.hostBlock;
    if (d.config.outputStage) block.lowestGain = limiter_.lowestGain;
    const uint32_t outputs = d.outputChannels;
    for (uint32_t c = 0; c < outputs; ++c) {
        float p = 0.0f;
        for (uint32_t j = 0; j < d.hostBlock; ++j) p = std::max(p, std::fabs(d.output[std::size_t(j) * outputs + c]));
        if (c < block.channelPeaks.size()) block.channelPeaks[c] = p;
        block.peak = std::max(block.peak, p);
    }
    meter_.merge(block);
    sounded_ = block.peak >= 1e-6f || pool_.activeCount() > 0;
    if (sounded_)
        silence_ = 0;
    else
        silence_ = silence_ > std::numeric_limits<uint32_t>::max() - frames ? silence_ : silence_ + frames;
    updateIdle();
    blockStart_ += frames;
}

bool MidiManager::renderStringStage()
{
    Data& d = *data_;
    const uint32_t frames = d.config.blockSize;
    const uint32_t channels = d.config.channels;
    const StringSetBuses& buses = d.busViews[0];
    SamplesChunk& mix = d.stringMix;
    // A runaway string input leaves the stage reset and its part of the mix zero.
    const bool strung = strings_.process(mix, buses);
    if (strung) strings_.processMicrophones(mix, buses);
    if (!strung || mix.channels == 0 || mix.channels > channels) {
        mix.resize(channels, true);
    } else if (mix.channels < channels) {
        // The strings sound in at most two channels; further microphones hear
        // them in turn.
        const uint32_t sounding = mix.channels;
        mix.resize(channels, false);
        for (uint32_t c = sounding; c < channels; ++c) std::copy_n(mix.channel(c % sounding), frames, mix.channel(c));
    }
    tracePeak(0, chunkPeak(mix));
    // The keys' direct sound joins every channel, then the instrument equaliser.
    const float* keysOut = d.workers.data();
    for (uint32_t c = 0; c < channels; ++c) {
        float* m = mix.channel(c);
        const float* direct = d.jobBuses[0].keyDirect.channel(c);
        for (uint32_t i = 0; i < frames; ++i) m[i] += keysOut[i] + direct[i];
    }
    strings_.equalize(mix);
    toInterleaved(mix, d.mix, channels, frames);
    tracePeak(1, chunkPeak(mix));
    return strung;
}

void MidiManager::mixMetronome(float* out, uint32_t channels, uint32_t frames)
{
    Data& d = *data_;
    const MetronomeTicToc::Data* m = metronome_.data();
    const bool clicking = m != nullptr && m->enabled && channels > 0;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kClickFrames);
        if (clicking) {
            d.clicks.frames = n;
            d.clicks.clear();
            metronome_.transport = clock_.transport;
            metronome_.process(d.clicks);
            const float* click = d.clicks.channel(0);
            for (uint32_t i = 0; i < n; ++i)
                for (uint32_t c = 0; c < channels; ++c) out[std::size_t(done + i) * channels + c] += click[i];
        }
        clock_.advance(double(n) / double(d.config.hostRate));
        done += n;
    }
}

EffectRenderContext MidiManager::effectContext() const
{
    EffectRenderContext context;
    context.tempo = blockTempo_;
    context.pedals = pedals_.wah;
    return context;
}

float MidiManager::nextOutputGain()
{
    if (gainFrames_ != 0) {
        gain_ *= gainStep_;
        if (--gainFrames_ == 0) gain_ = gainTarget_;
    }
    return gain_;
}

bool MidiManager::probeMixerOutput(float peak, float first)
{
    if (!(peak > kOverRange)) return true;
    const bool runaway = !(peak <= float(kFaultLimit));
    if (overRange_.fetch_add(1, std::memory_order_relaxed) == 0 || runaway) {
        const HarpAndPedals::Data* strings = strings_.data();
        const float stringGain =
            strings != nullptr && !strings->outputGains.empty() ? strings->outputGains.front() : -1.0f;
        deferReport(kReportWarning, "oz9e", "arg, max = %f is too much %f %f %f %f [%f %f]", double(peak),
            double(mixBeforeKeys_), double(mixAfterStrings_), double(mixBeforeRoom_), double(first),
            double(stringGain), double(gain_));
    }
    return !runaway;
}

bool MidiManager::renderOutputStage()
{
    Data& d = *data_;
    const uint32_t channels = d.config.channels;
    const uint32_t outputs = d.outputChannels;
    const uint32_t frames = d.config.blockSize;
    toPlanar(d.mix, d.stageMix, channels, frames);
    clavinet_.process(d.stageMix);
    // A mixer that cannot run (it reported why) leaves the microphones copied
    // onto the outputs in turn.
    if (!mixer_.process(d.stageMix, d.mixerOut))
        for (uint32_t c = 0; c < outputs; ++c)
            std::copy_n(d.stageMix.channel(c % channels), frames, d.mixerOut.channel(c));
    // A monitored microphone plays alone on every output.
    if (const uint32_t k = d.config.monitorMicrophone; k != 0 && k <= d.stageMix.channels)
        for (uint32_t c = 0; c < d.mixerOut.channels; ++c)
            std::copy_n(d.stageMix.channel(k - 1), frames, d.mixerOut.channel(c));
    if (d.config.insertEffects) effects_.process(d.mixerOut, effectContext(), 1);
    // The output gain, one step per frame, on the planar mixer output.
    for (uint32_t i = 0; i < frames; ++i) {
        const float g = nextOutputGain();
        for (uint32_t c = 0; c < outputs; ++c) d.mixerOut.channel(c)[i] *= g;
    }
    const float mixed = chunkPeak(d.mixerOut);
    tracePeak(4, mixed);
    const bool inRange = probeMixerOutput(mixed, d.mixerOut.channels > 0 ? d.mixerOut.channel(0)[0] : 0.0f);
    SamplesChunk* final = &d.mixerOut;
    if (!upsampler_.isIdentity()) {
        if (!upsampler_.process(d.mixerOut, d.finalOut)) d.finalOut.clear();
        final = &d.finalOut;
    }
    limiter_.process(*final);
    for (uint32_t c = 0; c < outputs; ++c) {
        const float* src = final->channel(c);
        for (uint32_t j = 0; j < d.hostBlock; ++j) d.output[std::size_t(j) * outputs + c] = src[j];
    }
    spreadChannel(d.output.data(), outputs, d.hostBlock, d.config.soloChannel);
    return inRange;
}

bool MidiManager::process(float* out, uint32_t outChannels, uint32_t frames, const BlockInfo& info)
{
    // The block's render time on the high-resolution counter (one read at each
    // end, no system call).
    blockTimer_.start();
    context_.setAudioThread();
    // An offline render waits for the convolver's tail workers rather than skip.
    convolver_.setOfflineRendering(!info.realTime);
    // A new model stops every voice it finds: it waits while the voices (and
    // the output) under a new note-on lock still fade out. The lock is read
    // before the hand-over: it is lifted only after its configuration was
    // published, so a lock seen lifted with nothing to adopt was given up.
    const int lock = noteOnLock_.load(std::memory_order_acquire);
    const bool fading = payload(0) != nullptr &&
        (lockFadeFrames_ > 0 || (lock >= kLockAsked && anyVoice(keys_.rows())) ||
            (handOverDirection_ < 0 && handOverGain_ > 0.0f));
    if (!fading) {
        if (context_.fetchUpdate()) {
            switchPayloads();
        } else if (lock == kLockOff && handOverDirection_ < 0) {
            handOverDirection_ = 1;
        }
        context_.releaseUpdate();
    }
    data_ = static_cast<Data*>(payload(0));
    if (data_ == nullptr) {
        std::fill(out, out + std::size_t(outChannels) * frames, 0.0f);
        context_.clearAudioThread();
        return false;
    }
    Data& d = *data_;
    // A host without a tempo leaves the internal clock's in force.
    blockTempo_ = std::isfinite(info.tempo) && info.tempo > 0.0 ? info.tempo : clock_.transport.tempo;
    blockLengths_[blockLengthPos_] = frames;
    blockLengthPos_ = (blockLengthPos_ + 1) % uint32_t(blockLengths_.size());
    queue_.takeIncoming();

    const int32_t h = int32_t(d.hostBlock);
    const uint32_t channels = d.outputChannels;
    uint32_t f = 0;
    while (f < frames) {
        if (d.readPos < 0 || d.readPos >= h) {
            d.readPos = 0;
            takeNoteOnLock();
            processEventsUntil(f, int64_t(f) + h - 1);
            renderInternalBlock();
            applyHandOverFade();
            lockFadeFrames_ -= std::min(lockFadeFrames_, d.config.blockSize);
        }
        const uint32_t n = std::min(uint32_t(h - d.readPos), frames - f);
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t c = 0; c < outChannels; ++c)
                out[std::size_t(f + i) * outChannels + c] = d.output[std::size_t(d.readPos + int32_t(i)) * channels + c % channels];
        d.readPos += int32_t(n);
        f += n;
    }
    mixMetronome(out, outChannels, frames);
    // What is left acts on the next internal block.
    processEventsUntil(frames, std::numeric_limits<int64_t>::max());

    const double elapsed = blockTimer_.seconds();
    afterHostBlock(frames, elapsed, elapsed, info);
    publishStatus(info);
    data_ = nullptr;
    context_.clearAudioThread();
    return true;
}

void MidiManager::afterHostBlock(uint32_t frames, double elapsed, double wall, const BlockInfo& info)
{
    const Data& d = *data_;
    const double duration = double(frames) / double(d.config.hostRate);
    spentSeconds_ += elapsed;
    renderedSeconds_ += duration;
    if (frames == 0) return;
    const float load = forcedLoad_ >= 0.0f ? forcedLoad_ : float(elapsed / duration);
    const float wallLoad = forcedWallLoad_ >= 0.0f ? forcedWallLoad_ : float(wall / duration);
    const float limit = d.config.cpuLimit == 0.0f ? 1.0f : d.config.cpuLimit;
    if (limit < 1.0f && info.realTime) {
        if (load > limit) {
            loadExcess_ += frames;
            stealCountdown_ -= std::min(stealCountdown_, frames);
            if (stealCountdown_ == 0) {
                VoiceAllocator alloc{keys_, pool_, d.config.internalRate};
                const uint32_t n = pool_.activeCount();
                for (uint32_t stolen = 0; stolen < n / 5 && n - stolen > 10; ++stolen) {
                    if (!alloc.stealOne()) break;
                    ++stolenForLoad_;
                }
                stealCountdown_ = uint32_t(d.config.internalRate * 0.05f);
            }
        } else {
            loadExcess_ -= std::min(loadExcess_, frames / 2);
        }
    }
    bool panicked = false;
    if (info.realTime) {
        if (wallLoad > 0.95f)
            overrun_ += frames;
        else
            overrun_ -= std::min(overrun_, frames / 10);
        if (d.config.overloadPanic && float(overrun_) > 0.1f * d.config.internalRate) {
            allVoicesOff();
            overrun_ = 0;
            holdOff_ = uint32_t(d.config.internalRate);
            idle_ = true;
            panicked = true;
        }
    }
    BlockStats s;
    s.frames = frames;
    s.minLoad = s.maxLoad = load;
    s.overload = panicked;
    stats_.merge(s);
}

} // namespace kelm
