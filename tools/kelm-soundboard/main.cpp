// kelm-soundboard: computes an instrument's soundboard impulses with the
// engine's own plate simulation and writes one WAV file per microphone.
//
// usage: kelm-soundboard DESCRIPTION OUTPUT_FOLDER
//
// The description is a list of "key = value" lines ('#' starts a comment);
// a value is one number or several separated by spaces:
//
//   rate            output sample rate, Hz
//   simulationRate  the plate's time-step rate, Hz
//   board           length (x, along the keyboard), width (y), height of the
//                   board plane above the floor (or the wall), m
//   cut             fractions of the length and width kept along the far edges
//   bridge          bridge line: x of its first and last rows, y of its first
//                   and last rows (fractions)
//   excitationRow   the driving point along y (fraction)
//   thickness       m
//   waveSpeed       bending stiffness speed of the plate, m/s
//   bridgeWaveSpeed added on the bridge nodes, m/s
//   edgeRatio       stiffness at the centre over stiffness at the rim
//   damping         frequency-independent loss, 1/s
//   lossFactor      the board's modal loss factor (the loss that grows with
//                   frequency: the stiffness damping that gives it on the
//                   plate's grid)
//   duration        simulated seconds
//   pulseWidth      the driving force pulse, s
//   lid             largest angle (degrees), opening (0..1), hinge above the board (m)
//   reflections     gains of the direct sound, the lid image and the floor image
//   contrast        how much of the board's smoothed spectrum is kept below
//                   1 kHz (0 flattens it)
//   fileScale       the files hold the impulses times this
//   mic NAME        x y z, m; in the order of the output files
//
// The files are NAME.wav in OUTPUT_FOLDER, 16-bit mono at the output rate.
// Before the file scale the impulses have unit mean energy over the
// microphones, so the board changes the loudness of a broadband sound by 0 dB
// on average; a bank reads them back with the gain 1 / fileScale. An impulse
// that the scale would clip is refused.
// Exit status: 0 when every file was written, 1 on a problem, 2 on misuse.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../tool_identity.h"
#include "eng/soundboard/soundboard_compute.h"

namespace fs = std::filesystem;

namespace {

struct Description {
    std::map<std::string, std::vector<double>> values;
    std::vector<std::pair<std::string, std::vector<float>>> mics;
};

bool readDescription(const char* path, Description& d, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = std::string("cannot open ") + path;
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            if (line.find_first_not_of(" \t\r") != std::string::npos) {
                error = "line " + std::to_string(number) + ": expected KEY = VALUE";
                return false;
            }
            continue;
        }
        std::istringstream keys(line.substr(0, eq));
        std::string key, name;
        keys >> key >> name;
        std::istringstream rest(line.substr(eq + 1));
        std::vector<double> v;
        double x;
        while (rest >> x) v.push_back(x);
        if (!rest.eof() || v.empty()) {
            error = "line " + std::to_string(number) + ": \"" + key + "\" needs numbers";
            return false;
        }
        if (key == "mic") {
            if (name.empty() || v.size() != 3) {
                error = "line " + std::to_string(number) + ": expected mic NAME = X Y Z";
                return false;
            }
            d.mics.push_back({name, {float(v[0]), float(v[1]), float(v[2])}});
        } else {
            d.values[key] = v;
        }
    }
    return true;
}

bool take(const Description& d, const char* key, size_t count, std::vector<float>& out, std::string& error)
{
    const auto it = d.values.find(key);
    if (it == d.values.end() || it->second.size() != count) {
        error = std::string("\"") + key + "\" needs " + std::to_string(count) + " value(s)";
        return false;
    }
    out.assign(it->second.begin(), it->second.end());
    return true;
}

bool makeParams(const Description& d, kelm::SoundboardIRParams& r, double& fileScale, std::string& error)
{
    std::vector<float> v;
    const auto one = [&](const char* key, float& field) {
        if (!take(d, key, 1, v, error)) return false;
        field = v[0];
        return true;
    };
    r.stencilWeight = 1.0f;
    if (!one("rate", r.engineRate) || !one("simulationRate", r.simulationRate) ||
        !one("excitationRow", r.excitationRow) || !one("thickness", r.thickness) ||
        !one("waveSpeed", r.waveSpeed) || !one("bridgeWaveSpeed", r.bridgeWaveSpeed) ||
        !one("edgeRatio", r.edgeRatio) || !one("damping", r.damping) || !one("duration", r.duration) ||
        !one("pulseWidth", r.pulseWidth))
        return false;
    if (!take(d, "board", 3, v, error)) return false;
    r.boardLength = v[0];
    r.boardWidth = v[1];
    r.boardHeight = v[2];
    if (!take(d, "cut", 2, v, error)) return false;
    r.cutX = v[0];
    r.cutY = v[1];
    if (!take(d, "bridge", 4, r.bridgeLine, error)) return false;
    if (!take(d, "lid", 3, v, error)) return false;
    r.lidMaxAngle = v[0];
    r.lidOpening = v[1];
    r.rimHeight = v[2];
    if (!take(d, "reflections", 3, r.reflectionGains, error)) return false;
    // A bending wave of wavenumber k decays at sd S h^2 k^2 / 2 on the grid's
    // stiffness-weighted Laplacian (S the stiffness speed, h the grid step),
    // and k^2 = w / kappa with kappa = S th / sqrt(12): a loss factor eta
    // (decay eta w / 2) needs sd = eta th / (sqrt(12) h^2), whatever S.
    if (!take(d, "lossFactor", 1, v, error)) return false;
    kelm::PlateGrid grid;
    if (!kelm::sizePlateGrid(r.simulationRate, r.stencilWeight, r.waveSpeed, r.bridgeWaveSpeed, r.thickness,
            r.boardLength, r.boardWidth, grid)) {
        error = "no plate grid fits the board";
        return false;
    }
    r.stiffnessDamping = float(double(v[0]) * r.thickness / (std::sqrt(12.0) * double(grid.h) * grid.h));
    if (!take(d, "fileScale", 1, v, error)) return false;
    fileScale = v[0];
    if (!(fileScale > 0)) {
        error = "\"fileScale\" must be positive";
        return false;
    }
    if (!take(d, "contrast", 1, v, error)) return false;
    const float contrast = v[0];
    if (d.mics.empty()) {
        error = "no microphone";
        return false;
    }
    r.stencilWeight = 1.0f;
    r.soundSpeed = 343.0f;
    r.driveScale = 1.0f;
    r.spectralExponent = 1.0f;
    r.radiationMode = 2; // both faces of the board radiate, in opposite phase
    r.curveBandwidth = 100.0f;
    r.flattenBandwidth = 200.0f;
    r.targetLevel = 1.0f;
    r.integratorCorner = 20.0f;
    r.positionCurve.setConstant2(0.0f, 0.0f);
    for (size_t i = 0; i < d.mics.size(); ++i) {
        r.micPositions.push_back(d.mics[i].second);
        // Pressure microphones with a flat response; the auxiliary capsule
        // points down at the board.
        r.capsuleOffsets.push_back({0.0f, 0.0f, -1.0f});
        r.capsuleMic.push_back(int32_t(i));
        r.micPattern.push_back(0.0f);
        r.micFlatFlags.push_back(1);
        r.micContrast.push_back(contrast);
        kelm::InterpolatedData flat;
        flat.setConstant(0.0f);
        r.micResponse.push_back(flat);
    }
    return true;
}

