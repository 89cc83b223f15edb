#include "widgets/keyboards/PianoRoll.h"

#include "tests/support/MouseKeys.h"
#include "tests/support/widgets/WidgetKit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <tuple>

using Norvak::test::kLeft;
using Norvak::test::kRight;
using Norvak::test::kShift;

using namespace Norvak::JuceNorvakLib;
using Norvak::test::MouseAt;

namespace {

using Note = std::tuple<int, int, float>; // row, step, length
using Notes = std::vector<Note>;

// A 4 x 16 roll of 320 x 80: steps are 20 pixels wide, rows 20 pixels high.
struct PianoRolls : Norvak::test::WidgetKit {
    static constexpr int kRows = 4, kSteps = 16, kW = 320, kH = 80;
    static constexpr int32_t kFirst = 700; // the ids follow the roles' order
    static int32_t Id(PianoRoll::Role role) { return kFirst + static_cast<int32_t>(role); }

    static std::vector<uint8_t> Bytes(const std::vector<float>& values)
    {
        std::vector<uint8_t> bytes(values.size() * sizeof(float));
        if (!bytes.empty())
            std::memcpy(bytes.data(), values.data(), bytes.size());
        return bytes;
    }
    static std::vector<float> Floats(const std::vector<uint8_t>& bytes)
    {
        std::vector<float> values(bytes.size() / sizeof(float));
        if (!values.empty())
            std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
        return values;
    }
    static std::vector<float> Grid(const Notes& notes)
    {
        std::vector<float> grid(kRows * kSteps, 0.0f);
        for (const auto& [row, step, length] : notes)
            grid[static_cast<size_t>(step + row * kSteps)] = length;
        return grid;
    }
    // The notes of a grid as (row, step, length).
    static Notes NotesOf(const std::vector<float>& grid)
    {
        Notes notes;
        for (size_t i = 0; i < grid.size(); ++i)
            if (grid[i] != 0.0f)
                notes.emplace_back(static_cast<int>(i) / kSteps, static_cast<int>(i) % kSteps, grid[i]);
        return notes;
    }

    // Binds the given roles; the data roles hold zeroed blocks unless set before.
    PianoRoll* Roll(const std::string& attributes = {},
        const std::vector<PianoRoll::Role>& roles = {PianoRoll::kIsRunning, PianoRoll::kCurrentStep,
            PianoRoll::kInStep, PianoRoll::kNotes, PianoRoll::kParam1, PianoRoll::kParam2, PianoRoll::kTrackLength,
            PianoRoll::kOnOff})
    {
        auto& model = parameters.model;
        for (const PianoRoll::Role role : {PianoRoll::kNotes, PianoRoll::kParam1, PianoRoll::kParam2})
            if (!model.data.count(Id(role)))
                model.data[Id(role)] = Bytes(std::vector<float>(kRows * kSteps, 0.0f));
        if (!model.items.count(Id(PianoRoll::kTrackLength)) && !model.data.count(Id(PianoRoll::kTrackLength)))
            model.items[Id(PianoRoll::kTrackLength)] = kSteps;
        if (!model.values.count(Id(PianoRoll::kTrackLength)))
            model.values[Id(PianoRoll::kTrackLength)] = 1.0f;
        model.values[Id(PianoRoll::kOnOff)] = 1.0f;
        auto* roll = dynamic_cast<PianoRoll*>(Build(Element(attributes, roles), kW, kH));
        EXPECT_NE(roll, nullptr) << error;
        if (roll) {
            roll->currentEditedStepInfo.connect([this](const std::string& cell) { reports.push_back(cell); });
            roll->currentStepChanged.connect([this](int step) { currentSteps.push_back(step); });
        }
        model.calls.clear();
        return roll;
    }
    static std::string Element(const std::string& attributes, const std::vector<PianoRoll::Role>& roles,
        const std::vector<std::string>& extraNames = {}, int w = kW)
    {
        const std::string counts = attributes.find("-count=") == std::string::npos ? "rows-count='4' steps-count='16' " : "";
        std::string xml = "<pianoroll title='W' x='0' y='0' w='" + std::to_string(w) + "' h='80' " + counts + attributes + ">";
        for (const PianoRoll::Role role : roles)
            xml += "<multiple_params param='" + std::to_string(Id(role)) + "' title='" + PianoRoll::ROLES[role] + "'/>";
        for (const auto& name : extraNames)
            xml += "<multiple_params param='9' title='" + name + "'/>";
        return xml + "</pianoroll>";
    }

