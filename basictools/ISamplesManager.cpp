#include "ISamplesManager.h"

#include <algorithm>
#include <cstring>

namespace Norvak::JuceNorvakLib {

ISamplesManager::AudioSample::AudioSample() : pathLength(0), indexerId(-1), fileIndex(-1)
{
    std::memset(path, 0, sizeof(path));
}

void ISamplesManager::AudioSample::SetPath(const std::string& text)
{
    std::memset(path, 0, sizeof(path));
    size_t kept = std::min(text.size(), sizeof(path) - 1);
    // A cut text ends before the character that does not fit whole: never inside
    // a UTF-8 sequence.
    if (kept < text.size())
        while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80) --kept;
    std::memcpy(path, text.data(), kept);
    pathLength = kept;
}

} // namespace Norvak::JuceNorvakLib
