#include "eng/soundboard/mt_convolver.h"

#include "bas/error.h"
#include "eng/piano/precompute_queue.h"
#include "eng/runtime/key_jobs.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace kelm {

namespace {

// Impulses up to this many tail blocks long are always split into head and tail.
constexpr uint64_t kShortImpulseBlocks = 8;

// Signed distance between two wrapping generations: positive when a is newer.
int32_t generationDiff(uint32_t a, uint32_t b) { return int32_t(a - b); }

// Second/third partition sizes measured per first block size (rows) and impulse
// length (columns); 0 marks a missing row.
constexpr uint32_t kLengths[10] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144};
constexpr uint32_t kBlocks[8] = {16, 32, 64, 128, 256, 512, 1024, 2048};
constexpr uint32_t kSizes[8][10][2] = {
    {{64, 64}, {64, 64}, {64, 256}, {64, 256}, {64, 512}, {64, 512}, {128, 1024}, {128, 2048}, {128, 2048}, {128, 4096}},
    {{32, 32}, {128, 128}, {128, 128}, {128, 512}, {128, 512}, {128, 1024}, {128, 1024}, {256, 2048}, {256, 4096}, {256, 4096}},
    {{64, 64}, {64, 64}, {256, 256}, {256, 256}, {512, 512}, {256, 1024}, {256, 2048}, {256, 2048}, {512, 4096}, {512, 8192}},
    {{128, 128}, {128, 128}, {128, 128}, {512, 512}, {512, 512}, {1024, 1024}, {1024, 1024}, {512, 4096}, {1024, 8192}, {1024, 8192}},
    {{256, 256}, {256, 256}, {256, 256}, {256, 256}, {1024, 1024}, {1024, 1024}, {2048, 2048}, {2048, 2048}, {1024, 8192}, {2048, 16384}},
    {{512, 512}, {512, 512}, {512, 512}, {512, 512}, {512, 512}, {512, 512}, {2048, 2048}, {4096, 4096}, {4096, 4096}, {2048, 16384}},
    {{0, 0}, {1024, 1024}, {1024, 1024}, {1024, 1024}, {1024, 1024}, {1024, 1024}, {1024, 1024}, {4096, 4096}, {8192, 8192}, {8192, 8192}},
    {{0, 0}, {0, 0}, {2048, 2048}, {2048, 2048}, {2048, 2048}, {2048, 2048}, {2048, 2048}, {2048, 2048}, {8192, 8192}, {16384, 16384}},
};

uint64_t distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

} // namespace

void partitionSizesFor(uint64_t length, uint64_t block, uint64_t& second, uint64_t& third)
{
    size_t row = 0;
    for (size_t r = 1; r < 8; ++r)
        if (distance(kBlocks[r], block) < distance(kBlocks[row], block)) row = r;
    size_t col = kLengths[0] == 0 ? 1 : 0;
    bool found = false;
    for (size_t c = 0; c < 10; ++c) {
        if (kSizes[row][c][0] == 0) continue;
        if (!found || distance(kLengths[c], length) <= distance(kLengths[col], length)) col = c;
        found = true;
    }
    second = kSizes[row][col][0];
    third = kSizes[row][col][1];
}

// One key's convolution. The tail ring: input block k (M frames) is written by
// the audio thread into slot k % kSlots and published by `filled`; whoever holds
// `claimed` converts the blocks in order through the tail convolver into the
// slot's output and publishes them by `converted`; output block j is played while
// input block j + 2 is written (the 2M frames of latency the head covers).
class MTConvolver::Route {
public:
    static constexpr uint32_t kGuard = 250774u;
    static constexpr uint32_t kGuardDead = 0xFF03D396u;
    static constexpr uint64_t kSlots = 4;

    explicit Route(ConvBlockFactory& f) : head(f), tail(f) {}

    struct Slot {
        SamplesChunk input;
        SamplesChunk output;
        std::atomic<uint32_t> era{0}; // era the input block belongs to
    };