    // A new value of a data parameter, as the host would send it.
    void ChangeData(PianoRoll::Role role, const std::vector<float>& values)
    {
        parameters.model.data[Id(role)] = Bytes(values);
        for (auto* view : parameters.model.views[Id(role)])
            view->UpdateViewFromModel(Id(role));
    }
    std::vector<float> Pushed(PianoRoll::Role role) { return Floats(parameters.model.data[Id(role)]); }

    // One gesture through the window: the pointer moves to the first point, presses,
    // drags through the others and releases at the last. The keys `held` are down
    // from the start, those of `atRelease` from the first drag on (the framework
    // reads the keys from its current modifiers, as the window system sets them).
    void Gesture(const std::vector<juce::Point<float>>& points, juce::ModifierKeys button,
        juce::ModifierKeys held = {}, juce::ModifierKeys atRelease = {})
    {
        if (!root->isOnDesktop())
            Show();
        const juce::Point<float> first = points.front(), last = points.back();
        const juce::ModifierKeys later = held.withFlags(atRelease.getRawFlags());
        juce::ModifierKeys::currentModifiers = held;
        Inject(first.x, first.y, held, 400);
        Inject(first.x, first.y, held.withFlags(button.getRawFlags()));
        juce::ModifierKeys::currentModifiers = later;
        for (size_t i = 1; i < points.size(); ++i)
            Inject(points[i].x, points[i].y, later.withFlags(button.getRawFlags()));
        Inject(last.x, last.y, later);
        juce::ModifierKeys::currentModifiers = {};
    }

    std::vector<std::string> reports;
    std::vector<int> currentSteps;
};

const juce::ModifierKeys kAlt(juce::ModifierKeys::altModifier);

} // namespace

