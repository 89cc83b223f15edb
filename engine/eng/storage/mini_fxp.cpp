// The values carried by a settings stream: the part of a sound that the part
// type selects. Type 0 is the whole record; the others carry one version word
// of their own and then the members of their part.
#include "bas/error.h"
#include "eng/presets/presets.h"
#include "eng/storage/param_io.h"

namespace kelm {

namespace {

// Current versions by part type (1..6); the single effect slot has its own.
constexpr uint32_t kPartVersions[7] = {0, 1, 2, 2, 1, 1, 1};
constexpr uint32_t kSlotPartVersion = 2;

} // namespace

void Preset::serializeMiniFxp(Archive& ar, AllUserParams& params, uint32_t type, int32_t slot)
{
    const bool reading = ar.isReading();
    if (reading)
        params.flags = 0;
    if (!isPartType(type)) {
        ar.fail("Invalid mini-fxp type");
        return;
    }
    // Slot matters only for this type, where it indexes effectSlots; the other parts ignore it.
    if (type == kPartEffectSlot && !KELM_CHECK(slot >= 0 && slot <= 2)) {
        ar.fail("Invalid mini-fxp type");
        return;
    }
    if (type == kPartWhole) {
        kelm::serialize(ar, params);
        return;
    }
    const uint32_t current = type == kPartEffectSlot ? kSlotPartVersion : kPartVersions[type];
    uint32_t version = current;
    if (reading) {
        version = ar.readU32();
        if (!ar.failed() && version > current)
            ar.setVersionError();
        if (ar.failed())
            return;
    } else {
        ar.writeU32(current);
    }
    switch (type) {
    case 1:
        if (reading)
            params.equalizerOn = 1;
        kelm::serialize(ar, params.equalizer);
        break;
    case 2:
        kelm::serialize(ar, params.velocityCurve);
        kelm::serialize(ar, params.noteOffVelocityCurve);
        kelm::serialize(ar, params.sustainVelocityCurve);
        // Parts before version 2 end after three curves. Both aftertouch members are still set, so
        // none of the caller's earlier values survive the load.
        if (version < 2) {
            params.aftertouchVelocityCurve.setLine(0.0f, 0.0f, 1.0f, 0.0f);
            params.aftertouchKeyLimit = 128;
        } else {
            kelm::serialize(ar, params.aftertouchVelocityCurve);
            ar.ioInt(params.aftertouchKeyLimit);
        }
        break;
    case 3:
        if (version == 1) {
            params.lidPosition = 1.0f;
            params.stereoWidth = 1.0f;
        } else {
            ar.ioFloat(params.lidPosition);
            ar.ioFloat(params.stereoWidth);
        }
        serializeOutput(ar, params);
        break;
    case 4:
        kelm::serialize(ar, params.reverb, true);
        break;
    case 5:
        kelm::serialize(ar, params.tuning);
        break;
    case 6:
        // Each nested call handles its own version word, so a written stream holds word 1, then
        // slots 0, 1 and 2 each led by word 2, then the reverb part led by word 1.
        for (int32_t s = 0; s < 3; ++s)
            serializeMiniFxp(ar, params, kPartEffectSlot, s);
        serializeMiniFxp(ar, params, 4, 0);
        break;
    case kPartEffectSlot: {
        EffectSlot& effect = params.effectSlots[size_t(slot)];
        kelm::serialize(ar, effect, true);
        if (reading) {
            // This tests the part's version, not the effect record's own. Version 1 parts hold
            // double the value for effect type 7, so 0.8 becomes 0.4; the size test covers a list
            // left short by a failed read.
            if (version == 1 && effect.type == 7 && effect.params.size() > 1)
                effect.params[1] *= 0.5f;
            // The slot record was read with its switch excluded, so the switch is set here.
            effect.on = 1;
        }
        break;
    }
    default:
        break;
    }
}

void Preset::deserializeMiniFxp(Archive& ar, AllUserParams& params, uint32_t type, int32_t slot)
{
    // Refuses a writing archive, since serializeMiniFxp would otherwise write params out instead
    // of filling it.
    if (!KELM_CHECK(ar.isReading())) {
        ar.fail("Invalid mini-fxp type");
        return;
    }
    serializeMiniFxp(ar, params, type, slot);
}

} // namespace kelm
