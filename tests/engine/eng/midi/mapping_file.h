// Mapping files for the tests: the bytes of a file built field by field, so a
// test can write any variant, well-formed or damaged, and a fixture that holds
// the parameter registry that mapping texts name parameters through.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eng/midi/midi_mappings.h"
#include "eng/params/param_ref.h"

namespace kelm_test {

struct MappingFile {
    struct Row {
        std::string midi;
        std::string action;
        uint32_t version = 1;
    };

    uint32_t tag = kelm::MidiMappingSet::kFileTag;
    uint32_t version = 3;
    int32_t channel = -1;
    int32_t transpose = 0;
    int32_t hiResMode = 3;
    std::vector<Row> rows;
    int64_t countOverride = -1; // stored count instead of rows.size()
    size_t truncateTo = SIZE_MAX; // keep only this many bytes

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> payload;
        u32(payload, version);
        u32(payload, uint32_t(channel));
        u32(payload, uint32_t(transpose));
        if (version != 1) u32(payload, uint32_t(hiResMode));
        u32(payload, countOverride >= 0 ? uint32_t(countOverride) : uint32_t(rows.size()));
        for (const Row& r : rows) {
            u32(payload, r.version);
            text(payload, r.midi);
            text(payload, r.action);
        }
        std::vector<uint8_t> out;
        u32(out, tag);
        u32(out, uint32_t(payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
        if (truncateTo < out.size()) out.resize(truncateTo);
        return out;
    }

    void writeTo(const std::string& path) const
    {
        const std::vector<uint8_t> b = bytes();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }

private:
    static void u32(std::vector<uint8_t>& out, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    }
    static void text(std::vector<uint8_t>& out, const std::string& s)
    {
        u32(out, uint32_t(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
};

// Holds the parameter registry for one test.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kelm::ParamRegistry::acquire()); }
    void TearDown() override { kelm::ParamRegistry::release(); }
};

} // namespace kelm_test
