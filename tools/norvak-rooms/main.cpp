// Makes the reverb's fourteen built-in room impulses from the room table below and
// writes them as one file of raw little-endian float32: for each room in order,
// its left channel, then its right channel, both at 44100 Hz.
//
// Each room is a shoebox with octave-band wall absorption. Its impulse has no
// direct sound: the early part (up to 80 ms) is the image sources of the box seen
// from two microphones 0.3 m apart, each reflection weakened per band by the walls
// it met, by distance and by air absorption; the late part is independent noise
// per microphone and band, decaying at the band's Eyring reverberation time and
// faded in at the mixing time (60-80 ms) at the level the early part reached. The
// bands are summed through complementary octave crossovers, the last 50 ms are
// faded out and the room is scaled to its peak. Everything, the noise included,
// is computed from fixed seeds in double precision, so the output is the same on
// every build.
//
// Usage: norvak-rooms OUTPUT_FILE
#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../radix2_fft.h"

namespace {

constexpr double kRate = 44100.0;
constexpr double kSound = 343.0; // m/s at 20 degrees C
constexpr double kEarlyEnd = 0.080; // s: image sources up to here
constexpr double kFadeInStart = 0.060; // s: late noise fades in from here to kEarlyEnd
constexpr double kTailFade = 0.050; // s
constexpr int kBands = 8; // 63 Hz .. 8 kHz
constexpr double kLowestBand = 62.5;

// Air absorption (energy, per metre) at 20 degrees C and 50 % humidity, per band.
constexpr double kAir[kBands] = {0.00004, 0.0001, 0.00025, 0.0006, 0.00115, 0.0022, 0.0076, 0.024};

struct Room {
    const char* name;
    int length; // samples at 44100 Hz
    double size[3]; // m
    double absorption[6]; // 125 Hz .. 4 kHz; 63 Hz takes 125 Hz's, 8 kHz 4 kHz's
    double source[3]; // m
    double listener[3]; // m: midpoint of the two microphones, spaced 0.3 m along y
    double peak;
};

// The reviewed table (docs/rooms.md).
const Room kRooms[14] = {
    {"Concert Hall", 213173, {44, 26, 18}, {0.1736, 0.1364, 0.124, 0.124, 0.1364, 0.1488}, {10, 13, 1.5}, {30, 13.5, 3}, 0.08},
    {"Cathedral", 187900, {60, 25, 28}, {0.2063, 0.1805, 0.1805, 0.2063, 0.2579, 0.3095}, {12, 12.5, 1.5}, {26, 12, 2.5}, 0.06},
    {"Great Cathedral", 285535, {95, 38, 32}, {0.1837, 0.1608, 0.1608, 0.1837, 0.2296, 0.2756}, {18, 19, 1.5}, {32, 18.5, 3}, 0.05},
    {"Chamber Hall", 138320, {28, 18, 11}, {0.1759, 0.1382, 0.1257, 0.1257, 0.1382, 0.1508}, {6, 9, 1.2}, {18, 9.4, 2.5}, 0.1},
    {"Music Room", 119060, {16, 11, 6}, {0.1648, 0.1236, 0.0927, 0.0824, 0.0824, 0.0927}, {4, 5, 1.2}, {11, 6.2, 2}, 0.14},
    {"Stone Church", 133794, {36, 18, 15}, {0.1821, 0.1593, 0.1593, 0.1821, 0.2276, 0.2731}, {7, 9, 1.5}, {24, 8.6, 2.5}, 0.1},
    {"Opera House", 177859, {40, 30, 22}, {0.2315, 0.1819, 0.1654, 0.1654, 0.1819, 0.1984}, {8, 15, 1.5}, {26, 14.2, 4}, 0.08},
    {"Basilica", 287859, {100, 45, 35}, {0.2021, 0.1769, 0.1769, 0.2021, 0.2527, 0.3032}, {20, 22.5, 1.5}, {34, 23, 3}, 0.05},
    {"Grand Hall", 237842, {60, 34, 24}, {0.2027, 0.1593, 0.1448, 0.1448, 0.1593, 0.1738}, {12, 17, 1.5}, {38, 16.4, 3.5}, 0.07},
    {"Domed Hall", 258051, {70, 40, 38}, {0.2091, 0.183, 0.183, 0.2091, 0.2614, 0.3137}, {15, 20, 1.5}, {29, 21, 3}, 0.06},
    {"Salon", 48000, {9, 7, 3.5}, {0.2487, 0.1865, 0.1399, 0.1243, 0.1243, 0.1399}, {2.5, 3, 1}, {6.5, 4.1, 1.6}, 0.18},
    {"Cathedral", 187900, {60, 25, 28}, {0.2063, 0.1805, 0.1805, 0.2063, 0.2579, 0.3095}, {12, 12.5, 1.5}, {26, 12, 2.5}, 0.06},
    {"Auditorium", 202424, {50, 30, 20}, {0.2047, 0.1609, 0.1462, 0.1462, 0.1609, 0.1755}, {9, 15, 1.5}, {32, 15.5, 3.5}, 0.07},
    {"Wooden Chapel", 119060, {20, 12, 9}, {0.2129, 0.1597, 0.1198, 0.1065, 0.1065, 0.1198}, {5, 6, 1.2}, {14, 5.5, 2}, 0.12},
};

double bandAbsorption(const Room& r, int band) { return r.absorption[band == 0 ? 0 : band > 6 ? 5
                                                                                              : band - 1]; }

// Eyring's reverberation time with air absorption.
double eyringT60(const Room& r, int band)
{
    const double v = r.size[0] * r.size[1] * r.size[2];
    const double s = 2 * (r.size[0] * r.size[1] + r.size[0] * r.size[2] + r.size[1] * r.size[2]);
    return 0.161 * v / (-s * std::log(1 - bandAbsorption(r, band)) + 4 * kAir[band] * v);
}

// Uniform noise in [-1, 1) from the raw output of a seeded generator (the same on
// every standard library).
struct Noise {
    std::mt19937 rng;
    explicit Noise(std::uint32_t seed)
        : rng(seed) {}
    double next() { return double(rng()) / 2147483648.0 - 1.0; }
};

// Weight of a band at frequency f: 1 within a quarter octave of its centre, a
// cos^2 crossover over the next half octave; the weights of all bands sum to 1.
double bandWeight(int band, double f)
{
    if (f <= 0) return band == 0 ? 1.0 : 0.0;
    double x = std::log2(f / kLowestBand) - band;
    if (band == 0 && x < 0) x = 0;
    if (band == kBands - 1 && x > 0) x = 0;
    const double d = std::fabs(x);
    if (d <= 0.25) return 1.0;
    if (d >= 0.75) return 0.0;
    const double c = std::cos(M_PI / 2 * (d - 0.25) / 0.5);
    return c * c;
}

// The image sources of the box heard at `mic`, per band, up to kEarlyEnd.
void earlyReflections(const Room& r, const double mic[3], std::vector<std::vector<double>>& bands)
{
    const double reach = kSound * kEarlyEnd;
    int limit[3];
    for (int a = 0; a < 3; ++a) limit[a] = int(reach / (2 * r.size[a])) + 2;
    double reflect[kBands];
    for (int b = 0; b < kBands; ++b) reflect[b] = std::sqrt(1 - bandAbsorption(r, b));
    for (int lx = -limit[0]; lx <= limit[0]; ++lx)
        for (int ux = 0; ux < 2; ++ux)
            for (int ly = -limit[1]; ly <= limit[1]; ++ly)
                for (int uy = 0; uy < 2; ++uy)
                    for (int lz = -limit[2]; lz <= limit[2]; ++lz)
                        for (int uz = 0; uz < 2; ++uz) {
                            const int l[3] = {lx, ly, lz}, u[3] = {ux, uy, uz};
                            int order = 0;
                            double d2 = 0;
                            for (int a = 0; a < 3; ++a) {
                                const double p = (1 - 2 * u[a]) * r.source[a] + 2 * l[a] * r.size[a];
                                d2 += (p - mic[a]) * (p - mic[a]);
                                order += std::abs(l[a] - u[a]) + std::abs(l[a]);
                            }
                            if (order == 0) continue; // no direct sound
                            const double d = std::sqrt(d2);
                            const double t = d / kSound;
                            if (t >= kEarlyEnd) continue;
                            // Fractional delay: split between the two nearest samples.
                            const double pos = t * kRate;
                            const std::size_t i = std::size_t(pos);
                            const double frac = pos - double(i);
                            for (int b = 0; b < kBands; ++b) {
                                const double g = std::pow(reflect[b], order) / d * std::exp(-kAir[b] * d / 2);
                                bands[std::size_t(b)][i] += g * (1 - frac);
                                bands[std::size_t(b)][i + 1] += g * frac;
                            }
                        }
}

std::vector<float> makeChannel(const Room& r, int roomIndex, int channel)
{
    const std::size_t n = std::size_t(r.length);
    std::size_t size = 1;
    while (size < n + 16384) size <<= 1;
    double mic[3] = {r.listener[0], r.listener[1] + (channel == 0 ? -0.15 : 0.15), r.listener[2]};
    std::vector<std::vector<double>> bands(kBands, std::vector<double>(n + 2, 0.0));
    earlyReflections(r, mic, bands);

    const std::size_t fadeStart = std::size_t(kFadeInStart * kRate), mixing = std::size_t(kEarlyEnd * kRate);
    std::vector<std::complex<double>> sum(size), spectrum(size);
    for (int b = 0; b < kBands; ++b) {
        std::vector<double>& s = bands[std::size_t(b)];
        const double decay = -6.907755 / (eyringT60(r, b) * kRate); // ln(1e-3) per sample
        // Late level: the early energy of the last 30 ms before the mixing time.
        double early = 0, envelope = 0;
        for (std::size_t i = mixing - std::size_t(0.030 * kRate); i < mixing; ++i) {
            early += s[i] * s[i];
            envelope += std::exp(2 * decay * double(i));
        }
        // Uniform noise has a variance of 1/3. Without reflections in the window (a
        // far listener), a reflection from the mixing-time distance sets the level.
        const double level = (early > 0 ? std::sqrt(early / envelope) : 1 / (kSound * kEarlyEnd)) * std::sqrt(3.0);
        Noise noise(0x5eed0000u + std::uint32_t(roomIndex) * 64 + std::uint32_t(channel) * 16 + std::uint32_t(b));
        for (std::size_t i = 0; i < n; ++i) {
            double fade = 1;
            if (i < fadeStart)
                fade = 0;
            else if (i < mixing)
                fade = 0.5 - 0.5 * std::cos(M_PI * double(i - fadeStart) / double(mixing - fadeStart));
            const double late = fade > 0 ? noise.next() * level * std::exp(decay * double(i)) : 0.0;
            spectrum[i] = (1 - fade) * s[i] + fade * late;
        }
        for (std::size_t i = n; i < size; ++i) spectrum[i] = 0;
        kelm::tools::fft(spectrum, -1);
        for (std::size_t k = 0; k < size; ++k) {
            const double f = double(std::min(k, size - k)) * kRate / double(size);
            sum[k] += spectrum[k] * bandWeight(b, f);
        }
    }
    kelm::tools::fft(sum, +1);
    std::vector<float> out(n);
    const std::size_t tail = std::size_t(kTailFade * kRate);
    for (std::size_t i = 0; i < n; ++i) {
        double v = sum[i].real() / double(size);
        if (i + tail >= n) v *= 0.5 - 0.5 * std::cos(M_PI * double(n - 1 - i) / double(tail));
        out[i] = float(v);
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: norvak-rooms OUTPUT_FILE\n");
        return 2;
    }
    // Rooms in parallel, three at a time; room 11 is a second copy of room 1.
    std::vector<std::vector<float>> rooms(28);
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&] {
            for (int r; (r = next++) < 14;) {
                if (r == 11) continue;
                rooms[std::size_t(2 * r)] = makeChannel(kRooms[r], r, 0);
                rooms[std::size_t(2 * r + 1)] = makeChannel(kRooms[r], r, 1);
            }
        });
    for (std::thread& t : workers) t.join();
    rooms[22] = rooms[2], rooms[23] = rooms[3];
    for (int r = 0; r < 14; ++r) {
        std::vector<float>& left = rooms[std::size_t(2 * r)];
        std::vector<float>& right = rooms[std::size_t(2 * r + 1)];
        float peak = 0;
        for (float v : left) peak = std::max(peak, std::fabs(v));
        for (float v : right) peak = std::max(peak, std::fabs(v));
        const float scale = float(kRooms[r].peak / peak);
        for (float& v : left) v *= scale;
        for (float& v : right) v *= scale;
    }
    const std::string tmp = std::string(argv[1]) + ".part";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "norvak-rooms: cannot write %s\n", tmp.c_str());
        return 1;
    }
    bool ok = true;
    for (const auto& ch : rooms) ok = ok && std::fwrite(ch.data(), sizeof(float), ch.size(), f) == ch.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "norvak-rooms: cannot write %s\n", argv[1]);
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
