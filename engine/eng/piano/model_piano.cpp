/*
 * Builds a piano model from a Param in dependency order, reads the user's impulse file, and keeps
 * copies of a model independent of their source. The update goes from inharmonicity through
 * frequencies, profiles and the shared block to the notes, then to the cabinet and the duplex
 * resonators, which read the finished notes. A false return leaves the steps already done in
 * place, so the model is then only partly renewed. Notes hold a raw pointer to the model's own
 * shared block, which is why copying has to repoint them.
 */
#include "eng/piano/model_piano.h"

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bas/error.h"
#include "bas/ustream.h"
#include "dsp/pqresample.h"
#include "dsp/wav_io.h"
#include "eng/params/param.h"
#include "eng/soundboard/cabinet_inputs.h"
#include "eng/soundboard/impulse_cache.h"

namespace kelm {

bool loadUserImpulse(const std::string& path, float rate, SimdVector& out)
{
    // Emptied first, so that the early returns below leave no earlier impulse behind.
    out.resize(0);
    // Non-blocking, so that opening a FIFO or a device never waits; whatever
    // is opened must then prove to be a regular file of bounded size.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kUserImpulseMaxBytes) {
        ::close(fd);
        return false;
    }
    // After fdopen succeeds the stream owns the descriptor and fclose closes it; the failing paths
    // before that must call close themselves.
    FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        ::close(fd);
        return false;
    }
    CFileUStream stream;
    stream.attach(file);
    WavIo::SoundFormat format;
    bool ok = WavIo::readAudioFile(format, stream) == WavIo::kHeaderRead;
    const float seconds = float(format.frames) / float(std::max(format.rate, 1u));
    ok = ok && format.rate >= kUserImpulseMinRate && format.rate <= kUserImpulseMaxRate &&
        seconds <= kUserImpulseMaxSeconds && format.channels != 0;
    SimdVector samples;
    ok = ok && WavIo::readFromStream(stream, format, samples) == WavIo::kSamplesRead;
    stream.close();
    std::fclose(file);
    if (!ok) return false;
    // Samples are interleaved: with two channels the loop takes samples 0, 2, 4. Zero channels
    // were refused above, so the division is defined.
    if (format.channels > 1) {
        const size_t frames = samples.size / format.channels;
        SimdVector first(frames);
        for (size_t i = 0; i < frames; ++i) first.data[i] = samples.data[i * format.channels];
        samples = std::move(first);
    }
    // A difference of up to 10 Hz is left as it is, such as 44110 against 44100. A 96000 Hz file
    // at a rate of 48000 gives the ratio 0.5.
    if (std::fabs(double(format.rate) - double(rate)) > 10.0 && samples.size != 0) {
        Resampler resampler;
        resampler.setRatio(double(rate) / double(format.rate), 10);
        SimdVector converted;
        if (!resampler.process(samples, converted, 1)) return false;
        samples = std::move(converted);
    }
    out = std::move(samples);
    return true;
}

namespace {

std::shared_ptr<const void> useSoundboardCache()
{
    SoundboardIRCache::acquire();
    // A shared_ptr made with a deleter runs it even for a null pointer, so release is called once,
    // when the last copy of the token goes.
    return std::shared_ptr<const void>(nullptr, [](const void*) { SoundboardIRCache::release(); });
}

} // namespace

ModelPiano::ModelPiano()
    : soundboardCacheUser_(useSoundboardCache())
{
}

ModelPiano::ModelPiano(const ModelPiano& other)
    : notes(other.notes), shared(other.shared), keyMap(other.keyMap), instrumentName(other.instrumentName), instrumentNumber(other.instrumentNumber), inharmonicite(other.inharmonicite), frequencies(other.frequencies), profiles(other.profiles), duplexSettings(other.duplexSettings), duplex(other.duplex), cabinet(other.cabinet), soundboardCacheUser_(other.soundboardCacheUser_)
{
    repointShared();
}

ModelPiano& ModelPiano::operator=(const ModelPiano& other)
{
    if (this != &other) {
        notes = other.notes;
        shared = other.shared;
        keyMap = other.keyMap;
        instrumentName = other.instrumentName;
        instrumentNumber = other.instrumentNumber;
        inharmonicite = other.inharmonicite;
        frequencies = other.frequencies;
        profiles = other.profiles;
        duplexSettings = other.duplexSettings;
        duplex = other.duplex;
        cabinet = other.cabinet;
        soundboardCacheUser_ = other.soundboardCacheUser_;
        repointShared();
    }
    return *this;
}

