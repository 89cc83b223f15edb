// The product data the processor reads: the engine's data blobs, one settings
// chunk per piano model, one per microphone setup for each model (written for
// the model's own piano), the mixer presets and the microphone positions of each
// setup. The build writes the tables (tools/product-data); an index out of range
// gives an empty entry (null data), which loads nothing, or a value of 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Norvak::Processor::Data {

struct Chunk {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

constexpr int kUprightSetups = 8;
constexpr int kGrandSetups = 10;

// Blobs registered with the engine in this order (reverb definitions first).
const Chunk* engineBlobs(int* count);
Chunk modelChunk(int model); // 0..19
// Setup 0..7 of an upright model (11..19), 0..9 of a grand one (0..10).
Chunk setupChunk(int model, int setup);
// Mute, gain (dB), pan, delay (ms) of microphone mic (0..3).
void mixerPreset(bool upright, int setup, int mic, float out[4]);
// Position value k (0..19: microphone-major, five axes each).
float micPosition(bool upright, int setup, int k);

} // namespace Norvak::Processor::Data
