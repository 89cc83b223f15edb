// The editor in an NKS host: a controller whose keyboard notifier talks to a host
// that does (or does not) take NKS notifications. The host's answer marks the GUI
// builder, which leaves out "ignore-if-hosted" layouts; the root keeps within nine
// tenths of the usable height below its window; and the widgets hear every value
// once more half a second after the view opened.
#include "actions/Layout.h"
#include "tests/wrapperlib_gui/EditorFixture.h"
#include "vst2/NKSHostNotifier.h"

#include <climits>
#include <cstring>

namespace Norvak::test {
namespace {

namespace vst2 = WrapperLib::vst2;
using WrapperLib::JucedViewComp;

bool gNksHost = false;

vst2::IntPtr NksHost(vst2::Effect*, int32_t opcode, int32_t, vst2::IntPtr, void* ptr, float)
{
    return opcode == vst2::host::kCanDo && gNksHost &&
        std::strcmp(static_cast<const char*>(ptr), "NIMKPIVendorSpecificCallbacks") == 0;
}

// A root taller than any screen, a column that a hosted editor leaves unlaid.
const char* const kTallGui = R"(<rootnode>
  <components x="0" y="0" w="400" h="3000">
    <smartcomponent title="Panel" x="0" y="0" w="200" h="3000" bg-color="0xFF3070C0"/>
    <smartcomponent title="col" x="200" y="0" w="100" h="200">
      <smartcomponent title="a" x="0" y="0" w="100" h="30"/>
    </smartcomponent>
  </components>
  <actions>
    <layout title="L" component="col" ignore-if-hosted="1"><smartcomponent title="a"/></layout>
  </actions>
</rootnode>)";

struct Counter : WrapperLib::IParamListener {
    void OnParamChanged(uint32_t, const WrapperLib::ParamValue*, uint32_t origin) override
    {
        if (origin == WrapperLib::BaseController::kOriginController) ++calls;
    }
    int calls = 0;
};

class NksEditor : public EditorTest, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override
    {
        Close();
        if (controller) {
            if (listened) controller->RemoveListener(listenedId, &counter);
            controller->SetKeyboardNotifier(nullptr);
        }
        EditorTest::TearDown();
    }
    // The lowest usable row of the displays, less the margin, below the window.
    int MaximumHeightBelowWindow()
    {
        juce::Rectangle<int> usable;
        for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
            usable = usable.isEmpty() ? d.userArea : usable.getUnion(d.userArea);
        return usable.getBottom() - View().GetViewComponent().getScreenY() - JucedViewComp::kNksBottomMargin;
    }

    vst2::Effect effect{};
    NKSHostNotifier notifier{&effect, &NksHost};
    Counter counter;
    bool listened = false;
    uint32_t listenedId = 0;
};

TEST_P(NksEditor, TheHostsAnswerShapesTheEditor)
{
    gNksHost = GetParam();
    notifier.AskHost();
    StartWith(kTallGui);
    controller->SetKeyboardNotifier(&notifier);
    ASSERT_NE(Open(), nullptr);
    auto& editor = *static_cast<WrapperLib::ControllerEditor*>(controller->Editor());
    // Every value again, later: a listener that came after the view opened hears it.
    Steinberg::Vst::ParameterInfo info{};
    ASSERT_EQ(controller->getParameterInfo(0, info), Steinberg::kResultOk);
    listenedId = info.id;
    controller->AddListener(listenedId, &counter);
    listened = true;
    ASSERT_TRUE(Attach());
    JucedViewComp& root = *View().GetRoot();

    EXPECT_EQ(editor.Builder()->GetContext().hostedByNksHost, GetParam());
    EXPECT_EQ(root.HasNksSizeCheck(), GetParam());
    // The hosted editor leaves the column unlaid.
    auto* layout = dynamic_cast<JuceNorvakLib::Layout*>(editor.Builder()->GetComponentListener("L"));
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->GetItems().empty(), GetParam());
    if (GetParam()) {
        const int expected = JucedViewComp::NksHeightFor(MaximumHeightBelowWindow());
        EXPECT_TRUE(loop.RunUntil([&] { return root.getHeight() == expected; }, 10000)) << root.getHeight();
        EXPECT_EQ(root.GetMaximumHeight(), MaximumHeightBelowWindow());
        // The host's window follows the cut.
        ASSERT_FALSE(frame.resizes.empty());
        EXPECT_EQ(frame.resizes.back().bottom, expected);
        EXPECT_TRUE(loop.RunUntil([&] { return counter.calls > 0; }, 10000));
        const int refreshes = counter.calls;
        loop.Run(2 * WrapperLib::ControllerEditor::kNksRefreshMilliseconds);
        EXPECT_EQ(counter.calls, refreshes); // once only
    } else {
        loop.Run(3 * WrapperLib::ControllerEditor::kNksRefreshMilliseconds);
        EXPECT_GT(root.getHeight(), JucedViewComp::NksHeightFor(root.GetMaximumHeight()));
        EXPECT_EQ(counter.calls, 0);
    }
    // Shown again by a new view, the root gets a fresh check; none while no view shows it.
    Close();
    EXPECT_FALSE(root.HasNksSizeCheck());
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(View().GetRoot()->HasNksSizeCheck(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Hosts, NksEditor, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& host) { return host.param ? "NksHost" : "PlainHost"; });

// Nine tenths of the maximum height, never below 500 (a maximum of 400 still asks
// for 500; the root's own resize then keeps it within 400).
TEST(NksEditorHeight, NineTenthsOfTheMaximumAndAtLeast500)
{
    const struct {
        int maximum, height;
    } cases[] = {{1000, 900}, {1011, 909}, {557, 501}, {556, 500}, {400, 500}, {0, 500}, {-20, 500}, {INT_MAX, 1932735232}};
    for (const auto& c : cases) EXPECT_EQ(JucedViewComp::NksHeightFor(c.maximum), c.height) << c.maximum;
}

} // namespace
} // namespace Norvak::test
