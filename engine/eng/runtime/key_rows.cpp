/*
 * Keeps the playing state of the keys: which voices sound in which row, which channels hold them,
 * and which voice gives way when none is free. A voice is linked into two lists at once, its row's
 * and its channel record's, and addVoice puts it at the head of both. Voices and channel records
 * come from pools filled at construction and return there for reuse. New key settings arrive as a
 * payload from applyModel; switchRows swaps its rows in and moves the sounding voices and records
 * across. VoiceAllocator works on top of both, freeing or fading voices found through the rows.
 */
#include "eng/runtime/key_rows.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "bas/report_ring.h"

namespace kelm {

namespace {
// Counts the times VoiceAllocator::acquire found the pool empty, over all allocators. Relaxed
// order is enough because no other data is published through it.
std::atomic<uint64_t> gExhaustions{0};
constexpr uint32_t kRowsMaxChannel = 1023;
// Lies above kRowsMaxChannel, so it can't be mistaken for a single channel's number.
constexpr uint32_t kRowsAllChannels = 0xfffe;
} // namespace

uint64_t voicePoolExhaustions()
{
    return gExhaustions.load(std::memory_order_relaxed);
}

// ---- VoicePool ---------------------------------------------------------------

VoicePool::VoicePool(const Factory& factory, uint32_t size)
{
    all_.reserve(size);
    for (uint32_t i = 0; i < size; ++i) {
        std::unique_ptr<RowVoice> v = factory(i);
        // A null from the factory ends the filling: the pool is then smaller than asked, and the
        // voices made so far stay usable.
        if (!KELM_CHECK(v != nullptr)) break;
        v->index = i;
        RowVoice* raw = v.release();
        all_.push_back(raw);
        bag_.add(raw);
    }
}

VoicePool::~VoicePool()
{
    bag_.releaseAll();
    bag_.deleteAll();
}

RowVoice* VoicePool::acquire()
{
    auto* v = static_cast<RowVoice*>(bag_.acquire());
    if (v == nullptr) return nullptr;
    // A reused voice still carries its last note's state. Channel, note, row and velocity are not
    // reset here, so the caller must set them before addVoice.
    v->fading = v->finished = v->startPending = false;
    v->plainRelease = v->allNotesOffMark = v->bowed = false;
    v->damperActive = v->damped = v->held = v->luteStop = false;
    v->age = 0;
    v->startOffset = 0;
    v->envelope = 1.0f;
    v->superSostenuto = 0.0f;
    v->nextInRow = v->nextInChannel = nullptr;
    return v;
}

// The voice must already be off its row's and channel's lists, which this does not touch;
// VoiceAllocator::free and switchRows call removeVoice first.
void VoicePool::release(RowVoice* voice)
{
    voice->retire();
    bag_.release(voice);
}

// ---- KeyState ----------------------------------------------------------------

ChannelRecord* KeyState::findRecord(uint32_t channel) const
{
    for (ChannelRecord* r = records; r != nullptr; r = r->next)
        if (r->channel == channel) return r;
    return nullptr;
}

// Clears the record's links, so a caller that wants it in a chain sets next afterwards, as
// addVoice does.
void KeyState::initRecord(ChannelRecord& r, uint32_t channel) const
{
    r.held = false;
    r.channel = channel;
    r.dampingRate = 1.0f / settings.shortestDamping;
    r.next = nullptr;
    r.voices = nullptr;
    r.damper = r.damperBeforePedal = restingDamper();
}

// On a false from the first check or from an empty record pool the voice is not linked; a false
// from the closing check() comes after it was linked.
bool KeyState::addVoice(KeyStateArray& rows, RowVoice* voice)
{
    if (!KELM_CHECK(voice != nullptr && voice->channel <= kRowsMaxChannel)) return false;
    ChannelRecord* prev = nullptr;
    ChannelRecord* r = records;
    while (r != nullptr && r->channel != voice->channel) {
        prev = r;
        r = r->next;
    }
    if (r != nullptr) {
        // The channel struck last is kept at the head, the one record dropChannelRecord refuses to
        // give back. With prev null the record is there already.
        if (prev != nullptr) { // to the front
            prev->next = r->next;
            r->next = records;
            records = r;
        }
    } else {
        r = rows.takeRecord();
        if (r == nullptr) return false;
        initRecord(*r, voice->channel);
        r->next = records;
        records = r;
    }
    r->held = true;
    // Inserting at the head keeps the lists newest first. VoiceAllocator::acquire relies on this
    // to find a row's oldest voice at the tail, and releaseChannel to read the newest velocity.
    voice->nextInRow = voices;
    voices = voice;
    voice->nextInChannel = r->voices;
    r->voices = voice;
    ++voiceCount;
    return KELM_CHECK(check());
}

bool KeyState::removeVoice(RowVoice* voice)
{
    ChannelRecord* r = findRecord(voice->channel);
    if (!KELM_CHECK(r != nullptr)) return false;
    // Walks the links rather than the voices, so removing the head needs no special case.
    RowVoice** link = &voices;
    while (*link != nullptr && *link != voice) link = &(*link)->nextInRow;
    if (!KELM_CHECK(*link == voice)) return false;
    *link = voice->nextInRow;
    link = &r->voices;
    while (*link != nullptr && *link != voice) link = &(*link)->nextInChannel;
    // Absence is tolerated here, unlike in the row's list, because resetChannels empties a
    // record's list while the row keeps its voices.
    if (*link == voice) *link = voice->nextInChannel;
    voice->nextInRow = voice->nextInChannel = nullptr;
    --voiceCount;
    return true;
}

void KeyState::releaseChannel(uint32_t channel, float velocity)
{
    if (channel != kRowsAllChannels && !KELM_CHECK(channel <= kRowsMaxChannel)) return;
    const float shortest = settings.shortestDamping;
    const float longest = settings.longestDamping;
    for (ChannelRecord* r = records; r != nullptr; r = r->next) {
        if (channel != kRowsAllChannels && r->channel != channel) continue;
        r->held = false;
        // A release velocity of 0 counts as 1, which leaves the damping time unscaled below.
        const float v = velocity == 0.0f ? 1.0f : velocity;
        float d = shortest;
        const float l = settings.velocityDependence;
        if (l != 1.0f && r->voices != nullptr) {
            const float e = r->voices->velocity;
            // The newest voice's velocity stretches the time: with l = 3, velocity 1 gives 3 times
            // the shortest and velocity 0.5 gives 0.0625 * 2 + 1 = 1.125 times.
            d *= std::pow(e, 4.0f) * (l - 1.0f) + 1.0f;
        }
        if (v != 1.0f && shortest > 0.0f && longest > 0.0f) {
            // The exponent is chosen so that the slowest release, 1/127, scales by exactly longest
            // / shortest. With 0.1 and 1.0, a velocity of 1/127 turns 0.1 into 1.0, and 1 would
            // leave it at 0.1.
            const float exponent = -std::log(shortest / longest) / std::log(127.0f);
            d /= std::pow(std::min(std::max(v, 1.0f / 127.0f), 1.0f), exponent);
        }
        d = std::min(std::max(d, shortest), longest);
        r->dampingRate = 1.0f / d;
    }
}

void KeyState::resetChannels(KeyStateArray& rows)
{
    if (records == nullptr) {
        records = rows.takeRecord();
        if (records == nullptr) return;
    } else {
        ChannelRecord* r = records->next;
        while (r != nullptr) {
            ChannelRecord* next = r->next;
            rows.giveRecord(r);
            r = next;
        }
    }
    // Has to follow the loop: initRecord clears next, after which the rest of the chain could not
    // be reached to give it back.
    initRecord(*records, 7);
    sostenuto = superSostenuto = false;
    bounce[1] = 0;
}

// Gives a record back only when losing it changes nothing: it is not the head, neither it nor the
// head is held, its damper is at rest and equals the head's, and no voice of the row uses its
// channel. Otherwise it returns silently.
void KeyState::dropChannelRecord(KeyStateArray& rows, ChannelRecord* record)
{
    if (record == records || record->held || records->held) return;
    if (record->damper != restingDamper() || record->damper != records->damper) return;
    for (RowVoice* v = voices; v != nullptr; v = v->nextInRow)
        if (v->channel == record->channel) return;
    ChannelRecord* prev = records;
    while (prev->next != nullptr && prev->next != record) prev = prev->next;
    if (!KELM_CHECK(prev->next == record)) return;
    prev->next = record->next;
    rows.giveRecord(record);
}

// The invariants of a row: voiceCount matches the list, each voice's channel has a record, and no
// channel has two.
bool KeyState::check() const
{
    int n = 0;
    for (RowVoice* v = voices; v != nullptr; v = v->nextInRow) {
        ++n;
        if (findRecord(v->channel) == nullptr) return false;
    }
    if (n != voiceCount) return false;
    // Whole channel numbers: channels 3 and 35 are two records.
    for (ChannelRecord* a = records; a != nullptr; a = a->next)
        for (ChannelRecord* b = a->next; b != nullptr; b = b->next)
            if (a->channel == b->channel) return false;
    return true;
}

// ---- KeyStateArray -----------------------------------------------------------

KeyStateArray::KeyStateArray(RtUpdateContext* context) : RtUpdatable(context), recordPool_(kRecordPoolSize)
{
    for (uint32_t i = 0; i < kRecordPoolSize; ++i) recordPool_[i].next = i + 1 < kRecordPoolSize ? &recordPool_[i + 1] : nullptr;
    freeList_ = recordPool_.data();
    freeCount_ = kRecordPoolSize;
}

// Only the links are cleared; the other fields keep their previous user's values until initRecord
// runs.
ChannelRecord* KeyStateArray::takeRecord()
{
    if (!KELM_CHECK(freeList_ != nullptr)) return nullptr;
    ChannelRecord* r = freeList_;
    freeList_ = r->next;
    --freeCount_;
    r->next = nullptr;
    r->voices = nullptr;
    return r;
}

// Overwrites next, so a caller walking a chain must read the following record first.
void KeyStateArray::giveRecord(ChannelRecord* record)
{
    record->voices = nullptr;
    record->next = freeList_;
    freeList_ = record;
    ++freeCount_;
}

// The result tells whether the number of keys changed, not whether a payload was made: changed
// settings for the same number of keys send a payload and return false.
bool KeyStateArray::applyModel(const std::vector<KeySettings>& keys)
{
    const bool countChanged = keys.size() != cache_.size();
    if (built_ && keys == cache_) return countChanged;
    auto* data = new Data;
    data->rows.resize(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) data->rows[i].settings = keys[i];
    cache_ = keys;
    built_ = true;
    setPayload(data);
    return countChanged;
}

void KeyStateArray::carryRow(KeyState& to, KeyState& from)
{
    to.voices = from.voices;
    to.voiceCount = from.voiceCount;
    to.lastVelocity = from.lastVelocity;
    to.sostenuto = from.sostenuto;
    to.superSostenuto = from.superSostenuto;
    std::copy(std::begin(from.bounce), std::end(from.bounce), std::begin(to.bounce));
    // The records move with their channel lists, so voices need no relinking. Their damping rates
    // still stem from the old settings until the next releaseChannel or initRecord.
    std::swap(to.records, from.records);
    from.voices = nullptr;
    from.voiceCount = 0;
    if (to.settings.hasDamper != from.settings.hasDamper) {
        const float oldRest = from.restingDamper();
        // Only a damper standing exactly at the old rest value of 1 follows to the new one; a
        // damper at another position stays where it is.
        for (ChannelRecord* r = to.records; r != nullptr; r = r->next)
            if (oldRest == 1.0f && r->damper == 1.0f) r->damper = r->damperBeforePedal = to.restingDamper();
    }
    to.newRow = false;
}

bool KeyStateArray::switchRows(VoicePool& pool)
{
    auto* data = static_cast<Data*>(pendingPayload());
    if (data == nullptr) return true;
    // The live rows and the payload's change places: the payload takes the old rows
    // back to the control side, which frees them.
    rows_.swap(data->rows);
    std::vector<KeyState>& old = data->rows;
    bool ok = true;
    const std::size_t common = std::min(old.size(), rows_.size());
    for (std::size_t i = 0; i < common; ++i) carryRow(rows_[i], old[i]);
    for (std::size_t i = common; i < old.size(); ++i) {
        // A row that disappears should have no voices left. If it has, they are taken back to the
        // pool at once and the result is false, though the switch still completes.
        if (!KELM_CHECK(old[i].voices == nullptr)) {
            ok = false;
            while (RowVoice* v = old[i].voices) {
                old[i].removeVoice(v);
                v->cancelStart();
                pool.release(v);
            }
        }
    }
    for (KeyState& row : rows_) {
        if (row.records == nullptr) {
            row.records = takeRecord();
            if (row.records != nullptr) row.initRecord(*row.records, 7);
        }
    }
    // The records belong to this array's pool, not to the payload, so they must be back in the
    // free list and unlinked before the old rows are freed.
    for (KeyState& row : old) {
        ChannelRecord* r = row.records;
        while (r != nullptr) {
            ChannelRecord* next = r->next;
            giveRecord(r);
            r = next;
        }
        row.records = nullptr;
    }
    return ok;
}

// ---- ChannelValueMap ---------------------------------------------------------

void ChannelValueMap::set(uint32_t channel, float value)
{
    if (channel == kAll) {
        // Overrides all channels without touching their entries. With allStamp_ raised from 4 to
        // 5, an entry stamped 4 is ignored by lookup, until set() for its channel stamps it 5.
        ++generation_;
        allStamp_ = generation_;
        allValue_ = value;
    } else if (channel < kChannels) {
        entries_[channel] = {allStamp_, value};
    }
    last_ = value;
}

float ChannelValueMap::lookup(uint32_t channel) const
{
    // For kAll this is the value of the latest set() for whichever channel, even one out of range.
    if (channel == kAll) return last_;
    if (channel >= kChannels) return allValue_;
    const Entry& e = entries_[channel];
    // An entry set before the last all-channels setting has been overridden.
    return e.stamp < allStamp_ ? allValue_ : e.value;
}

void ChannelValueMap::reset(float value)
{
    set(kAll, value);
}

// ---- VoiceAllocator ----------------------------------------------------------

void VoiceAllocator::free(RowVoice* voice)
{
    // Unlinking comes first, because the pool may hand the voice out again and acquire clears its
    // links.
    if (voice->row < rows.size()) rows.rows()[voice->row].removeVoice(voice);
    voice->cancelStart();
    pool.release(voice);
}

RowVoice* VoiceAllocator::acquire()
{
    if (RowVoice* v = pool.acquire()) return v;
    // Only the first exhaustion is reported; later ones are just counted.
    if (gExhaustions.fetch_add(1, std::memory_order_relaxed) == 0)
        deferReport(kReportWarning, "ofiz", "Not enough voices!");
    RowVoice* oldest = nullptr;
    for (KeyState& row : rows.rows()) {
        RowVoice* last = row.voices;
        if (last == nullptr) continue;
        while (last->nextInRow != nullptr) last = last->nextInRow;
        if (oldest == nullptr || last->age > oldest->age) oldest = last; // ties: the lower row
    }
    if (!KELM_CHECK(oldest != nullptr)) return nullptr;
    // The oldest voice is cut off without a fade, since its slot is needed immediately; stealOne
    // is the gradual way.
    free(oldest);
    RowVoice* v = pool.acquire();
    KELM_CHECK(v != nullptr);
    return v;
}

float VoiceAllocator::score(const RowVoice& v) const
{
    const int count = v.row < rows.size() ? std::max(rows.rows()[v.row].voiceCount, 1) : 1;
    return ((113.0f - float(v.note)) * (1.0f / 127.0f) + v.startWeight + v.envelope) / float(count);
}

const RowVoice* VoiceAllocator::priority(const RowVoice* best, const RowVoice* candidate) const
{
    // Voices already fading or just started are passed over: at an internalRate of 48000, those
    // with an age below 4800.
    if (candidate->fading || float(candidate->age) < 0.1f * internalRate) return best;
    if (best == nullptr) return candidate;
    return score(*best) > score(*candidate) ? candidate : best;
}

bool VoiceAllocator::stealOne()
{
    if (pool.activeCount() == 0 || rows.size() == 0) return false;
    const RowVoice* best = nullptr;
    for (KeyState& row : rows.rows())
        for (RowVoice* v = row.voices; v != nullptr; v = v->nextInRow) best = priority(best, v);
    if (best == nullptr) return false;
    auto* chosen = const_cast<RowVoice*>(best);
    // Keeps the next call from choosing the same voice again. It stays in its row and in the
    // pool's active count for now.
    chosen->fading = true;
    chosen->fadeOut(0.01f);
    return true;
}

int VoiceAllocator::findKeyHeldByChannel(uint32_t channel) const
{
    int found = -1;
    const auto& all = rows.rows();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].voices == nullptr) continue;
        const ChannelRecord* r = all[i].findRecord(channel);
        // The search goes on after a match, so the highest held row wins; -1 means none. The row
        // needs a sounding voice, but not necessarily one of this channel.
        if (r != nullptr && r->held) found = int(i);
    }
    return found;
}

} // namespace kelm
