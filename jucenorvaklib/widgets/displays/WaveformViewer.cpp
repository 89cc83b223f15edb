/*
 * Shows audio files as a row of peak overviews computed off the message thread. FileChanged
 * replaces the row, and AddWaveformForFile creates a Waveform for each accepted file, whose
 * constructor queues a scan job. The job fills a Scan object shared with the waveform and posts a
 * message; ScanEnded then takes the thumbnail and has the viewer lay out the whole row again.
 * Waveforms may die while their job is queued or running, so jobs hold the Scan by shared pointer
 * and reach the waveform only through a SafePointer on the message thread.
 */
#include "widgets/displays/WaveformViewer.h"

#include "MethodLog.h"

#include "Log.h"
#include "PathTools.h"
#include "Skin/JuceText.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string WaveformViewer::ELEMENT = "waveform_viewer";
const std::string WaveformViewer::SIGNAL_SELECT_WAVEFORM = "SelectWaveform";
const std::string WaveformViewer::SLOT_FILE_CHANGED = "FileChanged";

namespace {

// Frames read from the file at a time: a whole number of thumbnail blocks.
constexpr int kChunkFrames = WaveformThumbnail::kFramesPerBlock * 32;
// Headers claiming more frames than this are not believed (over a day at 48 kHz).
constexpr int64_t kMaxFrames = int64_t{1} << 32;

// Clamping first keeps float samples beyond full scale inside int8_t. The range is symmetric: -1
// gives -127, 0.5 gives 64.
int8_t Quantise(float v) { return static_cast<int8_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 127.0f)); }

// From a path that is valid UTF-8 (the viewer takes no other), with its byte length.
juce::File FileOf(const std::string& path)
{
    // If the absolute path cannot be determined, the path is used as given.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    const std::string text = (ec ? std::filesystem::path(path) : absolute).string();
    return juce::File(ToJuceString(text));
}

constexpr const char* kFileChanged = "Norvak::JuceNorvakLib::WaveformViewer::FileChanged";

} // namespace

void WaveformThumbnail::Draw(juce::Graphics& g, juce::Rectangle<int> area, juce::Colour colour) const
{
    const int W = area.getWidth(), count = static_cast<int>(channels.size());
    if (W <= 0 || count == 0 || area.getHeight() <= 0)
        return;
    g.setColour(colour);
    const float band = static_cast<float>(area.getHeight()) / static_cast<float>(count);
    for (int c = 0; c < count; ++c) {
        const std::vector<Peak>& peaks = channels[static_cast<size_t>(c)];
        const int64_t blocks = static_cast<int64_t>(peaks.size());
        if (blocks == 0)
            continue;
        const float half = band * 0.5f, middle = static_cast<float>(area.getY()) + band * static_cast<float>(c) + half;
        for (int x = 0; x < W; ++x) {
            // Maps column x to a range of blocks, in 64 bits so the product cannot overflow. Ten
            // blocks over four columns give 0-2, 2-5, 5-7 and 7-10 (end excluded). With fewer
            // blocks than columns, the minimum of one block makes neighbouring columns repeat it.
            const int64_t first = blocks * x / W;
            const int64_t last = std::max(first + 1, blocks * (x + 1) / W);
            // Starts inverted, so the first block read replaces both limits.
            int low = 127, high = -127;
            for (int64_t b = first; b < std::min(last, blocks); ++b) {
                low = std::min<int>(low, peaks[static_cast<size_t>(b)].low);
                high = std::max<int>(high, peaks[static_cast<size_t>(b)].high);
            }
            if (low > high)
                continue;
            // Screen y grows downwards, so the highest sample gives the top. The one pixel minimum
            // keeps silence visible as a line.
            const float top = middle - static_cast<float>(high) / 127.0f * half;
            const float bottom = middle - static_cast<float>(low) / 127.0f * half;
            g.fillRect(static_cast<float>(area.getX() + x), top, 1.0f, std::max(1.0f, bottom - top));
        }
    }
}

