// kelm-bank: builds a signed instrument bank from a text description.
//
// usage: kelm-bank DESCRIPTION KEYFILE OUTPUT
//
// The description is a list of sections, each a "[kind]" line followed by
// "key = value" lines. A '#' at the start of a line or after a space or tab
// starts a comment that runs to the end of the line; "\#" stands for a '#'
// itself. Files are named relative to the description's folder and must stay
// inside it.
//
//   [bank]        title, date, number
//   [instrument]  entry (name in the bank), samples (its sample stream),
//                 record (a file holding one instrument record; default: a
//                 new instrument), family, name, display (identity of a new one),
//                 and any model role of the instrument by name ("velocityScale
//                 = 1.8", "bankSettingsCurves[2] = 21:0.1 108:0.3"; see
//                 docs/instrument-data.md, "Model roles")
//   [samples]     name, then "item = KIND ID FILE [GAIN]" lines: WAV or AIFF
//                 files (stored as 16-bit FLAC) or 16-bit FLAC files
//   [reverb]      name, key, kind, factor, "entry = NAME | V1 .. V8" lines, and
//                 the room network of kind 3: room, early, comb, fir, allpass;
//                 or the synthesis description of kind 1: synth, spectrum,
//                 reflection
//   [preset]      name, type (part type, default 0), copyright, banktext,
//                 attachment (a file), and its values: settings (an FXP file or
//                 an engine state) or instrument (the entry name of an
//                 instrument of this bank: a whole sound with its defaults),
//                 then, with instrument, any user value of the sound by name
//                 ("lastDamper = -1", "hammer.hardnessForte = 1",
//                 "hammer.hammerNoise = 1", the
//                 action-noise switch "actionNoisesOn = 1"; a curve
//                 such as "unisonFine = 1" is set to that constant)
//   [blob]        name, file
//
// KEYFILE is a bank signing key (scripts/bank_key.py). Exit status: 0 when the
// bank was written, 1 on a problem (reported on standard error), 2 on misuse.
// Doubtful but valid contents (an instrument whose sample stream the
// description does not hold, two sample items of one stream with the same kind
// and id, two blocks of one name) are written and reported as warnings.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tool_identity.h"
#include "eng/storage/instrument_bank.h"
#include "kelm-bank/description.h"

using namespace kelm;
using namespace kelm::bank_tool;
namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kelm-bank DESCRIPTION KEYFILE OUTPUT\n");
        return 2;
    }
    setToolIdentity();
    try {
        BankSigningKey key;
        std::string error;
        if (!key.readFile(argv[2], error))
            refuse(error);
        std::vector<std::string> warnings;
        const BankContents contents = readDescription(argv[1], warnings);
        checkReferences(contents, warnings);
        for (const std::string& w : warnings)
            std::fprintf(stderr, "kelm-bank: warning: %s\n", w.c_str());
        std::vector<uint8_t> bytes;
        if (!writeBank(contents, key, bytes, error))
            refuse(error);
        const std::string tmp = std::string(argv[3]) + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            if (!out.flush())
                refuse("cannot write " + tmp);
        }
        fs::rename(tmp, argv[3]);
        std::printf("%s: %zu bytes, %zu instruments, %zu presets, %zu sample streams\n", argv[3], bytes.size(),
            contents.instruments.size(), contents.presets.size(), contents.sampleStreams.size());
        return 0;
    } catch (const Problem& p) {
        std::fprintf(stderr, "kelm-bank: %s\n", p.text.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelm-bank: %s\n", e.what());
    }
    return 1;
}
