/*
 * Turns reverb requests into normalised, routed convolver impulses and keeps recent results in a
 * list. update hashes the request with impulseKey, reuses the entry that has this key, or lets
 * computeEntry fill a new one. computeEntry takes raw samples from the synthesiser, the bank item
 * or readImpulseFile, then sends them all down one path: pre-delay and envelope, loudness measure,
 * resampling, common gain, routes. current_ points into an entry owned by the list, so update sets
 * it again on each path.
 */
#include "rev/reverb_impulse_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fftw3.h>

#include "bas/error.h"
#include "bas/fstools.h"
#include "bas/ustream.h"
#include "dsp/fftw_planner.h"
#include "dsp/pqresample.h"
#include "dsp/wav_io.h"
#include "rev/digest_archive.h"
#include "rev/reverb_impulse_synth.h"

namespace kelm {

namespace {

// The user values of a request in stored order (values of the first room record).
enum UserValue { kMix = 0,
    kDimension,
    kResampling,
    kDuration,
    kEnvelope,
    kPreDelay,
    kEarly,
    kTone };

// Rounds up, so 0.0101 s at 44100 Hz (445.41) gives 446 samples. Negative and NaN products give 0,
// and the cap keeps the cast within uint32_t.
uint32_t ceilSamples(double seconds, double rate)
{
    const double n = std::ceil(seconds * rate);
    return n > 0.0 ? uint32_t(std::min(n, 4.0e9)) : 0u;
}

// Opens an existing regular file for reading without ever blocking; null when
// the path is relative, missing, or not a regular file.
FILE* openRegularFile(const std::string& path)
{
    if (path.empty() || path[0] != '/') return nullptr;
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    // The type is tested on the open descriptor, not on the path, so the file tested is the one
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "rb");
    // fdopen takes over the descriptor only when it succeeds.
    if (f == nullptr) ::close(fd);
    return f;
}

// Reads one file: 2 read, 3 not opened or header unreadable, 4 refused, 5 the
// data did not read.
int readOneFile(const std::string& path, ReverbImpulseInfo& info, ReverbImpulseManager::SampleBuffer& buffer)
{
    FILE* f = openRegularFile(path);
    if (f == nullptr) return 3;
    CFileUStream stream;
    stream.attach(f);
    WavIo::SoundFormat format;
    int status = 2;
    if (WavIo::readAudioFile(format, stream) != WavIo::kHeaderRead) {
        status = 3;
    } else {
        // Stored before the limits are tested, so a refused file still reports its channels and
        // bit depth.
        buffer.sampleRate = float(format.rate);
        buffer.channels = format.channels;
        info.bitsPerSample = format.bitsPerSample;
        // The rate test comes first and keeps a zero rate out of the division. At 48000 Hz,
        // 2880000 frames (60 s) pass and one more is refused.
        if (format.rate < 1000 || format.channels == 0 ||
            double(format.frames) / format.rate > ReverbImpulseManager::kMaxFileSeconds) {
            status = 4;
        } else {
            SimdVector samples;
            if (WavIo::readFromStream(stream, format, samples) != WavIo::kSamplesRead)
                status = 5;
            else
                buffer.samples.assign(samples.data, samples.data + samples.size);
        }
    }
    stream.close();
    ::fclose(f);
    return status;
}

// The twin of a file whose stem ends in -L/-l/-R/-r, and whether it is the
// right-hand one; empty when the file has none.
std::string twinPath(const std::string& path, bool& isRight)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot counts only after the last slash, so a dot in a folder name is not taken for an
    // extension. "/a/hall-L.wav" gives "/a/hall-R.wav", and the case of the letter is kept.
    const size_t stemEnd = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : path.size();
    if (stemEnd < 2 || path[stemEnd - 2] != '-') return {};
    const char side = path[stemEnd - 1];
    static constexpr char kFrom[] = "LlRr", kTo[] = "RrLl";
    const char* at = std::strchr(kFrom, side);
    // strchr also finds the terminating zero, so a zero byte needs its own test.
    if (side == 0 || at == nullptr) return {};
    isRight = side == 'R' || side == 'r';
    std::string twin = path;
    twin[stemEnd - 1] = kTo[at - kFrom];
    return twin;
}