    GuardWord<kGuard, kGuardDead> guard;
    Key key;
    uint32_t stamp = 0;
    bool resetRequested = false;
    ImpulseSet set;
    uint32_t blockLength = 0;
    uint32_t unitMultiplier = 0;
    Config config;
    FftConvolver head;
    FftConvolver tail;
    AntiClicks inputClicks;
    AntiClicks outputClicks;
    uint32_t inputs = 0;
    uint32_t outputs = 0;
    uint64_t tailBlock = 0; // M; 0 without a tail
    SamplesChunk scratch; // the clicked copy of the input

    Slot slots[kSlots];
    std::atomic<uint64_t> filled{0};
    std::atomic<uint64_t> converted{0};
    std::atomic<bool> claimed{false};
    std::atomic<uint32_t> latestEra{0}; // era of the newest reset
    // The claimant's: era the tail convolver's history belongs to.
    uint32_t convertedEra = 0;
    // The audio thread's.
    uint64_t block = 0; // input block being written
    uint64_t pos = 0; // frames of it written
    uint64_t eraStart = 0; // first block of the current era
    uint32_t era = 0;
    bool writing = false;
    bool playing = false;
    // With no worker to convert them, the audio thread converts the tail blocks a
    // share per call instead of whole when due: while `stepping` it holds the claim
    // on block `converted`, begun in the tail convolver.
    bool stepping = false;
};

// The convolver's own workers: each sleeps on the semaphore and, once woken, runs
// rounds until one converts nothing.
struct MTConvolver::TailWorkers {
    struct Thread {
        TailWorkers* group = nullptr;
        plat::ThreadHandle handle;
    };
    MTConvolver* convolver = nullptr;
    WakeSemaphore wake;
    std::atomic<int> quit{0};
    std::atomic<int> running{0};
    std::vector<std::unique_ptr<Thread>> threads;

    static void entry(void* argument)
    {
        TailWorkers& group = *static_cast<Thread*>(argument)->group;
        plat::SetCurrentThreadName("kelm-convtail");
        for (;;) {
            group.wake.wait();
            if (group.quit.load(std::memory_order_acquire)) return;
            while (group.convolver->runJobs()) {
            }
        }
    }
};

MTConvolver::MTConvolver(RtUpdateContext* context, ConvBlockFactory& factory_)
    : RtUpdatable(context), factory(factory_), workers(std::make_unique<TailWorkers>())
{
    workers->convolver = this;
}

int MTConvolver::startTailWorkers(int count)
{
    stopTailWorkers();
    count = std::clamp(count, 0, 8);
    workers->quit.store(0, std::memory_order_release);
    for (int i = 0; i < count; ++i) {
        auto thread = std::make_unique<TailWorkers::Thread>();
        thread->group = workers.get();
        if (!plat::StartThread(thread->handle, &TailWorkers::entry, thread.get())) break;
        workers->threads.push_back(std::move(thread));
    }
    workers->running.store(int(workers->threads.size()), std::memory_order_release);
    return int(workers->threads.size());
}

void MTConvolver::stopTailWorkers()
{
    workers->running.store(0, std::memory_order_release);
    workers->quit.store(1, std::memory_order_release);
    for (size_t i = 0; i < workers->threads.size(); ++i) workers->wake.post();
    for (auto& thread : workers->threads) plat::JoinThread(thread->handle);
    workers->threads.clear();
}

int MTConvolver::tailWorkerCount() const { return workers->running.load(std::memory_order_acquire); }

void MTConvolver::setOfflineRendering(bool on) { offline = on; }

MTConvolver::~MTConvolver()
{
    stopTailWorkers();
    KELM_CHECK(pending == nullptr);
    delete pending;
    pending = nullptr;
    MutexLocker hold(lock);
    owned.clear();
}

bool MTConvolver::beginUpdate(const Config& config_)
{
    if (!KELM_CHECK(pending == nullptr)) return false;
    requested = config_;
    pending = new Data;
    pending->routes = mirror.routes;
    pending->config = config_;
    pending->generation = mirror.generation + 1;
    return true;
}

const MTConvolver::Config& MTConvolver::config() const
{
    KELM_CHECK(pending != nullptr);
    return requested;
}

