// Helpers of the bank tests: the build's signing key, small bank contents, and
// loading bank bytes from memory.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "eng/storage/bank_collection.h"
#include "eng/storage/instrument_bank.h"
#include "eng/storage/ustream_provider.h"

namespace kelm::test {

// The key pair the build made (or the release key it was given); the engine's
// compiled-in public key is its public half.
inline const BankSigningKey& buildSigningKey()
{
    static const BankSigningKey key = [] {
        BankSigningKey k;
        std::string error;
        EXPECT_TRUE(k.readFile(NORVAK_BANK_KEY_FILE, error)) << error;
        return k;
    }();
    return key;
}

inline std::string hexOf(const std::array<uint8_t, 16>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes)
        out += {digits[b >> 4], digits[b & 15]};
    return out;
}

// Hexadecimal digits of a non-negative value, most significant first.
inline std::string hexOfBig(const BigInt& value)
{
    const uint32_t n = (value.bitLength() + 31) / 32;
    std::vector<uint32_t> words(n ? n : 1);
    value.toWords(words.data(), uint32_t(words.size()));
    std::string out;
    char part[9];
    for (size_t i = words.size(); i-- > 0;) {
        std::snprintf(part, sizeof part, "%08x", words[i]);
        out += part;
    }
    return out;
}

inline std::vector<uint8_t> fakeItemBytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

// An instrument, presets of three kinds, a reverb with two entries, two named blocks and two
// sample streams (one of them empty).
inline BankContents sampleContents()
{
    BankContents c;
    c.header = {"Test bank", "2026/12/13", 4711};

    BankInstrumentEntry grand;
    grand.entryName = "Grand D";
    grand.sampleSetName = "pedals";
    grand.data = newBankInstrument();
    grand.data.info.familyKey = "grand";
    grand.data.info.name = "d";
    grand.data.info.displayName = "Grand D";
    grand.data.rate1 = 48000.0f;
    c.instruments.push_back(grand);

    BankPresetEntry whole;
    whole.name = "Concert";
    whole.copyright = "(c) tests";
    whole.bankText = "first";
    whole.attachment = {1, 2, 3, 4, 5};
    whole.settings.instrumentKey = {"grand", "d", "Grand D"};
    whole.settings.flags = 0; // a complete record, not just its key
    whole.settings.volume = -3.5f;
    c.presets.push_back(whole);

    BankPresetEntry slot;
    slot.name = "Slow tremolo";
    slot.partType = kPartEffectSlot;
    slot.settings.effectSlots[0].type = 1;
    slot.settings.effectSlots[0].params[1] = 0.25f;
    c.presets.push_back(slot);

    ReverbParams hall;
    hall.name = "Hall";
    hall.key = "hall-1";
    hall.kind = 3;
    hall.factor = 0.5f;
    hall.entries.push_back({"Small hall", {0.1f, 2, 3, 4, 5, 6, 7, 8}});
    hall.entries.push_back({"Large hall", {0.2f, 9, 8, 7, 6, 5, 4, 3}});
    c.reverbs.push_back(hall);

    c.blobs["notes"] = {'h', 'i'};
    c.blobs["empty"] = {};

    BankSampleStream pedals{"pedals", {}};
    pedals.items.push_back({2, 0, 44100, 1.0f, 1, 300, fakeItemBytes(123, 1)});
    pedals.items.push_back({3, 7, 48000, 0.5f, 2, 10, fakeItemBytes(40, 9)});
    c.sampleStreams.push_back(pedals);
    c.sampleStreams.push_back({"nothing", {}});
    return c;
}

inline std::vector<uint8_t> writeSigned(const BankContents& c)
{
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_TRUE(writeBank(c, buildSigningKey(), out, error)) << error;
    return out;
}

// A loader that has read `bytes` through a memory provider; the provider is
// kept so that sample entries stay valid.
struct LoadedBank {
    std::unique_ptr<UStreamProviderForMemData> provider;
    RsaKey key;
    std::unique_ptr<InstrumentBankLoader> loader;
};

inline LoadedBank loadBytes(const std::vector<uint8_t>& bytes)
{
    LoadedBank b;
    b.provider = std::make_unique<UStreamProviderForMemData>(bytes.data(), bytes.size());
    b.key = buildSigningKey().publicKey();
    b.loader = std::make_unique<InstrumentBankLoader>(&b.key);
    b.loader->load(*b.provider);
    return b;
}

} // namespace kelm::test
