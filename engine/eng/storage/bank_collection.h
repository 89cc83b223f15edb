// Everything the engine has read from instrument banks apart from the presets:
// instruments, sample entries pointing into the banks, reverb definitions,
// named data blocks and the banks' stream providers, with the public key that
// checks bank signatures.
//
// The lists only grow while the collection lives, so pointers handed out stay
// valid until it is destroyed, and lookups that search from the newest element
// find the most recently loaded match. Every operation takes the collection's
// recursive lock; the bank itself is read outside it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bas/mutex.h"
#include "eng/storage/instrument_bank.h"

namespace kelm {

// The failure of a load: the first one is kept when the caller reuses it.
struct BankLoadError {
    std::string text;
    int32_t code = kBankLoaded;
};

class BankCollection {
public:
    // With the engine's compiled-in public key.
    BankCollection();
    // With another key (tests, tools).
    explicit BankCollection(const RsaKey& key);
    ~BankCollection();
    BankCollection(const BankCollection&) = delete;
    BankCollection& operator=(const BankCollection&) = delete;

    // The registered provider of the same source (the new one is then
    // deleted), or the new one, now owned by the collection. Null for null.
    const UStreamProvider* registerProvider(std::unique_ptr<UStreamProvider> provider);

    // Loads one bank: registers its provider, reads it and, when `errorOut`
    // held no failure and the load succeeded, takes its contents over and
    // appends its presets (names made unique) to `presetsOut`. `headerOut`
    // gets the bank's title, date and number in every case. Returns the
    // registered provider.
    const UStreamProvider* loadBank(std::unique_ptr<UStreamProvider> provider,
        std::vector<std::unique_ptr<Preset>>& presetsOut, BankHeader& headerOut,
        BankLoadError& errorOut);

    // Adds the engine's own short sample ("-default-", kind 9, id 0).
    void loadDefaults();

    // Takes a successful loader's contents over; false (nothing taken, the
    // loader marked failed) when one of its presets cannot be used.
    bool adopt(InstrumentBankLoader& loader, std::vector<std::unique_ptr<Preset>>& presetsOut);

    // Lookups; null when nothing matches.
    BankInstrument* findInstrument(const InstrumentKey& key);
    BankInstrument* findInstrumentExact(const InstrumentKey& key);
    const SampleEntry* findSample(const std::string& setName, int32_t kind, int32_t id);
    // Compares the key (the long name) only.
    const ReverbParams* findReverb(const ReverbKey& names);
    const std::vector<uint8_t>* findBlob(const std::string& name);

    // Appends every entry of (setName, kind), newest first.
    void collectSamples(SampleSet& set, bool useSetRate, const std::string& setName, int32_t kind);
    bool addSample(SampleSet& set, bool useSetRate, const std::string& setName, int32_t kind, int32_t id);

    // Snapshots in load order.
    std::vector<const BankInstrument*> instrumentList();
    std::vector<const ReverbParams*> reverbList();
    size_t sampleCount();
    size_t providerCount();

    RsaKey& key() { return *key_; }

    // The engine's own short sample: 1039 frames of 16-bit mono PCM at 44100 Hz.
    static const std::vector<uint8_t>& defaultSampleBlock();

private:
    // Checks the presets of a loader before anything is taken over.
    bool checkPresets(InstrumentBankLoader& loader);
    BankInstrument* findInstrumentIn(const std::vector<BankInstrument*>& list, const InstrumentKey& key);

    std::vector<std::unique_ptr<BankInstrument>> instruments_;
    std::vector<std::unique_ptr<SampleEntry>> samples_;
    std::vector<std::unique_ptr<ReverbParams>> reverbs_;
    std::map<std::string, std::vector<uint8_t>> blobs_;
    Mutex lock_;
    std::vector<std::unique_ptr<UStreamProvider>> providers_;
    std::unique_ptr<RsaKey> key_;
};

// Makes every preset name unique among presets of the same bank: "Name",
// "Name (2)", "Name (3)" ... in the order given, against the presets already
// in `existing`. Keeps a name when every candidate up to 9999 is taken.
class PresetNameUniquifier {
public:
    explicit PresetNameUniquifier(const std::vector<std::unique_ptr<Preset>>& existing);
    // The name to give a preset of `bank` named `name`; records it as taken.
    std::string take(const std::string& name, const std::string& bank);

private:
    static std::string keyOf(const std::string& name, const std::string& bank);
    std::unordered_set<std::string> taken_;
    std::unordered_map<std::string, int> nextSuffix_;
};

} // namespace kelm