// What a scan shares with its waveform: the cancel flag (set when the waveform
// goes) and the thumbnail, written by the scan thread and read on the message
// thread once the scan has posted its end.
struct Waveform::Scan {
    std::atomic<bool> cancelled{false};
    WaveformThumbnail result;

    // A scan ends as a cancelled one when its thread is being stopped.
    void Run(const juce::File& file, juce::AudioFormatManager& formats, const WaveformScanThread& thread)
    {
        const std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
        // Written as a negated comparison so that a NaN sample rate is refused too.
        if (!reader || reader->numChannels < 1 || !(reader->sampleRate > 0.0) || reader->lengthInSamples < 0 || reader->lengthInSamples > kMaxFrames)
            return; // unreadable: no frames
        int64_t frames = reader->lengthInSamples;
        // Uncompressed samples cannot outnumber the file's bytes.
        const int64_t frameBytes = static_cast<int64_t>(reader->numChannels) * std::max(1u, reader->bitsPerSample / 8);
        // A 40,000 byte file of 16-bit stereo has 4 bytes per frame, so a header claiming a
        // million frames is cut to 10,000. FLAC is exempt because its compressed data can hold
        // more samples than bytes.
        if (reader->getFormatName() != "FLAC file")
            frames = std::min<int64_t>(frames, file.getSize() / frameBytes);
        const int channels = std::min(static_cast<int>(reader->numChannels), WaveformThumbnail::kMaxChannels);
        // Built locally and moved to result only at the end, so a cancelled scan leaves result
        // empty.
        WaveformThumbnail thumbnail;
        thumbnail.sampleRate = reader->sampleRate;
        thumbnail.totalFrames = frames;
        thumbnail.channels.resize(static_cast<size_t>(channels));
        juce::AudioBuffer<float> buffer(channels, kChunkFrames);
        for (int64_t start = 0; start < frames; start += kChunkFrames) {
            // Checked once per chunk of 16384 frames, which bounds how much work the viewer's
            // destructor has to wait for.
            if (cancelled.load() || thread.ShouldStop())
                return;
            const int n = static_cast<int>(std::min<int64_t>(kChunkFrames, frames - start));
            // A failed read ends the loop but keeps the peaks gathered so far.
            if (!reader->read(buffer.getArrayOfWritePointers(), channels, start, n))
                break;
            for (int c = 0; c < channels; ++c) {
                const float* samples = buffer.getReadPointer(c);
                // Only a file's last block can be short, since chunks are whole numbers of blocks:
                // 20,000 frames make 32 blocks, then 3616 frames make 8, the last of 32 frames.
                for (int b = 0; b < n; b += WaveformThumbnail::kFramesPerBlock) {
                    const auto range = juce::FloatVectorOperations::findMinAndMax(samples + b,
                        std::min(WaveformThumbnail::kFramesPerBlock, n - b));
                    thumbnail.channels[static_cast<size_t>(c)].push_back(
                        {Quantise(range.getStart()), Quantise(range.getEnd())});
                }
            }
        }
        result = std::move(thumbnail);
    }
};

Waveform::Waveform(const std::string& path, WaveformViewer& viewer_, int index_)
    : SmartComponent(path), viewer(viewer_), index(index_), scan(std::make_shared<Scan>())
{
    // The job keeps these raw pointers, which is valid because the viewer joins the thread before
    // it releases the formats.
    juce::AudioFormatManager* formats = &viewer.Formats();
    WaveformScanThread* thread = &viewer.ScanThread();
    thread->Add([scan = scan, file = FileOf(path), formats, thread, self = SafePointer<Waveform>(this)] {
        scan->Run(file, *formats, *thread);
        if (!scan->cancelled.load() && !thread->ShouldStop())
            juce::MessageManager::callAsync([scan, self] {
                // Checked again on delivery: the waveform may have been deleted after the message
                // was posted.
                if (self != nullptr && !scan->cancelled.load())
                    self->ScanEnded();
            });
    });
}

