// The wrapper's description as an AAX host reads it, and the process procedure over
// contexts of instances with and without a plug-in, bypassed, loading a chunk, or
// missing buffers.
#include "tests/aax/AaxDriver.h"
#include "tests/aax/fixture/recording_plugin.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace fennick_test;

namespace {

// Records every description call as a line.
struct Recorder : IEffectDescriptorCollection, IEffectDescriptor, IComponentDescriptor, IPropertyMap {
    // One object plays all four interfaces, so calls made on the collection, the effect, the
    // component and the property map land in one list, and comparing it checks their order across
    // interfaces too.
    std::vector<std::string> lines;
    // Properties are kept apart from the lines, as pairs in call order, so a repeated or reordered
    // property shows up in the comparison.
    std::vector<std::pair<int32_t, int32_t>> properties;
    // Clearing one of these makes the matching New call return null, as a host that refuses the
    // object would.
    bool giveDescriptor = true, giveComponent = true, giveProperties = true;
    ProcessProc proc = nullptr;
    void Line(const std::string& s) { lines.push_back(s); }

    IEffectDescriptor* NewDescriptor() override { return giveDescriptor ? this : nullptr; }
    // The comma operator records the line first and then yields kSuccess, so the describing code
    // sees each of these calls succeed.
    Result AddEffect(const std::string& id, IEffectDescriptor*) override { return Line("effect " + id), kSuccess; }
    Result SetManufacturerName(const std::string& n) override { return Line("manufacturer " + n), kSuccess; }
    Result AddPackageName(const std::string& n) override { return Line("package " + n), kSuccess; }
    Result SetPackageVersion(uint32_t v) override { return Line("version " + std::to_string(v)), kSuccess; }

    IComponentDescriptor* NewComponentDescriptor() override { return giveComponent ? this : nullptr; }
    Result AddName(const std::string& n) override { return Line("name " + n), kSuccess; }
    Result AddCategory(int32_t c) override { return Line("category " + std::to_string(c)), kSuccess; }
    Result AddComponent(IComponentDescriptor*) override { return Line("component"), kSuccess; }
    Result AddCreateParametersProc(CreateParametersProc) override { return Line("create parameters"), kSuccess; }
    Result AddCreateGUIProc(CreateGUIProc) override { return Line("create gui"), kSuccess; }

    Result AddAudioIn(int32_t f) override { return Line("audio in " + std::to_string(f)), kSuccess; }
    Result AddAudioOut(int32_t f) override { return Line("audio out " + std::to_string(f)), kSuccess; }
    Result AddAudioBufferLength(int32_t f) override { return Line("length " + std::to_string(f)), kSuccess; }
    Result AddSampleRate(int32_t f) override { return Line("rate " + std::to_string(f)), kSuccess; }
    Result AddMidiNode(int32_t f, int32_t type, const std::string& name, uint32_t mask) override
    {
        return Line("midi " + std::to_string(f) + " " + std::to_string(type) + " " + name + " " + std::to_string(mask)), kSuccess;
    }
    Result AddDataInPort(int32_t f, uint32_t size, int32_t type) override
    {
        return Line("port " + std::to_string(f) + " " + std::to_string(size) + " " + std::to_string(type)), kSuccess;
    }
    Result AddPrivateData(int32_t f, int32_t size, int32_t options) override
    {
        return Line("private " + std::to_string(f) + " " + std::to_string(size) + " " + std::to_string(options)), kSuccess;
    }
    Result AddAuxOutputStem(int32_t f, int32_t format, const std::string& name) override
    {
        return Line("stem " + std::to_string(f) + " " + std::to_string(format) + " " + name), kSuccess;
    }
    IPropertyMap* NewPropertyMap() override { return giveProperties ? this : nullptr; }
    // Keeps the procedure for a later identity check; the line says only that it was registered,
    // and the property map passed along is not looked at.
    Result AddProcessProc(ProcessProc p, IPropertyMap*) override { return proc = p, Line("process"), kSuccess; }
    Result AddProperty(int32_t p, int32_t v) override { return properties.emplace_back(p, v), kSuccess; }
};

} // namespace