MTConvolver::Route* MTConvolver::findRoute(const Data* data, Key key) const
{
    if (!data) return nullptr;
    for (Route* r : data->routes)
        if (r && r->key == key) return r;
    return nullptr;
}

bool MTConvolver::setRoutes(Key key, uint32_t a, uint32_t b, const ImpulseSet& set)
{
    if (!KELM_CHECK(pending != nullptr)) return false;
    if (!KELM_CHECK(pending->config.blockUnit >= 1 && pending->config.blockUnit <= 999999)) return false;
    if (!KELM_CHECK(a >= 2 && b >= 1)) return false;

    Route* route = findRoute(&mirror, key);
    const bool reusable = route && route->blockLength == a && route->unitMultiplier == b && route->set.equals(set) && pending->config == mirror.config;
    if (!reusable) {
        auto fresh = std::make_unique<Route>(factory);
        fresh->key = key;
        fresh->blockLength = a;
        fresh->unitMultiplier = b;
        fresh->config = pending->config;
        fresh->set = set;
        if (!buildRoute(*fresh, set)) return false;
        route = fresh.get();
        // Owned from here; stamped and published by the commit. A route dropped
        // before any commit is freed by the next collection.
        fresh->stamp = mirror.generation;
        MutexLocker hold(lock);
        owned.push_back(std::move(fresh));
    }
    auto it = std::find_if(pending->routes.begin(), pending->routes.end(), [&](Route* r) { return r->key == key; });
    if (it != pending->routes.end())
        *it = route;
    else
        pending->routes.push_back(route);
    return true;
}

bool MTConvolver::buildRoute(Route& route, const ImpulseSet& set)
{
    route.inputs = uint32_t(set.inputCount());
    route.outputs = uint32_t(set.outputCount());
    route.inputClicks.setup(route.inputs, route.config.sampleRate);
    route.outputClicks.setup(route.outputs, route.config.sampleRate);
    uint64_t L = 0;
    for (const ImpulseSet::Impulse& imp : set.impulses) L = std::max(L, imp.length);

    const uint64_t a = route.blockLength;
    const uint64_t v = uint64_t(route.config.blockUnit) * route.unitMultiplier;
    uint64_t w = 2 * v;
    while (w < 256) w += v;
    while (w > 2048 && w != v) w -= v;
    const uint64_t r = ((w + 3) / 2) & ~uint64_t(1);
    uint64_t P = 1;
    while (P < r) P <<= 1;
    const uint64_t M = std::max(P, a);
    // A short impulse (a soundboard's) is split as for workers even without
    // them, its tail then converted on the audio thread when due, a small step:
    // its sound is then the same to the last bit whatever the thread count. A
    // long one (a room's) stays whole in the head, spread evenly over the blocks.
    const bool shortImpulse = L <= kShortImpulseBlocks * M;
    const uint64_t C = route.config.multiThreaded || shortImpulse ? 2 * M : L;

    uint64_t second = 0, third = 0;
    ImpulseSet headSet;
    headSet.slice(set, 0, C);
    partitionSizesFor(C, a, second, third);
    headSet.plan.set(a, second, std::min<uint64_t>(third, 2048));
    route.head.configure(headSet);
    if (!route.head.isConfigured() && route.inputs && route.outputs) return false;
    route.scratch = SamplesChunk(std::max(route.inputs, 1u), uint32_t(a));

    route.tailBlock = 0;
    if (C < L) {
        ImpulseSet tailSet;
        tailSet.slice(set, C, 10000000);
        partitionSizesFor(L - C, M, second, third);
        tailSet.plan.set(M, second, third);
        route.tail.configure(tailSet);
        if (!route.tail.isConfigured()) return false;
        route.tailBlock = M;
        for (Route::Slot& s : route.slots) {
            s.input = SamplesChunk(route.inputs, uint32_t(M));
            s.output = SamplesChunk(route.outputs, uint32_t(M));
        }
    }
    return true;
}

bool MTConvolver::removeRoute(Key key)
{
    if (!KELM_CHECK(pending != nullptr)) return false;
    std::erase_if(pending->routes, [&](Route* r) { return r->key == key; });
    return true;
}

