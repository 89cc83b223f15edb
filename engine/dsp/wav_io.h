// Reader of uncompressed sound files (RIFF/WAVE, FORM/AIFF and FORM/AIFC) into
// 32-bit float samples, for impulse files.
//
// Reading takes two calls: readAudioFile fills a SoundFormat from the header, then
// readFromStream reads the samples it describes. Problems are stored in the
// stream as its error text; nothing here ends the process on file content.
#pragma once

#include <cstdint>

#include "bas/ustream.h"
#include "dsp/simd_vector.h"

namespace kelm {

class WavIo {
public:
    static constexpr uint32_t kOtherCoding = 4242666;

    struct SoundFormat {
        uint32_t sampleFormat = kOtherCoding; // 0 integer PCM, 1 IEEE float, else kOtherCoding
        uint32_t littleEndian = 1; // 1 WAVE, 0 AIFF and AIFC
        uint32_t channels = 0;
        uint32_t rate = 0;
        uint32_t bitsPerSample = 0;
        uint32_t bytesPerFrame = 0;
        uint64_t dataOffset = 0; // stream position of the first sample byte
        uint64_t frames = 0;
    };

    // One node of the chunk tree built while a header is read.
    struct Chunk {
        char id[5] = {0, 0, 0, 0, 0}; // a list holds its list type, the root its form type
        uint32_t size = 0;
        uint64_t offsetInParent = 0;
        uint64_t payloadPosition = 0;
        Chunk* parent = nullptr;
        Chunk* next = nullptr;
        Chunk* previous = nullptr;
        Chunk* firstChild = nullptr;
    };

    // Result codes.
    static constexpr int kHeaderFailed = 0;
    static constexpr int kHeaderRead = 3;
    static constexpr int kUnsupported = 1;
    static constexpr int kStreamFailed = 2;
    static constexpr int kSamplesRead = 3;

    // Lists nested deeper than this are refused as a corrupted structure.
    static constexpr int kMaxListDepth = 8;

    // Reads the header at the stream's position: 3 when understood, else 0.
    static int readAudioFile(SoundFormat& format, UStream& stream);
    // Reads the samples the header describes: 3 read, 2 stream failed, 1 unsupported.
    static int readFromStream(UStream& stream, const SoundFormat& format, SimdVector& samples);
    static int readSamples(UStream& stream, const SoundFormat& format, SimdVector& samples);

    static int readWavHeader(SoundFormat& format, UStream& stream);
    static int readAiffHeader(SoundFormat& format, UStream& stream);

    // File header and chunk tree; null on failure (the stream holds the message).
    static Chunk* openRiff(UStream& stream);
    static Chunk* openForm(UStream& stream);
    static bool readChunkList(UStream& stream, Chunk* parent, int depth = 0);
    static void freeChunks(Chunk* root);
    static void readPcm(UStream& stream, const SoundFormat& format, float* out, uint64_t count);
};

} // namespace kelm
