// The part of an AAX host's interface that the wrapper uses, as a small interface of
// our own: MIDI packets and nodes with the transport, the nine-field algorithm
// context, chunk records with their 56-byte header, a parameter manager with touch
// state, packets posted to the algorithm, and the host's view container. The binding
// to the licensed SDK (aax/sdk/) maps its classes onto these; the tests play the host
// through them directly.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Fennick {

using Result = int32_t;
constexpr Result kSuccess = 0;
constexpr Result kErrorUnknownParameter = -20001;
constexpr Result kErrorNoDescription = -20004;
constexpr Result kErrorUnknownChunkIndex = -20006;
constexpr Result kErrorUnknownChunkId = -20007;
// Ours: a chunk whose content was refused (nothing changed).
constexpr Result kErrorMalformedChunk = -20008;

// A four-character code with its first character in the most significant byte.
constexpr uint32_t FourCC(const char (&c)[5])
{
    return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) | uint32_t(uint8_t(c[3]));
}

// One MIDI message of a block.
struct MidiPacket {
    uint32_t timestamp = 0; // sample offset in the block
    uint32_t length = 0; // bytes used of data
    uint8_t data[4] = {};
    bool isImmediate = false;
};

struct MidiStream {
    uint32_t bufferSize = 0; // packets
    MidiPacket* buffer = nullptr;
};

// The host's transport as the transport node reports it.
class ITransport {
public:
    virtual ~ITransport() = default;
    virtual double CurrentTempo() const = 0;
    virtual void CurrentMeter(int32_t& numerator, int32_t& denominator) const = 0;
    virtual bool IsPlaying() const = 0;
    virtual int64_t CurrentTickPosition() const = 0; // 960000 ticks per quarter note
    virtual int64_t CurrentNativeSampleLocation() const = 0;
};

constexpr double kTicksPerQuarterNote = 960000.0;

class IMidiNode {
public:
    virtual ~IMidiNode() = default;
    // The packets of this block (input nodes).
    virtual MidiStream* NodeBuffer() = 0;
    // The transport (transport nodes); null elsewhere.
    virtual ITransport* Transport() = 0;
    // Sends a packet (output nodes). Audio thread: must not allocate.
    virtual Result PostPacket(const MidiPacket& packet) = 0;
};

// The algorithm context of one instance: nine pointer-sized fields, field i at byte 8 i.
struct AlgorithmContext {
    const int32_t* bypass; // 0: data-in port, packet of 4 bytes
    const float* sampleRate; // 1
    IMidiNode* midiInput; // 2
    IMidiNode* midiOutput; // 3
    IMidiNode* transport; // 4
    float* const* inputs; // 5: input channel buffers
    float* const* outputs; // 6: output channel buffers
    const int32_t* bufferLength; // 7
    void* const* privateData; // 8: the private-data block, holding the instance's parameters object
};
static_assert(sizeof(AlgorithmContext) == 72 && offsetof(AlgorithmContext, privateData) == 64);

enum ContextField : int32_t {
    kFieldBypass = 0,
    kFieldSampleRate = 1,
    kFieldMidiInput = 2,
    kFieldMidiOutput = 3,
    kFieldTransport = 4,
    kFieldInputs = 5,
    kFieldOutputs = 6,
    kFieldBufferLength = 7,
    kFieldPrivateData = 8,
};

// A chunk record: a 56-byte header (size first) and the data behind it. The size
// field counts the data area as the chunk's owner reports it.
struct ChunkHeader {
    int32_t size;
    int32_t version;
    uint32_t manufacturerId;
    uint32_t productId;
    uint32_t plugInId;
    uint32_t chunkId;
    char name[32];
};
static_assert(sizeof(ChunkHeader) == 56);
constexpr size_t kChunkHeaderSize = sizeof(ChunkHeader);

// A record in memory the caller owns: the header and `capacity` bytes of data.
class ChunkRecord {
public:
    explicit ChunkRecord(size_t capacity = 0) : bytes_(kChunkHeaderSize + capacity) {}
    ChunkHeader& Header() { return *reinterpret_cast<ChunkHeader*>(bytes_.data()); }
    const ChunkHeader& Header() const { return *reinterpret_cast<const ChunkHeader*>(bytes_.data()); }
    uint8_t* Data() { return bytes_.data() + kChunkHeaderSize; }
    const uint8_t* Data() const { return bytes_.data() + kChunkHeaderSize; }
    size_t Capacity() const { return bytes_.size() - kChunkHeaderSize; }

private:
    std::vector<uint8_t> bytes_ = std::vector<uint8_t>(kChunkHeaderSize);
};

struct ViewSize {
    float horizontal = 0.0f;
    float vertical = 0.0f;
};