bool MTConvolver::commitUpdate()
{
    if (!KELM_CHECK(pending != nullptr)) return false;
    Data* data = pending;
    if (published && data->routes == mirror.routes && data->config.blockUnit == mirror.config.blockUnit && data->config.multiThreaded == mirror.config.multiThreaded) {
        delete data;
        pending = nullptr;
        collectGarbage();
        return true;
    }
    {
        MutexLocker hold(lock);
        for (Route* r : data->routes) {
            if (!KELM_CHECK(r != nullptr) || !r->guard.check()) {
                delete data;
                pending = nullptr;
                return false;
            }
            r->stamp = data->generation;
        }
        mirror.routes = data->routes;
        mirror.config = data->config;
        mirror.generation = data->generation;
        collectLocked();
    }
    pending = nullptr;
    if (!setPayload(data)) return false;
    published = true;
    return true;
}

void MTConvolver::collectGarbage()
{
    MutexLocker hold(lock);
    collectLocked();
}

void MTConvolver::collectLocked()
{
    // A route may be freed once the audio thread has adopted a payload newer than
    // every payload that lists it, and no payload being built lists it.
    const uint32_t audio = audioGeneration.load(std::memory_order_acquire);
    std::erase_if(owned, [&](const std::unique_ptr<Route>& r) {
        if (generationDiff(audio, r->stamp) <= 0) return false;
        if (std::find(mirror.routes.begin(), mirror.routes.end(), r.get()) != mirror.routes.end()) return false;
        if (pending && std::find(pending->routes.begin(), pending->routes.end(), r.get()) != pending->routes.end())
            return false;
        return true;
    });
}

size_t MTConvolver::ownedRouteCount() const { return owned.size(); }

void MTConvolver::beginBlock()
{
    auto* incoming = static_cast<Data*>(pendingPayload());
    if (!incoming) return;
    auto* current = static_cast<Data*>(payload(0));
    for (Route* r : incoming->routes)
        if (!KELM_CHECK(r != nullptr) || !r->guard.check()) return;
    for (Route* r : incoming->routes) {
        Route* old = findRoute(current, r->key);
        if (old && old != r) {
            r->inputClicks.reset();
            r->inputClicks.arm(-1);
            r->outputClicks.copyState(old->outputClicks);
            r->outputClicks.arm(-1);
        }
    }
    adopt(1);
    // Published last: from here the routes only older payloads list may be freed.
    audioGeneration.store(incoming->generation, std::memory_order_release);
}

void MTConvolver::fadeIn(Key key)
{
    auto* current = static_cast<Data*>(payload(0));
    if (!KELM_CHECK(current != nullptr)) return;
    if (Route* r = findRoute(current, key)) r->inputClicks.arm(-1);
}

void MTConvolver::reset(Key key)
{
    if (!onAudioThread()) {
        KELM_CHECK(!published);
        return;
    }
    if (Route* r = findRoute(static_cast<Data*>(payload(0)), key)) r->resetRequested = true;
}

void MTConvolver::process(Key key, const SamplesChunk& in, SamplesChunk& out, bool accumulate)
{
    auto* current = static_cast<Data*>(payload(0));
    if (!KELM_CHECK(current != nullptr)) return;
    Route* route = findRoute(current, key);
    if (!route || !route->guard.check() || route->inputs == 0) {
        if (!accumulate) out.clear();
        return;
    }
    if (!KELM_CHECK(in.channels == route->inputs && out.channels == route->outputs && in.frames == out.frames && in.frames == route->blockLength)) {
        if (!accumulate) out.clear();
        return;
    }
    if (route->resetRequested) {
        route->head.reset();
        if (route->tailBlock) {
            // The partial block is closed with the old era; the converter resets the
            // tail history when it reaches the first block of the new era, and
            // nothing converted from before the reset is played again.
            if (route->pos > 0 && route->writing) route->filled.store(++route->block, std::memory_order_release);
            route->pos = 0;
            startEra(*route);
        }
        route->outputClicks.reset();
        route->resetRequested = false;
    }
    SamplesChunk& copy = route->scratch;
    copy.resize(route->inputs, false);
    for (uint32_t c = 0; c < route->inputs; ++c) std::memcpy(copy.channel(c), in.channel(c), sizeof(float) * in.stride);
    if (route->inputs) route->inputClicks.process(copy);
    route->head.process(copy, out, accumulate);
    if (route->tailBlock) {
        processTail(*route, copy, out);
        // Without workers the audio thread converts the tail a share per call.
        if (!route->config.multiThreaded && workers->running.load(std::memory_order_relaxed) == 0)
            stepTail(*route, in.frames);
    }
    if (route->outputs) route->outputClicks.process(out);
}

