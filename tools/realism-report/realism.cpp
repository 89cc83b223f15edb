#include "realism-report/realism.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kelm-render/engine_client.h"
#include "realism-report/measure.h"

namespace kelm::realism {

namespace {

// Inharmonicity of the three sizes at keys 1..88 (A0 = 1), from published
// string scales: a 2.74 m concert grand, a 1.75 m grand and a 1.3 m upright.
const std::map<std::string, std::vector<std::pair<int, double>>>& referenceCurves()
{
    static const std::map<std::string, std::vector<std::pair<int, double>>> curves = {
        {"concert-grand",
            {{1, 8.4e-5}, {7, 7.0e-5}, {9, 4.4e-5}, {13, 4.7e-5}, {16, 5.0e-5}, {19, 5.2e-5}, {21, 9.8e-5},
                {25, 7.5e-5}, {28, 1.0e-4}, {31, 1.4e-4}, {37, 2.4e-4}, {40, 3.1e-4}, {43, 4.1e-4}, {49, 6.9e-4},
                {52, 8.9e-4}, {55, 1.2e-3}, {61, 2.1e-3}, {64, 2.7e-3}, {67, 3.5e-3}, {73, 5.9e-3}, {76, 7.6e-3},
                {79, 9.7e-3}, {85, 1.5e-2}, {88, 1.8e-2}}},
        {"medium-grand",
            {{1, 1.8e-4}, {7, 1.6e-4}, {13, 1.0e-4}, {19, 1.0e-4}, {25, 1.0e-4}, {27, 3.1e-4}, {28, 2.9e-4},
                {31, 2.2e-4}, {37, 2.7e-4}, {40, 3.6e-4}, {49, 8.1e-4}, {52, 9.7e-4}, {61, 2.2e-3}, {64, 2.9e-3},
                {73, 6.3e-3}, {76, 9.3e-3}, {85, 2.0e-2}, {88, 2.2e-2}}},
        {"upright",
            {{1, 2.2e-4}, {7, 1.9e-4}, {9, 1.3e-4}, {13, 1.3e-4}, {16, 1.2e-4}, {25, 1.2e-4}, {28, 1.2e-4},
                {32, 1.2e-4}, {33, 2.1e-4}, {37, 2.7e-4}, {40, 4.0e-4}, {49, 8.6e-4}, {52, 1.1e-3}, {61, 2.4e-3},
                {64, 3.1e-3}, {73, 7.1e-3}, {76, 9.3e-3}, {85, 1.7e-2}, {88, 2.2e-2}}},
    };
    return curves;
}

// The keys the report plays: a few per register, C1 to C8.
struct Probe {
    int note;
    double hold; // seconds the key is held
    int partials; // partials the inharmonicity fit may use
};
constexpr Probe kProbes[] = {
    {24, 10.0, 20}, {36, 10.0, 16}, {48, 10.0, 12}, {60, 10.0, 10}, {69, 10.0, 8}, {72, 10.0, 8}, {84, 8.0, 6},
    {96, 5.0, 5}, {108, 2.0, 3}};
constexpr double kGap = 1.0; // seconds between figures
constexpr int kDecayComponents = 3; // the strings of a trichord
constexpr int kPianissimo = 16, kFortissimo = 127, kMezzo = 90;

struct Cue {
    double at;
    int op; // '9' on, ':' off, 'p' sustain pedal
    int note;
    float value;
};

// Where each figure lies in the render.
struct Plan {
    std::vector<Cue> cues;
    std::vector<double> probeStart;
    double soft = 0, loud = 0; // the C4 pair's onsets
    double stacUp = 0, stacDown = 0; // the staccato C3's releases, pedal up and down
    double end = 0;
};

constexpr int kStaccatoNote = 48;
constexpr double kStaccato = 0.15;
// After the release: a damped wound string takes up to a second to fall 60 dB,
// so the window opens once the struck note itself is gone.
constexpr double kSympatheticFrom = 1.0, kSympatheticLength = 2.0;

Plan makePlan()
{
    Plan p;
    double t = 0.2;
    for (const Probe& probe : kProbes) {
        p.probeStart.push_back(t);
        p.cues.push_back({t, '9', probe.note, kMezzo / 127.0f});
        p.cues.push_back({t + probe.hold, ':', probe.note, 0.5f});
        t += probe.hold + kGap;
    }
    p.soft = t;
    p.cues.push_back({t, '9', 60, kPianissimo / 127.0f});
    p.cues.push_back({t + 1.0, ':', 60, 0.5f});
    p.loud = t += 1.0 + kGap;
    p.cues.push_back({t, '9', 60, kFortissimo / 127.0f});
    p.cues.push_back({t + 1.0, ':', 60, 0.5f});
    t += 1.0 + kGap;
    p.cues.push_back({t, '9', kStaccatoNote, kMezzo / 127.0f});
    p.stacUp = t + kStaccato;
    p.cues.push_back({p.stacUp, ':', kStaccatoNote, 0.5f});
    t = p.stacUp + kSympatheticFrom + kSympatheticLength + kGap;
    p.cues.push_back({t - 0.1, 'p', 0, 1.0f});
    p.cues.push_back({t, '9', kStaccatoNote, kMezzo / 127.0f});
    p.stacDown = t + kStaccato;
    p.cues.push_back({p.stacDown, ':', kStaccatoNote, 0.5f});
    p.end = p.stacDown + kSympatheticFrom + kSympatheticLength + 0.1;
    p.cues.push_back({p.end - 0.05, 'p', 0, 0.0f});
    return p;
}

// The notes played side by side with the recorded grand.
constexpr int kSideNotes[] = {21, 33, 45, 57, 60, 69, 81};
constexpr double kSideFirst = 3.5, kSideHold = 8.0, kSideGap = 1.5;
// Windows of the side-by-side measures (s after the strike or the event).
constexpr double kRichnessAt = 2.0, kBeatFrom = 1.0, kBeatTo = 6.0, kBurstLength = 0.1;

// Onset brightness against the blow: every third key from A0 to C7, struck at
// two velocities and damped after a short hold, the notes far enough apart
// that the one before has died away under the next one's first 200 ms.
constexpr int kSweepFirst = 21, kSweepLast = 96, kSweepStep = 3;
constexpr int kSweepLoud = 110, kSweepSoft = 60;
constexpr double kSweepHold = 0.3, kSweepSpacing = 1.0;
// The first two octaves' richness and beating: every third key from A0 to
// G#2 that the side-by-side notes do not already play, held as long as they.
constexpr int kBassNotes[] = {24, 27, 30, 36, 39, 42};
constexpr int kBassTop = 45; // A2: the first two octaves lie below
constexpr double kBassHold = 6.5, kBassSpacing = 7.0;

struct SidePlan {
    std::vector<Cue> cues;
    std::vector<double> onset, release;
    double loud = 0, pedalDown = 0, pedalUp = 0, end = 0;
    std::vector<int> sweepNote, sweepVelocity;
    std::vector<double> sweepOnset, bassOnset;
};

SidePlan makeSidePlan()
{
    SidePlan p;
    // The pedal first, over silence: nothing rings under its noises.
    p.pedalDown = 0.6;
    p.cues.push_back({p.pedalDown, 'p', 0, 1.0f});
    p.pedalUp = 2.1;
    p.cues.push_back({p.pedalUp, 'p', 0, 0.0f});
    double t = kSideFirst;
    for (int note : kSideNotes) {
        p.onset.push_back(t);
        p.release.push_back(t + kSideHold);
        p.cues.push_back({t, '9', note, kMezzo / 127.0f});
        p.cues.push_back({t + kSideHold, ':', note, 0.5f});
        t += kSideHold + kSideGap;
    }
    p.loud = t;
    p.cues.push_back({t, '9', 60, kFortissimo / 127.0f});
    p.cues.push_back({t + 1.0, ':', 60, 0.5f});
    t += 2.0;
    for (int velocity : {kSweepLoud, kSweepSoft})
        for (int note = kSweepFirst; note <= kSweepLast; note += kSweepStep) {
            p.sweepNote.push_back(note);
            p.sweepVelocity.push_back(velocity);
            p.sweepOnset.push_back(t);
            p.cues.push_back({t, '9', note, velocity / 127.0f});
            p.cues.push_back({t + kSweepHold, ':', note, 0.5f});
            t += kSweepSpacing;
        }
    for (int note : kBassNotes) {
        p.bassOnset.push_back(t);
        p.cues.push_back({t, '9', note, kMezzo / 127.0f});
        p.cues.push_back({t + kBassHold, ':', note, 0.5f});
        t += kBassSpacing;
    }
    p.end = t;
    return p;
}

double noteFrequency(int note) { return 440.0 * std::exp2((note - 69) / 12.0); }

// A Standard MIDI File (format 0, 2000 ticks a second) of the cues on channel
// 1, program 0, reverb and chorus sends at 0, ending at `end`.
std::string midiFile(std::vector<Cue> cues, double end)
{
    std::stable_sort(cues.begin(), cues.end(), [](const Cue& a, const Cue& b) { return a.at < b.at; });
    std::string track;
    const auto varLength = [&](std::uint32_t v) {
        char bytes[5];
        int n = 0;
        bytes[n++] = char(v & 0x7f);
        while (v >>= 7) bytes[n++] = char((v & 0x7f) | 0x80);
        while (n > 0) track += bytes[--n];
    };
    const auto event = [&](std::uint32_t delta, std::initializer_list<int> bytes) {
        varLength(delta);
        for (int b : bytes) track += char(b);
    };
    event(0, {0xff, 0x51, 3, 0x07, 0xa1, 0x20}); // 500000 us a quarter note
    event(0, {0xc0, 0});
    event(0, {0xb0, 91, 0});
    event(0, {0xb0, 93, 0});
    std::uint32_t last = 0;
    const auto tick = [](double seconds) { return std::uint32_t(std::llround(seconds * 2000.0)); };
    for (const Cue& c : cues) {
        const std::uint32_t at = tick(c.at);
        const int value = std::clamp(int(std::lround(c.value * 127.0f)), 0, 127);
        if (c.op == 'p')
            event(at - last, {0xb0, 64, value});
        else if (c.op == '9')
            event(at - last, {0x90, c.note, std::max(value, 1)});
        else
            event(at - last, {0x80, c.note, 64});
        last = at;
    }
    event(tick(end) - last, {0xb0, 7, 100}); // holds the render open to the end
    event(0, {0xff, 0x2f, 0});
    const auto be32 = [](std::uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    return std::string("MThd") + be32(6) + std::string{0, 0, 0, 1, 0x03, char(0xe8)} + "MTrk" +
        be32(std::uint32_t(track.size())) + track;
}

bool render(const ReportSetup& s, const std::vector<Cue>& cues, double end, Signal& out, std::string& error)
{
    std::vector<std::uint8_t> bank;
    {
        const std::string path = s.banks + "/" + s.instrument + ".svl";
        std::ifstream in(path, std::ios::binary);
        bank.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bank.empty()) {
            error = "cannot read the instrument bank " + path;
            return false;
        }
    }
    kelm::render::EngineClient engine(true);
    if (!engine.load(s.engine, error) || !engine.addBank(bank, error) || !engine.create(s.rate, s.block, 2, 0, error))
        return false;
    const auto frameOf = [&](double seconds) { return std::int64_t(std::llround(seconds * s.rate)); };
    const std::int64_t total = frameOf(end);
    out.assign(std::size_t(total), 0.0f);
    std::vector<float> left(std::size_t(s.block)), right(std::size_t(s.block));
    float* const channels[2] = {left.data(), right.data()};
    std::size_t next = 0;
    for (std::int64_t at = 0; at < total; at += s.block) {
        for (; next < cues.size() && frameOf(cues[next].at) < at + s.block; ++next) {
            const Cue& c = cues[next];
            const int offset = int(std::max<std::int64_t>(frameOf(c.at) - at, 0));
            const bool ok = c.op == 'p' ? engine.setParameter(kelm::render::EngineClient::kSustainIndex, c.value, offset)
                : c.op == '9'           ? engine.noteOn(c.note, c.value, offset)
                                        : engine.noteOff(c.note, c.value, offset);
            if (!ok) {
                error = "the engine refused an event";
                return false;
            }
        }
        if (!engine.render(channels, s.block)) {
            error = "the engine refused to render";
            return false;
        }
        for (int i = 0; i < s.block && at + i < total; ++i)
            out[std::size_t(at + i)] = 0.5f * (left[std::size_t(i)] + right[std::size_t(i)]);
    }
    return true;
}

// Runs argv[0] with stdout and stderr to /dev/null; true when it exits with 0.
bool run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The side-by-side measures of one render.
struct SideFigures {
    std::vector<double> centroid, richness, beating, rise, burstLevel, burstTop;
    std::vector<double> sweepCentroid, bassRichness, bassBeating;
    double pedalDownLevel = 0, pedalDownTop = 0, pedalUpLevel = 0, pedalUpTop = 0;
    Clicks clicks;
};

SideFigures measureSide(const Signal& x, const SidePlan& plan, double rate)
{
    const auto frame = [&](double seconds) { return std::size_t(std::llround(seconds * rate)); };
    // Partials within 40 dB of the strongest 2 s after the strike, and the
    // swing of partials 1-8 about their decay from 1 to 6 s.
    const auto richness = [&](int note, double onset) {
        return double(partialsWithin(x, frame(onset + kRichnessAt), frame(0.5), noteFrequency(note), 40.0, rate));
    };
    const auto beating = [&](int note, double onset) {
        const std::size_t from = frame(onset + 0.3), len = frame(note < 48 ? 1.0 : 0.5);
        const PartialFit fit =
            fitPartials(x, from, len, peakNear(x, from, len, noteFrequency(note), 60.0, rate), 12, rate);
        return fit.partials >= 3
            ? beatingSwingDb(x, frame(onset + kBeatFrom), frame(onset + kBeatTo), fit.f0, fit.b, 8, rate)
            : std::nan("");
    };
    SideFigures f;
    for (std::size_t i = 0; i < std::size(kSideNotes); ++i) {
        const double onset = plan.onset[i], f1 = noteFrequency(kSideNotes[i]);
        // The strike: a recorded note may start a little after its event.
        std::size_t start = frame(onset);
        const double rise = riseTime(x, start, frame(onset + 0.3), rate);
        f.rise.push_back(rise);
        f.centroid.push_back(spectralCentroid(x, start, frame(0.2), rate));
        f.richness.push_back(richness(kSideNotes[i], onset));
        f.beating.push_back(beating(kSideNotes[i], onset));
        const Burst b = noiseBurst(x, frame(plan.release[i]), frame(kBurstLength), f1, rate);
        const double peak = peakLevelDb(x, start, frame(onset + 1.0), rate);
        f.burstLevel.push_back(b.levelDb - peak);
        f.burstTop.push_back(b.top);
    }
    // Pedal noises over silence against the fortissimo C4: their highest
    // sample in the half second from the pedal's move against the note's (a
    // thump is over in a few tens of milliseconds), and the spectrum of the
    // first 0.3 s.
    const auto samplePeak = [&](double from, double seconds) {
        double peak = 0.0;
        for (std::size_t i = frame(from); i < std::min(frame(from + seconds), x.size()); ++i)
            peak = std::max(peak, std::fabs(double(x[i])));
        return 20.0 * std::log10(peak + 1e-30);
    };
    const double ff = samplePeak(plan.loud, 1.0);
    f.pedalDownLevel = samplePeak(plan.pedalDown, 0.5) - ff;
    f.pedalUpLevel = samplePeak(plan.pedalUp, 0.5) - ff;
    f.pedalDownTop = soundIn(x, frame(plan.pedalDown), frame(0.3), rate).top;
    f.pedalUpTop = soundIn(x, frame(plan.pedalUp), frame(0.3), rate).top;
    f.clicks = secondDifferenceCrest(x, frame(kSideFirst), frame(plan.loud), 8.0, rate);
    for (double onset : plan.sweepOnset) f.sweepCentroid.push_back(spectralCentroid(x, frame(onset), frame(0.2), rate));
    for (std::size_t i = 0; i < std::size(kBassNotes); ++i) {
        f.bassRichness.push_back(richness(kBassNotes[i], plan.bassOnset[i]));
        f.bassBeating.push_back(beating(kBassNotes[i], plan.bassOnset[i]));
    }
    return f;
}

// Section bands of the attack: the rise to 90 % in the bass, and above.
void riseBand(int note, double& low, double& high)
{
    if (note < 48) {
        low = 0.010;
        high = 0.040;
    } else {
        low = 0.002;
        high = 0.010;
    }
}

} // namespace

Recording findRecording()
{
    Recording r;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/fluidsynth").c_str(), X_OK) == 0) {
            r.synth = dir + "/fluidsynth";
            break;
        }
    const std::string font = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    if (access(font.c_str(), R_OK) == 0) r.soundFont = font;
    if (r.synth.empty() || r.soundFont.empty()) r = {};
    return r;
}

