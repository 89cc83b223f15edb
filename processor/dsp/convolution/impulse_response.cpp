/*
 * Keeps the samples of each channel behind either a borrowed pointer or an owned vector, and the
 * accessors let the borrowed pointer win. Resizing copies borrowed samples into owned storage, and
 * borrow goes the other way by dropping owned storage. clear empties both channels but leaves the
 * channel count as it is.
 */
#include "processor/dsp/convolution/impulse_response.h"

#include <algorithm>
#include <new>

namespace Norvak::dsp {

int ImpulseResponse::length(int channel) const
{
    const Channel& c = channels_[channel];
    return c.borrowed ? c.borrowedLength : static_cast<int>(c.owned.size());
}

const float* ImpulseResponse::samples(int channel) const
{
    const Channel& c = channels_[channel];
    if (c.borrowed) return c.borrowed;
    return c.owned.empty() ? nullptr : c.owned.data();
}

// Null for a borrowed channel, so callers get no write access to arrays owned elsewhere.
float* ImpulseResponse::ownedSamples(int channel)
{
    Channel& c = channels_[channel];
    return c.borrowed || c.owned.empty() ? nullptr : c.owned.data();
}

void ImpulseResponse::clear()
{
    for (Channel& c : channels_) {
        // Swapping with a temporary gives the memory back, which vector::clear would not do.
        std::vector<float>().swap(c.owned);
        c.borrowed = nullptr;
        c.borrowedLength = 0;
    }
}

int ImpulseResponse::setLength(int samples, bool force)
{
    if (samples < 0) {
        clear();
        return 0;
    }
    try {
        for (int i = 0; i < 2; ++i) {
            Channel& c = channels_[i];
            if (!force && length(i) == samples) continue;
            if (c.borrowed) {
                // Five borrowed samples resized to 8 are copied here and the resize below adds 3
                // zeros; resized to 3, only 3 are copied.
                c.owned.assign(c.borrowed, c.borrowed + std::min(samples, c.borrowedLength));
                c.borrowed = nullptr;
                c.borrowedLength = 0;
            }
            c.owned.resize(std::size_t(samples), 0.0f);
        }
    } catch (const std::bad_alloc&) {
        clear();
        return 0;
    }
    return length(0);
}

void ImpulseResponse::setChannelCount(int n)
{
    n = std::clamp(n, 1, 2);
    if (n == 2 && channelCount_ == 1) {
        Channel& second = channels_[1];
        second.borrowed = channels_[0].borrowed;
        second.borrowedLength = channels_[0].borrowedLength;
        try {
            second.owned = channels_[0].owned;
        } catch (const std::bad_alloc&) {
            // Clearing both channels keeps their lengths equal (0) when the copy fails.
            clear();
        }
    } else if (n == 1 && channelCount_ == 2) {
        channels_[1] = Channel{};
    }
    channelCount_ = n;
}

void ImpulseResponse::borrow(const float* const* arrays, int samples, int n)
{
    n = std::clamp(n, 1, 2);
    for (int i = 0; i < 2; ++i) {
        Channel& c = channels_[i];
        std::vector<float>().swap(c.owned);
        c.borrowed = i < n && samples > 0 ? arrays[i] : nullptr;
        c.borrowedLength = c.borrowed ? samples : 0;
    }
    channelCount_ = n;
}

} // namespace Norvak::dsp
