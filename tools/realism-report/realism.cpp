#include "realism-report/realism.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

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

double noteFrequency(int note) { return 440.0 * std::exp2((note - 69) / 12.0); }

bool render(const ReportSetup& s, const Plan& plan, Signal& out, std::string& error)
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
    const std::int64_t total = frameOf(plan.end);
    out.assign(std::size_t(total), 0.0f);
    std::vector<float> left(std::size_t(s.block)), right(std::size_t(s.block));
    float* const channels[2] = {left.data(), right.data()};
    std::size_t next = 0;
    for (std::int64_t at = 0; at < total; at += s.block) {
        for (; next < plan.cues.size() && frameOf(plan.cues[next].at) < at + s.block; ++next) {
            const Cue& c = plan.cues[next];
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

} // namespace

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

bool measureInstrument(const ReportSetup& setup, std::vector<Row>& rows, std::string& error)
{
    std::vector<KeyTarget> keys;
    if (!readKeyTargets(setup.keys + "/" + setup.instrument + ".keys", keys, error)) return false;
    const Plan plan = makePlan();
    Signal x;
    if (!render(setup, plan, x, error)) return false;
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
    return true;
}

} // namespace kelm::realism
