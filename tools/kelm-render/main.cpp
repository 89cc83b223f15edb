// kelm-render: plays a Standard MIDI File on one of our pianos through the engine
// library and writes the sound to a WAV file.
//
// The engine library is loaded at run time and driven only through its entry
// point: start with a log callback, register the instrument's bank, make an
// instance, set rate and block, then render block by block with every event
// placed at its frame inside the block, and give everything back. The render is
// offline and deterministic: the same file and options give the same bytes.
//
// usage: kelm-render [options] INPUT.mid OUTPUT.wav
// Exit status: 0 when written, 1 when the input, the instrument, the engine or
// the output failed (one message on stderr, no WAV left behind), 2 on misuse.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kelm-render/bank_catalog.h"
#include "kelm-render/engine_client.h"
#include "kelm-render/score.h"
#include "kelm-render/sound_setup.h"
#include "kelm-render/wav_sink.h"
#include "platform/Platform.h"

namespace fs = std::filesystem;
using namespace kelm::render;
using kelm::ReverbSettings;

namespace {

constexpr const char* kBankExtension = ".svl";
// Compared with the file name without its extension, both to hide this bank from the instruments
// and to print it apart.
constexpr const char* kRoomsBank = "rooms"; // the reverb bank beside the instruments
constexpr double kMaxTailSeconds = 30.0; // sound after the last event, at most
// At 48000 Hz this is 24000 frames, or 375 blocks of 64.
constexpr double kQuietSeconds = 0.5; // this long under the floor ends the tail
constexpr float kQuietLevel = 1.0e-5f; // -100 dBFS

// Holds the parsed command line. Empty engine and banks paths are resolved later by findEngine and
// findBanks, so parsing touches no files.
struct Options {
    std::string input, output;
    std::string instrument = "concert-grand";
    // Wins over --instrument: main overwrites the instrument with the bank found for this preset.
    std::string preset; // a preset name; its bank gives the instrument
    std::string room; // a room preset of the reverb bank; empty: dry
    std::string engine; // the library; empty: beside this program
    std::string banks; // the banks' folder; empty: beside this program
    int rate = 48000;
    int block = 64;
    int threads = 1;
    int microphones = 2; // 2: the instrument's stereo pair; 4: one channel per microphone
    SampleFormat format = SampleFormat::Int24;
    bool time = false;
    bool quiet = false;
    bool list = false;
};

// The stream is a parameter because --help prints to stdout and exits with 0, while misuse prints
// to stderr and ends with 2.
void usage(std::FILE* to)
{
    std::fprintf(to,
        "usage: kelm-render [options] INPUT.mid OUTPUT.wav\n"
        "       kelm-render --list\n"
        "options:\n"
        "  --instrument NAME  the piano to play (default concert-grand; --list shows them)\n"
        "  --preset NAME      the sound to play, by preset name: the instrument whose bank has it\n"
        "  --rate HZ          output sample rate (default 48000)\n"
        "  --block N          frames per render call, 16..512 in steps of 8 (default 64)\n"
        "  --threads N        threads rendering the strings, the calling one included (default 1)\n"
        "  --room NAME        play in a room: a room preset of the reverb bank (--list shows them;\n"
        "                     default: dry)\n"
        "  --mics N           2: the instrument's stereo pair (default); 4: four microphones, one\n"
        "                     channel each: the player's ears (1, 2) and a close pair over the bass\n"
        "                     and treble strings (3, 4)\n"
        "  --float            32-bit float samples (default 24-bit integer)\n"
        "  --time             print audio seconds against CPU seconds\n"
        "  --quiet            print nothing but errors\n"
        "  --engine PATH      the engine library (default: the one built or installed with this program)\n"
        "  --banks DIR        the instrument banks' folder (default: the one built or installed with it)\n");
}

// Accepts a whole decimal number within low..high and leaves `out` alone otherwise. errno catches
// overflow, end == text catches an empty string, and *end catches trailing text such as "64x".
bool parseInt(const char* text, int low, int high, int& out)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || v < low || v > high) return false;
    out = int(v);
    return true;
}

