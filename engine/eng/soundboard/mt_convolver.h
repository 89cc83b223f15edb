// MTConvolver: the engine's shared convolver for long impulse responses.
//
// Every user (the piano's cabinet and soundboard, the amplifier slots, the room
// reverb) owns a route under a key of its own: an ImpulseSet (inputs routed
// through impulses to outputs) split into a head, convolved on the audio thread
// inside the block, and a tail, convolved in blocks of M frames by background
// workers and mixed back exactly 2M frames later.
//
// Control side, inside a transaction of the RtUpdateContext:
//     conv.beginUpdate(config); conv.setRoutes(key, ...) / conv.removeRoute(key);
//     conv.commitUpdate();
// An unchanged route (same key, sizes, equal set and configuration) keeps its
// object and its running state. Routes are freed on the control side only, once
// the audio thread has adopted a payload that no longer lists them.
//
// Audio side: beginBlock() between the context's fetchUpdate and releaseUpdate,
// then process / fadeIn / reset per key. The audio thread never allocates or
// locks: the tail blocks pass through per-route rings of preallocated slots with
// atomic counters. A tail block that is not converted by its deadline is
// converted on the audio thread when no worker has claimed the route; when a
// worker is converting it, a real-time block never waits: the tail block plays
// silent, counted in skippedTailBlocks. An offline render (setOfflineRendering)
// waits for the worker instead, so its output is the same sample for sample
// whichever thread converts and however late it is.
//
// Workers: runJobs() converts at most one waiting tail block per route. It only
// tries the convolver lock and returns at once when it is busy. The convolver can
// run workers of its own (startTailWorkers): threads at normal priority that
// sleep on a counting semaphore, which the audio thread posts (never waiting)
// whenever a tail block is filled, and then run rounds until nothing is left.
#pragma once

#include "bas/mutex.h"
#include "dsp/anti_click.h"
#include "dsp/fft_conv.h"
#include "dsp/impulse_set.h"
#include "dsp/samples_chunk.h"
#include "eng/runtime/rt_updatable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kelm {

class MTConvolver : public RtUpdatable {
public:
    struct Config {
        int32_t blockUnit = 512; // 1..999999
        float sampleRate = 0.0f;
        bool multiThreaded = false;
        bool operator==(const Config&) const = default;
    };

    struct Key {
        uint32_t tag = 0;
        uint32_t index = 0;
        bool operator==(const Key&) const = default;
    };

    // Process-wide counts, readable from any thread.
    struct Stats {
        uint64_t workerConversions = 0; // tail blocks converted by runJobs
        uint64_t audioConversions = 0; // tail blocks converted on the audio thread
        uint64_t skippedTailBlocks = 0; // tail blocks played silent (a worker held them when due)
        uint64_t waitedTailBlocks = 0; // tail blocks an offline render waited for a worker to finish
        uint64_t droppedInputBlocks = 0; // tail input blocks lost (no free slot): the tail starts over
    };

    class Route;

    class Data : public RtUpdatable::Payload {
    public:
        std::vector<Route*> routes; // owned by the convolver
        Config config{1024, 0.0f, false};
        uint32_t generation = kFirstGeneration;
    };

    // Generations start just below the signed 32-bit limit, so the wrap-around is
    // exercised early; they are compared by their signed difference.
    static constexpr uint32_t kFirstGeneration = 0x7FFFFFF5u;

    MTConvolver(RtUpdateContext* context, ConvBlockFactory& factory);
    ~MTConvolver() override;

    // ---- control side ----
    bool beginUpdate(const Config& config);
    const Config& config() const;
    // a: the block length of process (the head's first partition), b: multiplier
    // of the configuration's block unit for the tail block.
    bool setRoutes(Key key, uint32_t blockLength, uint32_t unitMultiplier, const ImpulseSet& set);
    bool removeRoute(Key key);
    bool commitUpdate();
    // Frees the routes the audio thread can no longer reach (commitUpdate does it
    // too). Waits for a worker round in progress.
    void collectGarbage();

    // ---- audio side ----
    void beginBlock();
    // in: the route's inputs, out: its outputs, frames = the route's block length.
    // Without a route for key, out is zeroed (kept when accumulating).
    void process(Key key, const SamplesChunk& in, SamplesChunk& out, bool accumulate);
    void reset(Key key);
    void fadeIn(Key key);

    // Starts `count` worker threads of the convolver's own (0..8; replaces running
    // ones); returns how many run. Stopping joins them.
    int startTailWorkers(int count);
    void stopTailWorkers();
    int tailWorkerCount() const;
    // Audio side: true while the host renders offline. A due tail block that a
    // worker is converting is then waited for; in real time it is skipped.
    void setOfflineRendering(bool offline);

    // ---- workers (any thread) ----
    bool runJobs();

    Stats stats() const;
    // Control side: routes alive (owned), for tests and diagnostics.
    size_t ownedRouteCount() const;
    // Any thread: tail blocks of key's route filled but not yet converted (0 for no
    // route); reads the current payload, so call it between blocks.
    uint64_t tailBacklog(Key key) const;

private:
    Route* findRoute(const Data* data, Key key) const;
    bool buildRoute(Route& route, const ImpulseSet& set);
    void collectLocked();
    bool convertOne(Route& route, bool onAudioThread);
    // Audio side: converts until route.converted > block; false when a worker
    // holds the block in real time (offline renders wait for it).
    bool awaitConverted(Route& route, uint64_t block);
    void processTail(Route& route, const SamplesChunk& in, SamplesChunk& out);
    // Audio side, without workers: converts a share of the next due tail block.
    void stepTail(Route& route, uint64_t frames);
    bool beginStepping(Route& route);
    void finishStepping(Route& route);
    static void startEra(Route& route);

    Data mirror; // last committed routes and configuration (control side)
    Data* pending = nullptr;
    bool published = false;
    std::vector<std::unique_ptr<Route>> owned;
    std::atomic<uint32_t> audioGeneration{kFirstGeneration};
    ConvBlockFactory& factory;
    Config requested;
    Mutex lock;

    std::atomic<uint64_t> workerConversions{0};
    std::atomic<uint64_t> audioConversions{0};
    std::atomic<uint64_t> skippedTailBlocks{0};
    std::atomic<uint64_t> droppedInputBlocks{0};
    std::atomic<uint64_t> waitedTailBlocks{0};
    bool offline = false; // the audio thread's

    struct TailWorkers;
    std::unique_ptr<TailWorkers> workers; // made at construction, threads on demand
};

// Looks up (second, third) partition sizes for an impulse length and first
// block size in the engine's measured table.
void partitionSizesFor(uint64_t length, uint64_t block, uint64_t& second, uint64_t& third);

} // namespace kelm
