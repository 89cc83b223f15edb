// The build's bank signing key (NORVAK_BANK_KEY_FILE) for the bank targets and
// their seeds, and a load of bank bytes through a memory provider that also
// decodes, within a small cache, every sample item the bank lists.
#pragma once

#include "eng/storage/instrument_bank.h"
#include "eng/storage/samples_manager.h"
#include "eng/storage/ustream_provider.h"
#include "fuzz/fuzz_support.h"

namespace kelm::fuzzing {

inline const BankSigningKey& signingKey()
{
    static const BankSigningKey key = [] {
        BankSigningKey k;
        std::string error;
        require(k.readFile(NORVAK_BANK_KEY_FILE, error), "the bank signing key cannot be read");
        return k;
    }();
    return key;
}

inline void loadBank(const uint8_t* data, size_t size)
{
    UStreamProviderForMemData provider(data, size);
    // One verifying key per process, as the engine's bank collection keeps one:
    // its modulus set-up is made on the first check and kept.
    static RsaKey key = signingKey().publicKey();
    InstrumentBankLoader loader(&key);
    loader.load(provider);
    if (!loader.ok())
        return;
    SamplesManager samples(0);
    for (const SampleEntry& entry : loader.samples)
        (void)samples.decode(entry.source, 0.0f);
}

} // namespace kelm::fuzzing
