/*
 * Describes the plug-in to the host and processes its audio blocks. GetEffectDescriptions requests
 * an effect, Fennick_GetPlugInDescription names it and attaches the factories, and
 * Fennick_DescribeAlgorithmComponent declares the context fields. Fennick_AlgorithmProcessProc
 * later reads those same fields, so the numbers and sizes declared here must match
 * AlgorithmContext. In bypass it copies input to output, while an instance is not ready it writes
 * silence, and otherwise it hands the block to the instance's FakeHost.
 */
#include "Description.h"

#include "FennickConstants.h"
#include "FennickParameters.h"
#include "WrapperGUI.h"

#include "Exception.h"
#include "Log.h"
#include "Resources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Fennick {

namespace {

void ReadLogConfiguration(const char* category, const char* what)
{
    std::string folder;
    if (Norvak::Resources::GetInstance()->FindFile("log.conf", folder, false)) {
        CLog::GetInstance()->ReadConfiguration(folder + "log.conf", "");
        CLog::Log(category, CLog::eInfo, what);
    }
}

// outputs must not be null, though single channels may be. n must not be negative, since the cast
// would turn it into a huge size; the caller clamps it.
void Silence(float* const* outputs, int32_t n)
{
    for (int32_t ch = 0; ch < kProcessedOutputChannels; ++ch)
        if (float* out = outputs[ch])
            std::memset(out, 0, sizeof(float) * static_cast<size_t>(n));
}

} // namespace

Result GetEffectDescriptions(IEffectDescriptorCollection* collection)
{
    std::printf(" Entry point on our plugin %s \n", VST_PLUGIN_NAME);
    ReadLogConfiguration("description", "GetEffectDescriptions");
    // This error is what the host gets if it supplies no descriptor. The effect is added only
    // after its description succeeded, while the maker and package data are set in either case.
    Result result = kErrorNoDescription;
    if (IEffectDescriptor* effect = collection->NewDescriptor()) {
        result = Fennick_GetPlugInDescription(effect);
        if (result == kSuccess)
            result = collection->AddEffect(kBundleIdentifier, effect);
    }
    collection->SetManufacturerName(kMakerName);
    collection->AddPackageName(VST_PLUGIN_NAME);
    collection->SetPackageVersion(1);
    return result;
}

Result Fennick_GetPlugInDescription(IEffectDescriptor* descriptor)
{
    std::printf(" Fennick_GetPlugInDescription %s \n", VST_PLUGIN_NAME);
    IComponentDescriptor* component = descriptor->NewComponentDescriptor();
    if (!component)
        return kErrorNoDescription;
    descriptor->AddName(VST_PLUGIN_NAME);
    descriptor->AddCategory(kPlugInCategory);
    Fennick_DescribeAlgorithmComponent(component);
    descriptor->AddComponent(component);
    descriptor->AddCreateParametersProc(&Fennick_Parameters::Create);
    descriptor->AddCreateGUIProc(&CWrapperGUI::Create);
    return kSuccess;
}

void Fennick_DescribeAlgorithmComponent(IComponentDescriptor* component)
{
    std::printf(" Fennick_DescribeAlgorithmComponent %s \n", VST_PLUGIN_NAME);
    component->AddAudioIn(kFieldInputs);
    component->AddAudioOut(kFieldOutputs);
    component->AddAudioBufferLength(kFieldBufferLength);
    component->AddMidiNode(kFieldMidiInput, kMidiNodeLocalInput, VST_PLUGIN_NAME, 0xFFFF);
    component->AddMidiNode(kFieldMidiOutput, kMidiNodeLocalOutput, VST_PLUGIN_NAME, 0xFFFF);
    component->AddMidiNode(kFieldTransport, kMidiNodeTransport, VST_PLUGIN_NAME, 0xFFFF);
    component->AddSampleRate(kFieldSampleRate);
    component->AddDataInPort(kFieldBypass, 4, 1);
    // Eight bytes hold one pointer, the Fennick_Parameters address that the process procedure
    // reads back through privateData. The bypass packet's 4 bytes likewise match the int32_t that
    // bypass points to.
    component->AddPrivateData(kFieldPrivateData, 8, 0);
    CLog::Log("description", CLog::eInfo, "Private data added");
    for (int32_t i = 0; i < kStemCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "OutputStem_%d", i);
        component->AddAuxOutputStem(0, kStemFormatStereo, name);
    }
    IPropertyMap* properties = component->NewPropertyMap();
    if (!properties)
        return;
    properties->AddProperty(11, static_cast<int32_t>(kManufacturerId));
    properties->AddProperty(12, static_cast<int32_t>(cWrapper_ProductID));
    properties->AddProperty(60, 1);
    properties->AddProperty(151, 0);
    properties->AddProperty(51, kStemFormatStereo);
    properties->AddProperty(52, kStemFormatStereo);
    properties->AddProperty(13, static_cast<int32_t>(cWrapper_ProductID));
    properties->AddProperty(58, 0x7FFFFFFF);
    component->AddProcessProc(&Fennick_AlgorithmProcessProc, properties);
}

void Fennick_AlgorithmProcessProc(AlgorithmContext* const* first, AlgorithmContext* const* last)
{
    for (AlgorithmContext* const* it = first; it != last; ++it) {
        const AlgorithmContext& context = **it;
        // A missing or negative length becomes 0, so the size_t casts below cannot wrap and the
        // block is treated as empty.
        const int32_t n = context.bufferLength ? std::max(0, *context.bufferLength) : 0;
        if (!context.outputs || !context.outputs[0])
            continue;
        if (context.bypass && *context.bypass != 0) {
            if (!context.inputs || !context.inputs[0])
                return;
            for (int32_t ch = 0; ch < kProcessedOutputChannels; ++ch) {
                float* out = context.outputs[ch];
                if (!out)
                    continue;
                // The input is declared stereo, so only channels 0 and 1 are read from it; further
                // outputs, and those whose input is null, are cleared.
                const float* in = ch < 2 ? context.inputs[ch] : nullptr;
                if (in)
                    std::memcpy(out, in, sizeof(float) * static_cast<size_t>(n));
                else
                    std::memset(out, 0, sizeof(float) * static_cast<size_t>(n));
            }
            continue;
        }
        const auto* parameters = context.privateData ? static_cast<const Fennick_Parameters*>(*context.privateData) : nullptr;
        // The order of the tests matters: the pointer is checked before it is used. While a chunk
        // is loading, Process is not called and the host receives silence rather than whatever the
        // output buffers held.
        if (!parameters || parameters->IsLoadingChunk() || !parameters->FakeHost()) {
            Silence(context.outputs, n);
            continue;
        }
        try {
            parameters->FakeHost()->Process(context);
        } catch (const Norvak::CException& e) {
            CLog::Log("process", CLog::eError, "Exception in Process - ", e.what());
            return;
        }
    }
}

} // namespace Fennick