bool renderRecorded(const Recording& recording, int rate, std::vector<float>& out, std::string& error)
{
    const SidePlan plan = makeSidePlan();
    char folder[] = "/tmp/kelm-realism-XXXXXX";
    if (!mkdtemp(folder)) {
        error = "cannot make a temporary folder";
        return false;
    }
    const std::string mid = std::string(folder) + "/notes.mid", raw = std::string(folder) + "/notes.raw";
    bool ok = false;
    {
        std::ofstream file(mid, std::ios::binary);
        file << midiFile(plan.cues, plan.end);
        ok = bool(file.flush());
    }
    if (ok)
        ok = run({recording.synth, "-n", "-i", "-q", "-R", "0", "-C", "0", "-r", std::to_string(rate), "-g", "0.5",
            "-F", raw, "-T", "raw", "-O", "float", "-E", "little", recording.soundFont, mid});
    std::vector<float> stereo;
    if (ok) {
        std::ifstream in(raw, std::ios::binary);
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        in.seekg(0);
        if (size > 0) {
            stereo.resize(std::size_t(size) / sizeof(float));
            in.read(reinterpret_cast<char*>(stereo.data()), std::streamsize(stereo.size() * sizeof(float)));
            ok = bool(in);
        } else {
            ok = false;
        }
    }
    std::remove(mid.c_str());
    std::remove(raw.c_str());
    rmdir(folder);
    if (!ok) {
        error = "FluidSynth failed to render the recorded grand (" + recording.synth + ", " + recording.soundFont + ")";
        return false;
    }
    out.assign(std::size_t(std::llround(plan.end * rate)), 0.0f);
    for (std::size_t i = 0; i < out.size() && 2 * i + 1 < stereo.size(); ++i)
        out[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    return true;
}

bool readKeyTargets(const std::string& path, std::vector<KeyTarget>& keys, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the tuning table " + path;
        return false;
    }
    keys.clear();
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        KeyTarget k;
        double t60 = 0.0;
        if (!(fields >> k.note >> k.strings >> k.firstPartial >> k.stretchCents >> k.b >> t60) || k.note < 0 ||
            k.note > 127 || !(k.firstPartial > 0.0)) {
            error = "damaged line in " + path + ": " + line;
            return false;
        }
        keys.push_back(k);
    }
    if (keys.empty()) {
        error = path + " holds no keys";
        return false;
    }
    return true;
}

