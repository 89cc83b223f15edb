// kelm-realism: measures our pianos against published piano behaviour and
// prints the table, one row a measurement with its band.
//
// usage: kelm-realism [--instrument NAME]... [--csv FILE] [--json FILE]
//                     [--engine PATH] [--banks DIR] [--keys DIR] [--audio DIR]
// With no --instrument all three are measured. When FluidSynth and Debian's
// General MIDI sound font are installed (scripts/setup.sh --reference), the
// side-by-side notes are also played on that sampled grand and its figures
// printed in a recorded column; otherwise the column is left out and the
// report says so. The CSV and JSON files hold the same rows for
// plot_realism.py. With --audio the side-by-side notes are written there as
// WAV files (NAME-notes.wav, and recorded-notes.wav) for listening and for
// realism_spectrograms.py. Exit status: 0 when every hard row is inside
// its band, 3 when one is not, 1 when a render failed, 2 on misuse.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kelm-render/wav_sink.h"
#include "platform/Platform.h"
#include "realism-report/realism.h"

namespace fs = std::filesystem;
using namespace kelm::realism;

namespace {

struct Result {
    std::string instrument;
    Row row;
};

fs::path programFolder()
{
    const std::string exe = plat::ExecutablePath();
    return exe.empty() ? fs::path(".") : fs::path(exe).parent_path();
}

// Writes to a temporary file beside `path`, then renames it.
bool writeFile(const std::string& path, const std::string& text)
{
    const std::string tmp = path + ".part";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << text;
        if (!out.flush()) {
            std::error_code ec;
            fs::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
    return !ec;
}

std::string number(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

std::string csv(const std::vector<Result>& results)
{
    std::string s = "instrument,metric,note,value,low,high,unit,hard,pass,recorded\n";
    for (const Result& r : results)
        s += r.instrument + "," + r.row.metric + "," + std::to_string(r.row.note) + "," + number(r.row.value) + "," +
            number(r.row.low) + "," + number(r.row.high) + "," + r.row.unit + "," + (r.row.hard ? "1" : "0") + "," +
            (r.row.pass() ? "1" : "0") + "," + (std::isfinite(r.row.recorded) ? number(r.row.recorded) : std::string()) + "\n";
    return s;
}

std::string json(const std::vector<Result>& results)
{
    std::string s = "[\n";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        // Values outside every band (no decay found) are written as null.
        const auto num = [](double v) { return std::isfinite(v) ? number(v) : std::string("null"); };
        s += "  {\"instrument\": \"" + r.instrument + "\", \"metric\": \"" + r.row.metric +
            "\", \"note\": " + std::to_string(r.row.note) + ", \"value\": " + num(r.row.value) +
            ", \"low\": " + num(r.row.low) + ", \"high\": " + num(r.row.high) + ", \"unit\": \"" + r.row.unit +
            "\", \"hard\": " + (r.row.hard ? "true" : "false") + ", \"pass\": " + (r.row.pass() ? "true" : "false") +
            ", \"recorded\": " + num(r.row.recorded) + "}" + (i + 1 < results.size() ? ",\n" : "\n");
    }
    return s + "]\n";
}

// A mono float WAV of `x`.
bool writeWav(const std::string& path, const std::vector<float>& x, int rate, std::string& error)
{
    kelm::render::WavSink sink;
    const float* channels[1] = {x.data()};
    if (!sink.open(path, rate, 1, kelm::render::SampleFormat::Float32, error)) return false;
    if (!sink.write(channels, int(x.size()))) {
        error = "cannot write " + path;
        return false;
    }
    return sink.commit(error);
}

} // namespace

int main(int argc, char** argv)
{
    ReportSetup base;
    const fs::path here = programFolder();
    base.engine = (here / "../engine/kaldera64.so").lexically_normal().string();
    base.banks = (here / "../banks").lexically_normal().string();
    base.keys = (here / "../banks/src").lexically_normal().string();
    std::vector<std::string> instruments;
    std::string csvPath, jsonPath, audioDir;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "usage: kelm-realism [--instrument NAME]... [--csv FILE] [--json FILE] "
                                 "[--engine PATH] [--banks DIR] [--keys DIR] [--audio DIR]\n");
            return 2;
        }
        const std::string v = argv[++i];
        if (a == "--instrument")
            instruments.push_back(v);
        else if (a == "--csv")
            csvPath = v;
        else if (a == "--json")
            jsonPath = v;
        else if (a == "--engine")
            base.engine = v;
        else if (a == "--banks")
            base.banks = v;
        else if (a == "--keys")
            base.keys = v;
        else if (a == "--audio")
            audioDir = v;
        else {
            std::fprintf(stderr, "kelm-realism: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (instruments.empty()) instruments = {"concert-grand", "medium-grand", "upright"};

    // The recorded grand, rendered once for every instrument.
    std::vector<float> recorded;
    const Recording recording = findRecording();
    if (recording.synth.empty()) {
        std::printf("recorded column left out: FluidSynth or Debian's General MIDI sound font is missing "
                    "(scripts/setup.sh --reference installs them)\n");
    } else {
        std::string error;
        if (!renderRecorded(recording, base.rate, recorded, error)) {
            std::fprintf(stderr, "kelm-realism: %s\n", error.c_str());
            return 1;
        }
        std::printf("recorded column: %s, program 0, played by %s, reverb and chorus off\n",
            recording.soundFont.c_str(), recording.synth.c_str());
        if (!audioDir.empty() && !writeWav(audioDir + "/recorded-notes.wav", recorded, base.rate, error)) {
            std::fprintf(stderr, "kelm-realism: %s\n", error.c_str());
            return 1;
        }
    }

    std::vector<Result> results;
    bool allHardPass = true;
    for (const std::string& name : instruments) {
        ReportSetup s = base;
        s.instrument = name;
        std::vector<Row> rows;
        std::string error;
        std::vector<float> side;
        if (!measureInstrument(s, rows, error, &recorded, &side)) {
            std::fprintf(stderr, "kelm-realism: %s: %s\n", name.c_str(), error.c_str());
            return 1;
        }
        if (!audioDir.empty() && !writeWav(audioDir + "/" + name + "-notes.wav", side, s.rate, error)) {
            std::fprintf(stderr, "kelm-realism: %s\n", error.c_str());
            return 1;
        }
        std::printf("%s\n  %-18s %5s %12s %12s %21s  %s\n", name.c_str(), "metric", "note", "value", "recorded",
            "band", "");
        for (const Row& r : rows) {
            char rec[32] = "";
            if (std::isfinite(r.recorded)) std::snprintf(rec, sizeof rec, "%12.4g", r.recorded);
            std::printf("  %-18s %5d %12.4g %12s  [%8.4g, %8.4g] %s %s%s\n", r.metric.c_str(), r.note, r.value, rec,
                r.low, r.high, r.unit.c_str(), r.pass() ? "ok" : "OUT", r.hard ? "" : " (soft)");
            allHardPass = allHardPass && (r.pass() || !r.hard);
            results.push_back({name, r});
        }
    }
    if (!csvPath.empty() && !writeFile(csvPath, csv(results))) {
        std::fprintf(stderr, "kelm-realism: cannot write %s\n", csvPath.c_str());
        return 1;
    }
    if (!jsonPath.empty() && !writeFile(jsonPath, json(results))) {
        std::fprintf(stderr, "kelm-realism: cannot write %s\n", jsonPath.c_str());
        return 1;
    }
    return allHardPass ? 0 : 3;
}
