/*
 * Drives a sample loader against an in-memory samples manager and checks its text, colour and
 * signals. A chosen file goes from the loader to SetSampleFile of the fake, which records it and
 * at once reports a status to its listeners; the loader turns that report into what it shows and
 * into signals for a probe. Most tests build the loader from XML through an editor builder, while
 * the snapshot test constructs it directly. The fake keeps plain listener pointers, so a loader
 * must be destroyed before the fake it was given.
 */
#include "widgets/text/SampleLoader.h"

#include "tests/jucenorvaklib/actions/ActionsFixture.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace Norvak::test;
using Norvak::JuceNorvakLib::ISamplesManager;
using Norvak::JuceNorvakLib::SampleLoader;
using Strings = std::vector<std::string>;

namespace {

// Stores the chosen files and reports the status it is set to answer.
struct FakeSamples : ISamplesManager {
    std::set<IListener*> listeners;
    Strings stored;
    // Status reported after a file is stored. It is separate from the status given when a held
    // path is resolved, so a test can set the two outcomes independently.
    int answer = kSampleInPlace;
    std::string held; // the record of parameter 40
    int resolved = kSampleInPlace; // the status of that record's file
    AudioSample GetAudioSample(int32_t id) const override
    {
        AudioSample sample;
        if (id == 40)
            sample.SetPath(held);
        return sample;
    }
    int ResolveSamplePath(const AudioSample& sample, std::string& path) const override
    {
        // Built from pointer and length, so no terminator is needed. The path is filled in even
        // when the status returned is an error.
        path = std::string(sample.path, sample.pathLength);
        return resolved;
    }
    void AddListener(IListener* l) override { listeners.insert(l); }
    void RemoveListener(IListener* l) override { listeners.erase(l); }
    std::vector<int32_t> GetSampleParamIds() const override { return {40}; }
    std::vector<std::string> GetFileExtensions() const override { return {".wav"}; }
    void SetSampleFile(const std::string& path, int32_t id, bool send) override
    {
        // A line reads "/samples/Piano.wav 40 send"; the last word appears only when the caller
        // asks for sending.
        stored.push_back(path + " " + std::to_string(id) + (send ? " send" : ""));
        // The report arrives before this call returns, so tests can check the loader straight
        // after choosing a file.
        Report(id, answer, path);
    }
    void Report(int32_t id, int status, const std::string& path)
    {
        // Iterating over a copy keeps the loop valid when a listener adds or removes itself during
        // the callback.
        const std::set<IListener*> copy = listeners;
        for (IListener* l : copy)
            l->SampleStatusChanged(id, status, path);
    }
};

struct SampleLoaderWidget : ActionsTest {
    FakeSamples samples;

    // The editor goes before the manager it listens to.
    void TearDown() override
    {
        builder.reset();
        root.ClearChildren();
        ActionsTest::TearDown();
    }

    // Builds the loader with the fake samples manager.
    std::string Make(ISamplesManager* manager)
    {
        // The previous editor is torn down first, so one test can call this repeatedly on the same
        // root. The result is empty on success, "no samples manager" when a log line names the
        // loader, and "failed" for other build errors.
        builder.reset();
        root.ClearChildren();
        builder = std::make_unique<TestBuilder>(&root, params, calls);
        builder->SetSamplesManager(manager);
        const std::string path = WriteScratch("loader.xml",
            "<rootnode><components x='0' y='0' w='200' h='200'>" + Probes({"probe"}) +
                "<sampleloader title='s' x='0' y='0' w='80' h='20' param='40'/></components><actions>"
                "<connect title='c1' src='s' signal='SampleNameLoaded' dest='probe' slot='Str'/>"
                "<connect title='c2' src='s' signal='SampleNameLoadedNoExt' dest='probe' slot='Str'/>"
                "<connect title='c3' src='s' signal='SampleLoaded' dest='probe' slot='Void'/></actions></rootnode>");
        // Capturing starts just before the build, so only lines logged by this build decide the
        // result.
        LogCapture log({"gui"});
        if (builder->BuildUI(path, "", true))
            return "";
        for (const auto& line : log.Lines())
            if (line.find("SAMPLE LOADER") != std::string::npos)
                return "no samples manager";
        return "failed";
    }
    SampleLoader* Loader() { return dynamic_cast<SampleLoader*>(builder->GetComponent("s")); }
};

} // namespace

