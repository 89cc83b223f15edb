#include "dsp/impulse_set.h"

#include "bas/error.h"
#include "bas/md5.h"

#include <algorithm>

namespace kelm {

namespace {
bool unused(uint64_t s) { return s == 0 || s == PartitionPlan::kUnused; }

uint64_t roundUp(uint64_t v, uint64_t m) { return (v + m - 1) / m * m; }
} // namespace

void PartitionPlan::set(uint64_t a, uint64_t b, uint64_t c)
{
    if (!KELM_CHECK(!unused(a))) return;
    first = a;
    second = third = kUnused;
    if (unused(b)) return;
    b = roundUp(b, a);
    if (b <= a) return;
    second = b;
    if (unused(c)) return;
    c = roundUp(c, b);
    if (c > b) third = c;
}

size_t ImpulseSet::addImpulse(SharedSamples samples)
{
    Impulse imp;
    imp.length = samples ? samples->size : 0;
    imp.digest = digestOfSamples(samples ? samples->data : nullptr, imp.length);
    imp.samples = std::move(samples);
    impulses.push_back(std::move(imp));
    return impulses.size() - 1;
}

void ImpulseSet::addRoute(uint64_t input, uint64_t output, uint64_t impulse, float gain)
{
    routes.push_back(Route{input, output, impulse, gain});
}

bool ImpulseSet::equals(const ImpulseSet& other) const
{
    if (!(plan == other.plan) || routes != other.routes || impulses.size() != other.impulses.size())
        return false;
    for (size_t i = 0; i < impulses.size(); ++i)
        if (impulses[i].digest != other.impulses[i].digest) return false;
    return true;
}

uint64_t ImpulseSet::inputCount() const
{
    uint64_t n = 0;
    for (const Route& r : routes) n = std::max(n, r.input + 1);
    return n;
}

uint64_t ImpulseSet::outputCount() const
{
    uint64_t n = 0;
    for (const Route& r : routes) n = std::max(n, r.output + 1);
    return n;
}

ImpulseSet::Digest digestOfSamples(const float* samples, size_t count)
{
    // MD5 of the floats as little-endian bytes (the engine's targets store them so).
    ImpulseSet::Digest d{};
    if (!KELM_CHECK(count < (size_t(1) << 29))) return d;
    Md5 md5;
    if (count) md5.update(samples, int(count * sizeof(float)));
    md5.final(d.data());
    return d;
}

} // namespace kelm
