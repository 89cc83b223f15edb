/*
 * Gathers the contents of loaded instrument banks and answers lookups on them. A load registers
 * the stream provider, lets a loader read through it, checks the presets and then moves the
 * loader's lists into the members, where instrument, sample and reverb lookups scan from the back.
 * Presets go to the caller instead, once pending values are refreshed from the instruments just
 * taken over and their names are made distinct. Checking comes before moving, so a bank with an
 * unusable preset leaves nothing behind but its provider.
 */
#include "eng/storage/bank_collection.h"

#include <algorithm>
#include <cmath>

#include "bank_public_key.h" // generated at configure time
#include "bas/error.h"
#include "bas/string_utils.h"
#include "eng/storage/ustream_provider.h"

namespace kelm {

namespace {

constexpr const char* kDefaultSetName = "-default-";
constexpr int32_t kDefaultKind = 9;
constexpr uint32_t kDefaultFrames = 1039;
constexpr uint32_t kDefaultRate = 44100;
constexpr int kMaxNameSuffix = 9999;

// Applies the key fallbacks of instrument lookups to an exact search.
template <class Exact>
BankInstrument* findWithFallbacks(const InstrumentKey& key, Exact exact)
{
    // An exact hit ends the search, so the fallbacks below cannot override it.
    if (BankInstrument* found = exact(key))
        return found;
    // The retry drops the display name as well, and its result is final even when null.
    if (key.familyKey == "r1" && key.name.empty())
        return exact(InstrumentKey{"r2", "", ""});
    // With an empty name the last retry would repeat the search that has just failed.
    if (key.name.empty())
        return nullptr;
    return exact(InstrumentKey{key.familyKey, "", key.displayName});
}

} // namespace

BankCollection::BankCollection()
    : key_(std::make_unique<RsaKey>(BigInt::fromWords(&bankkey::kExponent, 1),
          BigInt::fromWords(bankkey::kModulusWords, bankkey::kModulusWordCount)))
{
}

// The digits are shared with the caller's key through BigInt's plain, non-atomic share count, so
// both keys fall under BigInt's one-thread rule. The Montgomery context is not taken along; the
// first transform prepares it.
BankCollection::BankCollection(const RsaKey& key) : key_(std::make_unique<RsaKey>(key.e, key.N)) {}

BankCollection::~BankCollection()
{
    // Sample entries point at providers: drop them first.
    samples_.clear();
    instruments_.clear();
    reverbs_.clear();
    // Left to themselves, members die in reverse order of declaration, which would free providers_
    // before samples_. Clearing by hand turns that round.
    providers_.clear();
}

const UStreamProvider* BankCollection::registerProvider(std::unique_ptr<UStreamProvider> provider)
{
    if (!KELM_CHECK(provider != nullptr))
        return nullptr;
    MutexLocker hold(lock_);
    // On a match the new provider dies with the parameter, so callers must go on with the returned
    // pointer.
    for (const auto& registered : providers_)
        if (registered->isSameSource(*provider))
            return registered.get();
    providers_.push_back(std::move(provider));
    return providers_.back().get();
}

const UStreamProvider* BankCollection::loadBank(std::unique_ptr<UStreamProvider> provider,
    std::vector<std::unique_ptr<Preset>>& presetsOut,
    BankHeader& headerOut, BankLoadError& errorOut)
{
    // A null provider takes the open-failed path below instead of tripping the check in
    // registerProvider.
    const UStreamProvider* registered = provider ? registerProvider(std::move(provider)) : nullptr;
    InstrumentBankLoader loader(key_.get());
    if (registered)
        loader.load(*registered);
    else
        loader.fail(kBankOpenFailed, "open failed");
    // Done before the error is copied out, so that an unusable preset reaches errorOut. adopt
    // checks again for callers that come to it directly.
    if (loader.ok())
        checkPresets(loader);
    // After a first failure in a reused errorOut, later banks are still read and give their
    // header, but they are not taken over.
    if (errorOut.code == kBankLoaded) {
        errorOut.text = loader.errorText;
        errorOut.code = loader.state;
    }
    headerOut = loader.header();
    if (errorOut.code == kBankLoaded)
        adopt(loader, presetsOut);
    return registered;
}

BankInstrument* BankCollection::findInstrumentIn(const std::vector<BankInstrument*>& list, const InstrumentKey& key)
{
    // For each key tried, the bank's own list comes first and the collection second. An exact
    // match already held therefore beats a fallback match in the new bank.
    return findWithFallbacks(key, [&](const InstrumentKey& k) -> BankInstrument* {
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (k.matches((*it)->info))
                return *it;
        return findInstrumentExact(k);
    });
}

bool BankCollection::checkPresets(InstrumentBankLoader& loader)
{
    // The instruments the presets may refresh from: those of the bank that
    // will be taken over, searched before the ones already held.
    std::vector<BankInstrument*> bankInstruments;
    // The same filter as in adopt: an instrument without a sample set is not taken over, so no
    // preset may pass by relying on it.
    for (const auto& i : loader.instruments)
        if (!i->sampleSetName.empty())
            bankInstruments.push_back(i.get());
    for (const auto& p : loader.presets) {
        const char* problem = nullptr;
        if (p->name.empty())
            problem = "preset without a name";
        else if (p->params.derivePending && p->partType != kPartWhole)
            problem = "preset part asks for instrument values";
        else if (p->params.derivePending && !findInstrumentIn(bankInstruments, p->params.instrumentKey))
            problem = "preset of an unknown instrument";
        // The first problem ends the check and marks the whole loader as failed.
        if (problem) {
            loader.fail(kBankCorrupt, problem);
            warning("bank", "%s: \"%s\"", problem, p->name.c_str());
            return false;
        }
    }
    return true;
}

bool BankCollection::adopt(InstrumentBankLoader& loader, std::vector<std::unique_ptr<Preset>>& presetsOut)
{
    if (!loader.ok() || !checkPresets(loader))
        return false;
    {
        // One lock spans the whole move, so other threads find either none of the bank's entries
        // or all of them.
        MutexLocker hold(lock_);
        for (auto& i : loader.instruments)
            if (!i->sampleSetName.empty())
                instruments_.push_back(std::move(i));
        for (auto& r : loader.reverbs)
            reverbs_.push_back(std::move(r));
        // Each entry gets its own heap block, so pointers from findSample survive the growth of
        // samples_.
        for (SampleEntry& s : loader.samples)
            samples_.push_back(std::make_unique<SampleEntry>(std::move(s)));
        // emplace leaves an existing name as it is: unlike the newest-first lookups, findBlob
        // gives the block that was loaded first.
        for (auto& [name, bytes] : loader.blobs)
            blobs_.emplace(name, std::move(bytes));
        // This also destroys the instruments skipped above, which the loader still owns.
        loader.instruments.clear();
        loader.reverbs.clear();
        loader.samples.clear();
        loader.blobs.clear();
    }

    // Seeded once from the caller's list; take then records each new name, so equal names within
    // this bank are told apart too.
    PresetNameUniquifier names(presetsOut);
    for (auto& p : loader.presets) {
        // The bank's instruments now sit at the end of instruments_, so the newest-first search
        // meets them first, just as the check did.
        if (p->params.derivePending)
            if (BankInstrument* instrument = findInstrument(p->params.instrumentKey))
                p->params.updateDerived(*instrument);
        p->setName(names.take(p->name, p->bank), 0);
        presetsOut.push_back(std::move(p));
    }
    loader.presets.clear();
    return true;
}

// Uses the same adopt step as a real bank, with a loader filled by hand and no presets. A further
// call adds another entry instead of replacing the first.
void BankCollection::loadDefaults()
{
    const std::vector<uint8_t>& block = defaultSampleBlock();
    const UStreamProvider* provider =
        registerProvider(std::make_unique<UStreamProviderForMemData>(block.data(), block.size()));
    InstrumentBankLoader loader(key_.get());
    loader.addPcmSample(kDefaultSetName, kDefaultKind, 0, *provider, 0, 1, kDefaultFrames, kDefaultRate);
    std::vector<std::unique_ptr<Preset>> none;
    adopt(loader, none);
}

BankInstrument* BankCollection::findInstrumentExact(const InstrumentKey& key)
{
    MutexLocker hold(lock_);
    for (auto it = instruments_.rbegin(); it != instruments_.rend(); ++it)
        if (key.matches((*it)->info))
            return it->get();
    return nullptr;
}

BankInstrument* BankCollection::findInstrument(const InstrumentKey& key)
{
    return findWithFallbacks(key, [this](const InstrumentKey& k) { return findInstrumentExact(k); });
}

const SampleEntry* BankCollection::findSample(const std::string& setName, int32_t kind, int32_t id)
{
    MutexLocker hold(lock_);
    for (auto it = samples_.rbegin(); it != samples_.rend(); ++it)
        if ((*it)->kind == kind && (*it)->id == id && (*it)->setName == setName)
            return it->get();
    return nullptr;
}

const ReverbParams* BankCollection::findReverb(const ReverbKey& names)
{
    MutexLocker hold(lock_);
    for (auto it = reverbs_.rbegin(); it != reverbs_.rend(); ++it)
        if ((*it)->key == names.longName)
            return it->get();
    return nullptr;
}

const std::vector<uint8_t>* BankCollection::findBlob(const std::string& name)
{
    MutexLocker hold(lock_);
    auto it = blobs_.find(name);
    return it == blobs_.end() ? nullptr : &it->second;
}

// Entries with a repeated id are all appended, whereas addSample takes just the newest one.
void BankCollection::collectSamples(SampleSet& set, bool useSetRate, const std::string& setName, int32_t kind)
{
    MutexLocker hold(lock_);
    for (auto it = samples_.rbegin(); it != samples_.rend(); ++it)
        if ((*it)->kind == kind && (*it)->setName == setName)
            set.items.push_back({kind, (*it)->id, useSetRate, (*it)->source, nullptr});
}

bool BankCollection::addSample(SampleSet& set, bool useSetRate, const std::string& setName, int32_t kind, int32_t id)
{
    // The lock is free again once findSample returns; the entry stays usable because entries are
    // not removed before the destructor runs.
    const SampleEntry* entry = findSample(setName, kind, id);
    if (!entry)
        return false;
    set.items.push_back({kind, id, useSetRate, entry->source, nullptr});
    return true;
}

std::vector<const BankInstrument*> BankCollection::instrumentList()
{
    MutexLocker hold(lock_);
    std::vector<const BankInstrument*> out;
    for (const auto& i : instruments_)
        out.push_back(i.get());
    return out;
}

std::vector<const ReverbParams*> BankCollection::reverbList()
{
    MutexLocker hold(lock_);
    std::vector<const ReverbParams*> out;
    for (const auto& r : reverbs_)
        out.push_back(r.get());
    return out;
}

size_t BankCollection::sampleCount()
{
    MutexLocker hold(lock_);
    return samples_.size();
}

size_t BankCollection::providerCount()
{
    MutexLocker hold(lock_);
    return providers_.size();
}

const std::vector<uint8_t>& BankCollection::defaultSampleBlock()
{
    // A short knock: a noise burst under a fast exponential decay, silent by
    // the end. Fixed seed, so the block is the same in every process.
    static const std::vector<uint8_t> block = [] {
        std::vector<uint8_t> bytes;
        bytes.reserve(kDefaultFrames * 2);
        uint32_t seed = 0x2545f491u;
        for (uint32_t n = 0; n < kDefaultFrames; ++n) {
            // Unsigned arithmetic wraps modulo 2^32, which keeps the sequence well defined.
            seed = seed * 1103515245u + 12345u;
            // Bits 8 to 23 give 0 to 65535, mapped to -1.0 up to just below 1.0.
            const double noise = double(int32_t(seed >> 8 & 0xffff) - 32768) / 32768.0;
            // Rises linearly over 8 frames, then falls by a factor of e every 90: about 0.368 at
            // frame 98. At frame 1038 it is near 0.00001, and 24000 times that rounds to 0.
            const double envelope = n < 8 ? double(n) / 8.0 : std::exp(-double(n - 8) / 90.0);
            const auto value = int16_t(std::lround(24000.0 * envelope * noise));
            // Low byte first: -2 is stored as fe ff.
            bytes.push_back(uint8_t(uint16_t(value) & 0xff));
            bytes.push_back(uint8_t(uint16_t(value) >> 8));
        }
        return bytes;
    }();
    return block;
}

// ---- Unique preset names ------------------------------------------------------------

PresetNameUniquifier::PresetNameUniquifier(const std::vector<std::unique_ptr<Preset>>& existing)
{
    for (const auto& p : existing)
        taken_.insert(keyOf(p->name, p->bank));
}

std::string PresetNameUniquifier::keyOf(const std::string& name, const std::string& bank)
{
    std::string key = bank;
    // The separator keeps pairs apart that would join to the same text, such as bank "ab" with
    // name "c" and bank "a" with name "bc".
    key += '\0';
    key += name;
    return key;
}

std::string PresetNameUniquifier::take(const std::string& name, const std::string& bank)
{
    // Candidates below the remembered suffix were all taken when it was
    // remembered, and taken names stay taken.
    int& next = nextSuffix_[keyOf(name, bank)];
    for (int j = std::max(next, 1); j <= kMaxNameSuffix; ++j) {
        std::string candidate = j == 1 ? name : name + strFormat(" (%d)", j);
        if (taken_.insert(keyOf(candidate, bank)).second) {
            // With "Pad" already taken, j = 1 fails, "Pad (2)" is returned and next becomes 3.
            next = j + 1;
            return candidate;
        }
    }
    // Later calls for this name now skip the loop at once.
    next = kMaxNameSuffix + 1;
    return name;
}

} // namespace kelm
