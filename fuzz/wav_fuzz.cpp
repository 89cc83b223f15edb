// Uncompressed sound files (RIFF/WAVE, FORM/AIFF, FORM/AIFC): the header, then
// the samples it describes.
#include "dsp/wav_io.h"
#include "fuzz/fuzz_support.h"

using namespace kelm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemUStream in(data, size);
    WavIo::SoundFormat format;
    if (WavIo::readAudioFile(format, in) != WavIo::kHeaderRead)
        return 0;
    SimdVector samples;
    if (WavIo::readFromStream(in, format, samples) == WavIo::kSamplesRead)
        fuzzing::require(samples.size >= format.frames * format.channels, "fewer samples than the header says");
    return 0;
}