bool MTConvolver::convertOne(Route& route, bool onAudioThread)
{
    if (onAudioThread && route.stepping) {
        finishStepping(route);
        return true;
    }
    if (route.converted.load(std::memory_order_acquire) >= route.filled.load(std::memory_order_acquire))
        return false;
    if (route.claimed.exchange(true, std::memory_order_acquire)) return false;
    const uint64_t c = route.converted.load(std::memory_order_relaxed);
    const bool due = c < route.filled.load(std::memory_order_acquire);
    if (due) {
        Route::Slot& slot = route.slots[c % Route::kSlots];
        const uint32_t era = slot.era.load(std::memory_order_relaxed);
        if (era != route.latestEra.load(std::memory_order_acquire)) {
            // Filled before a reset: never played, so not converted either.
        } else {
            if (era != route.convertedEra) {
                route.tail.reset();
                route.convertedEra = era;
            }
            route.tail.process(slot.input, slot.output, false);
            (onAudioThread ? audioConversions : workerConversions).fetch_add(1, std::memory_order_relaxed);
        }
        route.converted.store(c + 1, std::memory_order_release);
    }
    route.claimed.store(false, std::memory_order_release);
    return due;
}

bool MTConvolver::beginStepping(Route& route)
{
    if (route.converted.load(std::memory_order_acquire) >= route.filled.load(std::memory_order_acquire))
        return false;
    if (route.claimed.exchange(true, std::memory_order_acquire)) return false;
    const uint64_t c = route.converted.load(std::memory_order_relaxed);
    Route::Slot& slot = route.slots[c % Route::kSlots];
    const uint32_t era = slot.era.load(std::memory_order_relaxed);
    if (era != route.latestEra.load(std::memory_order_acquire)) {
        // Filled before a reset: never played, so not converted either.
        route.converted.store(c + 1, std::memory_order_release);
        route.claimed.store(false, std::memory_order_release);
        return false;
    }
    if (era != route.convertedEra) {
        route.tail.reset();
        route.convertedEra = era;
    }
    route.tail.begin(slot.input);
    route.stepping = true;
    return true;
}

void MTConvolver::finishStepping(Route& route)
{
    const uint64_t c = route.converted.load(std::memory_order_relaxed);
    route.tail.finish(route.slots[c % Route::kSlots].output, false);
    audioConversions.fetch_add(1, std::memory_order_relaxed);
    route.stepping = false;
    route.converted.store(c + 1, std::memory_order_release);
    route.claimed.store(false, std::memory_order_release);
}

void MTConvolver::stepTail(Route& route, uint64_t frames)
{
    if (!route.stepping && !beginStepping(route)) return;
    // The block begun is due when the block after the one being written starts;
    // the work left is shared evenly among the calls until then.
    const uint64_t calls = std::max<uint64_t>(1, (route.tailBlock - route.pos) / std::max<uint64_t>(frames, 1));
    const uint64_t left = route.tail.workLeft();
    if (calls > 1 && left > 0) route.tail.advance((left + calls - 1) / calls);
    if (calls == 1 || route.tail.workLeft() == 0) finishStepping(route);
}

void MTConvolver::startEra(Route& route)
{
    ++route.era;
    route.latestEra.store(route.era, std::memory_order_release);
    route.eraStart = route.block;
}

