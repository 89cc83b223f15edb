/*
 * Checks how the effect pedals widget turns parameter values into a chain of visible pedals,
 * effects and cables. The fixture writes small cable pictures and declares how many values each
 * parameter has, then builds the widget from generated XML, so both must be in place before a
 * build. The tests change the model through Set, which makes the widget rearrange itself, and
 * compare the titles that Shown collects. The refusal cases expect the build itself to fail with a
 * given message.
 */
#include "widgets/modular/EffectPedals.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Norvak::JuceNorvakLib;
using Strings = std::vector<std::string>;

namespace {

// Route 1000, pedal 1001 and four slots 1002 to 1005 (empty and five effects): a
// chain of five elements, slot j at x = 100 (j + 1) + 10.
struct Pedalboards : Norvak::test::ScratchImages<Norvak::test::WidgetKit> {
    void SetUp() override
    {
        ScratchImages::SetUp();
        juce::Image image(juce::Image::ARGB, 10, 10, true);
        image.clear(image.getBounds(), juce::Colours::orange);
        for (const char* name : {"in1", "nostomp", "nostompd"})
            WriteScratchPng(std::string("pd/") + name + ".png", image);
        for (int i = 1; i <= 5; ++i)
            for (const char* name : {"out", "dout", "link"})
                WriteScratchPng("pd/" + std::string(name) + std::to_string(i) + ".png", image);
        // The build compares these counts with the pedals and effects in the XML, and Set divides
        // by the count minus one, so a count of 1 would not do.
        parameters.model.items[1000] = 2;
        parameters.model.items[1001] = 2;
        for (int id = 1002; id <= 1005; ++id)
            parameters.model.items[id] = 6;
    }
    static std::string Element(const std::string& attributes = "nb-slots='5' slot-width='100'", int pedals = 2,
        const std::string& images = "cable-in-img-path='pd/in' cable-out-img-path='pd/out' cable-direct-out-img-path='pd/dout' cable-link-img-path='pd/link' "
                                    "cable-nostomp-img-path='pd/nostomp' cable-nostomp-direct-img-path='pd/nostompd'")
    {
        std::string xml = "<effect-pedals title='W' x='0' y='0' w='600' h='200' " + attributes + " " + images + ">";
        // The order gives the parameters their roles: the route, the pedal, then the slots along
        // the chain.
        for (int id = 1000; id <= 1005; ++id)
            xml += "<multiple_params param='" + std::to_string(id) + "'/>";
        for (int p = 0; p < pedals; ++p)
            xml += "<smartcomponent title='Pedal " + std::to_string(p) + "' x='0' y='100' w='80' h='60'/>";
        for (int e = 0; e < 6; ++e)
            xml += "<smartcomponent title='Effect " + std::to_string(e) + "' x='0' y='100' w='80' h='60'/>";
        return xml + "</effect-pedals>";
    }
    EffectPedals* Board(const std::string& element = Element())
    {
        auto* b = dynamic_cast<EffectPedals*>(Build(element, 600, 200));
        EXPECT_NE(b, nullptr) << error;
        return b;
    }
    // The model holds normalised values: index 3 of 6 becomes 3 / 5 = 0.6, index 1 of 2 becomes 1.
    void Set(int id, int index) { parameters.model.Change(id, static_cast<float>(index) / static_cast<float>(parameters.model.items[id] - 1)); }
    // The cables shown, the direct ones marked.
    static Strings Shown(const EffectPedals& b)
    {
        // Titles come grouped by kind of cable, and the expected lists have to keep this order.
        Strings shown;
        // A cable without a picture is a null entry. The mark is needed because a direct output
        // has the same title as the plain one.
        const auto add = [&](DeclarativeUI::SmartComponent* c, const std::string& mark = {}) {
            if (c && c->isVisible())
                shown.push_back(c->GetTitle() + mark);
        };
        for (auto* c : b.InCables())
            add(c);
        for (const auto& row : b.LinkCables())
            for (auto* c : row)
                add(c);
        for (auto* c : b.OutCables())
            add(c);
        for (auto* c : b.DirectOutCables())
            add(c, " direct");
        add(b.NoStompCable());
        add(b.NoStompDirectCable());
        return shown;
    }
};

} // namespace

