/*
 * Shows a switch matrix as rows of cells under a grid, and turns a click on a cell into a flipped
 * bit of the row's data parameter. After loading, a row registers its parent as listener if the
 * parent can be one, and passes it the mouse moves; the highlight turns them into a row position
 * and a column and repaints when either changes. Both classes work out their geometry in
 * ResizeChildren, and painting and hit tests read those stored values, so it must run first. The
 * highlight measures only its first child and takes the other rows to have the same x and size.
 */
#include "widgets/modular/Matrix.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"
#include "widgets/frame/Tooltip.h"

#include "DeclarativeUI/IntAttribute.h"
#include "Exception.h"
#include "Log.h"
#include "SubstituteConstants.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string MatrixLine::ELEMENT = "matrixline";
const std::string MatrixHighlight::ELEMENT = "matrixhighlight";

// ---- MatrixLine ---------------------------------------------------------------------

MatrixLine* MatrixLine::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    constexpr const char* kCreate = "Norvak::JuceNorvakLib::MatrixLine::Create";
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    std::string onPath, offPath;
    if (const XmlAttribute* a = FindAttribute("img-path", element, style)) {
        const std::string path = SubstituteConstants(AttributeText(a), context.stringConstants);
        onPath = path + "On.png";
        offPath = path + "Off.png";
    }
    // A full path given here replaces the one derived from "img-path", separately for each state.
    if (const XmlAttribute* a = FindAttribute("img-on", element, style))
        onPath = SubstituteConstants(AttributeText(a), context.stringConstants);
    if (const XmlAttribute* a = FindAttribute("img-off", element, style))
        offPath = SubstituteConstants(AttributeText(a), context.stringConstants);
    Settings settings;
    // Read from the element alone; a value in the predefined style is not seen.
    if (const XmlAttribute* a = element->first_attribute("nb-column"))
        settings.nbColumns = ReadIntAttribute(a);
    if (const XmlAttribute* a = FindAttribute("mask", element, style)) {
        const std::string text = AttributeText(a);
        // Base 0 lets the prefix choose the notation, so "15", "0x0F" and "017" all give 15. Text
        // that is not a number gives 0.
        settings.mask = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
        const int kept = std::clamp(settings.nbColumns, 0, kMaxColumns);
        // Drops bits beyond the columns: with 4 columns a mask of 0xFF becomes 0x0F. Shifting a
        // 32-bit value by 32 is undefined, which the first branch avoids should the column limit
        // ever grow.
        settings.mask &= kept >= 32 ? 0xFFFFFFFFu : ((1u << kept) - 1u);
        // Only logged: the row is still made, but no cell of it is drawn or reacts to a click.
        if (settings.mask == 0)
            CLog::Log("description", CLog::eWarning, "unknown mask :", text, " [ ", kCreate, " ]");
    }
    settings.mouseToParent = GetBoolAttribute("mouse-to-parent", element, style, true, context);
    auto line = std::make_unique<MatrixLine>(title, settings, context.generator, parameters.IdsOrParam().front());
    // An empty path is skipped and cells in that state are not drawn, whereas a path that fails to
    // load throws. The unique_ptr frees the half-built row in that case.
    for (const auto& [key, path] : {std::pair<const char*, std::string>{"img-on", onPath}, {"img-off", offPath}})
        if (!path.empty() && !line->SetImage(key, path, true))
            throw CException("Can't find image " + path + " for matrixline " + title, kCreate, __LINE__);
    SetViewControlledAttributes(element, title, context, parameters, *line, false);
    if (context.paramTooltipManager && parameters.paramTooltip)
        context.paramTooltipManager->RecordComponent(line.get(), line.get());
    return line.release();
}

MatrixLine::MatrixLine(const std::string& title, const Settings& settings, IParameterControllerGenerator* generator,
    int32_t paramId_)
    : SmartComponent(title), IViewControlled(generator, paramId_, this), paramId(paramId_), mask(settings.mask),
      nbColumns(settings.nbColumns), mouseToParent(settings.mouseToParent)
{
    // The cells go up to 2^24 - 1, which a normalised value cannot keep: the line
    // holds its bit field in a data parameter of 4 bytes.
    IParameterController* controller = GetParameterController(paramId);
    if (!controller->IsData() || controller->GetData().size != sizeof(uint32_t))
        throw CException("matrixline " + title + ": the parameter " + controller->GetName() + " must be a 4-byte data parameter holding the bit field",
            "Norvak::JuceNorvakLib::MatrixLine::MatrixLine", __LINE__);
    value = Bits();
}

// Reads the parameter afresh at each call. Missing data or another size counts as all cells off,
// and memcpy avoids any demand on the alignment of the data. Bits from 24 up are cleared, so
// 0x01000001 reads as 1, and the next click writes the field back without them.
uint32_t MatrixLine::Bits()
{
    const ParamData data = GetParameterController(paramId)->GetData();
    uint32_t bits = 0;
    if (data.data && data.size == sizeof bits)
        std::memcpy(&bits, data.data, sizeof bits);
    return bits & ((1u << kMaxColumns) - 1u);
}

