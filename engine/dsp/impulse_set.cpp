/*
 * Keeps a set of impulses, the routes that refer to them by index, and a plan of partition sizes.
 * Each impulse carries a digest that stands for its content, so sets are compared without reading
 * samples. Removing routes drops impulses no longer used and renumbers the rest, so indices from
 * addImpulse hold only until then.
 */
#include "dsp/impulse_set.h"

#include "bas/error.h"
#include "bas/md5.h"

#include <algorithm>

namespace kelm {

namespace {
bool partitionUnused(uint64_t s) { return s == 0 || s == PartitionPlan::kUnused; }

// m must not be 0, which set ensures by rejecting an unused first size. 1000 rounded to 256 gives
// 1024.
uint64_t roundUp(uint64_t v, uint64_t m) { return (v + m - 1) / m * m; }
} // namespace

void PartitionPlan::set(uint64_t a, uint64_t b, uint64_t c)
{
    if (!KELM_CHECK(!partitionUnused(a))) return;
    first = a;
    second = third = kUnused;
    if (partitionUnused(b)) return;
    // Each size becomes a multiple of the one before and must exceed it, or it and those after it
    // are dropped: 256, 1000, 3000 becomes 256, 1024, 3072.
    b = roundUp(b, a);
    if (b <= a) return;
    second = b;
    if (partitionUnused(c)) return;
    c = roundUp(c, b);
    if (c > b) third = c;
}

size_t ImpulseSet::addImpulse(SharedSamples samples)
{
    Impulse imp;
    imp.length = samples ? samples->size : 0;
    // Must run before the samples are moved into the record below.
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

void ImpulseSet::removeRoutes(uint64_t input, uint64_t output)
{
    std::erase_if(routes, [&](const Route& r) {
        return (input == kAny || r.input == input) && (output == kAny || r.output == output);
    });
    compact();
}

void ImpulseSet::compact()
{
    // kAny marks impulses without a route. With three impulses and routes to 0 and 2 the table
    // ends as 0, kAny, 1.
    std::vector<uint64_t> newIndex(impulses.size(), kAny);
    for (const Route& r : routes)
        if (r.impulse < impulses.size()) newIndex[r.impulse] = 0;
    size_t kept = 0;
    for (size_t i = 0; i < impulses.size(); ++i) {
        if (newIndex[i] == kAny) continue;
        newIndex[i] = kept;
        if (kept != i) impulses[kept] = std::move(impulses[i]);
        ++kept;
    }
    impulses.resize(kept);
    for (Route& r : routes)
        if (r.impulse < newIndex.size()) r.impulse = newIndex[r.impulse];
}

bool ImpulseSet::slice(const ImpulseSet& source, uint64_t from, uint64_t to)
{
    if (!KELM_CHECK(from % 4 == 0)) return false;
    uint8_t bounds[16];
    for (int i = 0; i < 8; ++i) {
        bounds[i] = uint8_t(from >> (8 * i));
        bounds[8 + i] = uint8_t(to >> (8 * i));
    }
    // The bounds are hashed and mixed into each digest, so equal cuts of equal impulses compare
    // equal without rehashing samples.
    Digest mix{};
    Md5 md5;
    md5.update(bounds, 16);
    md5.final(mix.data());

    std::vector<Impulse> cut;
    cut.reserve(source.impulses.size());
    for (const Impulse& src : source.impulses) {
        Impulse imp;
        imp.samples = src.samples;
        const uint64_t n = src.samples ? src.samples->size : 0;
        // For 1000 samples, 512 to 2048 gives length 488. An impulse that ends before `from` still
        // keeps its entry, so the copied routes stay valid.
        if (from < n) {
            imp.offset = from;
            imp.length = std::min(n, to) > from ? std::min(n, to) - from : 0;
        }
        for (size_t b = 0; b < mix.size(); ++b) imp.digest[b] = uint8_t(src.digest[b] ^ mix[b]);
        cut.push_back(std::move(imp));
    }
    impulses = std::move(cut);
    routes = source.routes;
    plan = source.plan;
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
    // Keeps the byte count, four per sample, within an int.
    if (!KELM_CHECK(count < (size_t(1) << 29))) return d;
    Md5 md5;
    if (count) md5.update(samples, int(count * sizeof(float)));
    md5.final(d.data());
    return d;
}

} // namespace kelm
