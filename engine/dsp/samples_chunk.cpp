#include "dsp/samples_chunk.h"

#include "dsp/dsp_errors.h"
#include "dsp/simd_kernels.h"

#include <cmath>
#include <utility>

namespace kelm {

namespace {

constexpr const char* kFile = "dsp/samples_chunk";

uint32_t strideFor(uint32_t frames) { return (frames + 3u) & ~3u; }

// Tests against 0 treat NaN as 0.
bool isNil(float g) { return g == 0 || std::isnan(g); }

} // namespace

SamplesChunk::SamplesChunk(uint32_t channels_, uint32_t frames_)
    : channels(channels_), channelCapacity(channels_), frames(frames_), stride(strideFor(frames_)),
      samples(size_t(channels_) * strideFor(frames_))
{
}

void SamplesChunk::attach(uint32_t channels_, uint32_t frames_, float* pointer)
{
  channels = channelCapacity = channels_;
  frames = frames_;
  stride = strideFor(frames_);
  samples.borrowReplacing(size_t(channels) * stride, pointer);
}

void SamplesChunk::mixChannel(uint32_t c, const SamplesChunk& source, uint32_t sourceChannel, float gain)
{
  // Reads `frames` samples of the source channel: a shorter source is refused
  // rather than read past its channel.
  KELM_DSP_CHECK(source.frames >= frames, kFile);
  simdKernels().addScaled(channel(c), source.channel(sourceChannel), gain, stride / 4);
}

void SamplesChunk::mixWithGains(const SamplesChunk& source, std::span<const float> gains)
{
  KELM_DSP_CHECK(source.channels == channels || source.channels == 1, kFile);
  KELM_DSP_CHECK(gains.size() == channels, kFile);
  for (uint32_t c = 0; c < channels; ++c)
    if (!isNil(gains[c])) mixChannel(c, source, source.channels == 1 ? 0 : c, gains[c]);
}

void SamplesChunk::mixScaled(const SamplesChunk& source, float factor)
{
  if (isNil(factor)) return;
  if (source.channels == channels) {
    samples.addScaled(source.samples, factor);
    return;
  }
  KELM_DSP_CHECK(source.channels == 1, kFile);
  for (uint32_t c = 0; c < channels; ++c) mixChannel(c, source, 0, factor);
}

void SamplesChunk::assignScaled(const SamplesChunk& source, float factor)
{
  if (isNil(factor)) {
    samples.fill(0);
    return;
  }
  KELM_DSP_CHECK(source.channels == channels, kFile);
  samples.setScaled(source.samples, factor);
}

void SamplesChunk::scaleChannels(std::span<const float> gains)
{
  KELM_DSP_CHECK(gains.size() == channels, kFile);
  for (uint32_t c = 0; c < channels; ++c) simdKernels().scale(channel(c), gains[c], stride / 4);
}

void SamplesChunk::resize(uint32_t newChannels, bool clearAdded)
{
  KELM_DSP_CHECK(newChannels <= channelCapacity, kFile);
  const uint32_t old = channels;
  samples.resize(size_t(newChannels) * stride);
  channels = newChannels;
  if (clearAdded)
    for (uint32_t c = old; c < newChannels; ++c) simdZero(channel(c), stride / 4);
}

void SamplesChunk::clearChannel(uint32_t c)
{
  KELM_DSP_CHECK(c < channels, kFile);
  simdZero(channel(c), stride / 4);
}

void SamplesChunk::swap(SamplesChunk& other)
{
  samples.swap(other.samples);
  std::swap(channels, other.channels);
  std::swap(channelCapacity, other.channelCapacity);
  std::swap(frames, other.frames);
  std::swap(stride, other.stride);
}

bool SamplesChunk::isBelow(float level) const
{
  for (uint32_t c = 0; c < channels; ++c) {
    const float* p = channel(c);
    for (uint32_t k = 0; k < frames; ++k)
      if (!(std::fabs(p[k]) <= level)) return false;
  }
  return true;
}

float SamplesChunk::energy() const
{
  // The padding of each channel is zero in a chunk built here; the frames are
  // summed explicitly so that a view with stale padding still measures right.
  float sum = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    const float* p = channel(c);
    float e = 0;
    for (uint32_t k = 0; k < frames; ++k) e += p[k] * p[k];
    sum += e;
  }
  return sum;
}

float SamplesChunk::peak() const
{
  if (channels == channelCapacity && stride == frames) return samples.peak();
  float m = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    const float* p = channel(c);
    for (uint32_t k = 0; k < frames; ++k) m = std::fmax(m, std::fabs(p[k]));
  }
  return m;
}

} // namespace kelm
