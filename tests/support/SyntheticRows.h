// A synthetic key-row set for the render threads' tests and benchmarks: rows of
// sine voices that can be rendered ahead by other threads, and a small block
// renderer that spreads them like the manager does (key jobs, render-ahead mode,
// background render-ahead jobs) for a given multicore setting.
//
// A voice's block depends only on its own phase, so any distribution over threads
// gives the serial output up to the order in which float blocks are summed. Each
// voice has a spin lock (an atomic flag) that serialises rendering and rendering
// ahead; the audio side of the renderer neither allocates nor locks.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "eng/runtime/key_jobs.h"
#include "eng/runtime/render_ahead.h"
#include "eng/runtime/rt_updatable.h"

namespace synth {

constexpr int kBlock = 64;

class Voice final : public kelm::AheadVoice {
public:
    Voice(double frequency, float amplitude, int blocks)
        : step_(2.0 * 3.14159265358979323846 * frequency / 48000.0), amplitude_(amplitude), limit_(blocks)
    {
    }

    bool aheadReady() const noexcept override { return ahead_.load(std::memory_order_acquire); }
    bool finished() const noexcept override { return consumed_.load(std::memory_order_acquire) >= limit_; }

    bool renderBlock(bool mayRefuse) noexcept override
    {
        if (mayRefuse) {
            if (busy_.test_and_set(std::memory_order_acquire)) return false;
        } else {
            while (busy_.test_and_set(std::memory_order_acquire)) kelm::spinPause();
        }
        if (ahead_.load(std::memory_order_relaxed)) {
            out_ = aheadBlock_;
            ahead_.store(false, std::memory_order_release);
        } else {
            compute(out_);
        }
        consumed_.fetch_add(1, std::memory_order_release);
        busy_.clear(std::memory_order_release);
        return true;
    }

    // Renders the next block ahead when it is not yet; 1 when it did.
    int renderAhead() noexcept
    {
        if (finished() || aheadReady()) return 0;
        if (busy_.test_and_set(std::memory_order_acquire)) return 0;
        int done = 0;
        if (!ahead_.load(std::memory_order_relaxed) && consumed_.load(std::memory_order_relaxed) < limit_) {
            compute(aheadBlock_);
            ahead_.store(true, std::memory_order_release);
            done = 1;
        }
        busy_.clear(std::memory_order_release);
        return done;
    }

    const std::array<float, kBlock>& out() const { return out_; }
    std::uint64_t aheadRendered() const { return aheadCount_.load(std::memory_order_relaxed); }

private:
    void compute(std::array<float, kBlock>& dst) noexcept
    {
        for (float& s : dst) {
            s = amplitude_ * static_cast<float>(std::sin(phase_));
            phase_ += step_;
        }
        if (&dst == &aheadBlock_) aheadCount_.fetch_add(1, std::memory_order_relaxed);
    }

    double phase_ = 0.0;
    double step_;
    float amplitude_;
    int limit_;
    std::atomic<int> consumed_{0};
    std::atomic<bool> ahead_{false};
    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
    std::array<float, kBlock> out_ = {};
    std::array<float, kBlock> aheadBlock_ = {};
    std::atomic<std::uint64_t> aheadCount_{0};
};

// Rows of voices and one buffer per worker slot.
class RowSet final : public kelm::RenderAheadClient {
public:
    // `voices` voices spread over `rows` rows; every voice lasts `blocks` blocks.
    RowSet(int rows, int voices, int blocks, std::uint32_t workerSlots = 1 + kelm::KeyJobPool::kMaxWorkers)
        : rows_(static_cast<std::size_t>(rows)), buffers_(workerSlots)
    {
        for (int v = 0; v < voices; ++v) {
            auto voice = std::make_unique<Voice>(110.0 + 7.0 * v, 0.01f / static_cast<float>(1 + v % 5), blocks);
            rows_[static_cast<std::size_t>(v % rows)].push_back(voice.get());
            all_.push_back(voice.get());
            owned_.push_back(std::move(voice));
        }
        // Rows without voices never cost a job.
        for (int r = 0; r < rows; ++r)
            if (!rows_[static_cast<std::size_t>(r)].empty()) rowIndex_.push_back(static_cast<std::uint32_t>(r));
        active_.reserve(all_.size());
    }

    // Key job: the row's voices into the worker's buffer.
    void renderRow(std::uint32_t row, std::uint32_t worker) noexcept
    {
        auto& buffer = buffers_[worker];
        for (Voice* v : rows_[row]) {
            if (v->finished()) continue;
            v->renderBlock(false);
            mix(buffer, *v);
        }
    }

    int renderAheadPass(int, const kelm::ConcurrentProcessingContext& context) noexcept override
    {
        int done = 0;
        for (Voice* v : all_) {
            if (context.shouldYield()) break;
            done += v->renderAhead();
        }
        return done;
    }

