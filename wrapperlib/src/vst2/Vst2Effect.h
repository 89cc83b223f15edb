// The plug-in as a VST2 effect: a host that loads the module through its VST2 entry
// gets an effect record whose requests drive the module's own processor component
// and edit controller, made by the module's factory, initialised and connected in
// the process.
//
// Contract:
// - Create() answers null when the host reports interface version 0, or when the
//   component cannot be made or initialised.
// - Hosts whose keyboards show key colours and states get them from the controller
//   through vendor-specific requests (canDo "NKSCallbacks" answers 1), and the
//   host's own vendor-specific queries are answered (NKSHostNotifier).
// - When the module carries an editor, the effect offers it (Vst2Editor: the
//   controller's view in the host's X window, driven by the host's idle requests);
//   otherwise editor requests answer 0.
// - The effect's programs are the controller's factory presets, in its program
//   list's order and by its names (one program, "Default", when it lists none).
//   The current program is the one the controller's program parameter names: the
//   program of the preset that plays, however it was chosen (a program, the
//   parameter's automation, the editor, the hardware, a chunk). Choosing one loads
//   its preset before the request answers, the current one too, except the
//   restored one chosen right after its chunk (before the next block or idle),
//   which keeps the chunk's values. It has the
//   controller's parameters in their order, stereo output, and keeps its state as
//   one chunk (the same for the bank and for a program): the component's state and
//   the controller's, each behind its length as a 32-bit little-endian integer. A
//   chunk whose lengths do not match its size, or whose part the component or the
//   controller refuses, is refused and changes nothing.
// - A chunk or a program is taken whole before its request answers, also on a
//   thread other than the one that drives the editor: the request's thread is the
//   controllers' message thread meanwhile (MessageThreadLease). The editor's
//   requests on the other thread take turns with it (ControllerWorkLock): while
//   it is taken the editor's idle passes and its other requests wait, and it
//   waits for an editor request at work, so the controllers' work never runs on
//   both threads at once
//   (Ardour holds the plug-in's lock over its chunk requests and its editor's
//   idle; a host need not). The host calls made meanwhile follow the lock's rule
//   for host calls (ControllerWorkLock.h).
// - The audio path (process events, process replacing, and parameter changes from
//   any thread) never allocates, locks or logs: events go into a fixed list, a
//   parameter value into that parameter's slot with a pending flag, both taken by
//   the next block. Suspended, or set up at a rate the component refused, the
//   effect outputs silence.
#pragma once

#include "vst2/Vst2Abi.h"

namespace Norvak {
class NKSHostNotifier;
namespace WrapperLib {
class Vst2Editor;
}
} // namespace Norvak

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class Vst2Effect {
public:
    // The effect for `host`, or null (see the contract).
    static vst2::Effect* Create(vst2::HostCallback host);

    ~Vst2Effect();
    Vst2Effect(const Vst2Effect&) = delete;
    Vst2Effect& operator=(const Vst2Effect&) = delete;

    static constexpr int32_t kUniqueId = ('O' << 24) | ('s' << 16) | ('n' << 8) | '2';
    static constexpr int32_t kMaxEventsPerBlock = 1024;

    // The component, controller and audio-path state, in the source file.
    struct Impl;

private:
    explicit Vst2Effect(vst2::HostCallback host);

    static Vst2Effect* From(vst2::Effect* effect);
    static vst2::IntPtr Dispatch(vst2::Effect* e, int32_t opcode, int32_t index, vst2::IntPtr value, void* ptr, float opt);
    static void ProcessReplacing(vst2::Effect* e, float** inputs, float** outputs, int32_t frames);
    static void SetParameter(vst2::Effect* e, int32_t index, float value);
    static float GetParameter(vst2::Effect* e, int32_t index);

    vst2::IntPtr Request(int32_t opcode, int32_t index, vst2::IntPtr value, void* ptr, float opt);
    bool Open();
    void Resume();
    void Suspend();
    void Process(float** inputs, float** outputs, int32_t frames);
    void QueueEvents(const vst2::Events* events);
    vst2::IntPtr GetChunk(void** data);
    bool SetChunk(const void* data, vst2::IntPtr size);
    // The name of program `index` into the host's text; false when there is none.
    bool ProgramName(int32_t index, void* text);
    // Loads factory program `value`; nothing for a value out of range or the
    // restored program set again right after its chunk.
    void SetProgram(vst2::IntPtr value);
    // The program the program parameter names (0 without one).
    int32_t Program() const;

    vst2::Effect effect_{};
    vst2::HostCallback host_ = nullptr;
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<NKSHostNotifier> notifier_; // the controller's keyboard notifier
    std::unique_ptr<Vst2Editor> editor_; // null without an editor
    // The program of the chunk just taken, until the next block or idle; else -1.
    std::atomic<int32_t> programAfterChunk_{-1};
};

} // namespace WrapperLib
} // namespace Norvak