// Only raises the flag and does not wait; a running job keeps the Scan alive through its own
// reference.
Waveform::~Waveform() { scan->cancelled.store(true); }

// Also reached for an unreadable file, whose thumbnail is empty and has duration 0. A new duration
// changes the total, so all widths are computed again, not just this one.
void Waveform::ScanEnded()
{
    thumbnail = std::move(scan->result);
    ready = true;
    viewer.Layout();
    repaint();
}

void Waveform::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    if (thumbnail.Duration() > 0.0)
        thumbnail.Draw(g, getLocalBounds(), juce::Colour(kColour));
}

void Waveform::mouseDoubleClick(const juce::MouseEvent& event)
{
    SmartComponent::mouseDoubleClick(event);
    if (index < static_cast<int>(viewer.Waveforms().size()))
        viewer.Select(index);
}

WaveformViewer::WaveformViewer(const std::string& title)
    : SmartComponent(title), formats(std::make_unique<juce::AudioFormatManager>())
{
    formats->registerBasicFormats();
    RegisterSignal(SIGNAL_SELECT_WAVEFORM, &selectWaveform);
    RegisterSlot<void(const std::string&)>(SLOT_FILE_CHANGED, [this](const std::string& path) { FileChanged(path); });
}

WaveformViewer::~WaveformViewer()
{
    waveforms.clear(); // cancels the scans
    scanThread.reset(); // waits for the running one, before the formats go
}

WaveformScanThread& WaveformViewer::ScanThread()
{
    // Created on first use without a lock, as only the message thread calls this.
    if (!scanThread)
        scanThread = std::make_unique<WaveformScanThread>();
    return *scanThread;
}

// The thread starts running during this initialisation, so its member must stay declared last,
// after the mutex, condition, queue and flag that Run uses.
WaveformScanThread::WaveformScanThread() : thread([this] { Run(); }) {}

WaveformScanThread::~WaveformScanThread()
{
    {
        // Setting the flag under the mutex prevents a lost wake-up, where Run has just tested its
        // condition but is not yet waiting. The lock must be released before the join, because Run
        // needs it to wake and return.
        const std::lock_guard<std::mutex> lock(mutex);
        stopping.store(true);
        jobs.clear();
    }
    wake.notify_all();
    thread.join();
}

void WaveformScanThread::Add(std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
    }
    wake.notify_one();
}

void WaveformScanThread::Run()
{
    juce::Thread::setCurrentThreadName("Waveform scan");
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // The predicate absorbs spurious wake-ups. The stop flag is tested before the queue, so no
        // further job starts once stopping is set.
        wake.wait(lock, [this] { return stopping.load() || !jobs.empty(); });
        if (stopping.load())
            return;
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        // Jobs run unlocked, so Add does not hold up the message thread for the length of a scan.
        lock.unlock();
        job();
        job = nullptr; // what it holds goes on this thread, before the next wait
        lock.lock();
    }
}

void WaveformViewer::FileChanged(const std::string& path)
{
    if (path == currentPath)
        return;
    // Stored before anything is loaded, so a path that yielded no waveform is not tried again
    // until another path comes between.
    currentPath = path;
    // Runs backwards because each removal shifts later indices. Removing does not delete: the
    // waveforms vector owns the components, and clearing it cancels their scans.
    for (int i = getNumChildComponents(); --i >= 0;)
        removeChildComponent(i);
    waveforms.clear();
    if (path.empty())
        return;
    const std::filesystem::path where = std::filesystem::path(path);
    std::error_code ec;
    // A path whose status cannot be read, or a folder name that is not valid UTF-8, takes the else
    // branch, where AddWaveformForFile refuses it.
    if (std::filesystem::is_directory(where, ec) && IsValidUtf8(path)) {
        // A name that is not valid UTF-8 (a legal name on disk) can become no file of
        // the editor: such files are left out, with one message for the folder.
        size_t notUtf8 = 0;
        try {
            // Subfolders are not entered. The iteration order is unspecified, and it decides both
            // the row order and the indices announced. If iterating throws, the files already
            // added stay.
            for (const auto& entry : std::filesystem::directory_iterator(where)) {
                if (entry.is_directory())
                    continue;
                if (IsValidUtf8(entry.path().filename().native()))
                    AddWaveformForFile(entry.path().string());
                else
                    ++notUtf8;
            }
        } catch (const std::exception&) {
            NORVAK_METHOD_LOG("gui", CLog::eError, kFileChanged, "an error occured while trying to iter through the path: ", path);
        }
        if (notUtf8 > 0)
            NORVAK_METHOD_LOG("gui", CLog::eError, kFileChanged, notUtf8, " file name(s) that are not valid UTF-8 left out in ", path);
    } else {
        AddWaveformForFile(path);
    }
    if (!waveforms.empty())
        Layout();
}

