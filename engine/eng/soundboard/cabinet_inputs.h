// Reads what the per-note cabinet build needs from a sound's parameters: the
// note records (one per cabinet entry in layered mode, else the first), the
// cabinet geometry of each with the sound's microphones, the fixed rays, the
// optimizer settings at the user's lid opening, the impulse items of the sample
// set and, for records that use the soundboard model, the complete soundboard
// computation record.
//
// Everything is read by role (the accessors of InstrumentData and of its note
// records); the layout of the stored rows is documented in
// docs/instrument-data.md. Malformed data is refused with one report and the
// output is then unspecified (the caller builds nothing from it).
#pragma once

#include "eng/soundboard/poly_cabinet.h"

namespace kelm {

class Param;
class SampleSet;
struct ModelEntryRecord;

// Whether the instrument gives the sound a cabinet at all: it has note records
// and either cabinet records (layered mode) or, in its first note record,
// fixed rays or impulse items.
bool hasCabinet(const Param& param);

// The cabinet geometry of note record `record` with the sound's microphones.
bool readCabinetGeometry(const Param& param, uint32_t record, CabinetRays::Geometry& out);

// The soundboard computation record of note record `record` for the geometry
// read above. Refuses a record without a soundboard section, a section whose
// lists do not have their sizes, and a microphone without a model.
bool makeSoundboardRequest(const Param& param, const ModelEntryRecord& record,
    const CabinetRays::Geometry& geometry, SoundboardIRParams& out);

// All of PolyCabinet::Inputs. `layerWeightMean` is the mean summed layer weight
// of the notes inside the key range; `samples` may be null.
bool readCabinetInputs(const Param& param, const SampleSet* samples, float layerWeightMean, PolyCabinet::Inputs& out);

} // namespace kelm