double referenceB(const std::string& instrument, int note)
{
    const auto it = referenceCurves().find(instrument);
    if (it == referenceCurves().end()) return std::nan("");
    const auto& c = it->second;
    const double key = note - 20;
    if (key <= c.front().first) return c.front().second;
    for (std::size_t i = 1; i < c.size(); ++i)
        if (key <= c[i].first) {
            const double u = (key - c[i - 1].first) / double(c[i].first - c[i - 1].first);
            return std::exp((1.0 - u) * std::log(c[i - 1].second) + u * std::log(c[i].second));
        }
    return c.back().second;
}

void lateT60Band(const std::string& instrument, int note, double& low, double& high)
{
    // Concert grand, by register: A0-B1, C2-B3, C4, C5, C6, C7, C8.
    if (note < 60) {
        low = 20.0;
        high = 60.0;
    } else if (note < 72) {
        low = 15.0;
        high = 40.0;
    } else if (note < 84) {
        low = 10.0;
        high = 20.0;
    } else if (note < 96) {
        low = 5.0;
        high = 12.0;
    } else if (note < 108) {
        low = 2.5;
        high = 6.0;
    } else {
        low = 0.5;
        high = 1.5;
    }
    // Smaller boards sustain less: 0.8-0.9 of the concert grand's late decay
    // time on a medium grand, 0.6-0.8 on an upright.
    if (instrument == "medium-grand") {
        low *= 0.8;
        high *= 0.9;
    } else if (instrument == "upright") {
        low *= 0.6;
        high *= 0.8;
    }
}