bool WaveformViewer::AddWaveformForFile(const std::string& path)
{
    if (!IsValidUtf8(path)) {
        NORVAK_METHOD_LOG("gui", CLog::eError, "Norvak::JuceNorvakLib::WaveformViewer::AddWaveformForFile",
            "a path that is not valid UTF-8 is left out: ", path);
        return false;
    }
    const std::filesystem::path file = std::filesystem::path(path);
    std::error_code ec;
    // Only regular files: opening a FIFO or a device would wait for a writer.
    if (!std::filesystem::is_regular_file(file, ec))
        return false;
    const std::string extension = file.extension().string();
    // Only the extension is judged here; a file with unreadable content still gets a waveform,
    // which ends up with no frames.
    if (!formats->findFormatForFileExtension(ToJuceString(extension)))
        return false;
    // The index is the position the waveform is about to take in the vector. It stays right
    // because waveforms are only appended or cleared together.
    auto waveform = std::make_unique<Waveform>(path, *this, static_cast<int>(waveforms.size()));
    // Needed because addChildComponent, unlike addAndMakeVisible, does not show the child.
    waveform->setVisible(true);
    addChildComponent(waveform.get());
    waveforms.push_back(std::move(waveform));
    return true;
}

void WaveformViewer::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    Layout();
}

void WaveformViewer::Layout()
{
    double total = 0.0;
    for (const auto& w : waveforms)
        total += w->Thumbnail().Duration();
    // Until a scan delivers some duration there is nothing to share out, and the division below
    // would be by zero.
    if (!(total > 0.0))
        return;
    int x = 0;
    for (const auto& w : waveforms) {
        // Durations of 1 s and 3 s in 400 pixels give widths 100 and 300. Truncation may leave a
        // few pixels free at the right: three equal files in 100 pixels take 33 each.
        const int width = static_cast<int>(w->Thumbnail().Duration() / total * getWidth());
        if (width > 0)
            w->setBounds(x, 0, width, getHeight());
        x += width;
    }
    repaint();
}

void WaveformViewer::Select(int index)
{
    // Set before the signal goes out, so a receiver that asks for SelectedIndex already gets the
    // new one. The index is not checked here; mouseDoubleClick does that.
    selectedIndex = index;
    repaint();
    selectWaveform(index);
}

void WaveformViewer::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    const int H = getHeight();
    // Positions are summed from the widths again, so this relies on Layout placing the waveforms
    // in vector order without gaps. A waveform of width 0 adds nothing, and its separator falls on
    // the previous one.
    int x = 0;
    for (size_t i = 0; i < waveforms.size(); ++i) {
        const int a = waveforms[i]->getWidth();
        if (static_cast<int>(i) == selectedIndex) {
            g.setColour(juce::Colour(kSeparatorColour).withAlpha(0.3f));
            g.fillRect(x, 0, a, H);
        }
        x += a;
        if (H > 0) {
            g.setColour(juce::Colour(kSeparatorColour));
            g.fillRect(x, 0, 1, H);
        }
    }
}

} // namespace Norvak::JuceNorvakLib