TEST_F(Pedalboards, ChainsTheActiveElements)
{
    EffectPedals* b = Board();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Shown(*b), (Strings{"No Stomp Direct Cable"})); // all empty, direct route
    Set(1000, 1);
    EXPECT_EQ(Shown(*b), (Strings{"No Stomp Cable"}));
    Set(1001, 1);
    Set(1003, 3);
    Set(1005, 1);
    // The pedal is element 0 and parameter 1003 is element 2, 1005 element 4. Elements 1 and 3 are
    // empty, so the links skip them.
    EXPECT_EQ(Shown(*b), (Strings{"In Cable 0", "Link Cable 0 to 2", "Link Cable 2 to 4", "Out Cable 4"}));
    // The link over two elements uses the picture of distance 2.
    EXPECT_NE(b->LinkCables()[0][1]->GetBackgroundImagePath().find("link2"), std::string::npos);
    Set(1000, 0);
    EXPECT_EQ(Shown(*b).back(), "Out Cable 4 direct");
    EXPECT_TRUE(b->Pedals()[1]->isVisible());
    EXPECT_FALSE(b->Pedals()[0]->isVisible());
    EXPECT_TRUE(b->Effects()[3]->isVisible());
    EXPECT_EQ(b->Effects()[3]->getX(), 210);

    // Effect 3 moved into slot 4 leaves slot 2 empty.
    Set(1005, 3);
    // An effect sits in one slot at a time: the widget itself writes 0 back to the slot that held
    // it.
    EXPECT_FLOAT_EQ(parameters.model.values[1003], 0.0f);
    EXPECT_EQ(b->Effects()[3]->getX(), 410);
    EXPECT_EQ(Shown(*b), (Strings{"In Cable 0", "Link Cable 0 to 4", "Out Cable 4 direct"}));
}

// Configurations that would index past the pictures or the cables are refused;
// a missing cable picture is logged and that cable left out.
TEST_F(Pedalboards, RefusalsAndMissingPictures)
{
    const struct {
        std::string element, error;
    } cases[] = {
        {Element("nb-slots='4' slot-width='100'"), "Effect Pedals - W: nb-slots (4) is below the 5 elements of the chain"},
        {Element("nb-slots='5' slot-width='100'", 1), "Effect Pedals - W: the parameter P1001 has 2 values but there are 1 pedals"},
        {Element("slot-width='100'"), "Attribute (nb-slots) required not defined"},
        {Element("nb-slots='5'"), "Attribute (slot-width) required not defined"},
        {"<effect-pedals title='W' x='0' y='0' w='60' h='20' nb-slots='1' slot-width='10' param='1000'/>", "Effect Pedals - W needs a route and a pedal parameter"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(FailsWith(c.element, c.error, 600, 200)) << c.error;
    parameters.model.items[1004] = 7;
    EXPECT_TRUE(FailsWith(Element(), "the parameter P1004 has 7 values but there are 6 effects", 600, 200));
    // Restored because the next build would be refused with 7 values.
    parameters.model.items[1004] = 6;

    EffectPedals* b = Board(Element("nb-slots='5' slot-width='100'", 2, "cable-in-img-path='pd/in' cable-out-img-path='pd/out'"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->LinkCables()[1][1], nullptr);
    EXPECT_EQ(b->DirectOutCables()[3], nullptr);
    EXPECT_EQ(b->NoStompCable(), nullptr);
    // With route 0 the chain would end in a direct output, which has no picture here.
    Set(1000, 1);
    Set(1002, 1);
    Set(1004, 2);
    // Elements 1 and 3 are active, but the link between them is missing from the list for want of
    // a picture.
    EXPECT_EQ(Shown(*b), (Strings{"In Cable 1", "Out Cable 3"}));
}