TEST(Description, DeclaresTheInstrument)
{
    Recorder r;
    EXPECT_EQ(GetEffectDescriptions(&r), kSuccess);
    // Each entry repeats the arguments in the order of the call, so "port 0 4 1" is field 0, size
    // 4, type 1. Field numbers are part of what is checked: moving a field of the context changes
    // these lines.
    std::vector<std::string> expected = {"audio in 5", "audio out 6", "length 7", "midi 2 0 Ostinel 65535",
        "midi 3 1 Ostinel 65535", "midi 4 3 Ostinel 65535", "rate 1", "port 0 4 1", "private 8 8 0"};
    for (int i = 0; i < 16; ++i)
        expected.push_back("stem 0 65538 OutputStem_" + std::to_string(i));
    expected.insert(expected.end(), {"process", "name Ostinel", "category 2048", "component", "create parameters", "create gui", "effect com.norvak.aax.Ostinel", "manufacturer Norvak", "package Ostinel", "version 1"});
    // The name and category are given before the component is described.
    std::vector<std::string> order = {expected.begin() + 26, expected.begin() + 28};
    // The list above holds 9 field lines, 16 stems and "process" at indices 0 to 25, then the name
    // and category at 26 and 27. These two are moved to the front and the rest follows from 28, so
    // adding a field line or stem shifts the 26 and 28 used here.
    std::vector<std::string> want = order;
    want.insert(want.end(), expected.begin(), expected.begin() + 26);
    want.insert(want.end(), expected.begin() + 28, expected.end());
    EXPECT_EQ(r.lines, want);
    const std::vector<std::pair<int32_t, int32_t>> properties = {{11, int32_t(FourCC("Norv"))}, {12, int32_t(FourCC("Osn2"))},
        {60, 1}, {151, 0}, {51, 65538}, {52, 65538}, {13, int32_t(FourCC("Osn2"))}, {58, 0x7FFFFFFF}};
    EXPECT_EQ(r.properties, properties);
    EXPECT_EQ(r.proc, &Fennick_AlgorithmProcessProc);
}

TEST(Description, WithoutDescriptorsNothingIsRegistered)
{
    Recorder noEffect;
    noEffect.giveDescriptor = false;
    EXPECT_EQ(GetEffectDescriptions(&noEffect), kErrorNoDescription);
    EXPECT_EQ(noEffect.lines, (std::vector<std::string>{"manufacturer Norvak", "package Ostinel", "version 1"}));
    Recorder noComponent;
    noComponent.giveComponent = false;
    EXPECT_EQ(GetEffectDescriptions(&noComponent), kErrorNoDescription);
    // The three lines are the collection-wide ones seen above for a missing effect descriptor, so
    // a missing component must not leave an "effect" line either.
    EXPECT_EQ(noComponent.lines.size(), 3u);
    Recorder noProperties;
    noProperties.giveProperties = false;
    // A missing property map, unlike the two cases before, is no error for the whole description;
    // the procedure just stays null.
    EXPECT_EQ(GetEffectDescriptions(&noProperties), kSuccess);
    EXPECT_EQ(noProperties.proc, nullptr);
}

namespace {

// A context without plug-in: the given bypass, input and output buffers.
struct BareContext {
    BareContext()
    {
        for (size_t i = 0; i < 32; ++i) {
            // The value -1 marks a sample nobody wrote, which keeps an untouched buffer distinct
            // from one filled with silence.
            out[i].assign(64, -1.0f);
            outputs[i] = out[i].data();
        }
        for (size_t i = 0; i < 2; ++i) {
            // The channels hold 0.5 and 1.5, so a swapped or doubled channel is noticed.
            in[i].assign(64, 0.5f + i);
            inputs[i] = in[i].data();
        }
        // The context points into this very object. A copied BareContext would still refer to the
        // buffers and bypass of the one it was copied from, so use each where it was built.
        context.bypass = &bypass;
        context.inputs = inputs;
        context.outputs = outputs;
        context.bufferLength = &length;
        context.privateData = &privateBlock;
    }
    std::vector<float> in[2], out[32];
    float* inputs[2] = {};
    float* outputs[32] = {};
    int32_t bypass = 0, length = 64;
    // The private data slot exists but holds null, which is how the context says it has no
    // parameters object.
    void* privateBlock = nullptr;
    AlgorithmContext context{};
};

} // namespace