// Run after the members are copied, while the notes still point at the source's block. A null
// pointer, which update gives to keys outside the range, stays null.
void ModelPiano::repointShared()
{
    for (NoteModel& n : notes)
        if (n.shared) n.shared = &shared;
}

std::unique_ptr<ModelPiano> ModelPiano::clone() const
{
    auto copy = std::make_unique<ModelPiano>(*this);
    for (NoteModel& n : copy->notes) n.shared = &copy->shared;
    return copy;
}

uint64_t ModelPiano::recomputeCount() const
{
    uint64_t count = inharmonicite.computeCount + frequencies.solveCount + profiles.computeCount;
    for (const NoteModel& n : notes) count += n.loiTable.computeCount + n.epTrans.computeCount + n.fdp.computeCount;
    return count + cabinet.recomputeCount();
}

bool ModelPiano::updateCabinet(const Param& param, const SampleSet* samples)
{
    if (!hasCabinet(param)) {
        // Drops a cabinet left from an earlier update. The distance of 0 makes a note's blend
        // ratio 1 for a direct level of at least 0.001.
        cabinet = PolyCabinet{};
        shared.cabinetDistance = 0.0f;
        return true;
    }
    // The mean summed layer weight of the notes inside the key range.
    const uint32_t low = uint32_t(param.firstKey), high = uint32_t(param.lastKey);
    // Layers are summed but the divisor counts notes: weights {1, 0.5} and {0.5, 0} give 2 / 2 =
    // 1. With no note in range the mean is 0.
    double sum = 0.0;
    size_t count = 0;
    for (const NoteModel& n : notes)
        if (n.note >= low && n.note <= high) {
            for (float w : n.outputLayerWeights) sum += w;
            ++count;
        }
    const float layerWeightMean = count ? float(sum / double(count)) : 0.0f;
    PolyCabinet::Inputs in;
    if (!readCabinetInputs(param, samples, layerWeightMean, in)) return false;
    if (!cabinet.build(in)) return false;
    shared.cabinetDistance = cabinet.referenceDistance();
    return true;
}

bool ModelPiano::update(const Param& param, const SampleSet* samples)
{
    if (!param.checkConsistency("eng/modelpiano:2101")) return false;
    if (!inharmonicite.update(param)) return false;
    if (!frequencies.update(param, *this)) return false;
    profiles.update(param, *this);
    if (!shared.update(param)) return false;
    if (samples == nullptr)
        shared.clearSamples();
    else if (!shared.updateSamples(param.instrumentData(), param.internalRenderRate(), *samples))
        return false;
    const uint32_t low = uint32_t(param.firstKey), high = uint32_t(param.lastKey);
    // Keys outside the range are not updated, so they keep their earlier values, and these still
    // count in the mean damping time below.
    for (NoteModel& n : notes) {
        if (n.note >= low && n.note <= high) {
            n.shared = &shared;
            if (!n.update(param)) return false;
        } else {
            n.shared = nullptr;
        }
    }
    const InstrumentData& inst = param.instrumentData();
    instrumentNumber = uint32_t(inst.info.classId);
    instrumentName = inst.info.familyKey;
    if (!updateCabinet(param, samples)) return false;

    float mean = 0.0f;
    if (!notes.empty()) {
        for (const NoteModel& n : notes) mean += n.dampingTime;
        mean /= float(notes.size());
    }
    // The floor keeps the time above zero when there are no notes or their mean is zero.
    shared.meanDampingTime = std::max(mean, 1e-4f);
    const InterpolatedData& release = inst.releaseTimeCurve();
    const float t = curveOr(release, shared.meanDampingTime, shared.meanDampingTime);
    const float r = param.internalRenderRate();
    // A fall of 90 dB spread over t seconds: t = 1 and r = 48000 give -0.001875 dB per sample. The
    // factor 0.115129255 is ln(10) / 20, so the gain is about 0.999784. A time or rate of zero
    // gives a gain of 1, no decay.
    const double e = (t > 0.0f && r > 0.0f) ? -90.0 / (double(t) * double(r)) : 0.0;
    shared.releaseDecayPerSample = e == 0.0 ? 1.0f : float(std::exp(e * 0.115129255));

    duplexSettings = duplexSettingsFrom(inst, param.internalRenderRate(), shared.bankBlockLength);
    if (!computeDuplex(duplexSettings, notes, duplex)) return false;

    // A file that cannot be loaded does not fail the update: the impulse is then empty, and a note
    // looks to the instrument's excitation sample instead.
    const AllUserParams& user = param.userParams();
    if (user.userImpulseFile.empty())
        shared.userImpulse.resize(0);
    else
        loadUserImpulse(user.userImpulseFile, r, shared.userImpulse);
    return true;
}

} // namespace kelm
