// The archive form of a user-sample reference, as sample data parameters store it
// in presets and states: a portable binary archive of the 256 path bytes, the path
// length, the indexer and the folder entry.
#pragma once

#include "ISamplesManager.h"

#include <cstdint>
#include <string>

namespace Norvak::WrapperLib {

using AudioSample = JuceNorvakLib::ISamplesManager::AudioSample;

std::string SerializeAudioSample(const AudioSample& sample);
// The record the bytes hold; the empty record (logged) when they cannot be read
// whole or hold a path that does not fit its array.
AudioSample DeserializeAudioSample(const std::string& bytes);
AudioSample DeserializeAudioSample(const void* data, uint32_t size);

} // namespace Norvak::WrapperLib
