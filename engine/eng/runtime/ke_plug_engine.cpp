#include "eng/runtime/ke_plug_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bas/cpu.h"
#include "bas/error.h"
#include "bas/realtime.h"
#include "bas/report_ring.h"
#include "dsp/samples_chunk.h"
#include "dsp/simd_kernels.h"
#include "eng/midi/midi_filter.h"
#include "eng/midi/midi_mappings_manager.h"
#include "eng/params/param_interpolators.h"
#include "eng/params/param_setter.h"
#include "eng/presets/presets_manager.h"
#include "eng/presets/presets_manager_shared.h"
#include "eng/presets/program_state.h"
#include "eng/presets/user_folders.h"
#include "eng/runtime/engine_library.h"
#include "eng/runtime/output_stage.h"
#include "eng/runtime/param_sync_rt.h"
#include "eng/storage/reverb_params.h"
#include "eng/storage/samples_manager.h"
#include "platform/Platform.h"

namespace kelm {

namespace {

enum class Kind { Float,
    Integer,
    Switch };

struct PublicParam {
    ParamPath path;
    Kind kind;
};

// The public parameters by index; 46 and 49 are handled directly.
const std::array<PublicParam, PlugEngine::kPublicParamCount>& publicParams()
{
    using P = ParamPath;
    const auto i0 = P::index(0);
    static const std::array<PublicParam, PlugEngine::kPublicParamCount> table = {{
        {{pid::SustP}, Kind::Float},
        {{pid::SoftP}, Kind::Float},
        {{pid::SostP}, Kind::Float},
        {{pid::HarmP}, Kind::Float},
        {{pid::Rattle}, Kind::Float},
        {{pid::LutStp}, Kind::Float},
        {{pid::Celes}, Kind::Float},
        {{pid::PBend}, Kind::Float},
        {{pid::Volum}, Kind::Float},
        {{pid::Dyn}, Kind::Float},
        {{pid::Diap}, Kind::Float},
        {{pid::Stretch}, Kind::Float},
        {{pid::Unis}, Kind::Float},
        {{pid::Trem, i0, pid::Switch}, Kind::Switch},
        {{pid::Trem, i0, pid::TremDept}, Kind::Float},
        {{pid::Trem, i0, pid::TremRate}, Kind::Float},
        {{pid::Trem, i0, pid::TremMono}, Kind::Switch},
        {{pid::Wah, i0, pid::Switch}, Kind::Switch},
        {{pid::Wah, i0, pid::WahPedal}, Kind::Float},
        {{pid::Wah, i0, pid::WahThr}, Kind::Float},
        {{pid::Wah, i0, pid::WahRate}, Kind::Float},
        {{pid::Wah, i0, pid::WahDep}, Kind::Float},
        {{pid::Mute}, Kind::Float},
        {{pid::HardMin}, Kind::Float},
        {{pid::HardMed}, Kind::Float},
        {{pid::HardMax}, Kind::Float},
        {{pid::StrikeP}, Kind::Float},
        {{pid::Hammer}, Kind::Float},
        {{pid::PickS}, Kind::Float},
        {{pid::PickD}, Kind::Float},
        {{pid::ClvMicL}, Kind::Float},
        {{pid::ClvMicH}, Kind::Float},
        {{pid::Imped}, Kind::Float},
        {{pid::DampPos}, Kind::Float},
        {{pid::DampNois}, Kind::Float},
        {{pid::RDur}, Kind::Float},
        {{pid::KSnd}, Kind::Float},
        {{pid::PSnd}, Kind::Float},
        {{pid::Sympa}, Kind::Float},
        {{pid::Lid}, Kind::Float},
        {{pid::RevrbOn}, Kind::Switch},
        {{pid::RevM}, Kind::Float},
        {{pid::RevDur}, Kind::Float},
        {{pid::LimOn}, Kind::Switch},
        {{pid::Poly}, Kind::Integer},
        {{pid::PolyC}, Kind::Float},
        {{}, Kind::Integer}, // 46: the multicore setting
        {{pid::SRate}, Kind::Float},
        {{pid::ISRate}, Kind::Integer},
        {{}, Kind::Integer}, // 49: the block size, write only
    }};
    return table;
}

bool viaSetter(int index)
{
    return index >= 0 && index < PlugEngine::kPublicParamCount && index != PlugEngine::kMulticoreIndex &&
        index != PlugEngine::kBlockSizeIndex;
}

// The settings' block size counts host frames: the processor library calls
// with blocks of that length. The model renders internal blocks that span as
// many host frames, so that the events of one call never wait for a longer
// internal block to end (which would delay them by up to a call). A ratio that
// does not divide the block evenly keeps the block as it is.
int32_t internalBlockLength(const RenderSettings& r)
{
    const unsigned k = nearestRatio(double(r.sampleRate) / double(r.internalSampleRate));
    const int64_t host = ratioNumerator(k), internal = ratioDenominator(k);
    const int64_t n = int64_t(r.blockSize) * internal;
    if (host <= internal || n % host != 0) return r.blockSize;
    const int64_t length = n / host;
    return length >= 16 && length % 8 == 0 ? int32_t(length) : r.blockSize;
}

// The rows whose value the piano keeps as a live control (the seven pedals,
// the pitch bend, the mute and the strike point): an event is all they need on
// the render thread, the piano's live value flows back into the settings.
bool sentBackAfterBlock(int index) { return (index >= 0 && index <= 7) || index == 22 || index == 26; }

std::uint64_t packPending(float value, int mode, int time)
{
    const std::uint64_t t = std::uint64_t(std::clamp(time, 0, 0x7fffffff));
    return std::uint64_t(std::bit_cast<std::uint32_t>(value)) | (t << 32) | (std::uint64_t(mode != 0) << 63);
}

} // namespace

void PlugEngine::FreeDeleter::operator()(float* p) const { std::free(p); }

PlugEngine::PlugEngine(std::shared_ptr<BlobStore> blobs) : blobs_(std::move(blobs)) {}

PlugEngine::~PlugEngine() { shutdown(); }

bool PlugEngine::initialise(const RenderSettings& render, std::size_t programSlots)
{
    if (!KELM_CHECK(!initialised_)) return false;
    // The vector kernels are chosen on the control side: the first choice probes the
    // processor and initialises a guarded static, which a render must not be the one to do.
    simdKernels();
    const PianoFactory factory = pianoFactory();
    if (!factory) {
        warning("npmo", "no piano model");
        return false;
    }
    registryHeld_ = ParamRegistry::acquire();
    if (!registryHeld_) return false;
    {
        // The user parameter list is built once, here, and lives as long as the
        // instance: its entries name every user parameter by its path's display
        // and text forms.
        WriteLock all(settings_, kPartParams | kPartMappings | kPartLive | kPartProgram);
        settings_.renderSettings() = render;
        if (!settings_.userParamList().build()) return false; // reported
    }
    // Channels x frames of the largest chunk, 32-byte aligned, made once.
    scratch_.reset(static_cast<float*>(
        std::aligned_alloc(32, std::size_t(kMaxOutputChannels) * kScratchFrames * sizeof(float))));
    if (!scratch_) return false;
    samples_ = std::make_unique<SamplesManager>(SamplesManager::kDefaultBudget);
    folders_ = std::make_unique<UserFolderUser>();
    presets_ = std::make_unique<PresetsManager>();
    mappings_ = std::make_unique<MidiMappingsManager>();
    const std::vector<const Preset*> defaults = presets_->defaultPresets(1);
    if (defaults.empty()) {
        warning("fue7", "No default preset!");
        return false;
    }
    {
        WriteLock lock(settings_, kPartParams | kPartMappings);
        if (!defaults[0]->params.checkConsistency("default preset")) {
            lock.countChange = false;
            warning("dfpr", "the default preset fails its check");
            return false;
        }
        settings_.userParams() = defaults[0]->params;
        settings_.programInfo() = static_cast<const PresetHeader&>(*defaults[0]);
        settings_.midiMappings() = mappings_->firstSet();
    }
    programs_ = std::make_unique<ProgramsManager>(settings_, programSlots);
    if (!programs_->attach(presets_.get())) return false;
    sync_ = std::make_unique<ParamSync>(settings_);
    piano_ = factory(PianoContext{settings_, *samples_, *this});
    if (!piano_) {
        warning("npmo", "no piano model");
        return false;
    }
    setter_ = std::make_unique<ParamSetter>(*piano_, settings_);
    filter_ = std::make_unique<MidiFilter>(*setter_);
    filter_->update();
    initialised_ = true;
    refreshMirror(true);
    return true;
}

void PlugEngine::shutdown()
{
    if (piano_) piano_->shutdown();
    filter_.reset();
    setter_.reset();
    piano_.reset();
    sync_.reset();
    programs_.reset();
    presets_.reset();
    samples_.reset();
    mappings_.reset();
    folders_.reset();
    if (registryHeld_) ParamRegistry::release();
    registryHeld_ = false;
    initialised_ = false;
}

void PlugEngine::setSampleRate(float rate, int maxBlock, int channels)
{
    if (!KELM_CHECK(initialised_)) return;
    channelCount_.store(channels, std::memory_order_release);
    chunkFrames_.store(std::clamp(maxBlock, 32, int(kScratchFrames)), std::memory_order_relaxed);
    piano_->stopWorker();
    setter_->setSampleRate(rate, maxBlock);
    setter_->setOutputChannels(channels);
    applyPending();
    reconfigure(true);
    filter_->update();
    refreshMirror(true);
    piano_->startWorker();
    piano_->reset();
}

void PlugEngine::reset()
{
    if (initialised_) piano_->reset();
}

bool PlugEngine::isRenderThread() const
{
    return isRealTimeThread() || renderThread_.load(std::memory_order_relaxed) == plat::CurrentThreadId();
}

// ---- public parameters ---------------------------------------------------------------

bool PlugEngine::readPublic(int index, int mode, float& value)
{
    value = 0.0f;
    if (index == kMulticoreIndex) {
        ReadLock lock(settings_, kPartParams);
        value = float(settings_.renderSettings().multicoreRendering);
        return true;
    }
    if (!viaSetter(index)) return false;
    const PublicParam& p = publicParams()[std::size_t(index)];
    if (mode != 0) return ParamPath::getNormalized(p.path, settings_, value);
    switch (p.kind) {
    case Kind::Float: return ParamPath::getFloat(p.path, settings_, value);
    case Kind::Integer: {
        std::int32_t v = 0;
        if (!ParamPath::getInt(p.path, settings_, v)) return false;
        value = float(v);
        return true;
    }
    case Kind::Switch: {
        bool v = false;
        if (!ParamPath::getBool(p.path, settings_, v)) return false;
        value = v ? 1.0f : 0.0f;
        return true;
    }
    }
    return false;
}

int PlugEngine::outputDelay()
{
    ReadLock lock(settings_, kPartParams);
    const RenderSettings& r = settings_.renderSettings();
    if (!(r.sampleRate > 0.0f) || !(r.internalSampleRate > 0.0f)) return 0;
    const unsigned k = nearestRatio(double(r.sampleRate) / double(r.internalSampleRate));
    return int(Upsampler::delayFrames(uint32_t(ratioNumerator(k)), uint32_t(ratioDenominator(k))));
}

int PlugEngine::getPublic(int index, int mode, float& value)
{
    if (index == kOutputDelayIndex) {
        if (!initialised_) return 1;
        // The thread of the last real-time render may be the host's set-up thread
        // too: it reads the value kept with the mirror, which takes no lock.
        value = float(isRenderThread() ? outputDelayFrames_.load(std::memory_order_acquire) : outputDelay());
        return 0;
    }
    if (index < 0 || index >= kPublicParamCount) return 1;
    if (index == kBlockSizeIndex) {
        value = -1.0f;
        return 1;
    }
    if (isRenderThread()) {
        const Mirror& m = mirror_[std::size_t(index)];
        if (!m.readable.load(std::memory_order_acquire)) {
            value = 0.0f;
            return 1;
        }
        value = (mode == 0 || index == kMulticoreIndex) ? m.plain.load(std::memory_order_relaxed)
                                                        : m.normalized.load(std::memory_order_relaxed);
        return 0;
    }
    float v = 0.0f;
    const bool ok = readPublic(index, index == kMulticoreIndex ? 0 : mode, v);
    value = ok ? v : 0.0f;
    return ok ? 0 : 1;
}

int PlugEngine::setPublic(int index, int mode, float value, int time)
{
    if (index < 0 || index >= kPublicParamCount) return 1;
    const bool deferred = isRenderThread();
    auto refuse = [&](const char* tag, const char* text, int n) {
        if (deferred)
            deferReport(kReportWarning, tag, text, n);
        else
            warning(tag, text, n);
        return -1;
    };
    if (!std::isfinite(value)) return refuse("prmv", "invalid value for public parameter %d", index);
    if (index == kBlockSizeIndex) {
        if (mode != 0) return 1;
        const double n = std::floor(double(value) + 0.5);
        if (n < 16 || n > 512 || std::fmod(n, 8.0) != 0.0) return refuse("blksz", "invalid block size %d", int(std::clamp(n, -1e9, 1e9)));
    }
    if (!deferred) {
        // Values the render thread left for its next block were asked before this
        // one: they go in first, so that none of them lands over it later.
        applyPending();
        // The render thread reads values through the mirror: it sees this one
        // with its next read, not only after the next change of the sound.
        const int result = applyPublic(index, mode, value, time);
        refreshMirrorEntry(index);
        return result;
    }
    // A pedal, the pitch bend, the mute and the strike point act at their frame:
    // their event goes straight to the piano's queue, and the settings take the
    // value the piano reports back after the block (syncControls).
    if (postAtFrame(index, mode, value, time)) return 1;
    Pending& p = pending_[std::size_t(index)];
    p.packed.store(packPending(value, mode, time), std::memory_order_relaxed);
    p.dirty.store(true, std::memory_order_release);
    return viaSetter(index) ? 1 : 0;
}

float PlugEngine::clampPublic(int index, int mode, float value, const ParamPath& canonical) const
{
    if (mode != 0 || publicParams()[std::size_t(index)].kind == Kind::Switch) return std::clamp(value, 0.0f, 1.0f);
    if (ParamPath::hasInfo(canonical)) {
        const ParamInfo* info = ParamPath::info(canonical);
        if (info && info->mapping) return std::clamp(value, info->mapping->minValue(), info->mapping->maxValue());
    }
    return value;
}

bool PlugEngine::postAtFrame(int index, int mode, float value, int time)
{
    if (!initialised_ || !sentBackAfterBlock(index)) return false;
    // These rows address the settings directly: no slot or pedal lookup, so no lock.
    const ParamPath& path = publicParams()[std::size_t(index)].path;
    EngineEvent e;
    if (!ParamPath::toEngineEvent(path, e, clampPublic(index, mode, value, path), time, mode != 0)) return false;
    e.engineId = channel;
    piano_->postEvent(e);
    return true;
}

int PlugEngine::applyPublic(int index, int mode, float value, int time)
{
    if (!initialised_) return 1;
    if (index == kMulticoreIndex) {
        WriteLock lock(settings_, kPartParams);
        settings_.renderSettings().multicoreRendering = int32_t(std::clamp(std::floor(double(value) + 0.5), 0.0, 999.0));
        return 0;
    }
    if (index == kBlockSizeIndex) {
        WriteLock lock(settings_, kPartParams);
        settings_.renderSettings().blockSize = int32_t(std::floor(double(value) + 0.5));
        return 0;
    }
    const PublicParam& p = publicParams()[std::size_t(index)];
    const ParamPath canonical = ParamPath::canonical(p.path, settings_);
    if (canonical.empty()) return 1; // no effect slot of that kind
    setter_->setValue(p.path, clampPublic(index, mode, value, canonical), channel, time, mode != 0, 0.0f);
    return 1;
}

void PlugEngine::applyPending()
{
    for (int i = 0; i < kPublicParamCount; ++i) {
        Pending& p = pending_[std::size_t(i)];
        if (!p.dirty.exchange(false, std::memory_order_acq_rel)) continue;
        const std::uint64_t packed = p.packed.load(std::memory_order_relaxed);
        const float value = std::bit_cast<float>(std::uint32_t(packed));
        const int mode = int(packed >> 63);
        const int time = int((packed >> 32) & 0x7fffffffu);
        applyPublic(i, mode, value, time);
    }
}

std::size_t PlugEngine::pendingCount() const
{
    std::size_t n = 0;
    for (const Pending& p : pending_)
        n += p.dirty.load(std::memory_order_acquire) ? 1 : 0;
    return n;
}

void PlugEngine::refreshMirror(bool force)
{
    if (!initialised_) return;
    const std::int32_t counter = settings_.changeCount();
    if (mirrorSeen_.exchange(counter) == counter && !force) return;
    outputDelayFrames_.store(outputDelay(), std::memory_order_release);
    for (int i = 0; i < kPublicParamCount; ++i) refreshMirrorEntry(i);
}

void PlugEngine::refreshMirrorEntry(int index)
{
    if (!initialised_ || index == kBlockSizeIndex) return;
    float plain = 0.0f, normalized = 0.0f;
    const bool readable = readPublic(index, 0, plain) && (index == kMulticoreIndex || readPublic(index, 1, normalized));
    Mirror& m = mirror_[std::size_t(index)];
    m.plain.store(plain, std::memory_order_relaxed);
    m.normalized.store(normalized, std::memory_order_relaxed);
    m.readable.store(readable, std::memory_order_release);
}

// ---- temperament, state, information -----------------------------------------------

int PlugEngine::selectTemperament(const char* name)
{
    static const char* const kNames[] = {"equal", "pythagore", "zarlino", "mesotonic", "well tempered",
        "werckmeisterIII", "flat"};
    if (!name || !initialised_) return 1;
    for (unsigned k = 0; k < std::size(kNames); ++k) {
        if (std::strcmp(name, kNames[k]) != 0) continue;
        WriteLock lock(settings_, kPartParams);
        settings_.userParams().tuning.setTemperament(0.0f, k);
        return 0;
    }
    return 1;
}

bool PlugEngine::getState(std::vector<std::uint8_t>& out)
{
    out.clear();
    if (!initialised_) return false;
    std::vector<std::uint8_t> bytes;
    {
        MutexLocker hold(presetsLock_);
        if (!programs_->saveState(bytes)) return false;
    }
    if (bytes.empty() || bytes.size() > kMaxEngineStateBytes) return false;
    out = std::move(bytes);
    return true;
}

bool PlugEngine::setState(const std::uint8_t* data, std::size_t size, int mode)
{
    if (!initialised_) return false;
    if (hasFxpChunkHeader(data, size)) {
        data += kFxpHeaderBytes;
        size -= kFxpHeaderBytes;
    }
    bool ok = false;
    std::string error;
    applyPending(); // values asked before the state: the state's own replace them
    {
        MutexLocker hold(presetsLock_);
        ok = programs_->loadState(data, size, mode);
        if (!ok) error = programs_->lastError();
    }
    if (!ok) warning("stld", "state not restored: %s", error.c_str());
    refreshMirror(true);
    return ok;
}

PlugEngine::Info PlugEngine::information()
{
    Info info;
    ReadLock lock(settings_, kPartProgram);
    const ProgramState& s = settings_.programState();
    info.program = s.programNumber;
    info.state = !s.modelReady ? 0 : (s.updateRequested || s.updateRunning) ? 2
                                                                            : 1;
    info.name = s.programName;
    return info;
}

PianoStatus PlugEngine::status()
{
    ReadLock lock(settings_, kPartProgram);
    return settings_.programState().live;
}

// ---- events and rendering ----------------------------------------------------------

void PlugEngine::allNotesOff()
{
    if (!initialised_) return;
    EngineEvent e;
    e.kind = EngineEvent::kAllNotesOff;
    e.time = EngineEvent::kSameAsPrevious;
    piano_->postEvent(e);
}

void PlugEngine::noteOn(int note, float velocity, int time) { postNote(EngineEvent::kNoteOn, note, velocity, time); }

void PlugEngine::noteOff(int note, float velocity, int time)
{
    postNote(EngineEvent::kNoteOff, note, velocity, time);
}

void PlugEngine::postNote(std::int32_t kind, int note, float velocity, int time)
{
    if (!initialised_) return;
    EngineEvent e;
    e.kind = kind;
    e.engineId = channel < 0xfffe ? channel : 0;
    e.number = note;
    e.value = velocity;
    e.time = time;
    piano_->postEvent(e);
}

void PlugEngine::render(float* const* outputs, int frames, bool realTime)
{
    if (!KELM_CHECK(initialised_)) return;
    // A message the filter held back is handled before the block.
    filter_->flushPending();
    const int channels = channelCount();
    const bool previousMark = realTime ? setRealTimeThread(true) : isRealTimeThread();
    if (realTime)
        renderThread_.store(plat::CurrentThreadId(), std::memory_order_relaxed);
    else
        applyPending();
    // An offline block plays the host's live controls from its first frame (a
    // restored Volume among them, whichever model the restore found built).
    if (!realTime && frames > 0) {
        WriteLock lock(settings_, kPartParams | kPartLive);
        lock.countChange = piano_->syncControls(settings_.liveControls(), settings_.userParams());
    }

    RenderInfo info;
    info.beats = info.unit = info.a = info.b = 4;
    info.tempo = 0.0;
    info.position = 0.0;
    info.flag = realTime ? 1 : 0;
    const int chunk = chunkFrames_.load(std::memory_order_relaxed);
    if (frames == 0 && !realTime) {
        SamplesChunk none;
        none.attach(uint32_t(std::max(channels, 0)), 0, scratch_.get());
        piano_->render(none, info, 0);
    }
    for (int done = 0; done < frames && channels > 0;) {
        const int n = std::min(chunk, frames - done);
        SamplesChunk view;
        view.attach(uint32_t(channels), uint32_t(n), scratch_.get());
        piano_->render(view, info, 0);
        for (int c = 0; c < channels; ++c)
            if (outputs[c]) std::memcpy(outputs[c] + done, view.channel(uint32_t(c)), std::size_t(n) * sizeof(float));
        done += n;
    }

    // The live controls and the parameters (mute, strike point, effect values)
    // are synchronised together; in real time only when both parts are free at
    // once, else this block's sync is skipped and the next block catches up.
    if (realTime) {
        TryWriteLock lock(settings_, kPartParams | kPartLive);
        lock.countChange = lock.held() && piano_->syncControls(settings_.liveControls(), settings_.userParams());
    } else {
        WriteLock lock(settings_, kPartParams | kPartLive);
        lock.countChange = piano_->syncControls(settings_.liveControls(), settings_.userParams());
    }
    if (realTime) setRealTimeThread(previousMark);
}

// ---- reconfiguration ---------------------------------------------------------------

void PlugEngine::onPianoChanged()
{
    drainDeferredReports();
    if (filter_) filter_->runQueuedActions();
    applyPending();
    reconfigure(false);
    refreshMirror(false);
}

void PlugEngine::reconfigure(bool force)
{
    if (!initialised_) return;
    FpuModeGuard fpu;
    const SyncHook hook = syncHook_.load();
    if (hook) hook(syncHookContext_.load(), nullptr);
    const ParamGroup changed = sync_->sync();
    if (hook) hook(syncHookContext_.load(), &sync_->snapshot().userParams());
    if (changed.flag(ParamGroup::kMidiMappings) || changed.flag(ParamGroup::kUserParamList)) filter_->update();
    InstrumentKey key;
    {
        ReadLock lock(sync_->snapshot(), kPartParams);
        key = sync_->snapshot().userParams().instrumentKey;
    }
    bool instrumentChanged = false;
    {
        MutexLocker hold(presetsLock_);
        const InstrumentKey* found = presets_->findInstrument(key, true);
        if (found && (!haveInstrument_ || *found != lastInstrument_)) {
            instrumentChanged = true;
            lastInstrument_ = *found;
            haveInstrument_ = true;
        }
    }
    ParamGroup model;
    model.set(ParamGroup::kModel, true);
    ParamGroup noRebuild;
    noRebuild.set(ParamGroup::kNoRebuild, true);
    ParamGroup touched = changed;
    if (haveBuilt_) {
        // What the model was built from, against the values just synchronised.
        ParamGroup all;
        all.set(ParamGroup::kEverything, true);
        ReadLock lock(sync_->snapshot(), kPartParams);
        ParamGroup::diffUserParams(all, sync_->snapshot().userParams(), builtUser_, touched);
        ParamGroup::diffRenderSettings(all, sync_->snapshot().renderSettings(), builtRender_, touched);
    }
    touched.intersect(model);
    for (int i = 0; i < ParamGroup::kElementaryCount; ++i)
        if (noRebuild.flag(i)) touched.setFlag(i, false);
    if (touched.anySet(ParamGroup::kEverything) || instrumentChanged) rebuildModel(force);
}

bool PlugEngine::rebuildModel(bool force)
{
    RenderSettings render;
    AllUserParams user;
    {
        ReadLock lock(settings_, kPartParams);
        render = settings_.renderSettings();
        user = settings_.userParams();
    }
    const int32_t rate = std::clamp(render.internalSampleRate, 11000, int32_t(kMaxInternalRate));
    if (rate != render.internalSampleRate) {
        WriteLock lock(settings_, kPartParams);
        settings_.renderSettings().internalSampleRate = rate;
        render.internalSampleRate = rate;
    }
    // Whether or not a set comes of them, these are the values last looked at.
    builtUser_ = user;
    builtRender_ = render;
    haveBuilt_ = true;

    MultiRParam sets;
    {
        MutexLocker hold(presetsLock_);
        // A sound whose instrument is missing plays the fallback instrument;
        // stored data must never take the model down.
        const InstrumentKey key = programs_->playableInstrument();
        if (key.familyKey.empty() && key.name.empty()) {
            warning("nins", "no instrument to build the sound from; the previous model stays");
            return false;
        }
        const InstrumentData* data = presets_->instrumentData(key);
        if (!data) {
            warning("ldlr", "the data of instrument %s cannot be read; the previous model stays",
                key.familyKey.c_str());
            return false;
        }
        const ReverbParams* reverb = nullptr;
        SampleSet reverbSet;
        if (!presets_->findReverb(user.reverb.reverbKey, reverb, reverbSet) || !reverb) {
            PresetsManagerSharedData* store = PresetsManagerSharedData::current();
            reverb = store ? store->defaultReverb() : nullptr;
        }
        // No bank brings a reverb: the sound plays dry rather than not at all.
        static const ReverbParams kNoReverb;
        const bool dry = reverb == nullptr;
        if (dry) {
            if (!dryReported_) warning("ORdV", "There is no reverb available: the sound plays without reverb");
            dryReported_ = true;
            reverb = &kNoReverb;
        }
        RParam& set = sets.sets.emplace_back();
        set.instrument = data;
        set.reverb = reverb;
        set.user = user;
        set.user.instrumentKey = key;
        if (dry) set.user.reverb.reverbOn = 0;
        set.render = render;
        set.render.blockSize = internalBlockLength(render);
        // The instrument data comes from the shared blobs: the set keeps them.
        set.samples = blobs_;
        set.buildChannelMap();
        const BankInstrument* bankInstrument = nullptr;
        SampleSet samples;
        samples.rate = set.internalRenderRate(); // items that follow the sound are wanted at its rendering rate
        if (presets_->instrumentSamples(key, bankInstrument, samples)) {
            // A sampled room's impulse (kind 2) plays from the sound's own sample set.
            if (!dry && reverb->kind == 2)
                samples.items.insert(samples.items.end(), reverbSet.items.begin(), reverbSet.items.end());
            set.sampleSet.reset(samples);
        }
    }
    piano_->setParams(std::move(sets), force);
    rebuilds_.fetch_add(1);
    return true;
}

} // namespace kelm