// The host's window that an editor draws into.
class IViewContainer {
public:
    virtual ~IViewContainer() = default;
    // 0 none, 1 NSView, 2 HIView, 3 HWND, 4 an X11 window identifier.
    virtual int32_t Type() const = 0;
    virtual void* NativeView() const = 0;
    virtual Result SetViewSize(const ViewSize& size) = 0;
};

constexpr int32_t kViewTypeNone = 0;
constexpr int32_t kViewTypeNSView = 1;
constexpr int32_t kViewTypeHIView = 2;
constexpr int32_t kViewTypeHWND = 3;
constexpr int32_t kViewTypeX11 = 4;

// What the host tells an instance about itself.
class IController {
public:
    virtual ~IController() = default;
    virtual Result SampleRate(float& rate) const = 0;
    // True while the host renders offline (a bounce): the plug-in then renders
    // deterministically rather than against the clock.
    virtual bool IsOffline() const { return false; }
};

// A parameter of an instance: a normalized value with its default, steps and touch
// state. Boolean parameters hold 0 or 1.
struct Parameter {
    std::string id;
    std::string name;
    bool isBoolean = false;
    double normalized = 0.0;
    double defaultValue = 0.0;
    int32_t steps = 0;
    bool automatable = true;
    bool touched = false;
    int32_t packetField = -1; // algorithm field its changes are posted to, -1 none
};

// The instance's parameters by identifier, in the order added.
class ParameterManager {
public:
    Parameter* Add(Parameter parameter);
    Parameter* Find(const std::string& id);
    const Parameter* Find(const std::string& id) const;
    size_t Count() const { return order_.size(); }
    const Parameter& At(size_t index) const { return *order_[index]; }

private:
    std::map<std::string, std::unique_ptr<Parameter>> byId_;
    std::vector<Parameter*> order_;
};

// The host side that receives the algorithm's data-in packets: field and the 4-byte value.
class IPacketSink {
public:
    virtual ~IPacketSink() = default;
    virtual void Post(int32_t field, int32_t value) = 0;
};

// The effect-parameters object an instance is: parameters, chunks and the private
// data field. The host calls the public operations (from any of its threads but the
// audio thread); a derived object overrides the protected hooks.
class EffectParameters {
public:
    virtual ~EffectParameters() = default;

    // Host side: the instance's controller and packet sink (both not owned), then
    // EffectInit.
    Result Initialize(IController* controller, IPacketSink* packets);

    // The host sets a value (after an edit was reported, or automation): source 0 is
    // unspecified.
    Result SetParameterNormalizedValue(const std::string& id, double value, int32_t source = 0)
    {
        return UpdateParameterNormalizedValue(id, value, source);
    }
    // The editor side: touch, set, release (the host echoes a set as an update).
    Result TouchParameter(const std::string& id);
    Result ReleaseParameter(const std::string& id);
    Result SetParameterFromEditor(const std::string& id, double value);
    Result GetParameterNormalizedValue(const std::string& id, double& value) const;
    // Touch state; false when the identifier is unknown.
    bool GetTouchState(const std::string& id, bool& touched) const;

    virtual Result UpdateParameterNormalizedValue(const std::string& id, double value, int32_t source);
    virtual Result ResetFieldData(int32_t field, void* block, uint32_t size) const;
    virtual Result GetNumberOfChunks(int32_t& count) const;
    virtual Result GetChunkIDFromIndex(int32_t index, uint32_t& chunkId) const;
    virtual Result GetChunkSize(uint32_t chunkId, uint32_t& size) const;
    virtual Result GetChunk(uint32_t chunkId, ChunkRecord& chunk) const;
    virtual Result SetChunk(uint32_t chunkId, const ChunkRecord& chunk);

    // The manager itself is not locked: read it while no other thread changes values.
    const ParameterManager& Parameters() const { return parameters_; }
    Parameter* AddParameter(Parameter parameter);
    IController* Controller() const { return controller_; }
    int64_t PluginChangeCount() const { return changes_.load(); }

    // The controls chunk's identifier.
    static constexpr uint32_t kControlsChunkId = FourCC("elck");

protected:
    virtual Result EffectInit() { return kSuccess; }
    // Marks a parameter changed: posts its packet when it has one.
    Result SetDirty(const std::string& id);

    // The controls chunk: every parameter's identifier and normalized value.
    std::vector<uint8_t> BuildControlsChunk() const;
    Result RestoreControlsChunk(const uint8_t* data, size_t size);

private:
    ParameterManager parameters_;
    IController* controller_ = nullptr;
    IPacketSink* packets_ = nullptr;
    std::atomic<int64_t> changes_{0};
    // Serialises the parameters' values and touch states between the host's threads
    // and the editor's (never taken on the audio thread).
    mutable std::mutex mutex_;
};

} // namespace Fennick