void kneeBand(int note, double& low, double& high)
{
    // The knee between prompt sound and aftersound, by register: A0-B1, C2-B3,
    // C4, C5, and C6 upwards (real pianos seldom show one from C7 on).
    if (note < 60) {
        low = 1.0;
        high = note < 36 ? 5.0 : 4.0;
    } else if (note < 72) {
        low = 0.7;
        high = 3.0;
    } else if (note < 84) {
        low = 0.5;
        high = 2.0;
    } else {
        low = 0.3;
        high = 1.5;
    }
}

bool measureInstrument(const ReportSetup& setup, std::vector<Row>& rows, std::string& error,
    const std::vector<float>* recorded, std::vector<float>* side)
{
    std::vector<KeyTarget> keys;
    if (!readKeyTargets(setup.keys + "/" + setup.instrument + ".keys", keys, error)) return false;
    const Plan plan = makePlan();
    Signal x;
    if (!render(setup, plan.cues, plan.end, x, error)) return false;
    const double rate = setup.rate;
    const auto frame = [&](double seconds) { return std::size_t(std::llround(seconds * rate)); };
    rows.clear();

    for (std::size_t i = 0; i < std::size(kProbes); ++i) {
        const Probe& probe = kProbes[i];
        const auto key = std::find_if(keys.begin(), keys.end(), [&](const KeyTarget& k) { return k.note == probe.note; });
        if (key == keys.end()) {
            error = "the tuning table has no key " + std::to_string(probe.note);
            return false;
        }
        const double start = plan.probeStart[i];
        // Partials from 0.3 s, when the attack has passed, over a second in
        // the bass and half a second above C3. The pitch of a trichord is
        // read in its first quarter second, while the strings still swing
        // together: later the beating of the outer strings, a cent or so
        // either side, pulls the peak of the unresolved cluster either way.
        const std::size_t from = frame(start + 0.3), len = frame(probe.note < 48 ? 1.0 : 0.5);
        const bool trichord = key->strings == 3;
        const double f1 = peakNear(x, trichord ? frame(start + 0.05) : from, trichord ? frame(0.25) : len,
            key->firstPartial, 30.0, rate);
        rows.push_back({"f0", probe.note, cents(f1, key->firstPartial), -1.0, 1.0, "cents", true});
        const PartialFit fit = fitPartials(x, from, len, f1, probe.partials, rate);
        const double ref = referenceB(setup.instrument, probe.note);
        rows.push_back({"B", probe.note, fit.b / ref, 1.0 / 1.5, 1.5, "x reference", true});
        // Late decay: the fundamental from 0.1 s to the end of the hold,
        // split into three damped components (the strings of a unison beat
        // against each other and the prompt sound gives way to the
        // aftersound). The aftersound is the component that is loudest at the
        // end of the hold; its decay is the late T60. The knee is where the
        // fastest component, when it falls at least twice as fast, sinks
        // below it.
        const double fitFrom = 0.1;
        const std::vector<DecayMode> modes = fitDecayModes(x, frame(start + fitFrom), frame(start + probe.hold),
            key->firstPartial, frame(0.1), kDecayComponents, rate);
        const double span = probe.hold - fitFrom;
        const auto atEnd = [&](const DecayMode& m) { return m.amplitude * std::exp(-m.decay * span); };
        const DecayMode* late = nullptr;
        const DecayMode* fastest = nullptr;
        for (const DecayMode& m : modes) {
            if (!late || atEnd(m) > atEnd(*late)) late = &m;
            if (!fastest || m.decay > fastest->decay) fastest = &m;
        }
        double low = 0, high = 0;
        lateT60Band(setup.instrument, probe.note, low, high);
        const double t60 = late && late->decay > 0.0 ? 3.0 * std::log(10.0) / late->decay : 1e3;
        rows.push_back({"T60", probe.note, t60, low, high, "s", true});
        if (late && fastest && fastest->decay > 2.0 * late->decay && fastest->amplitude > late->amplitude) {
            kneeBand(probe.note, low, high);
            const double knee =
                fitFrom + std::log(fastest->amplitude / late->amplitude) / (fastest->decay - late->decay);
            rows.push_back({"knee", probe.note, knee, low, high, "s", false});
        }
    }

    // Brightness and level of C4 from the softest to the loudest blow.
    const double soft = spectralCentroid(x, frame(plan.soft), frame(0.2), rate);
    const double loud = spectralCentroid(x, frame(plan.loud), frame(0.2), rate);
    rows.push_back({"centroid", 60, loud / soft, 1.5, 2.5, "ff/pp", true});
    const double span = peakLevelDb(x, frame(plan.loud), frame(plan.loud + 0.5), rate) -
        peakLevelDb(x, frame(plan.soft), frame(plan.soft + 0.5), rate);
    rows.push_back({"dynamics", 60, span, 20.0, 30.0, "dB", true});

    // Sympathetic strings after a staccato C3: energy at the open strings'
    // fundamentals that are not partials of C3, pedal down against pedal up.
    std::vector<double> open;
    const double c3 = noteFrequency(kStaccatoNote);
    for (int note = kStaccatoNote + 1; note <= 84; ++note) {
        const double ratio = noteFrequency(note) / c3;
        if (std::fabs(ratio - std::round(ratio)) > 0.03) open.push_back(noteFrequency(note));
    }
    const auto sympathetic = [&](double release) {
        return bandEnergyDb(x, frame(release + kSympatheticFrom), frame(kSympatheticLength), open, 3.0, rate);
    };
    const double down = sympathetic(plan.stacDown), up = sympathetic(plan.stacUp);
    rows.push_back({"sympathetic", kStaccatoNote, down - up, 10.0, 1e3, "dB over pedal up", true});
    // Against the note's peak: -30..-50 dB on real pianos.
    const double peak = peakLevelDb(x, frame(plan.stacDown - kStaccato), frame(plan.stacDown), rate);
    rows.push_back({"sympathetic-level", kStaccatoNote, down - peak, -50.0, -30.0, "dB re peak", true});

    // Side by side with the recorded grand, when there is one: the same
    // notes, measured by the same code.
    const SidePlan sidePlan = makeSidePlan();
    Signal y;
    if (!render(setup, sidePlan.cues, sidePlan.end, y, error)) return false;
    const SideFigures ours = measureSide(y, sidePlan, rate);
    SideFigures theirs;
    const bool withRecording = recorded && !recorded->empty();
    if (withRecording) theirs = measureSide(*recorded, sidePlan, rate);
    if (side) *side = y;
    const double nan = std::nan("");
    const auto add = [&](const char* metric, int note, double value, double low, double high, const char* unit,
                         bool hard, double recordedValue) {
        Row r{metric, note, value, low, high, unit, hard};
        r.recorded = withRecording ? recordedValue : nan;
        rows.push_back(r);
    };
    // Hard: the recording's bands only when the recording is there.
    const bool rec = withRecording;
    // In the first two octaves a note must be about as rich and beat about as
    // much as the recording's (a bass note that does not breathe sounds
    // synthetic, one with twice its partials buzzes); above, at least 0.7 of
    // its richness and at most 1.3 times its swing.
    const auto addRichnessAndBeating = [&](int note, double richness, double recRich, double beating,
                                           double recBeat) {
        const bool bass = note < kBassTop;
        add("richness-2s", note, richness, (bass ? 0.6 : 0.7) * recRich, bass ? 1.6 * recRich : 1e3, "partials", rec,
            recRich);
        add("beating-swing", note, beating, bass ? 0.6 * recBeat : 0.0, (bass ? 1.6 : 1.3) * recBeat, "dB", rec,
            recBeat);
    };
    for (std::size_t i = 0; i < std::size(kSideNotes); ++i) {
        const int note = kSideNotes[i];
        const double recCentroid = rec ? theirs.centroid[i] : nan;
        add("centroid-200ms", note, ours.centroid[i], 0.7 * recCentroid, 1.4 * recCentroid, "Hz", rec, recCentroid);
        addRichnessAndBeating(note, ours.richness[i], rec ? theirs.richness[i] : nan, ours.beating[i],
            rec ? theirs.beating[i] : nan);
        double low = 0, high = 0;
        riseBand(note, low, high);
        add("rise", note, ours.rise[i], low, high, "s", true, rec ? theirs.rise[i] : nan);
        add("release-level", note, ours.burstLevel[i], -50.0, -35.0, "dB re peak", true,
            rec ? theirs.burstLevel[i] : nan);
        add("release-top", note, ours.burstTop[i], 0.0, 3000.0, "Hz", true, rec ? theirs.burstTop[i] : nan);
    }
    for (std::size_t i = 0; i < std::size(kBassNotes); ++i)
        addRichnessAndBeating(kBassNotes[i], ours.bassRichness[i], rec ? theirs.bassRichness[i] : nan,
            ours.bassBeating[i], rec ? theirs.bassBeating[i] : nan);
    // Onset brightness against the recording's at two blows: within 0.8-1.25
    // of it at the loud one. The recording is one layer whose brightness does
    // not change with the blow (the two centroids agree on every key), so the
    // soft blow's row, 0.7-1.4 of it, is printed only.
    const std::size_t swept = sidePlan.sweepOnset.size() / 2;
    for (std::size_t i = 0; i < swept; ++i) {
        const int note = sidePlan.sweepNote[i];
        const double recLoud = rec ? theirs.sweepCentroid[i] : nan, recSoft = rec ? theirs.sweepCentroid[swept + i] : nan;
        const double loud = ours.sweepCentroid[i], soft = ours.sweepCentroid[swept + i];
        add("brightness-110", note, loud, 0.8 * recLoud, 1.25 * recLoud, "Hz", rec, recLoud);
        add("brightness-60", note, soft, 0.7 * recSoft, 1.4 * recSoft, "Hz", false, recSoft);
    }
    // The pedal's press and release against a fortissimo note (§7).
    add("pedal-down-level", 0, ours.pedalDownLevel, -50.0, -35.0, "dB re ff", true,
        rec ? theirs.pedalDownLevel : nan);
    add("pedal-down-top", 0, ours.pedalDownTop, 0.0, 2000.0, "Hz", true, rec ? theirs.pedalDownTop : nan);
    add("pedal-up-level", 0, ours.pedalUpLevel, -50.0, -35.0, "dB re ff", true, rec ? theirs.pedalUpLevel : nan);
    add("pedal-up-top", 0, ours.pedalUpTop, 0.0, 2000.0, "Hz", true, rec ? theirs.pedalUpTop : nan);
    // Clicks: no 10 ms window with a second-difference crest factor above 8
    // where the recording has none, and no window sharper than the recording's
    // sharpest.
    const double recCrest = rec ? theirs.clicks.largest : nan;
    add("click-crest", 0, ours.clicks.largest, 0.0, rec ? recCrest : 8.0, "max crest", rec, recCrest);
    add("click-windows", 0, ours.clicks.over, 0.0, rec ? theirs.clicks.over : 0.0, "windows over 8", true,
        rec ? theirs.clicks.over : nan);
    return true;
}

} // namespace kelm::realism
