// The audio files of a file or a folder side by side, each drawn as the overview of
// its samples (a Waveform) in a width proportional to its duration. A double click
// selects a file and announces its index.
//
// Files are scanned on the viewer's own background thread: a waveform is added at
// once and takes its place in the row when its overview is ready, so the message
// thread never waits for a file. Only regular files are opened (a FIFO or a device
// named like an audio file is skipped), and only those whose extension names a
// format of the viewer (WAV, AIFF, FLAC).
//
// XML: "waveform_viewer" (no attributes of its own). Slot "FileChanged" (path);
// signal "SelectWaveform" (index). Message thread only.
#pragma once

#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/SmartComponent.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace juce {
class AudioFormatManager;
} // namespace juce

namespace Norvak::JuceNorvakLib {

class WaveformViewer;

// The thread that scans a viewer's files, one job at a time in the order they
// came. Its end drops the jobs not started and waits for the running one, which
// ends at its next chunk (ShouldStop); so the thread always ends by itself and is
// never stopped by force, whatever the load of the machine.
class WaveformScanThread {
public:
    WaveformScanThread();
    ~WaveformScanThread();
    WaveformScanThread(const WaveformScanThread&) = delete;
    WaveformScanThread& operator=(const WaveformScanThread&) = delete;

    void Add(std::function<void()> job);
    // Whether the thread is being stopped (read by a running job).
    bool ShouldStop() const { return stopping.load(); }

private:
    void Run();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// The overview of one audio file: for each channel (the first kMaxChannels) the
// lowest and highest sample of each block of kFramesPerBlock frames, as -127..127.
struct WaveformThumbnail {
    static constexpr int kFramesPerBlock = 512;
    static constexpr int kMaxChannels = 8;
    struct Peak {
        int8_t low = 0, high = 0;
    };
    double sampleRate = 0.0;
    int64_t totalFrames = 0;
    std::vector<std::vector<Peak>> channels;

    // Seconds; 0 without a sample rate.
    double Duration() const { return sampleRate > 0.0 ? static_cast<double>(totalFrames) / sampleRate : 0.0; }
    // The channels stacked over `area`, one column per pixel from time 0 to the end.
    void Draw(juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour) const;
};

class Waveform : public DeclarativeUI::SmartComponent {
public:
    static constexpr juce::uint32 kColour = 0xFF0078CDu;

    // Starts the scan of `path` (a regular file of a known format) on the viewer's thread.
    Waveform(const std::string& path, WaveformViewer& viewer, int index);
    ~Waveform() override;

    void PaintSmartComponent(juce::Graphics& g) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;

    // Whether the scan has ended; a file that could not be read then has no frames.
    bool IsReady() const { return ready; }
    const WaveformThumbnail& Thumbnail() const { return thumbnail; }
    int Index() const { return index; }

private:
    struct Scan;
    void ScanEnded();

    WaveformViewer& viewer;
    int index;
    std::shared_ptr<Scan> scan;
    WaveformThumbnail thumbnail;
    bool ready = false;
};

class WaveformViewer : public DeclarativeUI::SmartComponent {
public:
    static const std::string ELEMENT, SIGNAL_SELECT_WAVEFORM, SLOT_FILE_CHANGED;
    static constexpr juce::uint32 kSeparatorColour = 0xFF808080u;

    explicit WaveformViewer(const std::string& title);
    ~WaveformViewer() override;

    // Shows the audio files of `path` (a folder: each of its files; else the file);
    // the same path again does nothing, an empty one clears the viewer.
    void FileChanged(const std::string& path);
    // Adds the waveform of one file: false when it is not a regular file or its
    // extension names no format of the viewer.
    bool AddWaveformForFile(const std::string& path);

    void ResizeChildren() override;
    void PaintSmartComponent(juce::Graphics& g) override;

    // Places the waveforms whose scan has ended, each as wide as its share of the
    // total duration.
    void Layout();
    void Select(int index);

    const std::vector<std::unique_ptr<Waveform>>& Waveforms() const { return waveforms; }
    int SelectedIndex() const { return selectedIndex; }
    juce::AudioFormatManager& Formats() { return *formats; }
    // The thread that scans the files, started with the first file.
    WaveformScanThread& ScanThread();

    DeclarativeUI::SignalInt selectWaveform;

private:
    std::string currentPath;
    // The scan thread goes before the formats it reads with, the waveforms (which
    // cancel their scans) before the thread.
    std::unique_ptr<juce::AudioFormatManager> formats;
    std::unique_ptr<WaveformScanThread> scanThread;
    std::vector<std::unique_ptr<Waveform>> waveforms;
    int selectedIndex = -1;
};

} // namespace Norvak::JuceNorvakLib
