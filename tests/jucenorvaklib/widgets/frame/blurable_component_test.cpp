#include "widgets/frame/BlurableComponent.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

using namespace Norvak::JuceNorvakLib;

namespace {

struct Blurables : Norvak::test::WidgetKit {
    BlurableComponent* Container()
    {
        auto* b = dynamic_cast<BlurableComponent*>(Build("<blurable-component title='W' x='0' y='0' w='40' h='20'><smartcomponent title='C' x='10' y='0' w='20' h='20' bg-color='0xFFFF0000'/></blurable-component>", 40, 20));
        EXPECT_NE(b, nullptr) << error;
        return b;
    }
};

} // namespace

// Without an OpenGL view the blurred content is drawn in software: never blank,
// spread along the blur's direction only.
TEST_F(Blurables, SoftwareBlurFollowsTheMode)
{
    BlurableComponent* b = Container();
    ASSERT_NE(b, nullptr);
    juce::Component* child = b->getChildComponent(0);
    ASSERT_NE(child, nullptr);
    b->setInterceptsMouseClicks(false, true);
    const juce::Image sharp = Snapshot(*b, 1.0f);
    EXPECT_EQ(sharp.getPixelAt(9, 10).getAlpha(), 0);

    b->SetBlur(1, 0.0f); // size 0 still blurs by one pixel
    EXPECT_FALSE(child->isVisible());
    bool intercepts = true, children = true;
    b->getInterceptsMouseClicks(intercepts, children);
    EXPECT_FALSE(intercepts);
    EXPECT_FALSE(children);
    const juce::Image across = Snapshot(*b, 1.0f, "blurable-horizontal");
    EXPECT_GT(across.getPixelAt(9, 10).getAlpha(), 0);
    EXPECT_GT(across.getPixelAt(20, 10).getRed(), 200);

    const juce::Image* before = &b->GetBlurSnapshot();
    const auto* pixels = before->getPixelData();
    b->SetBlur(2, 0.0f); // a new direction, the same snapshot
    EXPECT_EQ(b->GetBlurSnapshot().getPixelData(), pixels);
    EXPECT_TRUE(b->IsChanged());
    const juce::Image down = Snapshot(*b, 1.0f, "blurable-vertical");
    EXPECT_EQ(down.getPixelAt(9, 10).getAlpha(), 0);
    EXPECT_GT(down.getPixelAt(20, 10).getRed(), 200);

    b->SetBlur(0, 5.0f);
    EXPECT_TRUE(child->isVisible());
    b->getInterceptsMouseClicks(intercepts, children);
    EXPECT_FALSE(intercepts); // as it was before blurring
    EXPECT_TRUE(children);
    EXPECT_FLOAT_EQ(b->GetBlurSize(), 0.0f); // the size is only taken while blurring
}

TEST_F(Blurables, OpenGLContentOfTheChildren)
{
    BlurableComponent* b = Container();
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(b->HasOpenGLContent()); // its child draws nothing in OpenGL
    BlurableComponent alone("alone");
    EXPECT_TRUE(alone.HasOpenGLContent());
}
