/*
 * Parses the text table into a Table line by line, then checks that it is complete. A model or
 * setup line picks its slot by number, and a setup also receives the mixer and position lines
 * after it. The first problem stops the reading and leaves the Table partly filled, so use it only
 * after a true result. Start with a fresh Table, because the presence flags and line counts in it
 * are not reset.
 */
#include "piano_table.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace Norvak::PianoTable {

namespace {

bool fail(std::string& error, int line, const std::string& why)
{
    error = "line " + std::to_string(line) + ": " + why;
    return false;
}

bool isModelValue(int index) { return std::find(std::begin(kModelValues), std::end(kModelValues), index) != std::end(kModelValues); }

} // namespace

bool Read(std::istream& in, Table& t, std::string& error)
{
    std::string text;
    Sound* setup = nullptr;
    for (int line = 1; std::getline(in, text); ++line) {
        // A '#' cuts the line wherever it stands, even inside a name. Lines left blank are skipped
        // below but still counted, so error numbers match the file.
        if (const auto hash = text.find('#'); hash != std::string::npos) text.erase(hash);
        std::istringstream words(text);
        std::string kind;
        if (!(words >> kind)) continue;
        if (kind == "date") {
            if (!(words >> t.date) || t.date.size() != 10) return fail(error, line, "expected date YYYY/MM/DD");
        } else if (kind == "model" || kind == "setup") {
            Sound* s = nullptr;
            int n = -1;
            if (kind == "model") {
                if (!(words >> n) || n < 0 || n >= kModels) return fail(error, line, "model number out of range");
                s = &t.models[std::size_t(n)];
            } else {
                std::string family;
                // These reads are checked later: a missing number leaves n at -1 and fails the
                // range test, while a word in its place leaves the stream failed, so reading the
                // name fails.
                words >> family >> n;
                const bool up = family == "upright";
                if (!up && family != "grand") return fail(error, line, "setup family is neither upright nor grand");
                if (n < 0 || n >= (up ? kUprightSetups : kGrandSetups)) return fail(error, line, "setup number out of range");
                s = up ? &t.upright[std::size_t(n)] : &t.grand[std::size_t(n)];
            }
            if (s->present) return fail(error, line, "entry given twice");
            if (kind == "model" && !(words >> s->instrument)) return fail(error, line, "instrument missing");
            if (!(words >> s->name)) return fail(error, line, "name missing");
            for (std::string pair; words >> pair;) {
                const auto eq = pair.find('=');
                int index = -1;
                float value = 0.0f;
                // Both conversions must succeed: "23=0.5" gives 23 and 0.5, but "23=" gives only
                // the index and is refused.
                if (eq == std::string::npos || std::sscanf(pair.c_str(), "%d=%f", &index, &value) != 2)
                    return fail(error, line, "expected INDEX=VALUE, got " + pair);
                if (!isModelValue(index)) return fail(error, line, "engine value " + std::to_string(index) + " is not a model value");
                s->values[index] = value;
            }
            s->present = true;
            // A model line clears the target, so microphone lines after it are refused instead of
            // joining an earlier setup.
            setup = kind == "setup" ? s : nullptr;
        } else if (kind == "mixer" || kind == "position") {
            if (!setup) return fail(error, line, kind + " outside a setup");
            const bool mixer = kind == "mixer";
            // The two kinds are counted apart, so they may be interleaved; the count is also the
            // index of the microphone being filled.
            int& count = mixer ? setup->mixerLines : setup->positionLines;
            if (count >= kMics) return fail(error, line, "more than four microphones");
            float* out = mixer ? setup->mixer[std::size_t(count)].data() : setup->positions[std::size_t(count)].data();
            for (int k = 0; k < (mixer ? 4 : 5); ++k)
                if (!(words >> out[k])) return fail(error, line, "too few values");
            ++count;
        } else {
            return fail(error, line, "unknown entry " + kind);
        }
    }
    if (t.date.empty()) return fail(error, 0, "the date is missing");
    for (const Sound& s : t.models)
        if (!s.present) return fail(error, 0, "a model is missing");
    for (auto* family : {t.upright.data(), t.grand.data()}) {
        // The arrays differ in length, so the pointer tells which limit applies.
        const int n = family == t.upright.data() ? kUprightSetups : kGrandSetups;
        for (int i = 0; i < n; ++i)
            if (!family[i].present || family[i].mixerLines != kMics || family[i].positionLines != kMics)
                return fail(error, 0, "a setup is missing or lacks microphones");
    }
    return true;
}

bool ReadFile(const std::string& path, Table& table, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    if (Read(in, table, error)) return true;
    error = path + ": " + error;
    return false;
}

} // namespace Norvak::PianoTable