TEST(ProcessProcedure, BypassSilenceAndSkippedInstances)
{
    struct Row {
        const char* what;
        std::function<void(BareContext&)> setUp;
        std::map<size_t, float> expected; // by output channel; others stay -1 (untouched)
        bool allSilent;
    };
    const Row rows[] = {
        {"bypass copies the stereo input", [](BareContext& c) { c.bypass = 1; }, {{0, 0.5f}, {1, 1.5f}}, false},
        {"bypass without a second input", [](BareContext& c) { c.bypass = 1; c.inputs[1] = nullptr; }, {{0, 0.5f}, {1, 0.0f}}, false},
        {"no parameters object", [](BareContext&) {}, {}, true},
        {"no output buffer", [](BareContext& c) { c.outputs[0] = nullptr; }, {}, false},
    };
    for (const Row& row : rows) {
        BareContext c;
        row.setUp(c);
        AlgorithmContext* one = &c.context;
        // The procedure takes a half-open range of context pointers, here a list of one.
        Fennick_AlgorithmProcessProc(&one, &one + 1);
        for (size_t ch = 1; ch < 32; ++ch) {
            // The default comes first and the row's map overrides it. With bypass on, channel 5
            // must be 0 and channel 1 takes 1.5 from the map; without an output buffer, the other
            // channels must still hold -1.
            float want = row.allSilent || (c.bypass && ch >= 2) ? 0.0f : -1.0f;
            if (auto it = row.expected.find(ch); it != row.expected.end())
                want = it->second;
            // The last of the 64 samples is compared, so a block processed only in part fails.
            EXPECT_EQ(c.out[ch][63], want) << row.what << ", channel " << ch;
        }
    }
    // A skipped instance leaves the next one of the call to be processed; a bypassed
    // one without input ends the call.
    BareContext skipped, silent, noInput, after;
    skipped.outputs[0] = nullptr;
    noInput.bypass = 1;
    noInput.inputs[0] = nullptr;
    // The order carries the test: a processed context without plug-in turns to 0, as the second
    // one shows, so the -1 left in the last one proves that the call ended at the third.
    AlgorithmContext* all[] = {&skipped.context, &silent.context, &noInput.context, &after.context};
    Fennick_AlgorithmProcessProc(all, all + 4);
    EXPECT_EQ(silent.out[5][0], 0.0f);
    EXPECT_EQ(noInput.out[0][0], -1.0f);
    EXPECT_EQ(after.out[0][0], -1.0f);
}

// A block rendered while a chunk loads is silent; after it the plug-in plays again.
TEST(ProcessProcedure, SilentWhileAChunkLoads)
{
    ManualTimers timers;
    Fennick_Parameters::Options options;
    options.searchFolders = {FENNICK_FIXTURE_DIR};
    Instance instance(options);
    ASSERT_NE(instance.Host(), nullptr);
    const auto getRecord = LoadedSymbol<fixture::Record* (*)()>(instance.parameters->PluginPath(), "FennickFixtureRecord");
    ASSERT_NE(getRecord, nullptr);
    fixture::Record* record = getRecord();
    // A playing plug-in must give 1, which differs both from silence and from the 2 written into
    // the buffer below.
    record->outputValue = 1.0f;

    uint32_t size = 0;
    // The size is asked for first because the chunk is allocated with it. The instance's own state
    // is then loaded back into it, so the test needs no handmade chunk.
    instance.parameters->GetChunkSize(kPluginStateChunkId, size);
    ChunkRecord chunk(size);
    ASSERT_EQ(instance.parameters->GetChunk(kPluginStateChunkId, chunk), kSuccess);
    // The callback below captures nothing, so it gets the instance and hands back its findings
    // through this struct.
    struct During {
        Instance* instance;
        float first = -1.0f;
        bool loading = false;
    } during{&instance};
    record->onSetStateContext = &during;
    // Rendering from inside the plug-in's state call puts a block in the middle of SetChunk
    // without a second thread, so the overlap happens on each run.
    record->onSetState = [](void* p) {
        auto* d = static_cast<During*>(p);
        d->loading = d->instance->parameters->IsLoadingChunk();
        // Filled with 2 beforehand, so a 0 afterwards was written by the render and is not left
        // over.
        std::fill(d->instance->out[0].begin(), d->instance->out[0].end(), 2.0f);
        d->instance->Render(64);
        d->first = d->instance->out[0][0];
    };
    EXPECT_EQ(instance.parameters->SetChunk(kPluginStateChunkId, chunk), kSuccess);
    // The callback's context is a local of this test, so a later state load must not reach it.
    record->onSetState = nullptr;
    // This starts as false, so it also fails if the callback never ran.
    EXPECT_TRUE(during.loading);
    EXPECT_EQ(during.first, 0.0f);
    EXPECT_FALSE(instance.parameters->IsLoadingChunk());
    instance.Render(64);
    EXPECT_EQ(instance.out[0][0], 1.0f);
}
