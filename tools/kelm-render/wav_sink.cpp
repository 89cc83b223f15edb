#include "kelm-render/wav_sink.h"

#include <unistd.h>

#include <juce_audio_formats/juce_audio_formats.h>

namespace kelm::render {

struct WavSink::Impl {
    juce::File target;
    juce::File temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    bool writeFailed = false;
};

WavSink::WavSink() : impl_(std::make_unique<Impl>()) {}

WavSink::~WavSink() { discard(); }

void WavSink::discard()
{
    impl_->writer.reset();
    if (impl_->temporary != juce::File()) impl_->temporary.deleteFile();
    impl_->temporary = juce::File();
}

bool WavSink::open(const std::string& path, double rate, int channels, SampleFormat format, std::string& error)
{
    discard();
    frames_ = 0;
    impl_->writeFailed = false;
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));
    if (path.empty() || target.isDirectory()) {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    const juce::File temporary = target.getSiblingFile(target.getFileName() + ".part" + juce::String(int(::getpid())));
    auto stream = std::make_unique<juce::FileOutputStream>(temporary);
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
    stream.release(); // the writer owns it now
    impl_->target = target;
    impl_->temporary = temporary;
    impl_->writer = std::move(writer);
    return true;
}

bool WavSink::write(const float* const* channels, int frames)
{
    if (!impl_->writer || frames < 0) return false;
    if (!impl_->writer->writeFromFloatArrays(channels, int(impl_->writer->getNumChannels()), frames)) {
        impl_->writeFailed = true;
        return false;
    }
    frames_ += frames;
    return true;
}

bool WavSink::commit(std::string& error)
{
    const std::string path = impl_->target.getFullPathName().toStdString();
    if (!impl_->writer || impl_->writeFailed) {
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
    reader.reset();
    if (!impl_->temporary.moveFileTo(impl_->target)) {
        error = "cannot write " + path + ": the finished file could not be moved into place";
        discard();
        return false;
    }
    impl_->temporary = juce::File();
    return true;
}

} // namespace kelm::render
