// Test harness that plays the real-time manager's part for the note voice: it
// takes a free generator per note-on, fills its request (model, phase memory,
// random state, pedal values), prepares and starts it, writes the damper
// records at note-off, renders every sounding note per block and mixes the
// string and noise outputs into one mono block, takes finished notes back into
// the pool, and can run render-ahead (precompute) on worker threads.
//
// It stays a harness: no voice stealing policy beyond "oldest first", no key
// rows, no sends. Everything that runs per block is meant to run on a thread
// marked real-time (the caller marks the render thread; the workers mark
// themselves), so the real-time guard sees any allocation or blocking lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "bas/realtime.h"
#include "dsp/samples_chunk.h"
#include "eng/piano/model_piano.h"
#include "eng/piano/note_generator.h"
#include "eng/piano/partial_bank.h"

namespace kelm_test {

class NoteHarness {
public:
    struct Options {
        uint32_t block = 64;
        uint32_t notes = 16;
        uint32_t workers = 0; // render-ahead threads
        uint32_t seed = 1;
    };

    NoteHarness(const kelm::ModelPiano& model, Options options)
        : model_(model), options_(options), pool_(options.notes, options.block), string_(1, options.block),
          noise_(1, options.block), blend_(1, options.block)
    {
        sounding_.reserve(options.notes);
        random_.s[0] ^= options.seed * 2654435761u;
        memory_.secondsPerFrame = 1.0 / double(model.notes.empty() ? 48000.0f : model.notes[0].internalRate.value());
        for (uint32_t w = 0; w < options.workers; ++w) workers_.emplace_back([this, w] { workerLoop(w); });
    }

    ~NoteHarness()
    {
        stop_.store(true);
        for (std::thread& t : workers_) t.join();
        for (kelm::NoteGenerator* n : sounding_) pool_.release(n);
    }

    const kelm::NoteModel* key(uint32_t midi) const
    {
        for (const kelm::NoteModel& n : model_.notes)
            if (n.note == midi) return &n;
        return nullptr;
    }

    // Starts a note; steals the oldest sounding note when the pool is full (it
    // fades out over 10 ms and is taken back when silent). Null when the key
    // has no model or no generator is free even after stealing.
    kelm::NoteGenerator* noteOn(uint32_t midi, float velocity, int kind = kelm::NoteGenerator::kStruck)
    {
        const kelm::NoteModel* m = key(midi);
        if (!m) return nullptr;
        kelm::NoteGenerator* note = pool_.acquire();
        if (!note) {
            for (kelm::NoteGenerator* old : sounding_)
                if (!old->endFade.running) {
                    old->endFade.set(0.0f, 0.01f);
                    old->endFade.start();
                    ++stolen;
                    break;
                }
            return nullptr;
        }
        kelm::NoteRequest& r = note->request;
        r = kelm::NoteRequest{};
        r.model = m;
        r.phaseMemory = &memory_;
        r.random = &random_;
        r.velocity = velocity;
        r.bowValue = kind == kelm::NoteGenerator::kBowed ? 0.8f : 0.0f;
        r.softPedal = softPedal;
        for (kelm::NoteGenerator* other : sounding_)
            if (other->noteNumber == midi && !other->finished) {
                other->restruck = true;
                other->sampleEvents.cancelPending();
                r.restrike = true;
                r.restrikeAmount = 1.0f;
                r.previousSeconds = float(std::max(other->framesRendered, 1u)) * float(memory_.secondsPerFrame);
                r.previousVelocity = other->velocity;
                r.previousLevelFactor = other->levelFactor;
            }
        note->kind = kind;
        note->channelId = 0;
        note->minFrames = 0;
        note->onsetDelay = 0;
        note->noteCents = 0.0f;
        note->bowPressure = kind == kelm::NoteGenerator::kBowed ? 0.5f : 0.0f;
        note->prepareNote();
        note->startNote();
        sounding_.push_back(note);
        ++started;
        return note;
    }

    // Key up: the damper falls on the note's strings and the release events fire.
    void noteOff(kelm::NoteGenerator* note, float releaseLevel = 0.5f)
    {
        kelm::DamperUpdate& u = note->damperUpdate;
        u.pending = true;
        u.notFullyLifted = true;
        u.keyHeld = false;
        u.value = 0.0f;
        u.halfPedal = false;
        note->sampleEvents.trigger(releaseLevel);
    }

    bool isSounding(const kelm::NoteGenerator* note) const
    {
        return std::find(sounding_.begin(), sounding_.end(), note) != sounding_.end();
    }

    // One block of every sounding note, summed into `out` (block frames);
    // finished notes go back to the pool.
    void render(float* out)
    {
        const uint32_t n = options_.block;
        std::fill(out, out + n, 0.0f);
        for (size_t i = 0; i < sounding_.size();) {
            kelm::NoteGenerator* note = sounding_[i];
            if (!note->finished && note->render(string_, noise_, blend_, false, 0)) {
                const float* s = string_.channel(0);
                const float* k = noise_.channel(0);
                for (uint32_t f = 0; f < n; ++f) out[f] += s[f] + k[f];
            }
            if (note->finished) {
                guardTrips += note->guardTrips;
                pool_.release(note);
                sounding_[i] = sounding_.back();
                sounding_.pop_back();
                ++finished;
            } else {
                ++i;
            }
        }
        memory_.advance(double(n) * memory_.secondsPerFrame);
    }

    // The string output alone of one note (no mix), for measurements.
    const kelm::SamplesChunk& lastString() const { return string_; }

    size_t soundingCount() const { return sounding_.size(); }
    kelm::NoteGeneratorPool& pool() { return pool_; }

    float softPedal = 0.0f;
    uint64_t started = 0, finished = 0, stolen = 0, guardTrips = 0;
    std::atomic<uint64_t> precomputed{0};

private:
    void workerLoop(uint32_t w)
    {
        kelm::RealTimeThreadScope realTime;
        while (!stop_.load(std::memory_order_relaxed)) {
            bool any = false;
            for (kelm::NoteGenerator* note : pool_.notes)
                if (note->precompute(options_.block, w)) {
                    any = true;
                    precomputed.fetch_add(1, std::memory_order_relaxed);
                }
            if (!any) std::this_thread::yield();
        }
    }

    const kelm::ModelPiano& model_;
    Options options_;
    kelm::NoteGeneratorPool pool_;
    kelm::SamplesChunk string_, noise_, blend_;
    std::vector<kelm::NoteGenerator*> sounding_;
    kelm::NotePhaseMemory memory_;
    kelm::XorShift128 random_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stop_{false};
};

} // namespace kelm_test