// 0 parsed, 2 misuse (reported).
int parseOptions(int argc, char** argv, Options& o)
{
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the option's value, so the loop does not read it as an option of its own.
        // When the option is the last argument, v stays null and the message below leaves out the
        // ", not ..." part.
        auto value = [&](const char*& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        bool ok = true;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        } else if (a == "--instrument") {
            // The comma expression assigns and then yields true, so ok reports only whether a
            // value was there.
            ok = value(v) && (o.instrument = v, true);
        } else if (a == "--preset") {
            ok = value(v) && (o.preset = v, true);
        } else if (a == "--room") {
            ok = value(v) && (o.room = v, true);
        } else if (a == "--engine") {
            ok = value(v) && (o.engine = v, true);
        } else if (a == "--banks") {
            ok = value(v) && (o.banks = v, true);
        } else if (a == "--rate") {
            ok = value(v) && parseInt(v, 8000, 192000, o.rate);
        } else if (a == "--block") {
            // 100 lies within the range but leaves 4 when divided by 8, so it is refused.
            ok = value(v) && parseInt(v, 16, 512, o.block) && o.block % 8 == 0;
        } else if (a == "--threads") {
            ok = value(v) && parseInt(v, 1, 10, o.threads);
        } else if (a == "--mics") {
            // parseInt only bounds the number; the second test refuses what lies between the two
            // supported layouts.
            ok = value(v) && parseInt(v, 2, kFourMicrophones, o.microphones) &&
                (o.microphones == 2 || o.microphones == kFourMicrophones);
        } else if (a == "--float") {
            o.format = SampleFormat::Float32;
        } else if (a == "--time") {
            o.time = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--list") {
            o.list = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not get here but counts as a file name. A negative number after an
            // option is taken by value() first, so it is reported as a bad value rather than an
            // unknown option.
            std::fprintf(stderr, "kelm-render: unknown option %s\n", a.c_str());
            usage(stderr);
            return 2;
        } else {
            positional.push_back(a);
        }
        if (!ok) {
            std::fprintf(stderr, "kelm-render: %s needs a valid value%s%s\n", a.c_str(), v ? ", not " : "", v ? v : "");
            return 2;
        }
    }
    // --list takes no file names; a render needs exactly two, input first.
    if (o.list ? !positional.empty() : positional.size() != 2) {
        usage(stderr);
        return 2;
    }
    if (!o.list) {
        o.input = positional[0];
        o.output = positional[1];
    }
    return 0;
}

// The folder this program lives in.
fs::path programFolder()
{
    // Without a known executable path the search falls back to the current directory.
    const std::string exe = plat::ExecutablePath();
    return exe.empty() ? fs::path(".") : fs::path(exe).parent_path();
}

// The first of `candidates` that exists, else empty.
std::string firstExisting(std::initializer_list<fs::path> candidates)
{
    // With ec, a path that cannot be examined counts as missing instead of throwing. The normal
    // form folds the candidates' "..": /opt/bin/../banks is returned as /opt/banks.
    std::error_code ec;
    for (const fs::path& p : candidates)
        if (fs::exists(p, ec)) return p.lexically_normal().string();
    return {};
}

std::string findEngine(const Options& o)
{
    // A path given by the user is returned without a check, so a wrong one is reported when
    // loading fails and no other library silently takes its place.
    if (!o.engine.empty()) return o.engine;
    const fs::path here = programFolder();
    return firstExisting({here / "../engine/kaldera64.so", here / "kaldera64.so",
        here / "../lib/Norvak/kaldera64.so"});
}

// Beside the build's tools, in the installed tree around this program, then in
// the system data folder (the first of XDG_DATA_DIRS), where a package puts them.
std::string findBanks(const Options& o)
{
    if (!o.banks.empty()) return o.banks;
    const fs::path here = programFolder();
    const fs::path relative = "Norvak/kaldera64/resources/banks";
    const std::string system = plat::GetKnownFolder(plat::KnownFolder::SystemData);
    // When there is no system data folder, an empty path fills its slot; it does not exist, so
    // firstExisting passes over it.
    return firstExisting({here / "../banks", here / "../share" / relative,
        system.empty() ? fs::path() : fs::path(system) / relative});
}

