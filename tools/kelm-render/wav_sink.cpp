/*
 * Writes audio blocks to a WAV file that appears under its final name only once it is complete.
 * open creates a temporary file beside the target, write gathers frames and passes them to JUCE's
 * writer in large batches, and commit flushes the rest, checks the length and moves the file into
 * place. Leaving out commit, or failing in it, ends in discard, which removes the temporary file.
 */
#include "kelm-render/wav_sink.h"

#include "Skin/JuceText.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include <juce_audio_formats/juce_audio_formats.h>

namespace kelm::render {

namespace {

// Frames gathered before they go to the writer, and the file stream's buffer:
// a render hands over a few dozen frames at a time, and each hand-over costs the
// writer a conversion pass and, at its default buffer, a system call every few.
constexpr int kGatherFrames = 8192;
constexpr size_t kStreamBuffer = 1 << 20;

} // namespace

// An open sink is one with a writer; a default File in temporary means there is nothing on disk to
// remove.
struct WavSink::Impl {
    juce::File target;
    juce::File temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::AudioBuffer<float> gathered;
    int gatheredFrames = 0;
    bool writeFailed = false;

    // Hands the gathered frames to the writer.
    bool flush()
    {
        if (gatheredFrames == 0) return true;
        // The count is cleared before writing, so a batch that fails is not offered to the writer
        // again.
        const int frames = std::exchange(gatheredFrames, 0);
        if (!writer->writeFromFloatArrays(gathered.getArrayOfReadPointers(), gathered.getNumChannels(), frames))
            writeFailed = true;
        return !writeFailed;
    }
};

WavSink::WavSink() : impl_(std::make_unique<Impl>()) {}

// After a successful commit there is neither writer nor temporary file left, so this removes only
// unfinished work.
WavSink::~WavSink() { discard(); }

void WavSink::discard()
{
    // The writer owns the open stream, so it has to go before the file is deleted.
    impl_->writer.reset();
    impl_->gatheredFrames = 0;
    if (impl_->temporary != juce::File()) impl_->temporary.deleteFile();
    impl_->temporary = juce::File();
}

bool WavSink::open(const std::string& path, double rate, int channels, SampleFormat format, std::string& error)
{
    discard();
    frames_ = 0;
    impl_->writeFailed = false;
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile(Norvak::JuceNorvakLib::ToJuceString(path));
    if (path.empty() || target.isDirectory()) {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    // Being in the target's own folder lets the final move be a plain rename, and the process
    // number keeps two renders to the same target apart.
    const juce::File temporary = target.getSiblingFile(target.getFileName() + ".part" + juce::String(int(::getpid())));
    auto stream = std::make_unique<juce::FileOutputStream>(temporary, kStreamBuffer);
    // JUCE opens an existing file for appending, so a leftover of the same name must be rewound
    // and cut to nothing first.
    if (!stream->openedOk() || !stream->setPosition(0) || !stream->truncate().wasOk()) {
        error = "cannot write " + path + ": " + stream->getStatus().getErrorMessage().toStdString();
        stream.reset();
        temporary.deleteFile();
        return false;
    }
    juce::WavAudioFormat wav;
    const int bits = format == SampleFormat::Float32 ? 32 : 24;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, unsigned(channels), bits, juce::StringPairArray(), 0));
    if (!writer) {
        error = "cannot write " + path + ": the WAV format refuses " + std::to_string(channels) + " channels at " +
            std::to_string(int(rate)) + " Hz";
        stream.reset();
        temporary.deleteFile();
        return false;
    }
    // Until this point the stream is still ours, which is why the refusal above closes it before
    // deleting the file.
    stream.release(); // the writer owns it now
    impl_->target = target;
    impl_->temporary = temporary;
    impl_->gathered.setSize(int(writer->getNumChannels()), kGatherFrames);
    impl_->gatheredFrames = 0;
    impl_->writer = std::move(writer);
    return true;
}

bool WavSink::write(const float* const* channels, int frames)
{
    if (!impl_->writer || frames < 0 || impl_->writeFailed) return false;
    Impl& d = *impl_;
    for (int done = 0; done < frames;) {
        // Takes what still fits: with 5000 frames gathered, a block of 10000 gives 3192, a flush,
        // then 6808 that stay for later.
        const int n = std::min(frames - done, kGatherFrames - d.gatheredFrames);
        for (int c = 0; c < d.gathered.getNumChannels(); ++c)
            d.gathered.copyFrom(c, d.gatheredFrames, channels[c] + done, n);
        d.gatheredFrames += n;
        done += n;
        if (d.gatheredFrames == kGatherFrames && !d.flush()) return false;
    }
    // Counted only when the whole block was accepted; commit compares this total with the file's
    // length.
    frames_ += frames;
    return true;
}

bool WavSink::commit(std::string& error)
{
    const std::string path = impl_->target.getFullPathName().toStdString();
    // The last, partly filled batch is still in memory here and must reach the writer before it
    // closes.
    if (!impl_->writer || !impl_->flush()) {
        error = "cannot write " + path;
        discard();
        return false;
    }
    impl_->writer.reset(); // writes the header's sizes and closes the file
    // Read the header back: a full disk shows as a short file.
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::FileInputStream> in = impl_->temporary.createInputStream();
    std::unique_ptr<juce::AudioFormatReader> reader(in ? wav.createReaderFor(in.release(), true) : nullptr);
    if (!reader || reader->lengthInSamples != frames_) {
        error = "cannot write " + path + ": the file came out short";
        discard();
        return false;
    }
    // Closes the file before it is moved.
    reader.reset();
    if (!impl_->temporary.moveFileTo(impl_->target)) {
        error = "cannot write " + path + ": the finished file could not be moved into place";
        discard();
        return false;
    }
    // The file now belongs to the target name, so a later discard has nothing to delete.
    impl_->temporary = juce::File();
    return true;
}

} // namespace kelm::render
