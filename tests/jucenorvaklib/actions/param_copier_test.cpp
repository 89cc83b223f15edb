#include "ActionsFixture.h"

#include "actions/ParamCopier.h"

using namespace Norvak::test;
using Norvak::JuceNorvakLib::ParamCopier;
using Strings = std::vector<std::string>;

namespace {

std::string Copier(const std::string& title, const std::string& attributes, std::initializer_list<int> ids)
{
    std::string xml = "<param_copier title='" + title + "' " + attributes + ">";
    for (const int id : ids)
        xml += "<multiple_params param='" + std::to_string(id) + "'/>";
    return xml + "</param_copier>";
}

// The copier's signals go to probe C (copies) and probe P (pastes).
std::string Watch(const std::string& copier)
{
    std::string xml;
    for (const auto& [signal, probe] : {std::pair{"Copy", "C"}, std::pair{"Paste", "P"}}) {
        const std::string name = copier + signal;
        xml += "<connect title='" + name + "' src='" + copier + "' signal='" + signal + "Signal' dest='" + probe + "' slot='Int'/><connect title='" + name + "V' src='" + copier + "' signal='" + signal + "SignalVoid' dest='" + probe + "' slot='Void'/>";
    }
    return xml;
}

float Source(int k) { return static_cast<float>(k) / 10.0f; }

} // namespace

TEST_F(ActionsTest, CopierBindsSelectorsBlocksAndIndex)
{
    ASSERT_EQ(Build("", Copier("PC", "selectors_count='2'", {10, 11, 100, 103, 50})), "");
    auto* copier = Action<ParamCopier>("PC");
    ASSERT_NE(copier, nullptr);
    std::vector<int32_t> ids;
    for (size_t i = 0; i < copier->GetBindingCount(); ++i)
        ids.push_back(copier->GetParamIdFromIdx(static_cast<int>(i)));
    EXPECT_EQ(ids, (std::vector<int32_t>{10, 11, 100, 101, 102, 103, 104, 105, 106, 107, 50}));
}

TEST_F(ActionsTest, CopierCopiesSelectedBlocksAndPastesThemAtTheIndex)
{
    params.model.items[50] = 3;
    const std::string s = "selectors_count='2' ";
    std::string actions;
    for (const auto& [title, flags] : {std::pair{"PC", ""}, std::pair{"PN", "not-empty='1'"},
             std::pair{"PS", "paste-in-selected='01'"}, std::pair{"PR", "reset='1' not-empty='1'"},
             std::pair{"PT", "not-empty='true'"}})
        actions += Copier(title, s + flags, {10, 11, 100, 103, 50}) + Watch(title);
    ASSERT_EQ(Build(Probes({"C", "P"}), actions), "");

    const float x = 9.0f; // a destination the paste did not touch
    const float d = 0.25f; // the fake's default value
    const struct {
        const char* copier;
        float sel0, sel1, index;
        Strings copied;
        std::vector<float> pasted; // parameters 100..107 after the paste
        Strings pasteSignals;
    } cases[] = {
        // One block copied, index 0 without not-empty: nothing lands, the end is still signalled.
        {"PC", 1, 0, 0, {"C.Int(0)", "C.Int(0)", "C.Int(0)", "C.Int(0)", "C.Void()"}, {x, x, x, x, x, x, x, x},
            {"P.Void()"}},
        // Two blocks, index 0: copied block 1 lands on block 0.
        {"PC", 1, 1, 0, {"C.Int(0)", "C.Int(0)", "C.Int(0)", "C.Int(0)", "C.Int(1)", "C.Int(1)", "C.Int(1)", "C.Int(1)", "C.Void()"},
            {Source(4), Source(5), Source(6), Source(7), x, x, x, x}, {"P.Int(0)", "P.Void()"}},
        // not-empty, index 1: copied block 0 on block 1; block 2 does not exist.
        {"PN", 1, 1, 0.5f, {"C.Int(0)", "C.Int(0)", "C.Int(0)", "C.Int(0)", "C.Int(1)", "C.Int(1)", "C.Int(1)", "C.Int(1)", "C.Void()"},
            {x, x, x, x, Source(0), Source(1), Source(2), Source(3)}, {"P.Int(1)", "P.Void()"}},
        // A selector at 0.5 is not copied, but counts as selected for the paste.
        {"PS", 0.5f, 1, 0, {"C.Int(1)", "C.Int(1)", "C.Int(1)", "C.Int(1)", "C.Void()"},
            {Source(4), Source(5), Source(6), Source(7), Source(4), Source(5), Source(6), Source(7)},
            {"P.Int(0)", "P.Int(1)", "P.Void()"}},
        // reset copies the defaults.
        {"PR", 1, 0, 0.5f, {"C.Int(0)", "C.Int(0)", "C.Int(0)", "C.Int(0)", "C.Void()"}, {x, x, x, x, d, d, d, d},
            {"P.Int(1)", "P.Void()"}},
        // "true" is not 1: no not-empty, so index 1 is block 0.
        {"PT", 0, 1, 0.5f, {"C.Int(1)", "C.Int(1)", "C.Int(1)", "C.Int(1)", "C.Void()"},
            {Source(4), Source(5), Source(6), Source(7), x, x, x, x}, {"P.Int(0)", "P.Void()"}},
        // Nothing selected: an empty copy, and a paste that does nothing at all.
        {"PC", 0, 0, 0, {"C.Void()"}, {x, x, x, x, x, x, x, x}, {}},
    };
    for (const auto& c : cases) {
        for (int k = 0; k < 8; ++k)
            params.model.values[100 + k] = Source(k);
        params.model.values[10] = c.sel0;
        params.model.values[11] = c.sel1;
        Take();
        Call<void()>(c.copier, "Copy");
        EXPECT_EQ(Take(), c.copied) << c.copier;
        for (int k = 0; k < 8; ++k)
            params.model.values[100 + k] = x;
        params.model.values[50] = c.index;
        Call<void()>(c.copier, "Paste");
        std::vector<float> pasted;
        for (int k = 0; k < 8; ++k)
            pasted.push_back(params.model.values[100 + k]);
        EXPECT_EQ(pasted, c.pasted) << c.copier;
        EXPECT_EQ(Take(), c.pasteSignals) << c.copier;
    }
}