// Each gesture starts from its pattern and is checked against the grid the release
// writes to the parameter.
TEST_F(PianoRolls, NoteGestures)
{
    const struct {
        const char* name;
        Notes before;
        std::vector<juce::Point<float>> points;
        juce::ModifierKeys button, atRelease;
        Notes after;
    } cases[] = {
        {"add on an empty cell", {}, {{70, 30}}, kLeft, {}, {{1, 3, 1.0f}}},
        {"a right click on any step removes the whole note", {{0, 4, 3.0f}}, {{110, 10}}, kRight, {}, {}},
        {"lengthen by the end", {{2, 4, 2.0f}}, {{117, 50}, {170, 50}}, kLeft, {}, {{2, 4, 5.0f}}},
        {"shorten by the start", {{2, 4, 3.0f}}, {{83, 50}, {110, 50}}, kLeft, {}, {{2, 5, 2.0f}}},
        {"lengthen by the start", {{2, 4, 3.0f}}, {{83, 50}, {50, 50}}, kLeft, {}, {{2, 2, 5.0f}}},
        {"the start past the end leaves the last step", {{2, 4, 3.0f}}, {{83, 50}, {190, 50}}, kLeft, {}, {{2, 6, 1.0f}}},
        {"a note of one step: left third", {{1, 5, 1.0f}}, {{103, 30}, {70, 30}}, kLeft, {}, {{1, 3, 3.0f}}},
        {"a note of one step: right third", {{1, 5, 1.0f}}, {{117, 30}, {150, 30}}, kLeft, {}, {{1, 5, 3.0f}}},
        {"a note of one step: middle moves", {{1, 5, 1.0f}}, {{110, 30}, {150, 30}}, kLeft, {}, {{1, 7, 1.0f}}},
        {"move", {{1, 2, 2.0f}}, {{55, 30}, {155, 70}}, kLeft, {}, {{3, 7, 2.0f}}},
        {"copy with Alt", {{1, 2, 2.0f}}, {{55, 30}, {155, 70}}, kLeft, kAlt, {{1, 2, 2.0f}, {3, 7, 2.0f}}},
        {"stops with its end on the last step", {{0, 4, 4.0f}}, {{110, 10}, {315, 10}}, kLeft, {}, {{0, 12, 4.0f}}},
        {"dropped onto another note", {{0, 2, 1.0f}, {0, 8, 3.0f}}, {{50, 10}, {190, 10}}, kLeft, {}, {{0, 9, 1.0f}}},
        {"right drag removes what it crosses", {{3, 1, 1.0f}, {3, 5, 2.0f}, {3, 9, 1.0f}}, {{30, 70}, {110, 70}}, kRight,
            {}, {{3, 9, 1.0f}}},
    };
    PianoRoll* roll = Roll("param1-default-val='0.25' param2-default-val='0.75'");
    ASSERT_NE(roll, nullptr);
    for (const auto& c : cases) {
        ChangeData(PianoRoll::kNotes, Grid(c.before));
        Gesture(c.points, c.button, {}, c.atRelease);
        EXPECT_EQ(NotesOf(Pushed(PianoRoll::kNotes)), c.after) << c.name;
        EXPECT_EQ(roll->mEditMode, PianoRoll::NoEdit) << c.name;
    }
    // The added note took the default values.
    ChangeData(PianoRoll::kNotes, Grid({}));
    Gesture({{250, 10}}, kLeft);
    EXPECT_FLOAT_EQ(Pushed(PianoRoll::kParam1)[12], 0.25f);
    EXPECT_FLOAT_EQ(Pushed(PianoRoll::kParam2)[12], 0.75f);
}

// Dragging in the top quarter of a note changes its first value (its second with
// Shift) over every step of the note; nothing is written before the release.
TEST_F(PianoRolls, ValueDrags)
{
    PianoRoll* roll = Roll();
    ASSERT_NE(roll, nullptr);
    ChangeData(PianoRoll::kNotes, Grid({{1, 4, 2.0f}}));
    std::vector<float> half(kRows * kSteps, 0.5f);
    ChangeData(PianoRoll::kParam1, half);
    ChangeData(PianoRoll::kParam2, half);
    parameters.model.calls.clear();
    Show();
    Inject(90, 21, {}, 400);
    Inject(90, 21, kLeft);
    Inject(90, -29, kLeft);
    EXPECT_EQ(parameters.model.calls, std::vector<std::string>{});
    Inject(90, -29, {});
    std::vector<float> first = half;
    first[20] = first[21] = 0.7f;
    EXPECT_EQ(Pushed(PianoRoll::kParam1), first);
    EXPECT_EQ(Pushed(PianoRoll::kParam2), half);

    Gesture({{90, 21}, {90, 121}}, kLeft, kShift);
    std::vector<float> second = half;
    second[20] = second[21] = 0.5f - 100 * 0.004f;
    EXPECT_EQ(Pushed(PianoRoll::kParam2), second);
    EXPECT_EQ(Pushed(PianoRoll::kParam1), first);
}

// A note whose length runs past its row: the value drag stops at the row's end.
TEST_F(PianoRolls, ValueDragStaysInItsRow)
{
    PianoRoll* roll = Roll();
    ASSERT_NE(roll, nullptr);
    ChangeData(PianoRoll::kNotes, Grid({{0, 14, 5.0f}}));
    ASSERT_TRUE(roll->DragParamValue({0, 14}, 0.5f, roll->mParam1Grid));
    const std::vector<float> values = roll->mParam1Grid.values;
    EXPECT_FLOAT_EQ(values[15], 0.5f);
    EXPECT_EQ(std::vector<float>(values.begin() + 16, values.end()), std::vector<float>(values.size() - 16, 0.0f));
}

