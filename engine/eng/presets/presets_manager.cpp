/*
 * Gives one owner its own copy of the shared preset store. sync lets the store rescan and copies
 * its lists only when its generation has moved, while bank lookups go straight to the store.
 */
#include "eng/presets/presets_manager.h"

#include "bas/error.h"
#include "eng/storage/instrument_bank.h"

namespace kelm {

// PresetCatalog is the first base, so it is already constructed when CatalogPresetSource receives
// a reference to it.
PresetsManager::PresetsManager() : CatalogPresetSource(static_cast<const PresetCatalog&>(*this))
{
    store_ = PresetsManagerSharedData::singleton();
    store_->initialise();
    sync(true);
}

PresetsManager::~PresetsManager()
{
    if (store_) store_->release();
    store_ = nullptr;
    if (guard_ != kGuard) checkGuardWord(kGuard, guard_);
    guard_ = kDeadGuard;
}

void PresetsManager::sync(bool force)
{
    MutexLocker viewLock(lock_);
    MutexLocker storeLock(store_->lock());
    store_->rescan(force);
    // Both locks are still held here, so generation and lists belong together.
    if (store_->generation() == seenGeneration_) return;
    assign(store_->presets(), store_->instruments(), store_->reverbNames());
    seenGeneration_ = store_->generation();
}

BankFileRecord PresetsManager::loadMemoryBank(const uint8_t* data, size_t size)
{
    BankFileRecord record = store_->loadMemoryBank(data, size);
    sync(false);
    return record;
}

const InstrumentData* PresetsManager::instrumentData(const InstrumentKey& key)
{
    // banks() is searched directly, so the lock is taken here; the two lookups below leave that to
    // the store.
    MutexLocker storeLock(store_->lock());
    return store_->banks().findInstrument(key);
}

bool PresetsManager::instrumentSamples(const InstrumentKey& key, const BankInstrument*& instrument,
    SampleSet& set) const
{
    return store_->instrumentSamples(key, instrument, set);
}

bool PresetsManager::findReverb(const ReverbKey& key, const ReverbParams*& reverb, SampleSet& set) const
{
    return store_->findReverb(key, reverb, set);
}

} // namespace kelm
