/*
 * Keeps an instance's parameters and turns them into the controls chunk and back. Value changes
 * from the host, the editor or a restored chunk pass through UpdateParameterNormalizedValue, which
 * stores the value and then calls SetDirty to post a packet to the algorithm. One mutex guards
 * values and touch states; it is not recursive, so no method here calls another locking one while
 * holding it. Initialize has to come before packets can go out.
 */
#include "AaxInterface.h"

#include <algorithm>
#include <cstring>

namespace Fennick {

Parameter* EffectParameters::AddParameter(Parameter parameter)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return parameters_.Add(std::move(parameter));
}

// Returns null for a duplicate identifier and keeps the first parameter. Each parameter lives in
// its own heap object, so the pointers in order_ and those returned stay valid as the map grows.
Parameter* ParameterManager::Add(Parameter parameter)
{
    if (byId_.count(parameter.id))
        return nullptr;
    auto owned = std::make_unique<Parameter>(std::move(parameter));
    Parameter* p = owned.get();
    byId_.emplace(p->id, std::move(owned));
    order_.push_back(p);
    return p;
}

Parameter* ParameterManager::Find(const std::string& id)
{
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : it->second.get();
}

const Parameter* ParameterManager::Find(const std::string& id) const
{
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : it->second.get();
}

// Both pointers are stored before the EffectInit hook runs, so a derived class can already use the
// controller and post packets there.
Result EffectParameters::Initialize(IController* controller, IPacketSink* packets)
{
    controller_ = controller;
    packets_ = packets;
    return EffectInit();
}

Result EffectParameters::TouchParameter(const std::string& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Parameter* p = parameters_.Find(id);
    if (!p)
        return kErrorUnknownParameter;
    p->touched = true;
    return kSuccess;
}

Result EffectParameters::ReleaseParameter(const std::string& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Parameter* p = parameters_.Find(id);
    if (!p)
        return kErrorUnknownParameter;
    p->touched = false;
    return kSuccess;
}

Result EffectParameters::SetParameterFromEditor(const std::string& id, double value)
{
    // The host applies the editor's value and answers with an update of unspecified source.
    return UpdateParameterNormalizedValue(id, value, 0);
}

Result EffectParameters::GetParameterNormalizedValue(const std::string& id, double& value) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Parameter* p = parameters_.Find(id);
    if (!p)
        return kErrorUnknownParameter;
    value = p->normalized;
    return kSuccess;
}

bool EffectParameters::GetTouchState(const std::string& id, bool& touched) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const Parameter* p = parameters_.Find(id);
    if (!p)
        return false;
    touched = p->touched;
    return true;
}

Result EffectParameters::UpdateParameterNormalizedValue(const std::string& id, double value, int32_t)
{
    {
        // The inner block releases the mutex before SetDirty takes it again; holding it across
        // that call would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        Parameter* p = parameters_.Find(id);
        if (!p)
            return kErrorUnknownParameter;
        // Booleans snap to 0 or 1, so 0.5 gives 1 and 0.49 gives 0; other values are clamped, so
        // 1.3 is stored as 1. The change count rises even when the value stays the same.
        p->normalized = p->isBoolean ? (value >= 0.5 ? 1.0 : 0.0) : std::min(1.0, std::max(0.0, value));
        ++changes_;
    }
    return SetDirty(id);
}

Result EffectParameters::SetDirty(const std::string& id)
{
    // Field and packet are copied out under the lock and posted after it is released, so a sink
    // may call back into this object. Without a field or a sink nothing is posted and the call
    // still succeeds.
    int32_t field = -1, packet = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Parameter* p = parameters_.Find(id);
        if (!p)
            return kErrorUnknownParameter;
        field = p->packetField;
        packet = p->isBoolean ? (p->normalized >= 0.5 ? 1 : 0) : static_cast<int32_t>(p->normalized);
    }
    if (field >= 0 && packets_)
        packets_->Post(field, packet);
    return kSuccess;
}

Result EffectParameters::ResetFieldData(int32_t, void* block, uint32_t size) const
{
    if (block)
        std::memset(block, 0, size);
    return kSuccess;
}