std::atomic<int> g_failedReads{0};

void noteFailedRead(const std::string& path)
{
    // fetch_add returns the count before this call, so five failures are printed and later ones
    // stay silent.
    if (g_failedReads.fetch_add(1) < 5) std::printf("failed to read %s\n", path.c_str());
}

// Weighting of the loudness measure (Hz, dB), read linearly and extrapolated.
double weightDb(double f)
{
    static constexpr double kF[] = {0, 50, 160, 800, 5000, 10000, 15000};
    static constexpr double kDb[] = {-120, 40, 70, 70, 30, -10, -20};
    size_t i = 0;
    while (i + 2 < std::size(kF) && f > kF[i + 1]) ++i;
    // The index stops at the last segment, whose slope continues above 15000 Hz: 20000 Hz gives
    // -10 - 10 * 10000 / 5000 = -30 dB.
    return kDb[i] + (kDb[i + 1] - kDb[i]) * (f - kF[i]) / (kF[i + 1] - kF[i]);
}

bool resample(const std::vector<float>& in, std::vector<float>& out, double ratio, uint32_t channels)
{
    if (ratio == 1.0) {
        out = in;
        return true;
    }
    Resampler r;
    r.setRatio(ratio, 10);
    const SimdVector input(in.data(), in.size());
    SimdVector output;
    if (in.empty()) {
        out.clear();
        return true;
    }
    if (!r.process(input, output, channels)) return false;
    out.assign(output.data, output.data + output.size);
    return true;
}

} // namespace

ReverbImpulseManager::Key ReverbImpulseManager::impulseKey(const ReverbImpulseRequest& request, bool ignoreMix)
{
    ReverbParams params = request.params;
    // A fixed value replaces the mix in the local copy, so requests that differ only in mix share
    // an entry and a mix change costs no new computation.
    if (ignoreMix && !params.entries.empty()) params.entries[0].values[kMix] = 6666.0f;
    DigestArchive digest;
    Archive& ar = digest.ar();
    params.serialize(ar);
    ar.writeFloat(request.engineRate);
    ar.writeU32(request.channelCount);
    std::string path = request.filePath;
    ar.ioString(path);
    // The path alone would keep serving old impulses after the file was replaced. Existence, size
    // and modification time (low 32 bits of each) change the key instead.
    if (params.kind == 4) {
        const FileStat st(request.filePath);
        ar.writeU32(st.exists ? 1u : 0u);
        ar.writeU32(uint32_t(uint64_t(st.size)));
        ar.writeU32(uint32_t(uint64_t(st.modificationTime)));
    }
    if (params.kind == 2 && request.bankItem != nullptr) {
        const InterleavedSampleData& item = *request.bankItem;
        ar.writeFloat(item.sampleRate);
        ar.writeU32(item.channelCount);
        // The sample contents are hashed, not the pointer, so an equal item at another address
        // finds the same entry.
        digest.addBytes(item.samples.data, item.samples.size * sizeof(float));
    }
    return digest.digest();
}

void ReverbImpulseManager::update(const ReverbImpulseRequest& request)
{
    if (request.params.kind == 3) {
        current_ = nullptr;
        return;
    }
    const Key key = impulseKey(request, true);
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if ((*it)->key == key) {
            // splice relinks the list node, so the entry itself is neither moved nor computed
            // again.
            entries_.splice(entries_.begin(), entries_, it);
            current_ = entries_.front().get();
            return;
        }
    entries_.push_front(std::make_unique<Entry>());
    // The dropped entry may be the one current_ still points to, so current_ must be set again
    // before anything reads it.
    if (entries_.size() > kCapacity) entries_.pop_back();
    current_ = entries_.front().get();
    // The key is kept even if the computation gives no impulses, so a refused request is not
    // retried, nor its warning repeated, while its entry stays cached.
    current_->key = key;
    ++computed_;
    computeEntry(request, *current_);
}

