// A one- or two-channel impulse response of equal-length channels, either owning
// its samples or borrowing arrays that outlive it (the built-in rooms).
//
// setLength resizes every channel (dropping borrowed arrays) and clears the set
// when the store cannot take the length; setChannelCount copies channel 0 into a
// new channel; borrow points the channels at caller arrays without copying. Not
// for the audio thread: the convolvers read an impulse only in setImpulse.
#pragma once

#include <vector>

namespace Norvak::dsp {

class ImpulseResponse {
public:
    // Gives every channel `samples` samples (new ones zero); with `force` also
    // the channels that already have that length are made owned. Returns the new
    // length, or 0 after clearing both channels when the store cannot take it.
    int setLength(int samples, bool force = false);
    // n clamped to [1, 2]; a new channel copies channel 0, a dropped one is emptied.
    void setChannelCount(int n);
    // Points n channels (clamped to [1, 2]) at the arrays without copying.
    void borrow(const float* const* arrays, int samples, int n);
    void clear();

    int channelCount() const { return channelCount_; }
    int length() const { return length(0); }
    int length(int channel) const;
    const float* samples(int channel) const;
    float* ownedSamples(int channel);
    bool borrowed(int channel) const { return channels_[channel].borrowed != nullptr; }

private:
    struct Channel {
        std::vector<float> owned;
        const float* borrowed = nullptr;
        int borrowedLength = 0;
    };
    Channel channels_[2];
    int channelCount_ = 1;
};

} // namespace Norvak::dsp