TEST_F(ActionsTest, CopierDataBlocksUpTo1280BytesAndAFailedCopyKeepsTheClipboard)
{
    // Two one-parameter blocks of data.
    params.model.values[20] = params.model.values[21] = 1.0f;
    params.model.items[51] = 2;
    params.model.values[51] = 0.0f;
    const std::vector<uint8_t> full(1280, 0xAB), small{1, 2, 3};
    params.model.data[200] = full;
    params.model.data[201] = small;
    ASSERT_EQ(Build("", Copier("D", "selectors_count='2' is_data='1' not-empty='1'", {20, 21, 200, 200, 51}) + Copier("V", "selectors_count='2'", {20, 21, 200, 200, 51})),
        "");
    auto* copier = Action<ParamCopier>("D");
    ASSERT_TRUE(copier->Copy());
    EXPECT_EQ(copier->GetCopiedCount(), 2);

    // The second block is now too big: the copy stops after the first one.
    params.model.data[200] = {7};
    params.model.data[201] = std::vector<uint8_t>(1281, 0xCD);
    {
        LogCapture log({"parameters"});
        EXPECT_FALSE(copier->Copy());
        EXPECT_TRUE(log.Contains("[Param Copier] : param data is bigger than max allowed : 1281"));
    }
    // The paste gives back the last complete copy.
    Call<void()>("D", "Paste");
    EXPECT_EQ(params.model.data[200], full);
    EXPECT_EQ(params.model.data[201], small);

    // A data parameter stops a copy of values.
    EXPECT_FALSE(Action<ParamCopier>("V")->Copy());
}

TEST_F(ActionsTest, BrokenCopiersGiveTheirMessage)
{
    const struct {
        std::string xml;
        const char* message;
    } cases[] = {
        {Copier("K", "selectors_count='2'", {10, 11, 100, 103}), "[ParamCopier] invalid number of parameters :4"},
        {Copier("K", "", {100, 103}), "[ParamCopier] invalid number of parameters :2"},
        // Counts and blocks that cannot size a buffer.
        {Copier("K", "selectors_count='-1'", {100, 103}), "[ParamCopier] invalid selectors_count :-1"},
        {Copier("K", "selectors_count='1'", {10, 103, 100, 50}), "[ParamCopier] invalid block from 103 to 100"},
        {Copier("K", "selectors_count='1'", {10, 0, 2000000000, 50}), "[ParamCopier] invalid block from 0 to 2000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Build("", c.xml), c.message) << c.xml;
}
