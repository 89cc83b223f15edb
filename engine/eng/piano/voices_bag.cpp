/*
 * Active voices sit packed at the front of one array, so acquire takes the entry just past them
 * and release swaps the voice with the last active one.
 */
#include "eng/piano/voices_bag.h"

#include <utility>

#include "bas/error.h"

namespace kelm {

bool VoicesBag::add(AbstractVoice* voice)
{
    if (!KELM_CHECK(voice != nullptr && !voice->active)) return false;
    voice->bagIndex = int32_t(voices.size());
    voices.push_back(voice);
    return true;
}

AbstractVoice* VoicesBag::acquire()
{
    if (activeCount == voices.size()) return nullptr;
    AbstractVoice* v = voices[activeCount++];
    v->active = true;
    return v;
}

bool VoicesBag::release(AbstractVoice* voice)
{
    uint32_t i = 0;
    while (i < activeCount && voices[i] != voice) ++i;
    if (!KELM_CHECK(i < activeCount)) return false;
    voice->active = false;
    // With three active, releasing index 0 swaps it with index 2 and leaves 0 and 1 active, in
    // changed order.
    std::swap(voices[i], voices[activeCount - 1]);
    --activeCount;
    return true;
}

void VoicesBag::releaseAll()
{
    while (activeCount != 0) release(voices[0]);
}

void VoicesBag::deleteAll()
{
    for (AbstractVoice* v : voices) delete v;
    voices.clear();
    voices.shrink_to_fit();
    activeCount = 0;
}

} // namespace kelm