void ReverbImpulseManager::readImpulseFile(const std::string& path, ReverbImpulseInfo& info, SampleBuffer& buffer)
{
    buffer = SampleBuffer{};
    info = ReverbImpulseInfo{};
    info.status = readOneFile(path, info, buffer);
    if (info.status == 5) {
        // Status 5 stays internal: callers see 4 when the file still exists and 3 when it has
        // gone.
        info.status = FileStat(path).exists ? 4 : 3;
        noteFailedRead(path);
    }
    if (info.status != 2) buffer.samples.clear();

    bool isRight = false;
    const std::string twin = info.status == 2 && buffer.channels == 2 ? twinPath(path, isRight) : std::string();
    if (!twin.empty()) {
        SampleBuffer other;
        ReverbImpulseInfo otherInfo;
        if (readOneFile(twin, otherInfo, other) == 2 && other.channels == 2 && other.sampleRate == buffer.sampleRate) {
            // The sides are ordered by name, not by which file was asked for: channels 0 and 1
            // come from the left file, 2 and 3 from the right.
            const SampleBuffer& left = isRight ? other : buffer;
            const SampleBuffer& right = isRight ? buffer : other;
            const size_t lf = left.samples.size() / 2, rf = right.samples.size() / 2, frames = std::max(lf, rf);
            // Zero filling pads the shorter file to the length of the longer.
            std::vector<float> merged(frames * 4, 0.0f);
            for (size_t f = 0; f < frames; ++f)
                for (size_t c = 0; c < 2; ++c) {
                    if (f < lf) merged[f * 4 + c] = left.samples[f * 2 + c];
                    if (f < rf) merged[f * 4 + 2 + c] = right.samples[f * 2 + c];
                }
            buffer.samples = std::move(merged);
            buffer.channels = 4;
            info.pairMerged = true;
        }
    }
    info.channels = buffer.channels;
    info.frames = buffer.channels ? uint32_t(buffer.samples.size() / buffer.channels) : 0;
}

double ReverbImpulseManager::loudness(const float* x, size_t n, double rate)
{
    constexpr size_t N = 2048;
    double W2[N / 2 + 1];
    for (size_t k = 0; k <= N / 2; ++k) {
        const double db = weightDb(double(k) * rate / N);
        W2[k] = db < -100.0 ? 0.0 : std::pow(10.0, db / 10.0); // the squared weight
    }
    // The signal counts in full for 0.4 s, then fades by B per sample. At 48000 Hz the fade runs
    // from sample 19200 to 57600 and reaches exp(-10.36), which is -90 dB.
    const size_t v = size_t(std::llround(0.4 * rate)), m = size_t(std::llround(1.2 * rate));
    const double B = std::exp(-10.361632918473207 / double(m - v));

    float* in = fftwf_alloc_real(N);
    fftwf_complex* out = fftwf_alloc_complex(N / 2 + 1);
    fftwf_plan plan;
    {
        // FFTW's planner is not thread-safe, so making and destroying plans needs the shared
        // mutex; executing a plan does not.
        std::lock_guard<std::mutex> lock(fftwPlannerMutex());
        plan = fftwf_plan_dft_r2c_1d(int(N), in, out, FFTW_ESTIMATE);
    }
    double E = 0.0, gain = 1.0;
    const size_t rounded = (n + N - 1) / N * N;
    // Only blocks that begin before m are measured, and the last one is padded with zeros.
    for (size_t start = 0; start < rounded && start < m; start += N) {
        for (size_t j = 0; j < N; ++j) {
            const size_t at = start + j;
            in[j] = at < n ? float(x[at] * gain) : 0.0f;
            if (at >= v) gain *= B;
        }
        fftwf_execute(plan);
        // Bins 0 and N/2 of a real transform have no imaginary part, so they are added apart from
        // the others.
        double e = W2[0] * out[0][0] * out[0][0] + W2[N / 2] * out[N / 2][0] * out[N / 2][0];
        for (size_t k = 1; k < N / 2; ++k) e += W2[k] * (double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1]);
        E += e / (rate * N);
    }
    {
        std::lock_guard<std::mutex> lock(fftwPlannerMutex());
        fftwf_destroy_plan(plan);
    }
    fftwf_free(in);
    fftwf_free(out);
    double power = 0.0;
    for (size_t j = 0; j < n; ++j) power += double(x[j]) * x[j];
    // The unweighted energy of the whole signal sets a lower bound, so sound outside the weighted
    // band or after the fade still counts. A single sample of 1.0 at 44100 Hz gives at least
    // 0.238.
    return std::max(std::sqrt(E) * 1.0422964, std::sqrt(power / rate) * 50.0);
}

