// The processor's parameter table: the 306 parameter names the host binds to,
// which engine parameter each of the first 45 drives, and the plain range and knob
// curve of every parameter (the host itself only sees normalised 0..1 values).
//
// Everything here is fixed data and pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "math/mapping/PotardMappingUtils.h"

namespace Norvak::Processor::Params {

constexpr int kEngineParamCount = 45; // processor parameters 0..44 drive the engine
constexpr int kParamCount = 306;
constexpr int kNameSize = 256;

enum : int {
    kMaximumPolyphony = 43,
    kPitchCenter = 45,
    kPitchTranspose = 46,
    kHammerHardness = 47,
    kMicMute = 48,
    kMicGain = 52,
    kMicPan = 56,
    kMicDelay = 60,
    kMeters = 64,
    kFirstEffect = 74,
    kLastEffect = 109,
    kEqBand1Q = 97,
    kReverbRoom = 105,
    kReverbRoomSize = 107,
    kMasterVolume = 110,
    kPanic = 111,
    kPresetLoading = 112,
    kPianoModel = 113,
    kMicSetupUpright = 114,
    kMicSetupGrand = 115,
    kMicSetupType = 116,
    kMicPositions = 117,
    kVelocityCount = 137,
    kVelocityY = 138,
    kVelocityX = 158,
    kNoteColors = 178,
};

// The engine parameter that processor parameter i (0..44) drives; -1 otherwise.
int engineIndex(int i);
// The voice counts that parameter 43 selects, clamped to the table.
int voiceCount(int polyphonyIndex);
constexpr int kVoiceCounts = 12;

// Writes the NUL-terminated name of parameter i into out (kNameSize bytes); false
// for an index outside 0..305 (nothing written).
bool name(int i, char* out);

// The mappings of every parameter: the engine rows (with `widened` the processor's
// own ranges for seven of them) and the processor's rows; 0..1 linear elsewhere.
// The effect rows' mappings (with `widened`) only say how their values read: the
// effects take the normalised values (toPlain).
// `count` rows. Set-up thread: creating curves may allocate.
std::vector<MappingTools::Mapping> buildMappings(int count, bool widened);

// Normalised <-> plain: the fixed rules of the effect parameters 74..109 and the
// mapping elsewhere. The normalised value is clamped to [0, 1] first; 0 for an
// index outside the table or a value that is not a number.
float toPlain(const std::vector<MappingTools::Mapping>& mappings, int i, float x);
float toNormalized(const std::vector<MappingTools::Mapping>& mappings, int i, float v);

} // namespace Norvak::Processor::Params