void put16(std::ofstream& out, uint16_t v) { out.put(char(v & 0xff)).put(char(v >> 8)); }
void put32(std::ofstream& out, uint32_t v)
{
    put16(out, uint16_t(v & 0xffff));
    put16(out, uint16_t(v >> 16));
}

bool writeWav(const fs::path& path, const std::vector<float>& x, double scale, uint32_t rate)
{
    const fs::path tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        const uint32_t bytes = uint32_t(x.size() * 2);
        out.write("RIFF", 4);
        put32(out, 36 + bytes);
        out.write("WAVEfmt ", 8);
        put32(out, 16);
        put16(out, 1); // PCM
        put16(out, 1); // mono
        put32(out, rate);
        put32(out, rate * 2);
        put16(out, 2);
        put16(out, 16);
        out.write("data", 4);
        put32(out, bytes);
        for (float v : x) {
            const long s = std::lround(double(v) * scale * 32767.0);
            put16(out, uint16_t(int16_t(std::max(-32768L, std::min(32767L, s)))));
        }
        if (!out.flush()) return false;
    }
    fs::rename(tmp, path);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelm-soundboard DESCRIPTION OUTPUT_FOLDER\n");
        return 2;
    }
    kelm::setToolIdentity();
    Description d;
    kelm::SoundboardIRParams r;
    double fileScale = 1;
    std::string error;
    if (!readDescription(argv[1], d, error) || !makeParams(d, r, fileScale, error)) {
        std::fprintf(stderr, "kelm-soundboard: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    kelm::SoundboardIRCompute compute;
    std::vector<kelm::SoundboardImpulse> impulses;
    if (!compute.compute(r, impulses) || impulses.size() != d.mics.size()) {
        std::fprintf(stderr, "kelm-soundboard: %s: the plate simulation refused the board\n", argv[1]);
        return 1;
    }
    // Unit mean energy over the microphones, times the file scale.
    std::vector<std::vector<float>> x(impulses.size());
    double energy = 0;
    for (size_t i = 0; i < impulses.size(); ++i) {
        const kelm::SimdVector& s = impulses[i].samples;
        x[i].assign(s.data, s.data + s.size);
        double e = 0;
        for (float v : x[i]) e += double(v) * v;
        if (!(e > 0) || !std::isfinite(e)) {
            std::fprintf(stderr, "kelm-soundboard: %s: microphone %s hears nothing\n", argv[1], d.mics[i].first.c_str());
            return 1;
        }
        energy += e;
    }
    const double scale = fileScale / std::sqrt(energy / double(impulses.size()));
    const fs::path folder = argv[2];
    fs::create_directories(folder);
    for (size_t i = 0; i < x.size(); ++i) {
        double peak = 0;
        for (float v : x[i]) peak = std::max(peak, std::fabs(double(v)));
        if (peak * scale > 1.0) {
            std::fprintf(stderr, "kelm-soundboard: %s: microphone %s peaks at %.3g of full scale\n", argv[1],
                d.mics[i].first.c_str(), peak * scale);
            return 1;
        }
        if (!writeWav(folder / (d.mics[i].first + ".wav"), x[i], scale, uint32_t(std::lround(r.engineRate)))) {
            std::fprintf(stderr, "kelm-soundboard: cannot write into %s\n", argv[2]);
            return 1;
        }
        std::printf("%s: peak %.3f of full scale\n", d.mics[i].first.c_str(), peak * scale);
    }
    std::printf("%s: %zu impulses of %zu samples, plate %u x %u cells, %u steps\n", argv[2], x.size(),
        x.empty() ? size_t(0) : x[0].size(), compute.grid.nx, compute.grid.ny, compute.steps);
    return 0;
}
