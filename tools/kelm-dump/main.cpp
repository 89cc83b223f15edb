// kelm-dump: prints what a preset file holds: an FXP program file (.fxp,
// .mfxp) or a bare engine settings stream (an engine state, with or without
// the FXP header in front); or what an instrument bank (.svl) holds, checked
// with the engine's own key: header, instruments, reverbs, presets, named
// blocks and sample items.
//
// usage: kelm-dump FILE...
// Exit status: 0 when every file was read, 1 when one failed, 2 on misuse.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "../tool_identity.h"
#include "bas/string_utils.h"
#include "bas/ustream.h"
#include "eng/presets/presets.h"
#include "eng/storage/bank_collection.h"
#include "eng/storage/ustream_provider.h"

using namespace kelm;

namespace {

// Gives two lower-case hex digits per byte in memory order, so the bytes 0x0a 0xff become "0aff";
// a count of 0 gives an empty string. The buffer has room for the two digits and the terminator
// that snprintf adds, which suffices because a byte never needs more than two digits.
std::string hex(const uint8_t* bytes, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// Valid UTF-8 with control characters shown as '?'.
std::string printable(const std::string& text)
{
    std::string out = sanitizeUtf8(text);
    // The cast matters where char is signed: the lead byte 0xc3 of an accented letter would
    // otherwise be negative, count as less than 32 and turn into '?'. Line breaks are replaced
    // too, so a text from the file cannot start a new line in the listing.
    for (char& c : out)
        if (uint8_t(c) < 32 || c == 127)
            c = '?';
    return out;
}

// Reads byte by byte, so p needs no alignment and the host's byte order plays no part; four bytes
// must be readable. Each byte is widened to uint32_t before the shift, since a byte of 0x80 or
// more shifted by 24 as an int would reach the sign bit.
uint32_t bigEndianAt(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The inverse view of bigEndianAt: the highest byte comes first, so 0x43636e4b gives "CcnK". Bytes
// outside printable ASCII show as '.', which makes a plain number such as 1 appear as "....".
std::string fourCharText(uint32_t v)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char(v >> shift);
        s += (c >= 32 && c < 127) ? c : '.';
    }
    return s;
}

// Expects a preset that was read successfully. Texts go through printable because they come
// straight from the file, while the digest is raw bytes and goes through hex.
void printPreset(const Preset& p)
{
    std::printf("  kind: %d\n  part type: %u\n", p.kind, p.partType);
    std::printf("  name: %s\n  bank: %s\n", printable(p.name).c_str(), printable(p.bank).c_str());
    std::printf("  match name: %s\n", printable(p.matchName).c_str());
    std::printf("  creator: %s\n  date: %s\n", printable(p.creator).c_str(), printable(p.date).c_str());
    std::printf("  body digest: %s\n", hex(p.digest.data(), p.digest.size()).c_str());
    std::printf("  copyright: %s\n", printable(p.copyright).c_str());
    std::printf("  bank text: %s\n  extra text: %s\n", printable(p.bankText).c_str(), printable(p.extraText).c_str());
    std::printf("  attachment: %zu bytes\n", p.attachment.size());
    for (const PresetItem& item : p.items)
        std::printf("  item: kind %u slot %u name %s bank %s\n", item.kind, item.slot, printable(item.name).c_str(),
            printable(item.bank).c_str());
    const InstrumentKey& key = p.params.instrumentKey;
    std::printf("  instrument: %s / %s (%s)\n", printable(key.familyKey).c_str(), printable(key.name).c_str(),
        printable(key.displayName).c_str());
    std::printf("  volume: %g\n", double(p.params.volume));
}

bool dumpBank(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The loader's lists as read, then the collection's own checks and
    // take-over, as when the engine loads the bank.
    BankCollection banks;
    // The loader is handed the address of the collection's key, so the collection is declared
    // first and is destroyed last.
    InstrumentBankLoader loader(&banks.key());
    UStreamProviderForFileData provider(path);
    loader.load(provider);
    // Sample items and named blocks are copied before adopt gets the loader, so the listing below
    // shows them as read, whatever the take-over does to the loader's lists.
    const std::vector<SampleEntry> samples = loader.samples;
    const std::map<std::string, std::vector<uint8_t>> blocks = loader.blobs;
    std::vector<std::unique_ptr<Preset>> presets;
    banks.adopt(loader, presets);
    // The version is a little-endian 16-bit value at offset 4: bytes 02 01 would print 258. The
    // caller has checked only the first four bytes, hence the size test; a shorter file prints 0.
    // This is the one use of `bytes` here, as the loader reads the file again through its path.
    std::printf("  instrument bank, version %u\n", bytes.size() >= 8 ? uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 : 0);
    // Tested after adopt, so a fault the loader carries from either step ends the dump before the
    // lists are printed.
    if (!loader.ok()) {
        std::printf("  error (state %d): %s\n", loader.state, printable(loader.errorText).c_str());
        return false;
    }
    const BankHeader header = loader.header();
    std::printf("  title: %s\n  date: %s\n  number: %u\n", printable(header.title).c_str(),
        printable(header.date).c_str(), header.number);
    // Instruments and reverbs are listed from the collection after the take-over and presets from
    // the vector passed to adopt; blocks and sample items come from the copies made earlier.
    for (const BankInstrument* i : banks.instrumentList())
        std::printf("  instrument %d: %s, key %s / %s, samples %s\n", i->bankIndex, printable(i->entryName).c_str(),
            printable(i->info.familyKey).c_str(), printable(i->info.name).c_str(),
            printable(i->sampleSetName).c_str());
    for (const ReverbParams* r : banks.reverbList())
        std::printf("  reverb: %s (key %s, kind %d, %zu entries)\n", printable(r->name).c_str(),
            printable(r->key).c_str(), r->kind, r->entries.size());
    for (const auto& p : presets)
        std::printf("  preset %u: %s (part type %u)\n", p->bankIndex, printable(p->name).c_str(), p->partType);
    for (const auto& [name, block] : blocks)
        std::printf("  block: %s (%zu bytes)\n", printable(name).c_str(), block.size());
    for (const SampleEntry& e : samples)
        std::printf("  sample item: stream %s, kind %d, id %d, %u channels, %u frames, %u Hz, gain %g, %u bytes %s\n",
            printable(e.setName).c_str(), e.kind, e.id, e.source.channels, e.source.frames, e.source.rate,
            double(e.source.gain), e.source.byteLength, e.source.isFlac ? "FLAC" : "PCM");
    std::printf("  sample items: %zu\n", samples.size());
    return true;
}

bool dumpFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::printf("%s: cannot open\n", path.c_str());
        return false;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. Stream buffer iterators take the bytes as they are, without skipping white
    // space.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());

