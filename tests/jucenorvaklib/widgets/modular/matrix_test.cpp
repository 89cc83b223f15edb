#include "widgets/modular/Matrix.h"

#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Norvak::JuceNorvakLib;
using Norvak::test::MouseAt;

namespace {

struct Matrices : Norvak::test::ScratchImages<Norvak::test::WidgetKit> {
    void SetUp() override
    {
        ScratchImages::SetUp();
        juce::Image on(juce::Image::ARGB, 10, 10, true), off(juce::Image::ARGB, 10, 10, true);
        on.clear(on.getBounds(), juce::Colours::red);
        off.clear(off.getBounds(), juce::Colours::blue);
        WriteScratchPng("mx/cellOn.png", on);
        WriteScratchPng("mx/cellOff.png", off);
        SetBits(800, 5);
        SetBits(801, 0);
    }
    void SetBits(int id, uint32_t bits)
    {
        parameters.model.data[id].resize(4);
        std::memcpy(parameters.model.data[id].data(), &bits, 4);
    }
    uint32_t Bits(int id)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, parameters.model.data[id].data(), 4);
        return bits;
    }
    // Two rows of 8 cells, 240 + 10 pixels wide: cell i starts at x = 34.28 i.
    MatrixHighlight* Grid(const std::string& firstLine = "mask='0xFFF'")
    {
        auto* h = dynamic_cast<MatrixHighlight*>(Build("<matrixhighlight title='W' x='0' y='0' w='250' h='400' columns='8' color='FF808080' hl-color='FFFFFF00'>"
                                                       "<matrixline title='L1' x='0' y='0' w='250' h='10' param='800' img-path='mx/cell' nb-column='8' " +
                firstLine + "/>"
                            "<matrixline title='L2' x='0' y='20' w='250' h='10' param='801' img-path='mx/cell' nb-column='8' mask='0x0F'/></matrixhighlight>",
            250, 400));
        EXPECT_NE(h, nullptr) << error;
        return h;
    }
    MatrixLine* Line(const std::string& title) { return dynamic_cast<MatrixLine*>(builder->GetComponent(title)); }
    static float CellX(int i) { return static_cast<float>(i) * 240.0f / 7.0f + 5.0f; }
};

} // namespace

// A click flips one bit of the 4-byte data parameter; inactive cells do nothing.
// The whole 24-bit range survives (a normalised value would be clamped to 0..1).
TEST_F(Matrices, CellsToggleBitsOfTheDataParameter)
{
    ASSERT_NE(Grid(), nullptr);
    MatrixLine* l1 = Line("L1");
    MatrixLine* l2 = Line("L2");
    ASSERT_TRUE(l1 && l2);
    EXPECT_EQ(l1->mask, 0xFFu); // "nb-column" 8 keeps the low 8 bits of 0xFFF
    const struct {
        MatrixLine* line;
        int id, cell;
        uint32_t before, after;
    } clicks[] = {
        {l1, 800, 3, 5, 13},
        {l1, 800, 3, 13, 5},
        {l1, 800, 7, 5, 0x85},
        {l2, 801, 5, 0, 0}, // inactive: cells 0 to 3 only
        {l2, 801, 0, 0, 1},
        {l1, 800, 0, 0xFFFFFF, 0xFFFFFE},
    };
    for (const auto& c : clicks) {
        SetBits(c.id, c.before);
        c.line->mouseDown(MouseAt(*c.line, CellX(c.cell), 5));
        EXPECT_EQ(Bits(c.id), c.after) << c.id << " cell " << c.cell;
    }
    // Cells draw their on or off picture where the model says.
    SetBits(800, 0x2);
    const juce::Image shot = Snapshot(*l1, 1.0f, "matrixline");
    EXPECT_EQ(shot.getPixelAt(static_cast<int>(CellX(1)), 5), juce::Colour(juce::Colours::red));
    EXPECT_EQ(shot.getPixelAt(static_cast<int>(CellX(2)), 5), juce::Colour(juce::Colours::blue));
}

TEST_F(Matrices, Refusals)
{
    const struct {
        std::string element, error;
    } cases[] = {
        {"<matrixline title='W' x='0' y='0' w='90' h='10' param='5' img-path='mx/cell' mask='1'/>", "matrixline W: the parameter P5 must be a 4-byte data parameter holding the bit field"},
        {"<matrixline title='W' x='0' y='0' w='90' h='10' param='800' img-path='mx/none' mask='1'/>", "Can't find image mx/noneOn.png for matrixline W"},
        {"<matrixline title='W' x='0' y='0' w='90' h='10' img-path='mx/cell'/>", "No parameter passed to component: W"},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(FailsWith(c.element, c.error)) << c.error;
    parameters.model.data[802] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(FailsWith("<matrixline title='W' x='0' y='0' w='90' h='10' param='802' img-path='mx/cell'/>", "must be a 4-byte data parameter"));
}

// The grid sits on the cells' centres; the rows report the pointer to the
// highlight, which marks its row and column.
TEST_F(Matrices, HighlightFollowsThePointer)
{
    MatrixHighlight* h = Grid();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->rows, 2);
    ASSERT_EQ(h->columnX.size(), 8u);
    EXPECT_EQ(h->columnX[0], 5);
    EXPECT_EQ(h->columnX[7], 245);
    EXPECT_EQ(h->ColumnAt(40), 1);
    EXPECT_EQ(h->ColumnAt(23), 1);
    EXPECT_EQ(h->ColumnAt(270), -1); // beyond the last column
    MatrixLine* l2 = Line("L2");
    l2->mouseMove(MouseAt(*l2, CellX(2), 5));
    EXPECT_EQ(h->highlightedColumn, 2);
    EXPECT_EQ(h->highlightedRowY, 20);
    h->onSmartComponentMouseEnter(l2, MouseAt(*l2, CellX(2), 5));
    EXPECT_TRUE(h->hovered);
    l2->setVisible(false);
    Line("L1")->setVisible(false);
    const juce::Image shot = Snapshot(*h, 1.0f, "matrixhighlight");
    // Lines 2 pixels wide at a height of 400, the highlight twice that.
    EXPECT_EQ(shot.getPixelAt(h->columnX[2], 15), juce::Colour(0xFFFFFF00)); // the highlighted column
    EXPECT_EQ(shot.getPixelAt(h->columnX[4], 15), juce::Colour(0xFF808080)); // the grid
    EXPECT_EQ(shot.getPixelAt(100, 25), juce::Colour(0xFFFFFF00)); // the highlighted row
    EXPECT_EQ(shot.getPixelAt(100, 5), juce::Colour(0xFF808080));
    EXPECT_EQ(shot.getPixelAt(100, 60).getAlpha(), 0); // nothing below the rows
}