// The track end: with one length for all rows every row follows; with polyrhythm
// (per-row data) only the dragged row.
TEST_F(PianoRolls, TrackEnds)
{
    PianoRoll* roll = Roll();
    ASSERT_NE(roll, nullptr);
    Gesture({{318, 50}, {200, 50}}, kLeft);
    EXPECT_EQ(roll->mTrackLength, std::vector<float>(kRows, 10.0f));
    EXPECT_FLOAT_EQ(parameters.model.values[Id(PianoRoll::kTrackLength)], 0.6f);

    parameters.model.items.erase(Id(PianoRoll::kTrackLength));
    for (const PianoRoll::Role role : {PianoRoll::kTrackLength, PianoRoll::kCurrentStep, PianoRoll::kInStep})
        parameters.model.data[Id(role)] = Bytes({16, 16, 16, 16});
    roll = Roll({}, {PianoRoll::kIsRunning, PianoRoll::kCurrentStep, PianoRoll::kInStep, PianoRoll::kNotes, PianoRoll::kTrackLength, PianoRoll::kPolyrhythm});
    ASSERT_NE(roll, nullptr);
    parameters.model.Change(Id(PianoRoll::kPolyrhythm), 1.0f);
    Gesture({{318, 50}, {200, 50}}, kLeft);
    EXPECT_EQ(Pushed(PianoRoll::kTrackLength), (std::vector<float>{16, 16, 10, 16}));
    // Polyrhythm switched off: every row takes the longest, and the model is pushed.
    ChangeData(PianoRoll::kTrackLength, {4, 12, 10, 16});
    parameters.model.Change(Id(PianoRoll::kPolyrhythm), 0.0f);
    EXPECT_EQ(Pushed(PianoRoll::kTrackLength), (std::vector<float>{16, 16, 16, 16}));
}