TEST_F(SampleLoaderWidget, LoadsAndShowsTheOutcome)
{
    ASSERT_EQ(Make(&samples), "");
    SampleLoader* loader = Loader();
    Call<void(const std::string&)>("s", "FileSelected", "/samples/Piano.wav");
    EXPECT_EQ(samples.stored, Strings{"/samples/Piano.wav 40 send"});
    // The directory is dropped from both names, and the signal without an argument comes last.
    EXPECT_EQ(Take(), (Strings{"probe.Str(Piano.wav)", "probe.Str(Piano)", "probe.Void()"}));
    EXPECT_EQ(loader->text, "Loaded");
    EXPECT_EQ(loader->backgroundColour, SampleLoader::kLoadedColour);

    // A failed load still raises the same three signals; only the text, the colour and the log
    // tell it from a good one.
    samples.answer = 1;
    LogCapture log({"internal"});
    loader->LoadSample("/samples/Broken.wav");
    EXPECT_EQ(loader->text, "Error");
    EXPECT_EQ(loader->backgroundColour, SampleLoader::kErrorColour);
    EXPECT_TRUE(log.Contains("[SAMPLE LOADER] Error loading sample: Internal error"));
    EXPECT_EQ(Take(), (Strings{"probe.Str(Broken.wav)", "probe.Str(Broken)", "probe.Void()"}));

    // No sample: no text, green. Another parameter's report changes nothing.
    samples.Report(40, ISamplesManager::kNoSample, "");
    EXPECT_EQ(loader->text, "");
    EXPECT_EQ(loader->backgroundColour, SampleLoader::kLoadedColour);
    // The loader is bound to parameter 40, so an error status for 41 must leave its empty text
    // alone.
    samples.Report(41, 4, "/x.wav");
    EXPECT_EQ(loader->text, "");

    // Hover reads "Load", leaving shows the status again.
    samples.Report(40, ISamplesManager::kSampleInPlace, "/a.wav");
    loader->mouseEnter(MouseAt(*loader, 1, 1));
    EXPECT_EQ(loader->text, "Load");
    loader->mouseExit(MouseAt(*loader, 1, 1));
    EXPECT_EQ(loader->text, "Loaded");
    EXPECT_EQ(SampleLoader::StatusText(9), "Empty sample");
    EXPECT_EQ(SampleLoader::StatusText(10), "");
}

// A sample the parameter already holds when the editor is built shows its status at
// once: found, missing, or none at all.
TEST_F(SampleLoaderWidget, ShowsTheStatusOfTheSampleHeldAtBuild)
{
    // A colour of 0 marks the case whose background is not checked.
    const struct {
        const char* held;
        int resolved;
        const char* text;
        uint32_t colour;
    } cases[] = {
        {"/samples/Piano.wav", ISamplesManager::kSampleInPlace, "Loaded", SampleLoader::kLoadedColour},
        {"/samples/Gone.wav", 6, "Error", SampleLoader::kErrorColour},
        {"", ISamplesManager::kSampleInPlace, "", 0u},
    };
    for (const auto& c : cases) {
        // The held record must be set before the build, because the loader reads it while being
        // built.
        samples.held = c.held;
        samples.resolved = c.resolved;
        ASSERT_EQ(Make(&samples), "") << c.held;
        EXPECT_EQ(Loader()->text, c.text) << c.held;
        if (c.colour != 0u)
            EXPECT_EQ(Loader()->backgroundColour, c.colour) << c.held;
        EXPECT_TRUE(samples.stored.empty()); // nothing written
    }
}

TEST_F(SampleLoaderWidget, NeedsASamplesManager)
{
    EXPECT_EQ(Make(nullptr), "no samples manager");
    // The loader leaves the manager's listeners with the editor.
    ASSERT_EQ(Make(&samples), "");
    EXPECT_EQ(samples.listeners.size(), 1u);
    builder.reset();
    root.ClearChildren();
    EXPECT_TRUE(samples.listeners.empty());
}

namespace {
struct SampleLoaderLook : WidgetKit {};
} // namespace

// Snapshots of the three statuses: the text on its colour.
TEST_F(SampleLoaderLook, StatusColours)
{
    // Declared before the owning pointer, so it is destroyed after the loader that listens to it.
    FakeSamples samples;
    auto* loader = new SampleLoader("L", 40, &samples);
    std::unique_ptr<SampleLoader> owned(loader);
    loader->setSize(80, 20);
    loader->SetTextColour(0xFFFFFFFFu);
    struct Case {
        int status;
        juce::Colour colour;
        const char* name;
    };
    const Case cases[] = {{0, juce::Colour(SampleLoader::kLoadedColour), "sample_loader_loaded"},
        {1, juce::Colour(SampleLoader::kErrorColour), "sample_loader_error"}};
    for (const Case& c : cases) {
        // Reporting directly sets the loader's status without storing a file.
        samples.Report(40, c.status, "/a.wav");
        const juce::Image image = Snapshot(*loader, 1.0f, c.name);
        // Samples a small patch near the corner, with a tolerance of 6 for slight rendering
        // differences.
        EXPECT_TRUE(ColourNear(MeanColour(image, {1, 1, 6, 6}), c.colour, 6)) << c.name;
    }
}