// Goes by file names alone and opens no bank, so a damaged bank is still listed here. The reverb
// bank is left out, which makes readBank refuse it as an instrument.
std::vector<std::string> instrumentNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && entry.path().extension() == kBankExtension &&
            entry.path().stem() != kRoomsBank)
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool readBank(const std::string& folder, const std::string& name, std::vector<std::uint8_t>& bytes, std::string& error)
{
    // Only a name found in the folder's listing is joined into a path. Any other name is answered
    // with the list of choices, or with a note that there are no banks.
    const std::vector<std::string> known = folder.empty() ? std::vector<std::string>{} : instrumentNames(folder);
    if (std::find(known.begin(), known.end(), name) == known.end()) {
        std::string list;
        for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
        error = "unknown instrument \"" + name + "\"" + (list.empty() ? " (no instrument banks found)" : " (there are: " + list + ")");
        return false;
    }
    const fs::path path = fs::path(folder) / (name + kBankExtension);
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that did not open has its fail flag set and stops here. An empty file passes and is
    // refused later by EngineClient::addBank.
    if (!in.good() && !in.eof()) {
        error = "cannot read the instrument bank " + path.string();
        return false;
    }
    return true;
}

double cpuSeconds()
{
    // Counts the CPU time of all threads of the process together, so with several render threads
    // it can exceed the wall time.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double wallSeconds()
{
    // The monotonic clock does not jump when the system time is set during a render.
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

int pedalIndex(int controller)
{
    // MIDI numbers the sustain pedal 64, sostenuto 66 and soft 67. The default takes every other
    // number too, so callers must pass pedal controllers only.
    switch (controller) {
    case 64: return EngineClient::kSustainIndex;
    case 66: return EngineClient::kSostenutoIndex;
    default: return EngineClient::kSoftIndex;
    }
}

// Returns the exit status 1, so a caller can report and leave in one statement.
int failWith(const std::string& message)
{
    std::fprintf(stderr, "kelm-render: %s\n", message.c_str());
    return 1;
}

// The instruments with their presets, then the rooms, from the bank files.
int listInstruments(const Options& o)
{
    const std::string folder = findBanks(o);
    const std::vector<std::string> names = folder.empty() ? std::vector<std::string>{} : instrumentNames(folder);
    // A folder that holds only the reverb bank fails here too, because instrumentNames leaves that
    // bank out.
    if (names.empty()) return failWith("no instrument banks found");
    const std::vector<BankEntry> catalog = readCatalog(folder);
    std::printf("instruments (%s):\n", folder.c_str());
    for (const BankEntry& e : catalog) {
        if (e.bank == kRoomsBank) continue;
        std::printf("  %s\n", e.bank.c_str());
        if (!e.error.empty()) std::printf("    (unreadable: %s)\n", e.error.c_str());
        for (const std::string& p : e.presets) std::printf("    preset \"%s\"\n", p.c_str());
    }
    // A second pass puts the rooms after all instruments; in the sorted catalogue a bank named
    // "upright" would come after "rooms".
    for (const BankEntry& e : catalog) {
        if (e.bank != kRoomsBank) continue;
        std::printf("rooms (%s%s; --room PRESET plays in one, the default is dry):\n", e.bank.c_str(), kBankExtension);
        if (!e.error.empty()) std::printf("  (unreadable: %s)\n", e.error.c_str());
        for (const std::string& r : e.rooms) std::printf("  %s\n", r.c_str());
        for (const std::string& p : e.presets) std::printf("    preset \"%s\"\n", p.c_str());
    }
    return 0;
}

// The instrument of --preset: the bank carrying a preset of that name.
bool instrumentOfPreset(const Options& o, std::string& instrument, std::string& error)
{
    const std::string folder = findBanks(o);
    const std::vector<BankEntry> catalog = folder.empty() ? std::vector<BankEntry>{} : readCatalog(folder);
    instrument = bankOfPreset(catalog, o.preset);
    if (!instrument.empty()) return true;
    std::string list;
    // Offers presets from the same banks bankOfPreset searches, those without rooms. An unreadable
    // bank has no presets and adds nothing.
    for (const BankEntry& e : catalog)
        if (e.rooms.empty())
            for (const std::string& p : e.presets) list += (list.empty() ? "" : ", ") + p;
    error = "unknown preset \"" + o.preset + "\"" + (list.empty() ? " (no instrument banks found)" : " (there are: " + list + ")");
    return false;
}

// The room preset of --room and the reverb bank that holds it.
bool findRoom(const Options& o, std::vector<BankEntry>& catalog, const ReverbSettings*& room,
    std::vector<std::uint8_t>& bank, std::string& error)
{
    // The room found is a pointer into `catalog`, which is why the catalogue goes back to the
    // caller: it must stay alive and unchanged until the settings have been used.
    const std::string folder = findBanks(o);
    catalog = folder.empty() ? std::vector<BankEntry>{} : readCatalog(folder);
    std::string roomBank;
    room = roomPreset(catalog, o.room, roomBank);
    if (room == nullptr) {
        std::string list;
        for (const BankEntry& e : catalog)
            if (!e.roomPresets.empty())
                for (const std::string& p : e.presets) list += (list.empty() ? "" : ", ") + p;
        error = "unknown room \"" + o.room + "\"" + (list.empty() ? " (no reverb bank found)" : " (there are: " + list + ")");
        return false;
    }
    const fs::path path = fs::path(folder) / (roomBank + kBankExtension);
    std::ifstream in(path, std::ios::binary);
    bank.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // One test covers both a file that did not open and an empty one.
    if (bank.empty()) {
        error = "cannot read the reverb bank " + path.string();
        return false;
    }
    return true;
}

} // namespace

// Checks the inputs from cheap to costly: options, score, banks, engine path, output file, and
// only then the engine's start. The render loop follows, and the WAV is committed once the loop
// has ended normally.
int main(int argc, char** argv)
{
    Options o;
    // Zero means parsed and falls through; --help has already left the program inside
    // parseOptions.
    if (const int rc = parseOptions(argc, argv, o)) return rc;
    if (o.list) return listInstruments(o);

    std::string error;
    Score score;
    if (!readScoreFile(o.input, score, error)) return failWith(error);
    if (!o.preset.empty() && !instrumentOfPreset(o, o.instrument, error)) return failWith(error);
    std::vector<std::uint8_t> bank, rooms;
    if (!readBank(findBanks(o), o.instrument, bank, error)) return failWith(error);
    std::vector<BankEntry> catalog;
    const ReverbSettings* room = nullptr;
    if (!o.room.empty() && !findRoom(o, catalog, room, rooms, error)) return failWith(error);
    const std::string enginePath = findEngine(o);
    if (enginePath.empty()) return failWith("the engine library was not found (give it with --engine)");

    // The output is opened first: an unwritable path costs no render.
    const int channelCount = o.microphones;
    WavSink wav;
    if (!wav.open(o.output, o.rate, channelCount, o.format, error)) return failWith(error);

    EngineClient engine(o.quiet);
    // The chain stops at its first failure, whose message is in `error`. The library must be
    // loaded before it can take banks, and they are registered before the instance is made. The
    // thread option is scaled by ten: 1 gives 0, 4 gives 30, 10 gives 90.
    if (!engine.load(enginePath, error) || !engine.addBank(bank, error) ||
        (room != nullptr && !engine.addBank(rooms, error)) ||
        !engine.create(o.rate, o.block, channelCount, (o.threads - 1) * 10, error))
        return failWith(error);
    SoundChanges changes;
    changes.fourMicrophones = o.microphones == kFourMicrophones;
    changes.room = room;
    // A dry stereo render skips this round trip and keeps the sound the instance starts with.
    // Otherwise the state is fetched, edited and handed back; setState returns only when the
    // engine reports its model ready, so the first block already has the new sound.
    if (changes.fourMicrophones || changes.room != nullptr) {
        std::vector<std::uint8_t> state;
        if (!engine.getState(state, error) || !changeSound(state, changes, error) || !engine.setState(state, error))
            return failWith(error);
    }

    // One buffer per channel, reused for every block. channelPointers holds their addresses, so
    // the buffers must not be resized from here on.
    std::vector<std::vector<float>> buffers(std::size_t(channelCount), std::vector<float>(std::size_t(o.block)));
    std::vector<float*> channelPointers;
    for (std::vector<float>& b : buffers) channelPointers.push_back(b.data());
    float* const* channels = channelPointers.data();
    // For a score of 10 s at 48000 Hz, lastFrame is 480000, maxFrames 1920000 and quietFrames
    // 24000.
    const std::int64_t lastFrame = frameAt(score.seconds, o.rate);
    const std::int64_t maxFrames = lastFrame + frameAt(kMaxTailSeconds, o.rate);
    const std::int64_t quietFrames = frameAt(kQuietSeconds, o.rate);
    // Progress rewrites a single line with carriage returns, so it is shown only when stderr is a
    // terminal.
    const bool progress = !o.quiet && isatty(STDERR_FILENO);
    std::int64_t quietRun = 0, nextProgress = 0;
    float peak = 0.0f;
    std::size_t next = 0;
    const double cpu0 = cpuSeconds(), wall0 = wallSeconds();

    std::int64_t at = 0;
    // Up to the score's end silence does not stop the render, so long rests are kept. The <= makes
    // sure the block holding lastFrame is rendered. After that the tail runs until it has been
    // quiet long enough or the limit is reached. Only whole blocks are rendered, so the result can
    // pass maxFrames by less than one block.
    while (at < maxFrames && (at <= lastFrame || quietRun < quietFrames)) {
        const std::int64_t end = at + o.block;
        // `next` carries over between blocks, so each event is sent once. This relies on events
        // sorted by time, since the first one beyond the block ends the search.
        for (; next < score.events.size(); ++next) {
            const ScoreEvent& e = score.events[next];
            const std::int64_t frame = frameAt(e.seconds, o.rate);
            if (frame >= end) break;
            // An event at 0.01 s and 48000 Hz falls on frame 480; with blocks of 64 it goes to the
            // block starting at 448, with offset 32.
            const int offset = int(frame - at);
            bool ok = true;
            switch (e.kind) {
            case ScoreEvent::NoteOn: ok = engine.noteOn(e.number, e.value, offset); break;
            case ScoreEvent::NoteOff: ok = engine.noteOff(e.number, e.value, offset); break;
            case ScoreEvent::Controller: ok = engine.setParameter(pedalIndex(e.number), e.value, offset); break;
            }
            if (!ok) return failWith("the engine refused an event at " + std::to_string(e.seconds) + " s");
        }
        if (!engine.render(channels, o.block)) return failWith("the engine refused to render");
        float blockPeak = 0.0f;
        for (int c = 0; c < channelCount; ++c)
            for (int i = 0; i < o.block; ++i) {
                const float v = channels[c][i];
                // Has to come before the peak: a comparison with NaN is false, so std::max would
                // keep the old value and hide the bad sample.
                if (!std::isfinite(v)) return failWith("the engine rendered samples that are not numbers");
                blockPeak = std::max(blockPeak, std::fabs(v));
            }
        peak = std::max(peak, blockPeak);
        // A single block at or above the floor starts the count again. Quiet before the score's
        // end counts too, so a score that closes with a long silence gets little or no extra tail.
        quietRun = blockPeak < kQuietLevel ? quietRun + o.block : 0;
        if (!wav.write(channels, o.block)) {
            wav.discard();
            return failWith("cannot write " + o.output);
        }
        at = end;
        // The first report comes after the first block, then one for about every five seconds of
        // audio.
        if (progress && at >= nextProgress) {
            std::fprintf(stderr, "\r%7.1f s rendered", double(at) / o.rate);
            nextProgress = at + 5 * std::int64_t(o.rate);
        }
    }
    // Covers the loop alone, including the writing of samples; loading the engine and committing
    // the file are not counted.
    const double cpu = cpuSeconds() - cpu0, wall = wallSeconds() - wall0;
    // Twenty blanks cover the progress text, which takes 18 characters at its usual width.
    if (progress) std::fprintf(stderr, "\r%*s\r", 20, "");
    // The engine's warnings and the summary come only after the file is committed, so a failed
    // commit prints just its own message.
    if (!wav.commit(error)) return failWith(error);
    engine.printWarnings();
    const std::string sound = engine.soundName();

    // `at` counts the frames rendered, so the length includes the tail.
    const double audio = double(at) / o.rate;
    // The logarithm of zero is minus infinity, so a silent render shows -999.0 instead. A peak of
    // 0.5 shows as -6.0 dBFS.
    if (!o.quiet)
        std::printf("kelm-render: %s, %.1f s, %d Hz, %s %s, %s%s%s, peak %.1f dBFS\n", o.output.c_str(), audio,
            o.rate, o.format == SampleFormat::Float32 ? "32-bit float" : "24-bit",
            channelCount == 2 ? "stereo" : "four microphones", o.instrument.c_str(),
            sound.empty() ? "" : " / ", sound.c_str(), peak > 0.0f ? 20.0 * std::log10(peak) : -999.0);
    // Tested apart from quiet, so --time prints even with --quiet. The factor is audio per second
    // spent: 60 s rendered in 3 s CPU gives 20.0x, and a zero time gives 0.0 rather than a
    // division by zero.
    if (o.time)
        std::printf("kelm-render: %.2f s of audio in %.2f s CPU (%.1fx) and %.2f s wall (%.1fx)\n", audio, cpu,
            cpu > 0.0 ? audio / cpu : 0.0, wall, wall > 0.0 ? audio / wall : 0.0);
    return 0;
}
