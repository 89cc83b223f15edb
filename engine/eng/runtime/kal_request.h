// The request record of the engine library's entry point, kal_callback.
//
// The caller allocates one 80-byte record per call; the engine reads the fields
// the operation names and writes its outputs back into it. The layout is fixed
// and little-endian. Every pointer sits in an 8-byte slot, so a 32-bit build and
// a 64-bit build share one layout: a 32-bit caller keeps the upper half of a slot
// zero, and the engine clears a whole slot before it writes a pointer into it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelm {

// One pointer in an 8-byte slot.
template <class T>
union KalSlot {
    T* ptr;
    std::uint64_t raw;

    T* get() const { return ptr; }
    void set(T* p)
    {
        raw = 0;
        ptr = p;
    }
};

} // namespace kelm

struct KalRequest {
    kelm::KalSlot<void> data; // in or out, by operation
    kelm::KalSlot<const char> text1; // '*': product name
    kelm::KalSlot<const char> text2; // '*': version text
    std::uint8_t reserved0[8];
    float value; // parameter value, note velocity
    std::uint8_t reserved1[12];
    std::int32_t a; // sizes, rate, parameter index, note, frame count
    std::int32_t b; // channels, value mode, restore mode, event time, real-time flag
    std::int32_t c; // '*': second version number; '2': event time
    std::int32_t caller; // kKalAudioThread when the call is made on the caller's audio thread
    std::int32_t d; // '/': maximum block
    std::uint8_t reserved3[4];
    kelm::KalSlot<void(int, const char*, const char*)> logCallback; // '*'
};

static_assert(sizeof(KalRequest) == 80);
static_assert(offsetof(KalRequest, data) == 0);
static_assert(offsetof(KalRequest, text1) == 8);
static_assert(offsetof(KalRequest, text2) == 16);
static_assert(offsetof(KalRequest, value) == 32);
static_assert(offsetof(KalRequest, a) == 48);
static_assert(offsetof(KalRequest, b) == 52);
static_assert(offsetof(KalRequest, c) == 56);
static_assert(offsetof(KalRequest, caller) == 60);
static_assert(offsetof(KalRequest, d) == 64);
static_assert(offsetof(KalRequest, logCallback) == 72);

// `caller`: the call is made on the thread that renders the caller's blocks, which
// must never wait, whether or not that thread has rendered in real time before (a
// block's parameter values come before its render, and a host may move its audio
// to another thread). The engine then treats the call as its render thread's: a
// parameter value waits in the instance's pending values for its next block, and
// a refusal goes into the deferred report ring.
inline constexpr std::int32_t kKalAudioThread = 1;

// The record that operation '7' fills.
struct KalInfo {
    std::int32_t program; // the current model's number
    std::int32_t state; // 0 no model yet, 1 ready, 2 ready with an update requested or running
    char name[40]; // the current model's name, NUL-terminated
};

static_assert(sizeof(KalInfo) == 48);
static_assert(offsetof(KalInfo, name) == 8);

class KEPlugEngine;

// The one function the engine library exports. Refused calls return -1.
extern "C" __attribute__((visibility("default"))) int kal_callback(int op, KEPlugEngine* engine,
    KalRequest* request);