void MatrixLine::UpdateAfterChildrenLoading()
{
    // Only a parent that is both a SmartComponent and a listener is registered; MatrixHighlight is
    // one, and removes itself from its rows when destroyed.
    if (mouseToParent)
        if (auto* parent = dynamic_cast<SmartComponent*>(getParentComponent()))
            if (auto* listener = dynamic_cast<ISmartComponentListener*>(parent))
                AddSmartComponentListener(listener);
}

void MatrixLine::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    cellSize = getHeight();
    // Cells are squares as high as the row, and the last one should end at the right edge. A row
    // of 480 by 20 with 24 columns gives 460 / 23 = 20 pixels per step. A single column takes the
    // whole width, which also avoids dividing by zero.
    columnStep = nbColumns > 1 ? static_cast<float>(getWidth() - 2 * (getHeight() / 2)) / static_cast<float>(nbColumns - 1)
                               : static_cast<float>(getWidth());
    repaint();
}

void MatrixLine::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    const uint32_t bits = Bits();
    juce::Image* on = GetImage("img-on");
    juce::Image* off = GetImage("img-off");
    for (int i = 0; i < std::min(nbColumns, kMaxColumns); ++i) {
        // Masked cells leave a gap; the others keep their positions, as x depends on the cell
        // number alone.
        if (((mask >> i) & 1u) == 0)
            continue;
        juce::Image* image = ((bits >> i) & 1u) != 0 ? on : off;
        if (!image || !image->isValid())
            continue;
        const int x = static_cast<int>(static_cast<float>(i) * columnStep);
        // The width is limited to what is left of the row, since with an odd height the last cell
        // can pass the edge by a pixel. The picture is then squeezed, not cropped.
        g.drawImage(*image, x, 0, std::min(cellSize, getWidth() - x), cellSize, 0, 0, image->getWidth(), image->getHeight());
    }
}

void MatrixLine::UpdateViewFromModel(int32_t) { repaint(); }

// The zone of a cell starts a quarter of a cell before its picture: with cells and steps of 20, x
// = 14 is cell 0 and x = 15 is already cell 1. The result has no upper limit, so the caller must
// compare it with the number of columns. A step that is not positive, as before the first layout,
// gives -1.
int MatrixLine::CellAt(float x) const
{
    if (!(columnStep > 0.0f))
        return -1;
    return static_cast<int>((static_cast<float>(cellSize / 4) + x) / columnStep);
}

void MatrixLine::mouseDown(const juce::MouseEvent& event)
{
    if (!isEnabled())
        return;
    const int cell = CellAt(event.position.x);
    if (cell >= 0 && cell < std::min(nbColumns, kMaxColumns) && ((mask >> cell) & 1u) != 0) {
        // Starts from the parameter and not from the old `value`, so changes made elsewhere since
        // the last click are kept. Bits 0101 with a click on cell 1 become 0111.
        value = Bits() ^ (1u << cell);
        IParameterController* controller = GetParameterController(paramId);
        controller->BeginEdit();
        controller->SetData({&value, sizeof value}, true);
        controller->EndEdit();
        UpdateViewFromModel(paramId);
    }
    SmartComponent::mouseDown(event);
}

void MatrixLine::mouseMove(const juce::MouseEvent& event)
{
    if (!isEnabled())
        return;
    // This is how the highlight follows the pointer, as the rows cover it and receive the moves
    // themselves.
    ForEachListener([&](ISmartComponentListener* l) { l->onSmartComponentMouseMove(this, event); });
    SmartComponent::mouseMove(event);
}

void MatrixLine::mouseEnter(const juce::MouseEvent& event)
{
    // With "mouse-to-parent" off, the base class does not see the pointer enter or leave.
    if (mouseToParent)
        SmartComponent::mouseEnter(event);
}

void MatrixLine::mouseExit(const juce::MouseEvent& event)
{
    if (mouseToParent)
        SmartComponent::mouseExit(event);
}

// False leaves out child components: only the pointer on the row itself counts.
bool MatrixLine::IsHovered() const { return isMouseOver(false); }

// ---- MatrixHighlight ----------------------------------------------------------------

MatrixHighlight* MatrixHighlight::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    int columns = 0;
    if (const XmlAttribute* a = element->first_attribute("columns"))
        columns = ReadIntAttribute(a);
    return new MatrixHighlight(title, columns, GetColourAttribute("color", element, nullptr, 0, context.stringConstants),
        GetColourAttribute("hl-color", element, nullptr, 0, context.stringConstants));
}

// The count becomes a vector size later, where a negative number would turn into a huge one. Zero
// columns mean that no grid is drawn.
MatrixHighlight::MatrixHighlight(const std::string& title, int columns_, juce::uint32 colour_, juce::uint32 highlight)
    : SmartComponent(title), ISmartComponentListener(title), columns(std::max(0, columns_)), colour(colour_),
      highlightColour(highlight)
{
}

