// How the wrapper describes itself to an AAX host, and the process procedure the
// host's audio thread calls for every block of every instance. The descriptor
// interfaces are the part of the host's description API the wrapper uses; the AAX
// binding (aax/sdk/) maps them onto the SDK's.
#pragma once

#include "AaxInterface.h"

#include <cstdint>
#include <string>

namespace Fennick {

using ProcessProc = void (*)(AlgorithmContext* const* first, AlgorithmContext* const* last);
using CreateParametersProc = EffectParameters* (*)();
class EffectGUI;
using CreateGUIProc = EffectGUI* (*)();

enum MidiNodeType : int32_t { kMidiNodeLocalInput = 0,
    kMidiNodeLocalOutput = 1,
    kMidiNodeTransport = 3 };
constexpr int32_t kStemFormatStereo = 65538;
constexpr int32_t kPlugInCategory = 2048;
constexpr int32_t kProcedureCreateParameters = 0;
constexpr int32_t kProcedureCreateGUI = 1;
constexpr int32_t kStemCount = 16;

class IPropertyMap {
public:
    virtual ~IPropertyMap() = default;
    virtual Result AddProperty(int32_t property, int32_t value) = 0;
};

class IComponentDescriptor {
public:
    virtual ~IComponentDescriptor() = default;
    virtual Result AddAudioIn(int32_t field) = 0;
    virtual Result AddAudioOut(int32_t field) = 0;
    virtual Result AddAudioBufferLength(int32_t field) = 0;
    virtual Result AddSampleRate(int32_t field) = 0;
    virtual Result AddMidiNode(int32_t field, int32_t type, const std::string& name, uint32_t channelMask) = 0;
    virtual Result AddDataInPort(int32_t field, uint32_t packetSize, int32_t portType) = 0;
    virtual Result AddPrivateData(int32_t field, int32_t size, int32_t options) = 0;
    virtual Result AddAuxOutputStem(int32_t field, int32_t stemFormat, const std::string& name) = 0;
    // Null when none can be made.
    virtual IPropertyMap* NewPropertyMap() = 0;
    virtual Result AddProcessProc(ProcessProc proc, IPropertyMap* properties) = 0;
};

class IEffectDescriptor {
public:
    virtual ~IEffectDescriptor() = default;
    // Null when none can be made.
    virtual IComponentDescriptor* NewComponentDescriptor() = 0;
    virtual Result AddName(const std::string& name) = 0;
    virtual Result AddCategory(int32_t category) = 0;
    virtual Result AddComponent(IComponentDescriptor* component) = 0;
    virtual Result AddCreateParametersProc(CreateParametersProc proc) = 0;
    virtual Result AddCreateGUIProc(CreateGUIProc proc) = 0;
};

class IEffectDescriptorCollection {
public:
    virtual ~IEffectDescriptorCollection() = default;
    // Null when none can be made.
    virtual IEffectDescriptor* NewDescriptor() = 0;
    virtual Result AddEffect(const std::string& effectId, IEffectDescriptor* effect) = 0;
    virtual Result SetManufacturerName(const std::string& name) = 0;
    virtual Result AddPackageName(const std::string& name) = 0;
    virtual Result SetPackageVersion(uint32_t version) = 0;
};

Result GetEffectDescriptions(IEffectDescriptorCollection* collection);
Result Fennick_GetPlugInDescription(IEffectDescriptor* descriptor);
void Fennick_DescribeAlgorithmComponent(IComponentDescriptor* component);
void Fennick_AlgorithmProcessProc(AlgorithmContext* const* first, AlgorithmContext* const* last);

// The output channel buffers the procedure writes: sixteen stereo pairs.
constexpr int32_t kProcessedOutputChannels = 32;

} // namespace Fennick
