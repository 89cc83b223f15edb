// kelm-bank's description reader over a folder of small files made by the
// project's writers: a WAV file, an instrument record, an FXP file and a blob.
// A description that does not read is one Problem (or exception) with a
// message; one that reads gives contents whose references are checked.
#include <filesystem>
#include <string>
#include <vector>

#include "eng/presets/presets.h"
#include "eng/storage/archive.h"
#include "eng/storage/instrument_data_io.h"
#include "fuzz/fuzz_support.h"
#include "kelm-bank/description.h"
#include "tests/support/WavFile.h"

using namespace kelm;

namespace {

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    fuzzing::require(fuzzing::writeFile(path, bytes.data(), bytes.size()), "a folder file cannot be written");
}

// The description's folder with the files the seeds name.
std::string makeFolder()
{
    const std::string folder = fuzzing::scratchFolder() + "/bank";
    std::filesystem::create_directories(folder);
    std::vector<int16_t> tone(64 * 2);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t((i * 977) % 20000 - 10000);
    testsupport::writeWav16(folder + "/tone.wav", 44100, 2, tone);

    InstrumentData instrument = newBankInstrument();
    instrument.info.familyKey = "grand";
    instrument.info.name = "r";
    DynamicMemUStream record;
    Archive ar(&record, false);
    serialize(ar, instrument);
    fuzzing::require(!ar.failed(), "the instrument record cannot be written");
    writeBytes(folder + "/grand.record", record.takeData());

    Preset preset;
    preset.reset(2, kPartWhole);
    preset.name = "Grand";
    preset.params.flags = 0;
    preset.params.instrumentKey = {"grand", "d", "Grand D"};
    std::vector<uint8_t> stream, fxp;
    std::string error;
    fuzzing::require(writeSettingsStream(preset, true, stream, error) && writeFxp("Grand", "Sv6l", stream, fxp),
        "the FXP file cannot be written");
    writeBytes(folder + "/sound.fxp", fxp);
    writeBytes(folder + "/notes.bin", {'h', 'i'});
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = makeFolder() + "/bank.txt";
    fuzzing::require(fuzzing::writeFile(path, data, size), "the input cannot be written");
    std::vector<std::string> warnings;
    try {
        const BankContents bank = bank_tool::readDescription(path, warnings);
        bank_tool::checkReferences(bank, warnings);
    } catch (const bank_tool::Problem& p) {
        fuzzing::require(!p.text.empty(), "a description refused without a message");
    } catch (const std::exception& e) {
        fuzzing::require(*e.what() != '\0', "a description refused without a message");
    }
    return 0;
}
