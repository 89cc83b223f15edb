// kelm-realism: measures our pianos against published piano behaviour and
// prints the table, one row a measurement with its band.
//
// usage: kelm-realism [--instrument NAME]... [--csv FILE] [--json FILE]
//                     [--engine PATH] [--banks DIR] [--keys DIR]
// With no --instrument all three are measured. The CSV and JSON files hold the
// same rows for plot_realism.py. Exit status: 0 when every hard row is inside
// its band, 3 when one is not, 1 when a render failed, 2 on misuse.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
    std::string s = "instrument,metric,note,value,low,high,unit,hard,pass\n";
    for (const Result& r : results)
        s += r.instrument + "," + r.row.metric + "," + std::to_string(r.row.note) + "," + number(r.row.value) + "," +
            number(r.row.low) + "," + number(r.row.high) + "," + r.row.unit + "," + (r.row.hard ? "1" : "0") + "," +
            (r.row.pass() ? "1" : "0") + "\n";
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
            "}" + (i + 1 < results.size() ? ",\n" : "\n");
    }
    return s + "]\n";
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
    std::string csvPath, jsonPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "usage: kelm-realism [--instrument NAME]... [--csv FILE] [--json FILE] "
                                 "[--engine PATH] [--banks DIR] [--keys DIR]\n");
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
        else {
            std::fprintf(stderr, "kelm-realism: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (instruments.empty()) instruments = {"concert-grand", "medium-grand", "upright"};

    std::vector<Result> results;
    bool allHardPass = true;
    for (const std::string& name : instruments) {
        ReportSetup s = base;
        s.instrument = name;
        std::vector<Row> rows;
        std::string error;
        if (!measureInstrument(s, rows, error)) {
            std::fprintf(stderr, "kelm-realism: %s: %s\n", name.c_str(), error.c_str());
            return 1;
        }
        std::printf("%s\n  %-18s %5s %12s %21s  %s\n", name.c_str(), "metric", "note", "value", "band", "");
        for (const Row& r : rows) {
            std::printf("  %-18s %5d %12.4g  [%8.4g, %8.4g] %s %s%s\n", r.metric.c_str(), r.note, r.value, r.low,
                r.high, r.unit.c_str(), r.pass() ? "ok" : "OUT", r.hard ? "" : " (soft)");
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
