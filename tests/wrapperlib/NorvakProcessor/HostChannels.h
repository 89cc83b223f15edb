// A stereo host block with stereo input over its own channels, for the processor
// host's tests and benchmarks.
#pragma once

#include "NorvakProcessor/HostProcessData.h"

#include <cstdint>
#include <vector>

namespace hostio_test {

struct HostChannels {
    explicit HostChannels(uint32_t samples, float inputValue = 0.0f)
        : in(2, std::vector<float>(samples, inputValue)), out(2, std::vector<float>(samples, -9.0f))
    {
        inPtr = {in[0].data(), in[1].data()};
        outPtr = {out[0].data(), out[1].data()};
        host.numSamples = samples;
        host.hasOutputBus = true;
        host.numOutputChannels = 2;
        host.outputs = outPtr.data();
        host.hasInputBus = true;
        host.numInputChannels = 2;
        host.inputs = inPtr.data();
    }
    std::vector<std::vector<float>> in, out;
    std::vector<float*> inPtr, outPtr;
    Norvak::WrapperLib::HostProcessData host;
};

} // namespace hostio_test