void ReverbImpulseManager::computeEntry(const ReverbImpulseRequest& request, Entry& entry)
{
    entry.set = ImpulseSet{};
    entry.set.plan.set(1, 2, 3);
    entry.info = ReverbImpulseInfo{};
    const ReverbParams& params = request.params;
    const ReverbEntry user = params.entries.empty() ? ReverbEntry{} : params.entries[0];
    // Each refusal happens before the first addImpulse, so the entry keeps the empty set assigned
    // above.
    auto refuse = [&](const char* why) { warning("rvIm", "reverb \"%s\" gives no impulses: %s", params.name.c_str(), why); };

    std::vector<std::vector<float>> impulses;
    std::vector<uint32_t> preDelays;
    double r = 0.0, envelope = 1.0;
    if (params.kind == 1) {
        entry.info.status = 1;
        entry.info.bitsPerSample = 32;
        ReverbSynthRequest synth;
        synth.params = params.synth;
        synth.params.scale += user.values[kEarly];
        synth.channels = request.channelCount;
        synth.dimension = user.values[kDimension];
        synth.duration = user.values[kDuration];
        synth.toneAmount = user.values[kTone];
        std::vector<SimdVector> out;
        std::string fault;
        if (!ReverbImpulseSynth::synthesize(synth, out, fault)) return refuse(fault.c_str());
        r = synth.params.sampleRate();
        for (const SimdVector& v : out) {
            impulses.emplace_back(v.data, v.data + v.size);
            preDelays.push_back(ceilSamples(user.values[kPreDelay], r));
            entry.info.frames = std::max(entry.info.frames, uint32_t(v.size));
        }
        entry.info.channels = uint32_t(out.size());
    } else if (params.kind == 2 || params.kind == 4) {
        entry.info.status = 2;
        entry.info.bitsPerSample = 16;
        SampleBuffer data;
        if (params.kind == 2) {
            if (request.bankItem == nullptr) return refuse("no impulse sample in the instrument");
            const InterleavedSampleData& item = *request.bankItem;
            data.sampleRate = item.sampleRate;
            data.channels = item.channelCount;
            data.samples.assign(item.samples.data, item.samples.data + item.samples.size);
        } else {
            readImpulseFile(request.filePath, entry.info, data);
            entry.info.status = entry.info.status == 0 ? 2 : entry.info.status;
        }
        const uint32_t C = data.channels;
        r = data.sampleRate;
        entry.info.channels = C;
        // The divisor is at least 1 because a file that did not open may leave no usable channel
        // count.
        entry.info.frames = uint32_t(data.samples.size() / std::max(C, 1u));
        const double resampling = user.values[kResampling], env = user.values[kEnvelope];
        // The negated form also refuses NaN. The factor changes the length while r stays the same,
        // so 2.0 doubles the duration and lowers the pitch by an octave.
        if (!(resampling > 0.1 && resampling < 10.0)) return refuse("resampling factor out of range");
        if (env > 0.0) return refuse("a rising envelope");
        if (C == 0 || data.samples.empty()) return; // nothing to convolve (the status tells why)
        std::vector<float> scaled;
        if (!resample(data.samples, scaled, resampling, C)) return refuse("resampling failed");
        const size_t frames = scaled.size() / C;
        const std::vector<float>& delays = params.named.values;
        for (uint32_t i = 0; i < C; ++i) {
            std::vector<float>& imp = impulses.emplace_back(frames);
            for (size_t f = 0; f < frames; ++f) imp[f] = scaled[f * C + i];
            // The list of extra delays repeats over the channels: with two delays, channels 0 and
            // 2 share the first.
            const double extra = delays.empty() ? 0.0 : delays[i % delays.size()];
            preDelays.push_back(ceilSamples(user.values[kPreDelay] + extra, r));
        }
        // The envelope is in dB per second, turned into a factor per sample (0.115129 is ln(10) /
        // 20). -60 leaves a gain of 0.001 after one second.
        envelope = env < 0.0 ? std::exp(env * 0.115129255 / r) : 1.0;
    } else {
        return refuse("unknown reverb kind");
    }
    entry.info.sampleRate = uint32_t(std::max(r, 0.0));
    // A synthesis for zero channels ends here without a warning, and the divisions by the impulse
    // count below rely on this return.
    if (impulses.empty()) return;
    if (!(r > 0.0 && r < 300000.0)) return refuse("impulse rate out of range");
    if (!(request.engineRate > 0.0f)) return refuse("engine rate out of range");

    const size_t maxLength = size_t(kMaxFileSeconds * r);
    double sum = 0.0;
    for (size_t i = 0; i < impulses.size(); ++i) {
        // The pre-delay becomes leading zeros and counts towards the length limit, so a very long
        // one can leave no room for sound.
        std::vector<float> buffer(std::min(size_t(preDelays[i]), maxLength), 0.0f);
        double gain = 1.0;
        for (float s : impulses[i]) {
            if (buffer.size() >= maxLength) break;
            buffer.push_back(float(s * gain));
            gain *= envelope;
            // Below -200 dB the gain becomes exactly zero, and the trim after the loop then
            // removes that tail.
            if (gain < 1e-10) gain = 0.0;
        }
        while (!buffer.empty() && std::fabs(buffer.back()) <= 1e-8f) buffer.pop_back();
        // The level is measured after delay and envelope but before resampling, so it is taken at
        // rate r.
        sum += loudness(buffer.data(), buffer.size(), r);
        if (!resample(buffer, impulses[i], request.engineRate / r, 1)) return refuse("resampling failed");
    }
    // One factor for all impulses keeps the balance between channels. Resampling from r to twice r
    // doubles the taps that add up in the convolution, and r / engineRate halves them again. The
    // floor of 0.00001 keeps silent impulses from dividing by zero.
    const double factor = (r / std::max(sum / double(impulses.size()), 0.00001)) / request.engineRate;
    for (std::vector<float>& imp : impulses) {
        auto v = std::make_shared<SimdVector>(imp.data(), imp.size());
        v->scale(float(factor));
        entry.set.addImpulse(std::move(v));
    }

    const uint64_t N = impulses.size();
    uint64_t n = 0;
    uint32_t c = 0;
    // Each channel pair gets four routes: 0-0, 0-1, 1-0 and 1-1 use impulses 0 to 3, and the
    // modulo lets the next pair use them again.
    if (entry.info.pairMerged && request.channelCount >= 2)
        for (; c + 1 < request.channelCount; c += 2, n += 4) {
            entry.set.addRoute(c, c, n % N, 1.0f);
            entry.set.addRoute(c, c + 1, (n + 1) % N, 1.0f);
            entry.set.addRoute(c + 1, c, (n + 2) % N, 1.0f);
            entry.set.addRoute(c + 1, c + 1, (n + 3) % N, 1.0f);
        }
    // Takes all channels of an unmerged set, or the odd one left after the pairs. A mono impulse
    // serves every channel through the modulo.
    for (; c < request.channelCount; ++c, ++n) entry.set.addRoute(c, c, n % N, 1.0f);
}

} // namespace kelm
