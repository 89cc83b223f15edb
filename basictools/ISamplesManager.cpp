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
    const size_t kept = std::min(text.size(), sizeof(path) - 1);
    std::memcpy(path, text.data(), kept);
    pathLength = kept;
}

} // namespace Norvak::JuceNorvakLib