MatrixHighlight::~MatrixHighlight()
{
    // The rows outlive this part of the highlight: they must not call it back.
    for (juce::Component* child : getChildren())
        if (auto* row = dynamic_cast<SmartComponent*>(child))
            row->RemoveSmartComponentListener(this);
}

void MatrixHighlight::UpdateAfterChildrenLoading()
{
    rows = getNumChildComponents();
    // ResizeChildren returns early while `rowY` is empty, so the list must get its size before the
    // call below.
    rowY.assign(static_cast<size_t>(rows), 0);
    ResizeChildren();
}

void MatrixHighlight::ResizeChildren()
{
    SmartComponent::ResizeChildren();
    if (getNumChildComponents() == 0 || rowY.empty())
        return;
    const juce::Component* first = getChildComponent(0);
    firstColumnX = first->getX();
    rowHeight = first->getHeight();
    halfRowHeight = rowHeight / 2;
    // Follows the spacing of the rows, so "columns" has to equal their "nb-column" for the lines
    // to run through the cells.
    columnStep = columns > 1 ? static_cast<float>(first->getWidth() - first->getHeight()) / static_cast<float>(columns - 1) : 0.0f;
    for (int i = 0; i < static_cast<int>(rowY.size()) && i < getNumChildComponents(); ++i)
        rowY[static_cast<size_t>(i)] = getChildComponent(i)->getY();
    columnX.assign(static_cast<size_t>(columns), 0);
    // The centre of a column in this component's coordinates: with rows at x = 10, a height of 20
    // and a step of 20, column 2 lies at 10 + 40 + 10 = 60.
    for (int i = 0; i < columns; ++i)
        columnX[static_cast<size_t>(i)] = rowHeight / 2 + static_cast<int>(static_cast<float>(i) * columnStep) + firstColumnX;
}

// Finds the first column whose centre is within half a rounded step. With a step of 20 and centres
// at 60 and 80, x = 70 is in reach of both and goes to the left one. With a single column the step
// is 0, so only its exact centre matches.
int MatrixHighlight::ColumnAt(int x) const
{
    const float reach = static_cast<float>(std::round(columnStep)) * 0.5f;
    for (int i = 0; i < columns; ++i)
        if (static_cast<float>(std::abs(x - columnX[static_cast<size_t>(i)])) <= reach)
            return i;
    return -1;
}

void MatrixHighlight::onSmartComponentMouseMove(SmartComponent* row, const juce::MouseEvent& event)
{
    candidateRowY = row->getY();
    candidateColumn = ColumnAt(event.x);
    // Repaints only when the pointer reaches another row or column, not on each pixel of movement.
    if (candidateRowY != highlightedRowY || candidateColumn != highlightedColumn) {
        highlightedRowY = candidateRowY;
        highlightedColumn = candidateColumn;
        repaint();
    }
    SmartComponent::mouseMove(event);
}

void MatrixHighlight::mouseEnter(const juce::MouseEvent& event)
{
    // The flag only selects the colour of the highlight lines, so the last row and column stay
    // stored while the pointer is away.
    hovered = true;
    repaint();
    SmartComponent::mouseEnter(event);
}

void MatrixHighlight::mouseExit(const juce::MouseEvent& event)
{
    hovered = false;
    repaint();
    SmartComponent::mouseExit(event);
}

void MatrixHighlight::PaintOverSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintOverSmartComponent(g);
    if (columnX.empty() || rowY.empty())
        return;
    // Lines are 0.5% of the height thick, so 2 pixels at 400, and the highlighted ones twice that.
    const float t = static_cast<float>(getHeight()) * 0.005f;
    // Vertical lines stop at the middle of the last child row, so the grid does not hang below it.
    const float bottom = static_cast<float>(rowY.back() + halfRowHeight);
    const float w = static_cast<float>(getWidth());
    g.setColour(juce::Colour(colour));
    for (const int x : columnX)
        g.drawLine(static_cast<float>(x), 0.0f, static_cast<float>(x), bottom, t);
    for (const int y : rowY)
        g.drawLine(0.0f, static_cast<float>(y + rowHeight / 2), w, static_cast<float>(y + rowHeight / 2), t);
    // An alpha of 0 makes the highlight lines invisible while the pointer is outside; they are
    // still drawn.
    g.setColour(juce::Colour(hovered ? highlightColour : 0x00FFFFFFu));
    // The column is -1 when the pointer is between columns, and the upper check covers a list that
    // has become shorter. The row line below is drawn in either case.
    if (highlightedColumn != -1 && highlightedColumn < static_cast<int>(columnX.size())) {
        const float x = static_cast<float>(columnX[static_cast<size_t>(highlightedColumn)]);
        g.drawLine(x, 0.0f, x, bottom, 2.0f * t);
    }
    const float y = static_cast<float>(highlightedRowY + rowHeight / 2);
    g.drawLine(0.0f, y, w, y, 2.0f * t);
}

} // namespace Norvak::JuceNorvakLib
