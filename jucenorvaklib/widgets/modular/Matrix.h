// A switch matrix. Each row is a `MatrixLine`: up to 24 on/off cells stored as the
// bits of one 4-byte data parameter (bit i is cell i); a click on an active cell
// ("mask") flips its bit. A `MatrixHighlight`, the rows' parent, draws the grid over
// them and highlights the row and the column under the pointer, which the rows
// report to it as their listener.
//
// XML: "matrixline" with its parameter, "img-path" (+ "On.png" / "Off.png") or
// "img-on" / "img-off", "nb-column" (24), "mask" (decimal, 0x hexadecimal or 0
// octal) and "mouse-to-parent" (1); "matrixhighlight" with "columns", "color" and
// "hl-color". Message thread only.
#pragma once

#include "DeclarativeUI/ISmartComponentListener.h"
#include "DeclarativeUI/IViewControlled.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class MatrixLine : public DeclarativeUI::SmartComponent, public DeclarativeUI::IViewControlled {
public:
    static const std::string ELEMENT;
    static constexpr int kMaxColumns = 24;

    struct Settings {
        int nbColumns = kMaxColumns;
        uint32_t mask = 0;
        bool mouseToParent = true;
    };

    static MatrixLine* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    // The parameter must be a data parameter of 4 bytes.
    MatrixLine(const std::string& title, const Settings& settings,
        DeclarativeUI::IParameterControllerGenerator* generator, int32_t paramId);

    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void UpdateViewFromModel(int32_t paramId) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    bool IsHovered() const override;

    // The bit field the parameter holds.
    uint32_t Bits();
    // The cell under x, or -1.
    int CellAt(float x) const;

    uint32_t value = 0;
    int32_t paramId;
    uint32_t mask;
    int nbColumns;
    float columnStep = 0.0f;
    int cellSize = 0;
    bool mouseToParent;
};

class MatrixHighlight : public DeclarativeUI::SmartComponent, public DeclarativeUI::ISmartComponentListener {
public:
    static const std::string ELEMENT;

    static MatrixHighlight* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    MatrixHighlight(const std::string& title, int columns, juce::uint32 colour, juce::uint32 highlightColour);
    ~MatrixHighlight() override;

    void UpdateAfterChildrenLoading() override;
    void ResizeChildren() override;
    // The grid goes over the rows.
    void PaintOverSmartComponent(juce::Graphics& g) override;
    void mouseEnter(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    int ColumnAt(int x) const;

    void onSmartComponentClicked(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override {}
    void onSmartComponentMouseEnter(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override { hovered = true; }
    void onSmartComponentMouseExit(DeclarativeUI::SmartComponent*, const juce::MouseEvent&) override { hovered = false; }
    void onSmartComponentMouseMove(DeclarativeUI::SmartComponent* row, const juce::MouseEvent& event) override;

    int columns;
    int rows = 0;
    int highlightedColumn = 0;
    int candidateColumn = 0;
    int highlightedRowY = 0;
    int candidateRowY = 0;
    bool hovered = false;
    float columnStep = 0.0f;
    int rowHeight = 0;
    int firstColumnX = 0;
    int halfRowHeight = 0;
    std::vector<int> columnX;
    std::vector<int> rowY;
    juce::uint32 colour;
    juce::uint32 highlightColour;
};

} // namespace Norvak::JuceNorvakLib