bool MTConvolver::awaitConverted(Route& route, uint64_t block)
{
    bool waited = false;
    for (unsigned spins = 0; route.converted.load(std::memory_order_acquire) <= block; ++spins) {
        if (block >= route.filled.load(std::memory_order_acquire)) return false; // never filled
        if (convertOne(route, true)) continue;
        if (route.converted.load(std::memory_order_acquire) > block) break;
        // A worker holds the route's claim. In real time its block is not waited
        // for; an offline render waits, so that it never depends on the workers.
        if (!offline) return false;
        if (!waited) {
            waited = true;
            waitedTailBlocks.fetch_add(1, std::memory_order_relaxed);
        }
        if (spins < 256)
            spinPause();
        else
            std::this_thread::yield();
    }
    return true;
}

void MTConvolver::processTail(Route& route, const SamplesChunk& in, SamplesChunk& out)
{
    const uint64_t M = route.tailBlock;
    const uint64_t frames = in.frames;
    uint64_t done = 0;
    while (done < frames) {
        if (route.pos == 0) {
            const uint64_t k = route.block;
            route.playing = false;
            bool skipped = false;
            if (k >= route.eraStart + 2) {
                // Block k - 2 plays now: converted here, in order, unless a worker is
                // converting it. Blocks of a past era are passed over without work.
                route.playing = awaitConverted(route, k - 2);
                skipped = !route.playing;
                if (skipped) skippedTailBlocks.fetch_add(1, std::memory_order_relaxed);
            }
            // The slot still holds block k - kSlots until that one is converted.
            route.writing = k < Route::kSlots ||
                route.converted.load(std::memory_order_acquire) > k - Route::kSlots ||
                (!skipped && awaitConverted(route, k - Route::kSlots));
            if (route.writing)
                route.slots[k % Route::kSlots].era.store(route.era, std::memory_order_relaxed);
            else
                droppedInputBlocks.fetch_add(1, std::memory_order_relaxed);
        }
        const uint64_t n = std::min(frames - done, M - route.pos);
        if (route.writing) {
            Route::Slot& slot = route.slots[route.block % Route::kSlots];
            for (uint32_t c = 0; c < route.inputs; ++c)
                std::memcpy(slot.input.channel(c) + route.pos, in.channel(c) + done, sizeof(float) * n);
        }
        if (route.playing) {
            const Route::Slot& slot = route.slots[(route.block - 2) % Route::kSlots];
            for (uint32_t c = 0; c < route.outputs; ++c) {
                float* o = out.channel(c) + done;
                const float* t = slot.output.channel(c) + route.pos;
                for (uint64_t f = 0; f < n; ++f) o[f] += t[f];
            }
        }
        route.pos += n;
        done += n;
        if (route.pos == M) {
            route.pos = 0;
            // A block that found no free slot is lost to the tail, which then starts
            // over (silent for two blocks) in the same block number.
            if (route.writing) {
                route.filled.store(++route.block, std::memory_order_release);
                if (workers->running.load(std::memory_order_relaxed) > 0) workers->wake.postIfNonePending();
            } else {
                startEra(route);
            }
        }
    }
}

bool MTConvolver::runJobs()
{
    if (!lock.tryLock()) return false;
    bool any = false;
    for (const std::unique_ptr<Route>& r : owned)
        if (r->tailBlock && convertOne(*r, false)) any = true;
    lock.unlock();
    return any;
}

MTConvolver::Stats MTConvolver::stats() const
{
    Stats s;
    s.workerConversions = workerConversions.load(std::memory_order_relaxed);
    s.audioConversions = audioConversions.load(std::memory_order_relaxed);
    s.skippedTailBlocks = skippedTailBlocks.load(std::memory_order_relaxed);
    s.waitedTailBlocks = waitedTailBlocks.load(std::memory_order_relaxed);
    s.droppedInputBlocks = droppedInputBlocks.load(std::memory_order_relaxed);
    return s;
}

uint64_t MTConvolver::tailBacklog(Key key) const
{
    const Route* r = findRoute(static_cast<const Data*>(payload(0)), key);
    if (!r) return 0;
    return r->filled.load(std::memory_order_acquire) - r->converted.load(std::memory_order_acquire);
}

} // namespace kelm
