/*
 * Sizes the map for a number of channels and fills it with the no-note marker; (0, 0) gives an
 * empty map, and a refused call changes nothing.
 */
#include "eng/params/midinote.h"

#include "bas/error.h"

namespace kelm {

bool ChannelKeyMap::init(unsigned channels, unsigned base)
{
    if (!KELM_CHECK(base <= 15) || !KELM_CHECK(base < channels || (base == 0 && channels == 0))) return false;
    baseChannel = base;
    offsets.resize(channels);
    for (unsigned i = 0; i < channels; ++i) offsets[i] = i * 128;
    table.assign(size_t(channels) * 128, kNoNote);
    return true;
}

} // namespace kelm
