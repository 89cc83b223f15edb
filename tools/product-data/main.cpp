// Writes the piano processor's product data from its reviewed table: one
// engine settings chunk per piano model and per microphone setup, encoded by the
// engine's own settings writer and framed as program files, plus the mixer
// presets and microphone positions of every setup. A setup's chunk is written
// once for each instrument of its family, so that loading it keeps the model's
// piano. The output is a C++ source of constant tables; the same table always
// gives the same bytes.
//
// Usage: norvak-product-data TABLE OUTPUT [BANKS]
// With BANKS (the folder of the built instrument banks) every sound starts from
// its instrument's own preset, so that values the table does not give are the
// instrument's (string length, dampers, tuning curve, ...), not the engine's.
// The table's lines are described in piano_table.h.
// A malformed or incomplete table writes nothing and exits with 1.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "eng/params/all_user_params.h"
#include "eng/params/param_path.h"
#include "eng/params/param_ref.h"
#include "eng/presets/presets.h"
#include "eng/storage/bank_collection.h"
#include "eng/storage/ustream_provider.h"
#include "piano_table.h"

namespace {

using namespace Norvak::PianoTable;

// The engine values a model may set, by the engine's public index.
const std::map<int, kelm::ParamPath>& valuePaths()
{
    namespace pid = kelm::pid;
    static const std::map<int, kelm::ParamPath> paths = {
        {9, {pid::Dyn}}, {10, {pid::Diap}}, {11, {pid::Stretch}}, {12, {pid::Unis}}, {23, {pid::HardMin}},
        {24, {pid::HardMed}}, {25, {pid::HardMax}}, {26, {pid::StrikeP}}, {27, {pid::Hammer}}, {32, {pid::Imped}},
        {36, {pid::KSnd}}, {37, {pid::PSnd}}, {39, {pid::Lid}}};
    return paths;
}

// The sound as a program file: the engine's settings with the instrument, the
// values and (for a setup) the four user microphones, through the engine's writer.
// The instruments' own presets, by instrument name, read from their banks.
std::map<std::string, kelm::AllUserParams> gInstrumentPresets;

bool readInstrumentPreset(const std::string& folder, const std::string& instrument)
{
    if (gInstrumentPresets.count(instrument) != 0) return true;
    kelm::BankCollection banks;
    std::vector<std::unique_ptr<kelm::Preset>> presets;
    kelm::BankHeader header;
    kelm::BankLoadError error;
    const std::string path = folder + "/" + instrument + ".svl";
    banks.loadBank(std::make_unique<kelm::UStreamProviderForFileData>(path), presets, header, error);
    if (error.code != kelm::kBankLoaded || presets.empty()) {
        std::cerr << "norvak-product-data: " << path << ": no instrument preset ("
                  << (error.text.empty() ? "not a bank the engine reads" : error.text) << ")\n";
        return false;
    }
    gInstrumentPresets.emplace(instrument, presets.front()->params);
    return true;
}

bool encode(const Sound& s, const std::string& date, bool withMics, std::vector<std::uint8_t>& out)
{
    kelm::EngineSettings settings;
    settings.lock(1u);
    if (auto base = gInstrumentPresets.find(s.instrument); base != gInstrumentPresets.end())
        settings.userParams() = base->second;
    for (const auto& [index, value] : s.values)
        if (!kelm::ParamPath::setFloat(valuePaths().at(index), settings, value)) {
            settings.unlock(1u);
            std::cerr << "norvak-product-data: " << s.name << ": engine value " << index << " refused\n";
            return false;
        }
    kelm::Preset preset;
    preset.params = settings.userParams();
    settings.unlock(1u);
    // A whole sound: the engine's values with the table's on top, and the fields
    // the engine derives from an instrument left to derive from this one.
    preset.params.flags &= ~1u;
    preset.params.instrumentKey.familyKey = "norvak-" + s.instrument;
    preset.params.instrumentKey.name = s.instrument;
    if (withMics) {
        preset.params.outputMode = 3;
        if (preset.params.microphones.size() < std::size_t(kMics)) preset.params.microphones.resize(kMics);
        for (auto& m : preset.params.microphones) m.on = 0; // only the table's four
        for (int k = 0; k < kMics; ++k) {
            kelm::Microphone& m = preset.params.microphones[std::size_t(k)];
            const auto& p = s.positions[std::size_t(k)];
            m.on = 1;
            m.position = {5.0f * p[0] - 1.0f, 5.0f * p[1] - 1.0f, 3.0f * p[2]};
            m.azimuth = 360.0f * p[3];
            m.elevation = 360.0f * p[4];
        }
    }
    preset.name = s.name;
    std::vector<std::uint8_t> stream;
    std::string error;
    // The writer stamps a body it has no digest for with today's date and this
    // program's name: take the body's digest from a first write, so the second
    // carries the table's date and a fixed creator.
    kelm::Preset first;
    if (!kelm::writeSettingsStream(preset, true, stream, error) ||
        !kelm::readSettingsStream(first, stream.data(), stream.size(), true, error)) {
        std::cerr << "norvak-product-data: " << s.name << ": " << error << "\n";
        return false;
    }
    preset.digest = first.digest;
    preset.date = date;
    preset.creator = "Norvak";
    if (!kelm::writeSettingsStream(preset, true, stream, error)) {
        std::cerr << "norvak-product-data: " << s.name << ": " << error << "\n";
        return false;
    }
    return kelm::writeFxp(s.name, "Sv6l", stream, out);
}

void writeBytes(std::ostream& o, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    o << "alignas(16) const std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) o << (i % 24 ? "" : "\n    ") << int(bytes[i]) << ",";
    o << "\n};\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: norvak-product-data TABLE OUTPUT [BANKS]\n";
        return 1;
    }
    Table t;
    std::string error;
    if (!ReadFile(argv[1], t, error)) {
        std::cerr << "norvak-product-data: " << error << "\n";
        return 1;
    }
    if (argc == 4)
        for (const Sound& m : t.models)
            if (!readInstrumentPreset(argv[3], m.instrument)) return 1;
    std::ostringstream o;
    o << "// Generated by norvak-product-data from its table. Do not edit.\n";
    std::vector<std::uint8_t> bytes;
    for (int m = 0; m < kModels; ++m) {
        if (!encode(t.models[std::size_t(m)], t.date, false, bytes)) return 1;
        writeBytes(o, "kModel" + std::to_string(m), bytes);
    }
    // Setup chunks: one per setup and instrument of the family; each model
    // points at those of its own instrument.
    std::map<std::string, int> instruments;
    for (const Sound& m : t.models) instruments.emplace(m.instrument, int(instruments.size()));
    std::vector<int> written;
    for (int m = 0; m < kModels; ++m) {
        const Sound& model = t.models[std::size_t(m)];
        const int inst = instruments.at(model.instrument);
        const bool up = m > 10;
        const Sound* family = up ? t.upright.data() : t.grand.data();
        const int key = inst * 2 + (up ? 1 : 0);
        if (std::find(written.begin(), written.end(), key) != written.end()) continue;
        written.push_back(key);
        for (int s = 0; s < (up ? kUprightSetups : kGrandSetups); ++s) {
            Sound sound = family[s];
            sound.instrument = model.instrument;
            if (!encode(sound, t.date, true, bytes)) return 1;
            writeBytes(o, "kSetup" + std::to_string(key) + "_" + std::to_string(s), bytes);
        }
    }
    o << "const Chunk kModelChunks[] = {";
    for (int m = 0; m < kModels; ++m) o << "{kModel" << m << ", sizeof kModel" << m << "},";
    o << "};\n";
    o << "const Chunk kSetupChunks[][" << kGrandSetups << "] = {";
    for (int m = 0; m < kModels; ++m) {
        const bool up = m > 10;
        const int key = instruments.at(t.models[std::size_t(m)].instrument) * 2 + (up ? 1 : 0);
        o << "\n    {";
        for (int s = 0; s < (up ? kUprightSetups : kGrandSetups); ++s)
            o << "{kSetup" << key << "_" << s << ", sizeof kSetup" << key << "_" << s << "},";
        o << "},";
    }
    o << "\n};\n";
    auto numbers = [&](const char* name, const Sound* family, int n, bool mixer) {
        o << "const float " << name << "[][" << kMics << "][" << (mixer ? 4 : 5) << "] = {";
        for (int s = 0; s < n; ++s) {
            o << "\n    {";
            for (int k = 0; k < kMics; ++k) {
                o << "{";
                const float* v = mixer ? family[s].mixer[std::size_t(k)].data() : family[s].positions[std::size_t(k)].data();
                for (int j = 0; j < (mixer ? 4 : 5); ++j) o << std::hexfloat << v[j] << std::defaultfloat << "f,"; // exact
                o << "},";
            }
            o << "},";
        }
        o << "\n};\n";
    };
    numbers("kUprightMixer", t.upright.data(), kUprightSetups, true);
    numbers("kGrandMixer", t.grand.data(), kGrandSetups, true);
    numbers("kUprightPositions", t.upright.data(), kUprightSetups, false);
    numbers("kGrandPositions", t.grand.data(), kGrandSetups, false);
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << o.str();
    if (!file.flush()) {
        std::cerr << "norvak-product-data: could not write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
