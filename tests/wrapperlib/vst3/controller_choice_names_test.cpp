// The names the host and the editor give the product's choices come from the
// product's own tables: the pianos and microphone setups of the processor's table
// (tools/product-data/pianos.txt) and the reverb's rooms (docs/rooms.md).
#include "tests/wrapperlib/vst3/ControllerFixture.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Norvak::test;

std::string Narrow(const Steinberg::Vst::String128 text)
{
    std::string out;
    for (int i = 0; i < 128 && text[i] != 0; ++i) out += static_cast<char>(text[i]);
    return out;
}

std::string Spaced(std::string name)
{
    for (char& c : name)
        if (c == '_') c = ' ';
    return name;
}

struct Tables {
    std::vector<std::string> models, uprightSetups, grandSetups, rooms;
};

// Models by number, setups by family and number (without the family's prefix),
// rooms by number from the first table of the rooms document.
Tables ReadTables()
{
    Tables t;
    std::ifstream pianos(NORVAK_SOURCE_DIR "/tools/product-data/pianos.txt");
    for (std::string line; std::getline(pianos, line);) {
        std::istringstream words(line);
        std::string kind, family, instrument, name;
        size_t n = 0;
        if (!(words >> kind)) continue;
        if (kind == "model" && words >> n >> instrument >> name) {
            t.models.resize(std::max(t.models.size(), n + 1));
            t.models[n] = Spaced(name);
        } else if (kind == "setup" && words >> family >> n >> name) {
            auto& list = family == "upright" ? t.uprightSetups : t.grandSetups;
            list.resize(std::max(list.size(), n + 1));
            list[n] = Spaced(name.substr(name.find('_') + 1));
        }
    }
    std::ifstream rooms(NORVAK_SOURCE_DIR "/docs/rooms.md");
    for (std::string line; std::getline(rooms, line);) {
        std::vector<std::string> cells;
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, '|');) {
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
        }
        // "| room | name | samples | ...": numbered rows with a sample count.
        if (cells.size() > 3 && !cells[1].empty() && cells[1].find_first_not_of("0123456789") == std::string::npos &&
            !cells[3].empty() && cells[3].find_first_not_of("0123456789") == std::string::npos &&
            std::stoul(cells[1]) == t.rooms.size())
            t.rooms.push_back(cells[2]);
    }
    return t;
}

} // namespace

// Item k of n is stored as k / (n - 1): the host reads each stored value as its
// table's name and finds the same value from the name, so sessions keep their
// choices; the editor's menus list the same names.
TEST_F(ControllerTest, ChoicesAreNamedFromTheProductTables)
{
    const Tables tables = ReadTables();
    ASSERT_EQ(tables.models.size(), 20u);
    ASSERT_EQ(tables.rooms.size(), 14u);
    EXPECT_EQ(tables.models[9], "Medium Grand");
    Start();
    const struct {
        const char* param;
        const std::vector<std::string>& names;
    } cases[] = {{"Piano Model", tables.models}, {"Mic Setup Upright", tables.uprightSetups},
        {"Mic Setup Grand", tables.grandSetups}, {"Reverb Room", tables.rooms}};
    for (const auto& c : cases) {
        const uint32_t id = Id(c.param);
        EXPECT_EQ(controller->Proxy().GetDescriptor(0, id).mItemTexts, c.names) << c.param;
        const size_t n = c.names.size();
        for (size_t k = 0; k < n; ++k) {
            const double stored = static_cast<double>(k) / static_cast<double>(n - 1);
            Steinberg::Vst::String128 text = {};
            ASSERT_EQ(controller->getParamStringByValue(id, stored, text), Steinberg::kResultOk);
            EXPECT_EQ(Narrow(text), c.names[k]) << c.param << " " << k;
            Steinberg::Vst::String128 typed = {};
            for (size_t i = 0; i < c.names[k].size() && i < 127; ++i)
                typed[i] = static_cast<Steinberg::Vst::TChar>(c.names[k][i]);
            Steinberg::Vst::ParamValue found = -1.0;
            ASSERT_EQ(controller->getParamValueByString(id, typed, found), Steinberg::kResultOk) << c.names[k];
            EXPECT_NEAR(found, stored, 1e-6) << c.param << " " << c.names[k];
        }
    }
}