Result EffectParameters::GetNumberOfChunks(int32_t& count) const
{
    count = 1;
    return kSuccess;
}

Result EffectParameters::GetChunkIDFromIndex(int32_t index, uint32_t& chunkId) const
{
    if (index != 0) {
        chunkId = 0;
        return kErrorUnknownChunkIndex;
    }
    chunkId = kControlsChunkId;
    return kSuccess;
}

Result EffectParameters::GetChunkSize(uint32_t chunkId, uint32_t& size) const
{
    if (chunkId != kControlsChunkId) {
        size = 0;
        return kErrorUnknownChunkId;
    }
    // The chunk is built just to be measured: a single parameter with the identifier "gain" takes
    // 4 + 2 + 4 + 8 = 18 bytes.
    size = static_cast<uint32_t>(BuildControlsChunk().size());
    return kSuccess;
}

Result EffectParameters::GetChunk(uint32_t chunkId, ChunkRecord& chunk) const
{
    if (chunkId != kControlsChunkId)
        return kErrorUnknownChunkId;
    const std::vector<uint8_t> bytes = BuildControlsChunk();
    if (bytes.size() > chunk.Capacity())
        return kErrorMalformedChunk;
    std::memcpy(chunk.Data(), bytes.data(), bytes.size());
    chunk.Header().size = static_cast<int32_t>(bytes.size());
    chunk.Header().chunkId = chunkId;
    return kSuccess;
}

Result EffectParameters::SetChunk(uint32_t chunkId, const ChunkRecord& chunk)
{
    if (chunkId != kControlsChunkId)
        return kErrorUnknownChunkId;
    const int32_t size = chunk.Header().size;
    if (size < 0 || static_cast<size_t>(size) > chunk.Capacity())
        return kErrorMalformedChunk;
    return RestoreControlsChunk(chunk.Data(), static_cast<size_t>(size));
}

namespace {
template <class T>
void Put(std::vector<uint8_t>& out, T value)
{
    // The bytes go out in the machine's own order, and RestoreControlsChunk copies them back the
    // same way.
    const auto* b = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), b, b + sizeof(T));
}
} // namespace

// Layout: u32 count, then per parameter u16 identifier length, the identifier, f64 value.
std::vector<uint8_t> EffectParameters::BuildControlsChunk() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> out;
    Put<uint32_t>(out, static_cast<uint32_t>(parameters_.Count()));
    for (size_t i = 0; i < parameters_.Count(); ++i) {
        const Parameter& p = parameters_.At(i);
        Put<uint16_t>(out, static_cast<uint16_t>(p.id.size()));
        out.insert(out.end(), p.id.begin(), p.id.end());
        Put<double>(out, p.normalized);
    }
    return out;
}

Result EffectParameters::RestoreControlsChunk(const uint8_t* data, size_t size)
{
    // Read everything first, so that a malformed chunk changes nothing.
    std::vector<std::pair<std::string, double>> values;
    size_t pos = 0;
    auto take = [&](void* to, size_t n) {
        // pos never exceeds size, so this subtraction cannot wrap, whereas pos + n could. With
        // size 18 and pos 10, the final 8 bytes still fit.
        if (size - pos < n)
            return false;
        std::memcpy(to, data + pos, n);
        pos += n;
        return true;
    };
    uint32_t count = 0;
    if (!take(&count, 4))
        return kErrorMalformedChunk;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t length = 0;
        double value = 0.0;
        if (!take(&length, 2) || size - pos < length)
            return kErrorMalformedChunk;
        std::string id(reinterpret_cast<const char*>(data + pos), length);
        pos += length;
        if (!take(&value, 8))
            return kErrorMalformedChunk;
        values.emplace_back(std::move(id), value);
    }
    // Unknown identifiers are skipped, since the result is ignored, and parameters absent from the
    // chunk keep their values. The mutex must not be held here because each set takes it.
    for (const auto& [id, value] : values)
        SetParameterNormalizedValue(id, value, 0);
    return kSuccess;
}

} // namespace Fennick
