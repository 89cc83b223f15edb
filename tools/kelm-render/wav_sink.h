// A WAV file written through a temporary file beside it.
//
// open() creates the temporary file at once, so an output that cannot be written
// is known before any work is done; commit() closes it, reads it back to confirm
// every frame reached the disk, and renames it over the output. An uncommitted
// sink removes its temporary file: a failed or cut-short run leaves no WAV.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kelm::render {

enum class SampleFormat { Int24,
    Float32 };

class WavSink {
public:
    WavSink();
    ~WavSink();
    WavSink(const WavSink&) = delete;
    WavSink& operator=(const WavSink&) = delete;

    // False with `error` set when the output cannot be written.
    bool open(const std::string& path, double rate, int channels, SampleFormat format, std::string& error);
    // Appends `frames` frames, one pointer per channel. False on a write error.
    bool write(const float* const* channels, int frames);
    // Finishes the file and moves it to the output path.
    bool commit(std::string& error);
    // Removes the temporary file (also done by the destructor).
    void discard();

    std::int64_t framesWritten() const { return frames_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::int64_t frames_ = 0;
};

} // namespace kelm::render