// The play position and the track ends are drawn where the model puts them.
TEST_F(PianoRolls, PlayPositionAndTrackEnds)
{
    PianoRoll* roll = Roll();
    ASSERT_NE(roll, nullptr);
    ChangeData(PianoRoll::kNotes, Grid({{1, 2, 2.0f}}));
    parameters.model.items[Id(PianoRoll::kTrackLength)] = kSteps;
    parameters.model.Change(Id(PianoRoll::kTrackLength), 0.6f); // index 9: 10 steps
    parameters.model.Change(Id(PianoRoll::kIsRunning), 1.0f);
    parameters.model.Change(Id(PianoRoll::kCurrentStep), 0.5f); // step 7.5
    parameters.model.Change(Id(PianoRoll::kInStep), 0.5f);
    const juce::Image shot = Snapshot(*roll, 1.0f, "pianoroll");
    const auto at = [&](int x, int y) { return shot.getPixelAt(x, y).getARGB(); };
    EXPECT_EQ(at(160, 10), 0xFFFF4040u); // int(20 * 7.5 + 0.5) + int(20 * 0.5)
    EXPECT_NE(at(158, 10), 0xFFFF4040u);
    EXPECT_EQ(at(200, 10), 0xFFFFFFFFu); // the end after 10 steps
    EXPECT_EQ(at(260, 70), 0xFF404040u); // inactive after it
    EXPECT_EQ(at(110, 10), 0xFF545454u); // an odd beat band before it
    EXPECT_EQ(at(50, 30), 0xFF202020u); // the note bar
    EXPECT_EQ(at(50, 50), 0xFF4C4C4Cu);
    EXPECT_EQ(currentSteps, std::vector<int>{7});
    // An unchanged step neither emits nor repaints.
    parameters.model.Change(Id(PianoRoll::kCurrentStep), 0.5f);
    EXPECT_EQ(currentSteps, std::vector<int>{7});
    // Switched off: all grey.
    parameters.model.Change(Id(PianoRoll::kOnOff), 0.0f);
    EXPECT_EQ(Snapshot(*roll, 1.0f).getPixelAt(50, 30).getARGB(), 0xFF404040u);

    // Per row: ends at 4, 8, 12 and 16 steps (the last on the last column), play
    // steps 0 to 3.
    parameters.model.items.erase(Id(PianoRoll::kTrackLength));
    for (const PianoRoll::Role role : {PianoRoll::kTrackLength, PianoRoll::kCurrentStep, PianoRoll::kInStep})
        parameters.model.data[Id(role)] = Bytes({0, 0, 0, 0});
    roll = Roll("color-key-rows='1'", {PianoRoll::kIsRunning, PianoRoll::kCurrentStep, PianoRoll::kInStep, PianoRoll::kNotes, PianoRoll::kTrackLength, PianoRoll::kPolyrhythm});
    ASSERT_NE(roll, nullptr);
    parameters.model.Change(Id(PianoRoll::kPolyrhythm), 1.0f);
    ChangeData(PianoRoll::kTrackLength, {4, 8, 12, 16});
    ChangeData(PianoRoll::kCurrentStep, {0, 1, 2, 3});
    parameters.model.Change(Id(PianoRoll::kIsRunning), 1.0f);
    const juce::Image rows = Snapshot(*roll, 1.0f, "pianoroll-polyrhythm");
    for (int r = 0; r < kRows; ++r) {
        const int y = 20 * r + 10;
        EXPECT_EQ(rows.getPixelAt(r == 3 ? 319 : 80 * (r + 1), y).getARGB(), 0xFFFFFFFFu) << r;
        EXPECT_EQ(rows.getPixelAt(20 * r, y).getARGB(), 0xFFFF4040u) << r;
    }
    // Row 1 is A#: its band is darker (each component / 1.2).
    EXPECT_EQ(rows.getPixelAt(30, 10).getARGB(), 0xFF4C4C4Cu);
    EXPECT_EQ(rows.getPixelAt(30, 30).getARGB(), juce::Colour(0xFF4C4C4Cu).darker(0.2f).getARGB());
}

TEST_F(PianoRolls, CreationRefusals)
{
    using R = PianoRoll::Role;
    const std::vector<R> all = {R::kIsRunning, R::kCurrentStep, R::kInStep, R::kNotes, R::kParam1};
    const struct {
        std::string attributes;
        std::vector<R> roles;
        std::map<R, size_t> bytes;
        std::string error;
    } cases[] = {
        {{}, {R::kIsRunning, R::kNotes}, {},
            "Piano Roll : unable to find mandatory parameter(s) : IsRunning, PositionPointerCurrentStep, "
            "PositionPointerInStep, SequencerState"},
        {{}, all, {{R::kParam1, 60}}, "Piano Roll : Parameter SequencerParam1State expected size is 256"},
        {{}, all, {{R::kNotes, 0}}, "Piano Roll : Parameter SequencerState expected size is 256"},
        {"rows-count='2' steps-count='3'", all, {}, "Piano Roll : Parameter SequencerState expected size is 24"},
        {{}, {R::kIsRunning, R::kCurrentStep, R::kInStep, R::kNotes, R::kPolyrhythm}, {},
            "Piano Roll Polyrhythm : Parameter TrackLength mandatory"},
        {{}, {R::kIsRunning, R::kCurrentStep, R::kInStep, R::kNotes, R::kTrackLength, R::kPolyrhythm}, {},
            "Piano Roll : Parameter TrackLength expected size is 16"},
        {{}, {R::kIsRunning, R::kCurrentStep, R::kInStep, R::kNotes, R::kTrackLength, R::kPolyrhythm},
            {{R::kTrackLength, 16}, {R::kCurrentStep, 16}, {R::kInStep, 8}},
            "Piano Roll : Parameter PositionPointerInStep expected size is 16"},
        {"rows-count='-1'", all, {}, "Piano Roll : rows-count and steps-count must lie in 0 .. 1024"},
        {"steps-count='5000'", all, {}, "Piano Roll : rows-count and steps-count must lie in 0 .. 1024"},
        {"edit='yes'", all, {}, "required 0 or 1"},
    };
    for (const auto& c : cases) {
        parameters.model.data.clear();
        for (const R role : {R::kNotes, R::kParam1})
            parameters.model.data[Id(role)].assign(256, 0);
        for (const auto& [role, size] : c.bytes)
            parameters.model.data[Id(role)].assign(size, 0);
        EXPECT_TRUE(FailsWith(Element(c.attributes, c.roles, {}, 200), c.error)) << c.error;
    }
    EXPECT_TRUE(FailsWith(Element({}, all, {"Volume"}, 200), "W : unsupported parameter Volume"));
}

