// The engine library's entry point: checks every request, then hands it to the
// library state or to the engine instance. A refused call returns -1 and leaves
// everything as it was, output fields included; its warning goes through the
// report hook, or into the deferred report ring on the render thread. Nothing
// here ends the process.
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bas/error.h"
#include "bas/mutex.h"
#include "bas/realtime.h"
#include "bas/report_ring.h"
#include "eng/presets/presets.h"
#include "eng/runtime/engine_library.h"
#include "eng/runtime/kal_request.h"
#include "eng/runtime/ke_plug_engine.h"

namespace {

using kelm::PlugEngine;

// The same value as the library's own refusals, so the caller sees one refusal code whichever
// layer answered.
constexpr int kRefused = kelm::kLibraryRefused;

// Reports a refusal as a warning: into the deferred ring (formatted into its
// fixed entry) when the caller is a render thread.
__attribute__((format(printf, 3, 4))) int refuse(bool deferred, const char* tag, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (deferred || kelm::isRealTimeThread()) {
        kelm::deferredReportRing().push(kelm::kReportWarning, tag, format, args);
    } else {
        // Longer messages are cut to 1023 characters. The finished text is passed on through "%s"
        // so that a percent sign in it is not read as a format again.
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        kelm::warning(tag, "%s", text);
    }
    va_end(args);
    return kRefused;
}

// Makes an engine and hands it to the caller in r.data. The checks come before construction, and
// r.data is written only after initialise succeeds, so a refused call leaves the request as it
// was. The caller then owns the engine until it sends opcode '.'.
int createInstance(KalRequest& r)
{
    // The library cannot be released while an instance is being made.
    kelm::MutexLocker hold(kelm::libraryMutex());
    // libraryShare locks the same mutex again, so it must stay one that its holder can re-enter.
    kelm::LibraryShare share = kelm::libraryShare();
    if (!share.blobs) return refuse(false, "in0z", "not initialized");
    if (!share.hasDefaultPreset) return refuse(false, "fue7", "No default preset!");
    if (!kelm::pianoFactory()) return refuse(false, "npmo", "no piano model");
    auto engine = std::make_unique<KEPlugEngine>(std::move(share.blobs));
    kelm::RenderSettings render = kelm::RenderSettings::forEngineInstance();
    // These are only starting values: opcode '/' passes the caller's sample rate and channel count
    // to the engine later.
    render.internalSampleRate = 44100;
    render.maxPolyphony = 48;
    render.sampleRate = 44100.0f;
    render.maxBlockSize = 256;
    render.blockSize = 64;
    render.multicoreRendering = 0;
    render.renderFlagA = 0;
    // On failure the unique_ptr destroys the engine on the way out.
    if (!engine->initialise(render, 1)) return kRefused; // reported
    r.data.set(engine.release());
    return 0;
}

// Copies the engine's state into a malloc block that the caller owns and returns through opcode
// '5'. Failure is reported as 1, not as a refusal, and it does overwrite the outputs, with a null
// pointer and size 0.
int stateOut(PlugEngine& engine, KalRequest& r)
{
    std::vector<std::uint8_t> bytes;
    void* block = nullptr;
    if (engine.getState(bytes) && (block = std::malloc(bytes.size())) != nullptr) {
        std::memcpy(block, bytes.data(), bytes.size());
        r.data.set(block);
        r.a = std::int32_t(bytes.size());
        return 0;
    }
    r.data.set(nullptr);
    r.a = 0;
    return 1;
}

int stateIn(PlugEngine& engine, const KalRequest& r)
{
    // The header test runs only for a non-null block of positive size, so a negative r.a never
    // turns into a huge size_t. The sum is 64-bit, so adding the header bytes cannot overflow.
    const auto* bytes = static_cast<const std::uint8_t*>(r.data.get());
    // A state with its program-file header may carry the header on top of the limit.
    const std::int64_t limit = std::int64_t(kelm::kMaxEngineStateBytes) +
        (bytes && r.a > 0 && kelm::hasFxpChunkHeader(bytes, std::size_t(r.a)) ? std::int64_t(kelm::kFxpHeaderBytes) : 0);
    if (!bytes || r.a < 0 || r.a > limit) return refuse(false, "sttlg", "invalid state");
    if (r.b != 0 && r.b != 1) return refuse(false, "iuuy", "invalid arg");
    // A state the engine does not accept gives 1, while bad arguments give the refusal code.
    return engine.setState(bytes, std::size_t(r.a), r.b) ? 0 : 1;
}

int information(PlugEngine& engine, KalRequest& r)
{
    auto* record = static_cast<KalInfo*>(r.data.get());
    if (!record) return refuse(false, "infr", "missing information record");
    const PlugEngine::Info info = engine.information();
    record->program = info.program;
    record->state = info.state;
    // The name field is cleared whole and one byte less than its size is copied, so a long name is
    // cut but still ends in a zero.
    std::memset(record->name, 0, sizeof record->name);
    std::strncpy(record->name, info.name.c_str(), sizeof record->name - 1);
    return 0;
}

// Serves both '9' (note-on) and ':' (note-off) with the same checks. Refusals are deferred when
// the caller is the engine's render thread.
int noteEvent(PlugEngine& engine, int op, const KalRequest& r)
{
    const bool deferred = engine.isRenderThread();
    if (r.a < 0 || r.a > 127) return refuse(deferred, "ntrg", "invalid note %d", r.a);
    // This must come before the clamp: fmax drops a NaN in favour of 0, so a NaN velocity would
    // pass as 0. Finite values are clamped, so 1.7 becomes 1 and -0.2 becomes 0.
    if (!std::isfinite(r.value)) return refuse(deferred, "nvel", "invalid velocity for note %d", r.a);
    const float velocity = std::fmin(std::fmax(r.value, 0.0f), 1.0f);
    if (op == '9')
        engine.noteOn(r.a, velocity, r.b);
    else
        engine.noteOff(r.a, velocity, r.b);
    return 0;
}

// A nonzero r.b marks a real-time render; it is passed to the engine and also sends refusals to
// the deferred ring.
int renderCall(PlugEngine& engine, const KalRequest& r)
{
    const bool realTime = r.b != 0;
    const int channels = engine.channelCount();
    if (channels < 0 || channels > PlugEngine::kMaxOutputChannels)
        return refuse(realTime, "chcnt", "invalid channel count %d", channels);
    if (r.a < 0) return refuse(realTime, "frcnt", "invalid frame count %d", r.a);
    const auto* outputs = static_cast<float* const*>(r.data.get());
    // Null buffers are accepted when there are no channels or no frames, since nothing would be
    // written.
    if (!outputs && channels > 0 && r.a > 0) return refuse(realTime, "nobuf", "missing channel buffers");
    engine.render(outputs, r.a, realTime);
    return 0;
}

int instanceOp(int op, KEPlugEngine& engine, KalRequest* request)
{
    // These three work without a request, so they come before the null check. After '.' the engine
    // reference is dead, so that case must return at once.
    switch (op) {
    case '.': delete &engine; return 0;
    case '0': engine.reset(); return 0;
    case '8': engine.allNotesOff(); return 0;
    default: break;
    }
    if (!request) return refuse(engine.isRenderThread(), "nreq", "missing request");
    KalRequest& r = *request;
    switch (op) {
    case '/':
        if (r.a < 4000 || r.a > 300000) return refuse(false, "irte", "rate not acceptable");
        if (r.b < 0 || r.b > PlugEngine::kMaxOutputChannels)
            return refuse(false, "chcnt", "invalid channel count %d", r.b);
        engine.setSampleRate(float(r.a), r.d, r.b);
        return 0;
    case '1': {
        float value = r.value;
        const int result = engine.getPublic(r.a, r.b, value);
        // For a public parameter the value is written back whatever the result; for the output
        // delay only when the result is 0. With any other index the request keeps its value.
        if ((r.a >= 0 && r.a < PlugEngine::kPublicParamCount) || (result == 0 && r.a == PlugEngine::kOutputDelayIndex))
            r.value = value;
        return result;
    }
    case '2': {
        const int result = engine.setPublic(r.a, r.b, r.value, r.c);
        // An accepted block-size change with nonzero r.b overwrites the request's value, so a
        // caller reusing the request must set it again.
        if (result >= 0 && r.a == PlugEngine::kBlockSizeIndex && r.b != 0) r.value = -1.0f;
        return result;
    }
    case '3': return engine.selectTemperament(static_cast<const char*>(r.data.get()));
    case '4': return stateOut(engine, r);
    // Releases a block from opcode '4' with the matching free; a null pointer does nothing.
    case '5': std::free(r.data.get()); return 0;
    case '6': return stateIn(engine, r);
    case '7': return information(engine, r);
    case '9':
    case ':': return noteEvent(engine, op, r);
    case ';': return renderCall(engine, r);
    default: return refuse(false, "yngj", "impossible opcode");
    }
}

// Sorts opcodes by their character order: '*' to '-' act on the library, '.' to ';' need an
// engine.
int dispatch(int op, KEPlugEngine* engine, KalRequest* request)
{
    // Leaves out '0' to '2' and '8' to ';', so reset, parameter, note and render calls never drain
    // the ring. Draining comes before the work, so warnings already queued appear ahead of a new
    // one from this call.
    const bool controlOp = (op >= '*' && op <= '/') || (op >= '3' && op <= '7');
    if (controlOp && !kelm::isRealTimeThread()) kelm::drainDeferredReports();
    const bool deferred = engine && engine->isRenderThread();
    // This precedes the range test, so an opcode above ';' without an engine is reported as a
    // missing engine.
    if (op > '-' && !engine) return refuse(false, "negi", "No engine instance");
    if (op < '*' || op > ';') return refuse(deferred, "yngj", "impossible opcode");
    if (op > '-') return instanceOp(op, *engine, request);
    if (op == '+') return kelm::libraryRelease();
    if (!request) return refuse(false, "nreq", "missing request");
    KalRequest& r = *request;
    switch (op) {
    case '*':
        return kelm::libraryStart(static_cast<const char*>(r.data.get()), r.text1.get(), r.text2.get(), r.a, r.b, r.c,
            r.logCallback.get());
    case ',': return kelm::libraryAddData(r.data.get(), r.a);
    // Only '-' can reach this, because the range test and the cases above have taken the others.
    default: return createInstance(r);
    }
}

} // namespace

// The single C entry point. A call without a request cannot carry the audio-thread flag, so it
// runs under whatever thread state it already has.
extern "C" int kal_callback(int op, KEPlugEngine* engine, KalRequest* request)
{
    // A call from the caller's audio thread runs as the render thread's, whichever
    // thread it is and whatever it did before.
    if (!request || (request->caller & kKalAudioThread) == 0) return dispatch(op, engine, request);
    // The scope object must outlive dispatch, so that refusals inside it take the deferred path.
    kelm::RealTimeThreadScope audioThread;
    return dispatch(op, engine, request);
}
