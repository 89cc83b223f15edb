#include "widgets/displays/WaveformViewer.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

using namespace Norvak::JuceNorvakLib;
namespace fs = std::filesystem;

namespace {

struct WaveformViewers : Norvak::test::WidgetKit {
    // A sine of `seconds` at half scale written by sox, the format taken from the name.
    std::string Tone(const std::string& name, double seconds, int channels = 1)
    {
        const fs::path path = fs::path(scratch.path()) / "audio" / name;
        fs::create_directories(path.parent_path());
        const std::string command = "sox -q -n -r 8000 -c " + std::to_string(channels) + " '" + path.string() + "' synth " + std::to_string(seconds) + " sine 100 vol 0.5";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path.string();
    }
    // Runs the message loop until every waveform's scan has reported back.
    static bool ScansEnd(const WaveformViewer& viewer)
    {
        for (int i = 0; i < 1000; ++i) {
            Norvak::test::PumpMessages();
            bool all = true;
            for (const auto& w : viewer.Waveforms())
                all = all && w->IsReady();
            if (all)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    WaveformViewer* Viewer()
    {
        auto* v = dynamic_cast<WaveformViewer*>(Build("<waveform_viewer title='W' x='0' y='0' w='400' h='100' bg-color='0xFF000000'/>", 400, 100));
        EXPECT_NE(v, nullptr) << error;
        return v;
    }
};

} // namespace

TEST_F(WaveformViewers, FillsFromAFolderWithoutWaitingForTheFiles)
{
    Tone("one.wav", 1.0);
    Tone("three.flac", 3.0, 2);
    const fs::path folder = fs::path(scratch.path()) / "audio";
    WriteScratch("audio/notes.txt", "not audio");
    fs::create_directories(folder / "inner.wav"); // a folder named like a file
    // Opened, a FIFO would wait for a writer that never comes.
    ASSERT_EQ(::mkfifo((folder / "pipe.wav").c_str(), 0600), 0);

    WaveformViewer* v = Viewer();
    ASSERT_NE(v, nullptr);
    std::vector<int> selected;
    v->selectWaveform.connect([&](int i) { selected.push_back(i); });
    v->FileChanged(folder.string());
    ASSERT_EQ(v->Waveforms().size(), 2u);
    // The scans report back through this thread's message loop: until it runs, no
    // file has been waited for and nothing is laid out.
    for (const auto& w : v->Waveforms()) {
        EXPECT_FALSE(w->IsReady());
        EXPECT_EQ(w->getWidth(), 0);
    }
    ASSERT_TRUE(ScansEnd(*v));

    // Widths by duration: 1 s and 3 s share 400 pixels.
    std::map<std::string, const Waveform*> byName;
    for (const auto& w : v->Waveforms())
        byName[fs::path(w->GetTitle()).filename().string()] = w.get();
    ASSERT_EQ(byName.size(), 2u);
    const Waveform* one = byName["one.wav"];
    const Waveform* three = byName["three.flac"];
    ASSERT_TRUE(one && three);
    EXPECT_NEAR(one->Thumbnail().Duration(), 1.0, 1e-3);
    EXPECT_NEAR(three->Thumbnail().Duration(), 3.0, 1e-3);
    EXPECT_EQ(three->Thumbnail().channels.size(), 2u);
    EXPECT_EQ(one->getWidth(), 100);
    EXPECT_EQ(three->getWidth(), 300);
    if (one->getX() == 0) {
        EXPECT_EQ(three->getX(), 100);
    } else {
        EXPECT_EQ(three->getX(), 0);
        EXPECT_EQ(one->getX(), 300);
    }

    // A half-scale mono sine covers the middle half of its view; each of the FLAC's
    // two channels the middle half of its own band.
    juce::Image shot = Snapshot(*v, 1.0f, "waveform_viewer");
    const int ox = one->getX(), tx = three->getX();
    EXPECT_TRUE(Norvak::test::ColourNear(shot.getPixelAt(ox + 50, 50), juce::Colour(Waveform::kColour), 8));
    EXPECT_EQ(shot.getPixelAt(ox + 50, 12).getBlue(), 0);
    EXPECT_TRUE(Norvak::test::ColourNear(shot.getPixelAt(tx + 150, 25), juce::Colour(Waveform::kColour), 8));
    EXPECT_EQ(shot.getPixelAt(tx + 150, 50).getBlue(), 0); // between the bands
    // The separator after each view.
    const int firstRight = (ox == 0 ? one : three)->getRight();
    EXPECT_TRUE(Norvak::test::ColourNear(shot.getPixelAt(firstRight, 5), juce::Colour(WaveformViewer::kSeparatorColour)));

    // A double click selects the FLAC's view, shaded over its whole width.
    Show();
    for (int click = 0; click < 2; ++click) {
        Inject(static_cast<float>(tx + 150), 5.0f, juce::ModifierKeys::leftButtonModifier);
        Inject(static_cast<float>(tx + 150), 5.0f, juce::ModifierKeys(), 20);
    }
    const int index = three->Index();
    EXPECT_EQ(selected, std::vector<int>{index});
    EXPECT_EQ(v->SelectedIndex(), index);
    shot = Snapshot(*v, 1.0f);
    EXPECT_GT(shot.getPixelAt(tx + 150, 5).getRed(), 20);
    EXPECT_EQ(shot.getPixelAt(ox + 50, 5).getRed(), 0);

    // The same path again keeps the views; an empty one clears them, and the
    // selection stays.
    const Waveform* before = v->Waveforms().front().get();
    v->FileChanged(folder.string());
    EXPECT_EQ(v->Waveforms().front().get(), before);
    v->FileChanged("");
    EXPECT_TRUE(v->Waveforms().empty());
    EXPECT_EQ(v->getNumChildComponents(), 0);
    EXPECT_EQ(v->SelectedIndex(), index);
}

TEST_F(WaveformViewers, TakesRegularFilesOfKnownFormatsOnly)
{
    const std::string wav = Tone("a.wav", 0.5);
    const fs::path folder = fs::path(wav).parent_path();
    fs::copy_file(wav, folder / "upper.WAV");
    Tone("b.aiff", 0.5);
    WriteScratch("audio/text.txt", "words");
    ASSERT_EQ(::mkfifo((folder / "fifo.flac").c_str(), 0600), 0);

    WaveformViewer* v = Viewer();
    ASSERT_NE(v, nullptr);
    const struct {
        std::string name;
        bool added;
    } cases[] = {
        {"a.wav", true},
        {"upper.WAV", true}, // extensions compare without case
        {"text.txt", false},
        {"fifo.flac", false},
        {"missing.wav", false},
        {"", false}, // the folder itself
    };
    size_t count = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(v->AddWaveformForFile((folder / c.name).string()), c.added) << c.name;
        count += c.added ? 1 : 0;
        ASSERT_EQ(v->Waveforms().size(), count) << c.name;
        EXPECT_EQ(v->getNumChildComponents(), static_cast<int>(count));
        if (c.added)
            EXPECT_EQ(v->Waveforms().back()->Index(), static_cast<int>(count - 1));
    }
    // One file as the path: its view takes the whole width once scanned.
    v->FileChanged((folder / "b.aiff").string());
    ASSERT_EQ(v->Waveforms().size(), 1u);
    ASSERT_TRUE(ScansEnd(*v));
    EXPECT_EQ(v->Waveforms().front()->getBounds(), juce::Rectangle<int>(0, 0, 400, 100));
    // A FIFO as the path adds nothing (and does not hang).
    v->FileChanged((folder / "fifo.flac").string());
    EXPECT_TRUE(v->Waveforms().empty());
}

TEST_F(WaveformViewers, AFileThatCannotBeReadGetsNoWidth)
{
    const std::string good = Tone("good.wav", 1.0);
    WriteScratch("audio/broken.wav", "RIFF....WAVEjunk");
    WaveformViewer* v = Viewer();
    ASSERT_NE(v, nullptr);
    v->FileChanged(fs::path(good).parent_path().string());
    ASSERT_EQ(v->Waveforms().size(), 2u);
    ASSERT_TRUE(ScansEnd(*v));
    for (const auto& w : v->Waveforms()) {
        const bool broken = fs::path(w->GetTitle()).filename() == "broken.wav";
        EXPECT_EQ(w->Thumbnail().Duration() > 0.0, !broken);
        EXPECT_EQ(w->getWidth(), broken ? 0 : 400);
    }
}

// A file name that is not valid UTF-8 (a legal name on disk) is left out with one
// message, in a folder and as the path itself; the folder's other files are shown.
TEST_F(WaveformViewers, FileNamesThatAreNotUtf8AreLeftOut)
{
    const std::string good = Tone("good.wav", 1.0);
    const std::string bad = fs::path(good).replace_filename("take\xE0_______x.wav").string();
    fs::copy_file(good, bad);
    WaveformViewer* v = Viewer();
    ASSERT_NE(v, nullptr);
    for (const std::string& path : {fs::path(good).parent_path().string(), bad}) {
        Norvak::test::LogCapture log({"gui"});
        v->FileChanged(path);
        ASSERT_TRUE(ScansEnd(*v));
        ASSERT_EQ(v->Waveforms().size(), path == bad ? 0u : 1u) << path;
        if (path != bad)
            EXPECT_EQ(v->Waveforms().front()->GetTitle(), good);
        int messages = 0;
        for (const std::string& line : log.Lines())
            messages += line.find("not valid UTF-8") != std::string::npos ? 1 : 0;
        EXPECT_EQ(messages, 1) << path;
    }
}

// A viewer that goes while its files are still being scanned cancels the scans.
TEST_F(WaveformViewers, GoesWhileScanning)
{
    Tone("long.wav", 20.0, 2);
    WaveformViewer* v = Viewer();
    ASSERT_NE(v, nullptr);
    v->FileChanged((fs::path(scratch.path()) / "audio").string());
    ASSERT_EQ(v->Waveforms().size(), 1u);
    Build("<smartcomponent title='W' x='0' y='0' w='10' h='10'/>", 10, 10); // deletes the viewer
    Norvak::test::PumpMessages();
}