// A block of another size than the grid is refused after creation as at it: the
// working copy stays, and the release writes it back.
TEST_F(PianoRolls, DataOfAnotherSizeIsRefused)
{
    PianoRoll* roll = Roll();
    ASSERT_NE(roll, nullptr);
    ChangeData(PianoRoll::kNotes, Grid({{1, 2, 2.0f}}));
    Norvak::test::LogCapture log({"parameters"});
    ChangeData(PianoRoll::kNotes, std::vector<float>(10, 3.0f));
    ChangeData(PianoRoll::kParam1, std::vector<float>(kRows * kSteps + 1, 0.5f));
    ChangeData(PianoRoll::kNotes, {});
    EXPECT_EQ(NotesOf(roll->mNoteGrid.values), (Notes{{1, 2, 2.0f}}));
    EXPECT_EQ(roll->mParam1Grid.values, std::vector<float>(kRows * kSteps, 0.0f));
    size_t refusals = 0;
    for (const auto& line : log.Lines())
        refusals += line.find("refused") != std::string::npos;
    EXPECT_EQ(refusals, 3u);
    Gesture({{300, 70}}, kRight);
    EXPECT_EQ(NotesOf(Pushed(PianoRoll::kNotes)), (Notes{{1, 2, 2.0f}}));
}

