// The MIDI filter's cost per message with 100 active mappings (a note no
// mapping takes, so the whole list is scanned and an event posted; a mapped
// controller, which runs a parameter action), and the cost of sorting and
// rehashing a set of 1,000 mappings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "eng/midi/midi_filter.h"
#include "eng/params/all_user_params.h"
#include "eng/params/param_ref.h"
#include "eng/params/param_setter.h"

namespace {

using kelm::MidiMapping;
using kelm::MidiMappingSet;
using kelm::MidiMsg;

// Times the MIDI filter's message handling and a mapping set's sort and rehash. The mappings are
// built from text; for the filter, 100 of them are sorted, stored in the settings under a write
// lock and taken up by the filter's update, after which messages go straight to processMessage.
// The sink only hands an event's value to DoNotOptimize, so posting adds little time of its own.
struct NullSink : kelm::EngineEventSink {
    void postEvent(const kelm::EngineEvent& e) override { benchmark::DoNotOptimize(e.value); }
};

// Ties the registry's acquire and release to a scope. It is declared first wherever it is used, so
// it outlives the sets and filters built after it.
struct Registry {
    Registry() { kelm::ParamRegistry::acquire(); }
    ~Registry() { kelm::ParamRegistry::release(); }
};

// n mappings over controllers, notes and paths, in no particular order.
MidiMappingSet bigSet(int n)
{
    const char* paths[] = {"Volum", "Unis", "Stretch", "DirSnd", "Pdl[1]", "SustP"};
    const char* actions[] = {"SetParameter", "ToggleParameter", "SetParameterSoft", "IncParameter"};
    MidiMappingSet set;
    for (int i = 0; i < n; ++i) {
        MidiMapping m;
        // One mapping in three is a note-off, the rest are controllers: i = 0 gives "Controller 1
        // / Channel1", i = 2 gives "Note 2 Off".
        const std::string midi = i % 3 == 2 ? "Note " + std::to_string(i % 128) + " Off"
                                            : "Controller " + std::to_string(i % 90 + 1) + " / Channel" + std::to_string(i % 16 + 1);
        // For i = 2 this yields "{SetParameterSoft|3|Stretch|0:3}".
        const std::string action = std::string("{") + actions[i % 4] + "|3|" + paths[i % 6] + "|0:" + std::to_string(1 + i % 5) + "}";
        MidiMapping::fromTextPair(m, {midi, action});
        m.fromText = i % 10 == 0;
        set.mappings.push_back(m);
    }
    set.name = "bench";
    set.hiResMode = MidiMappingSet::NoHiRes;
    return set;
}

class FilterBench {
public:
    FilterBench()
    {
        MidiMappingSet set = bigSet(100);
        set.sort();
        {
            // The inner scope ends the lock before filter.update runs.
            kelm::WriteLock lock(settings, kelm::kPartMappings);
            settings.midiMappings() = set;
        }
        filter.update();
    }
    // Member order matters: setter is given sink and settings, and filter is given setter, so each
    // is built after what it uses and destroyed before it.
    Registry registry;
    NullSink sink;
    kelm::EngineSettings settings;
    kelm::ParamSetter setter{sink, settings};
    kelm::MidiFilter filter{setter};
};

void BM_ProcessUnmappedNote(benchmark::State& state)
{
    FilterBench b;
    // With fewer active mappings the scan would be shorter and the figure misleading; after
    // SkipWithError the timed loop does not run.
    if (b.filter.activeCount() != 100) state.SkipWithError("set not active");
    int32_t t = 0;
    for (auto _ : state) {
        // The set's note mappings are all note-offs, so these note-ons, 60 to 67, match none.
        b.filter.processMessage(MidiMsg(MidiMsg::NoteOn, 60 + (t & 7), 100, 7, 0), t);
        ++t;
    }
}
BENCHMARK(BM_ProcessUnmappedNote);

void BM_ProcessMappedController(benchmark::State& state)
{
    FilterBench b;
    int32_t t = 0;
    for (auto _ : state) {
        b.filter.processMessage(MidiMsg(MidiMsg::Controller, 1, t & 127, 7, 0), t);
        ++t;
    }
}
BENCHMARK(BM_ProcessMappedController);

void BM_FlushPendingIdle(benchmark::State& state)
{
    FilterBench b;
    for (auto _ : state) b.filter.flushPending();
}
BENCHMARK(BM_FlushPendingIdle);

void BM_SortAndRehash1000(benchmark::State& state)
{
    Registry registry;
    const MidiMappingSet base = bigSet(1000);
    std::mt19937 random(3);
    MidiMappingSet set = base;
    for (auto _ : state) {
        state.PauseTiming();
        // Restored and shuffled outside the timing, since the previous iteration left the set
        // sorted. The fixed seed repeats the same series of orders in each run.
        set.mappings = base.mappings;
        std::shuffle(set.mappings.begin(), set.mappings.end(), random);
        state.ResumeTiming();
        set.sort();
    }
}
BENCHMARK(BM_SortAndRehash1000)->Unit(benchmark::kMicrosecond);

void BM_Rehash1000(benchmark::State& state)
{
    Registry registry;
    MidiMappingSet set = bigSet(1000);
    set.sort();
    for (auto _ : state) set.rehash();
}
BENCHMARK(BM_Rehash1000)->Unit(benchmark::kMicrosecond);

} // namespace