    // A background render-ahead job: voices start, start + stride, ...
    static void aheadJob(void* self, int start, int stride, const std::atomic<int>& stop, std::uint32_t) noexcept
    {
        auto& set = *static_cast<RowSet*>(self);
        for (int passes = 0; passes < 2 && !stop.load(std::memory_order_acquire);) {
            int done = 0;
            for (std::size_t i = static_cast<std::size_t>(start); i < set.all_.size(); i += static_cast<std::size_t>(stride)) {
                if (stop.load(std::memory_order_acquire)) break;
                done += set.all_[i]->renderAhead();
            }
            passes = done > 0 ? 0 : passes + 1;
        }
    }

    static void mix(std::array<float, kBlock>& buffer, const Voice& v)
    {
        for (int i = 0; i < kBlock; ++i) buffer[i] += v.out()[i];
    }

    std::vector<std::array<float, kBlock>>& buffers() { return buffers_; }
    const std::vector<std::uint32_t>& rowIndex() const { return rowIndex_; }
    const std::vector<Voice*>& voices() const { return all_; }
    // The unfinished voices, in voice order (reserved once: no allocation).
    const std::vector<kelm::AheadVoice*>& activeVoices()
    {
        active_.clear();
        for (Voice* v : all_)
            if (!v->finished()) active_.push_back(v);
        return active_;
    }
    std::uint64_t aheadRendered() const
    {
        std::uint64_t n = 0;
        for (Voice* v : all_) n += v->aheadRendered();
        return n;
    }

private:
    std::vector<std::vector<Voice*>> rows_;
    std::vector<std::unique_ptr<Voice>> owned_;
    std::vector<Voice*> all_;
    std::vector<kelm::AheadVoice*> active_;
    std::vector<std::uint32_t> rowIndex_;
    std::vector<std::array<float, kBlock>> buffers_;
};

// The render threads of one manager as its block render drives them.
class Renderer {
public:
    explicit Renderer(RowSet& rows) : rows_(rows), pool_(&context_), ahead_(&context_, &rows) {}
    ~Renderer()
    {
        // Adopt and drain whatever the control side placed last, then let the pools go.
        context_.setAudioThread();
        if (context_.fetchUpdate()) {
            pool_.adoptPending();
            ahead_.noteAdopted();
        }
        context_.releaseUpdate();
        if (kelm::KeyJobPool* p = pool_.current()) p->drain();
        context_.clearAudioThread();
        ahead_.stopThreads();
    }

    // Control side: one configuration transaction for the setting, on a machine with
    // `processors` processors.
    bool apply(int setting, unsigned processors = 8)
    {
        split_ = kelm::splitMulticoreSetting(setting, processors, false);
        if (!context_.beginUpdate()) return false;
        const bool ok = pool_.setThreadCount(split_.keyJobWorkers) && ahead_.configure(split_.renderAheadThreads, 48000.0 / kBlock, kBlock);
        deferred_.store(split_.deferredPrecompute, std::memory_order_release);
        return context_.commitUpdate() && ok;
    }

    // Audio side: one internal block into out.
    void renderBlock(std::array<float, kBlock>& out) noexcept
    {
        context_.setAudioThread();
        if (context_.fetchUpdate()) {
            pool_.adoptPending();
            ahead_.noteAdopted();
        }
        context_.releaseUpdate();
        kelm::KeyJobPool* pool = pool_.current();
        auto& buffers = rows_.buffers();
        const std::uint32_t slots = pool ? pool->workerSlots() : 1;
        for (std::uint32_t w = 0; w < slots; ++w) buffers[w].fill(0.0f);
        if ((!pool || pool->workerCount() == 0) && ahead_.threadCount() > 0) {
            const auto& voices = rows_.activeVoices();
            ahead_.renderWorkList(voices.data(), voices.size(), [&](kelm::AheadVoice* v) { RowSet::mix(buffers[0], *static_cast<Voice*>(v)); });
        } else if (pool) {
            pool->renderRows(rows_.rowIndex().data(), static_cast<std::uint32_t>(rows_.rowIndex().size()), rows_);
            if (pool->workerCount() > 0 && deferred_.load(std::memory_order_acquire)) pool->startBackground(nullptr, &RowSet::aheadJob, &rows_);
        } else {
            for (std::uint32_t row : rows_.rowIndex()) rows_.renderRow(row, 0);
        }
        out = buffers[0];
        for (std::uint32_t w = 1; w < slots; ++w)
            for (int i = 0; i < kBlock; ++i) out[i] += buffers[w][i];
        context_.clearAudioThread();
    }

    kelm::FastThreadPool& pool() { return pool_; }
    kelm::ConcurrentProcessingContext& ahead() { return ahead_; }
    kelm::RtUpdateContext& context() { return context_; }
    const kelm::MulticoreSplit& split() const { return split_; }

private:
    RowSet& rows_;
    kelm::RtUpdateContext context_;
    kelm::FastThreadPool pool_;
    kelm::ConcurrentProcessingContext ahead_;
    kelm::MulticoreSplit split_;
    std::atomic<bool> deferred_{false};
};

} // namespace synth