    // A bank is recognised by its first four bytes alone. Anything that is neither a bank nor an
    // FXP file is tried as a settings stream.
    if (bytes.size() >= 4 && bytes[0] == 5 && bytes[1] == 3 && bytes[2] == 2 && bytes[3] == 1)
        return dumpBank(path, bytes);

    Preset preset;
    preset.reset(2, kPartWhole);
    std::string error;
    bool ok;
    // The size test covers the fixed header fields read below, the last of which is the four-byte
    // chunk length at offset 56.
    if (bytes.size() >= 64 && bigEndianAt(bytes.data()) == 0x43636e4bu) { // "CcnK"
        std::printf("  FXP: format %s, plug-in %s, chunk %d bytes\n", fourCharText(bigEndianAt(&bytes[8])).c_str(),
            fourCharText(bigEndianAt(&bytes[16])).c_str(), int32_t(bigEndianAt(&bytes[56])));
        std::string programName(reinterpret_cast<const char*>(&bytes[28]), 28);
        // The name field is 28 bytes long and ends at its first zero byte: "Grand" followed by
        // zeros is cut to 5 characters. With no zero byte, 27 characters are kept, as the last
        // place belongs to the terminator.
        programName.resize(programName.find('\0') == std::string::npos ? 27 : programName.find('\0'));
        std::printf("  program name: %s\n", printable(programName).c_str());
        // A fixed path is set, not that of the dumped file; the name and bank are overwritten
        // below once the read succeeds.
        preset.setFile(FsPath("dump.fxp", true));
        MemUStream in(bytes.data(), bytes.size());
        ok = preset.readFxp(in, error);
        // The stream's own names, which a preset file leaves to its file name.
        if (ok) {
            // The stream after the header is read a second time into a separate preset, so that
            // only the two names are taken over and everything else stays as readFxp left it.
            Preset named;
            readSettingsStream(named, bytes.data() + kFxpHeaderBytes, bytes.size() - kFxpHeaderBytes, true, error);
            preset.name = named.name;
            preset.bank = named.bank;
        }
    } else {
        std::printf("  settings stream\n");
        ok = readSettingsStream(preset, bytes.data(), bytes.size(), true, error);
    }
    if (!ok) {
        std::printf("  error: %s\n", printable(error).c_str());
        return false;
    }
    printPreset(preset);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kelm-dump FILE...\n");
        return 2;
    }
    setToolIdentity();
    bool allRead = true;
    for (int i = 1; i < argc; ++i)
        allRead = dumpFile(argv[i]) && allRead;
    return allRead ? 0 : 1;
}
