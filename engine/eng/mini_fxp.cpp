// The values carried by a settings stream, one record per part type.
//
// Provisional: until the records of the parameter model land, every part is
// carried by a record of version 0 that holds the instrument key and the volume
// for the whole sound (type 0) and nothing else for the other types. Streams
// written with it are for tests only; the real records replace this file.
#include "bas/error.h"
#include "eng/presets.h"

namespace kelm {

namespace {

bool isPartType(uint32_t type) { return type <= 6 || type == kPartEffectSlot; }

} // namespace

void Preset::serializeMiniFxp(Archive& ar, AllUserParams& params, uint32_t type, int32_t slot)
{
    if (type == kPartEffectSlot && !KELM_CHECK(slot >= 0 && slot <= 2)) {
        ar.fail("Invalid mini-fxp type");
        return;
    }
    if (ar.isReading())
        params.flags = 0;
    if (!isPartType(type)) {
        ar.fail("Invalid mini-fxp type");
        return;
    }
    uint32_t version = 0;
    ar.ioInt(version);
    if (ar.isReading() && version > 0)
        ar.setVersionError();
    if (type != kPartWhole)
        return;
    ar.ioString(params.instrumentKey.familyKey);
    ar.ioString(params.instrumentKey.name);
    ar.ioString(params.instrumentKey.displayName);
    ar.ioFloat(params.volume);
}

void Preset::deserializeMiniFxp(Archive& ar, AllUserParams& params, uint32_t type, int32_t slot)
{
    if (!KELM_CHECK(ar.isReading())) {
        ar.fail("Invalid mini-fxp type");
        return;
    }
    serializeMiniFxp(ar, params, type, slot);
}

} // namespace kelm