// Positions on or past the far edges are outside the grid: nothing is hovered,
// pressed or added there.
TEST_F(PianoRolls, FarEdgesAreOutside)
{
    PianoRoll* roll = Roll();
    ASSERT_NE(roll, nullptr);
    const struct {
        float x, y;
        PianoRoll::Cell cell;
    } cases[] = {
        {0, 0, {0, 0}},
        {319.9f, 79.9f, {3, 15}},
        {320, 10, {-1, -1}},
        {10, 80, {-1, -1}},
        {400, 200, {-1, -1}},
        {-25, 10, {-1, -1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(roll->CellAt(c.x, c.y), c.cell) << c.x << ", " << c.y;
    ChangeData(PianoRoll::kNotes, Grid({{1, 0, 1.0f}}));
    roll->mouseMove(MouseAt(*roll, 320, 10));
    EXPECT_EQ(roll->mHoverCell, PianoRoll::Cell{});
    EXPECT_EQ(roll->mEditMode, PianoRoll::NoEdit);
    roll->mouseDown(MouseAt(*roll, 320, 10, kLeft));
    EXPECT_EQ(roll->mEditCell, PianoRoll::Cell{});
    EXPECT_FLOAT_EQ(roll->mLengthAtPress, 0.0f);
    roll->mouseUp(MouseAt(*roll, 320, 10, kLeft));
    EXPECT_EQ(NotesOf(Pushed(PianoRoll::kNotes)), (Notes{{1, 0, 1.0f}}));
}

// The grid operations on their own.
TEST_F(PianoRolls, GridOperations)
{
    PianoRoll* roll = Roll();
    ASSERT_NE(roll, nullptr);
    ChangeData(PianoRoll::kNotes, Grid({{0, 0, 4.0f}, {0, 2, 1.0f}}));
    EXPECT_EQ(roll->FindNoteStart(0, 3), 0); // past the shorter note nearer to it
    EXPECT_EQ(roll->FindNoteStart(0, 4), -1);
    EXPECT_EQ(roll->FindNoteStart(0, 16), -1);
    ChangeData(PianoRoll::kNotes, Grid({{0, 4, 2.0f}}));
    EXPECT_TRUE(roll->MoveNoteStart(0, 4, 7)); // by the length or more: unchanged
    EXPECT_EQ(NotesOf(roll->mNoteGrid.values), (Notes{{0, 4, 2.0f}}));
    EXPECT_FALSE(roll->MoveNoteStart(0, 4, 4));
    EXPECT_FALSE(roll->SetNoteEnd(0, 4, 16));
    EXPECT_TRUE(roll->MoveOrCopyNote({0, 4}, {0, 15}, false)); // would end past the last step
    EXPECT_EQ(NotesOf(roll->mNoteGrid.values), (Notes{{0, 4, 2.0f}}));
    EXPECT_FALSE(roll->SetTrackLength(0, 17));
    EXPECT_FALSE(roll->SetTrackLength(4, 3));
    EXPECT_FALSE(roll->AddNote(-1, 0));
    const struct {
        int note;
        const char* name;
    } names[] = {{0, "C-2"}, {3, "D#-2"}, {23, "B-1"}, {24, "C0"}, {60, "C3"}, {126, "F#8"}, {127, "G8"}};
    for (const auto& n : names)
        EXPECT_EQ(PianoRoll::NoteName(n.note), n.name);
}

// The slots edit the selected cell, else the hovered one; the reports name the
// edited cell, [0,0] when there is none.
TEST_F(PianoRolls, SlotsAndReports)
{
    PianoRoll* roll = Roll("edit='1' show-selected-step='0'");
    ASSERT_NE(roll, nullptr);
    ChangeData(PianoRoll::kNotes, Grid({{2, 5, 1.0f}}));
    std::vector<double> lengths;
    roll->currentEditedLength.connect([&](double length) { lengths.push_back(length); });
    auto& slots = static_cast<DeclarativeUI::Slots&>(*roll);
    Norvak::test::CallSlot<void(int, float)>(slots, "CurrentEditedLengthChanged", 0, 0.25f); // no target
    EXPECT_EQ(NotesOf(roll->mNoteGrid.values), (Notes{{2, 5, 1.0f}}));
    Gesture({{110, 50}}, kLeft); // selects the note
    EXPECT_EQ(roll->mSelectedCell, (PianoRoll::Cell{2, 5}));
    EXPECT_EQ(reports.back(), "[0,0]"); // the edit was cleared at release
    Norvak::test::CallSlot<void(int, float)>(slots, "CurrentEditedLengthChanged", 0, 0.25f);
    EXPECT_EQ(NotesOf(Pushed(PianoRoll::kNotes)), (Notes{{2, 5, 4.0f}}));
    Norvak::test::CallSlot<void(int, float)>(slots, "CurrentEditedParam2Changed", 0, 0.4f);
    EXPECT_FLOAT_EQ(Pushed(PianoRoll::kParam2)[static_cast<size_t>(5 + 2 * kSteps)], 0.4f);
    Norvak::test::CallSlot<void(double, int)>(slots, "Param1TrackChanged", 0.3, 1);
    Norvak::test::CallSlot<void(double, int)>(slots, "Param1TrackChanged", 0.9, 4);
    const std::vector<float> first = Pushed(PianoRoll::kParam1);
    EXPECT_EQ(std::vector<float>(first.begin() + kSteps, first.begin() + 2 * kSteps), std::vector<float>(kSteps, 0.3f));
    EXPECT_EQ(std::count(first.begin(), first.end(), 0.9f), 0);
    // Hovering a note reports it.
    reports.clear();
    roll->mouseMove(MouseAt(*roll, 110, 50));
    EXPECT_EQ(reports, std::vector<std::string>{"[0,0]"});
}
