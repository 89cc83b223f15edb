/*
 * Shows and edits a grid of notes, rows by steps, with two optional values per step, track lengths
 * and a play position, all mirrored from parameters. A note is stored as its length in steps, in
 * the cell where it starts. ReadRole copies parameters into this model. mouseMove chooses the edit
 * mode that the next press and drag use; mouseDrag previews a resize or a move through mEditCell
 * and its offsets, and mouseUp applies it to the grids and sends them with PushModel. Painting
 * reads the same model and edit state.
 */
#include "widgets/keyboards/PianoRoll.h"

#include "DeclarativeUI/ParameterAttributes.h"
#include "DeclarativeUI/UIBuilderUtils.h"

#include "Exception.h"
#include "Log.h"
#include "Skin/JuceText.h"
#include "xml_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Norvak::JuceNorvakLib {

using namespace DeclarativeUI;

const std::string PianoRoll::ELEMENT = "pianoroll";
// A role number is an index into this list, so its order must match the Role values. The order
// also counts when the editor opens: TrackLength is read before SequencerPolyrhythm, whose
// handling may level the lengths just read.
const std::vector<std::string> PianoRoll::ROLES = {"IsRunning", "PositionPointerCurrentStep", "PositionPointerInStep",
    "SequencerState", "SequencerParam1State", "SequencerParam2State", "TrackLength", "SequencerPolyrhythm", "OnOff"};

namespace {

// Rows and steps beyond this are refused: the grids are sized from them.
constexpr int kMaxCount = 1024;
// Share of a step's width that counts as a grab zone at a note's ends and around the track end.
constexpr float kThird = 0.33333334f;

// The integer part of v, held to +-1e9 (0 for NaN), so that values read from data
// blocks convert safely.
int32_t Whole(double v)
{
    // std::clamp lets NaN through, and converting NaN to an integer is undefined, so it is caught
    // first.
    if (std::isnan(v))
        return 0;
    // The cast truncates toward zero: 2.9 gives 2. Callers that want the nearest integer round or
    // add 0.5 beforehand.
    return static_cast<int32_t>(std::clamp(v, -1e9, 1e9));
}

// The leading decimal integer / real of a text (0 when it starts with none).
int RollLeadingInt(const std::string& text)
{
    const long v = std::strtol(text.c_str(), nullptr, 10);
    // The bounds keep the value inside int yet leave an out-of-range count out of range: -5000
    // becomes -1025 and a huge number 2^30, both of which the constructor still refuses.
    return static_cast<int>(std::clamp<long>(v, -kMaxCount - 1, 1L << 30));
}

bool IsBlackKeyRow(uint32_t row)
{
    // Row 0 is the top of an octave and pitches fall going down: row 0 gives 11 (B, white), row 1
    // gives 10 (A#, black), row 11 gives 0 (C). The pattern repeats every twelve rows.
    const uint32_t pitch = 11 - row % 12;
    return pitch == 1 || pitch == 3 || pitch == 6 || pitch == 8 || pitch == 10;
}

} // namespace

// Octaves are numbered from -2, so 0 is "C-2", 60 is "C3" (60 / 12 - 2) and 127 is "G8". Numbers
// outside 0 to 127 take the name of the nearest end.
std::string PianoRoll::NoteName(int note)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    note = std::clamp(note, 0, 127);
    return names[note % 12] + std::to_string(note / 12 - 2);
}

// Reads the settings from the element and its predefined style node. Colours that are absent keep
// the defaults already in PianoRollSettings, whereas the other fallbacks are given here.
PianoRoll* PianoRoll::Create(const XmlNode* element, const std::string& title, UIBuilderContext& context)
{
    const ParametersAttributes parameters = GetParametersAttributes(element, title, context);
    const XmlNode* style = GetPredefinedStyleNode(element, context);
    // The fallback serves only a missing attribute; one that is present but starts with no digits
    // reads as 0.
    const auto integer = [&](const char* name, int fallback) {
        const XmlAttribute* a = FindAttribute(name, element, style);
        return a ? RollLeadingInt(AttributeText(a)) : fallback;
    };
    const auto real = [&](const char* name, float fallback) {
        return static_cast<float>(GetRealAttribute(name, element, style, fallback, context));
    };
    const auto flag = [&](const char* name, bool fallback) {
        const XmlAttribute* a = FindAttribute(name, element, style);
        return a ? xml_tools::GetAttributeBool(a, title) : fallback;
    };
    const auto colour = [&](const char* name, Argb fallback) {
        const XmlAttribute* a = FindAttribute(name, element, style);
        return a ? StringToColour(AttributeText(a)) : fallback;
    };
    PianoRollSettings s;
    const int rows = integer("rows-count", 4), steps = integer("steps-count", 32);
    const bool selectOnClick = flag("edit", false);
    s.bgDark = colour("bg-dark", s.bgDark);
    s.bgLight = colour("bg-light", s.bgLight);
    s.inactive = colour("col-inactive-color", s.inactive);
    s.lines = colour("lines-color", s.lines);
    s.steps = colour("steps-color", s.steps);
    s.editedNote = colour("edited-note-color", s.editedNote);
    s.trackLength = colour("track-length-color", s.trackLength);
    s.playbackLine = colour("playback-line-color", s.playbackLine);
    s.enableStepEdit = flag("enable-step-edit", true);
    s.showParamInStep = flag("show-param-in-step", false);
    s.showSelectedStep = flag("show-selected-step", true);
    s.showParam1AsNote = flag("show-param1-as-note", false);
    s.showParam2AsVelocity = flag("show-param2-as-velocity", false);
    s.colorKeyRows = flag("color-key-rows", false);
    s.param1Default = real("param1-default-val", 0.0f);
    s.param2Default = real("param2-default-val", 0.0f);
    s.param1Sensitivity = real("param1-sensitivity", 0.004f);
    s.param2Sensitivity = real("param2-sensitivity", 0.004f);
    std::vector<int32_t> ids = parameters.paramIds;
    std::vector<std::string> names = parameters.paramNames;
    // Without a parameter list the element's single parameter is passed as a list of one, since
    // the constructor takes lists only.
    if (ids.empty()) {
        ids = {parameters.paramId};
        names = {parameters.name};
    }
    // The raw pointer hands ownership to the caller.
    return std::make_unique<PianoRoll>(title, context.generator, ids, names, rows, steps, selectOnClick, s).release();
}

// Checks the layout before any grid is allocated, then sizes the grids and registers the signals
// and slots. The counts are raised to 0 in the initialisers because they become unsigned; the body
// tests the original values and throws.
PianoRoll::PianoRoll(const std::string& title, IParameterControllerGenerator* generator,
    const std::vector<int32_t>& paramIds, const std::vector<std::string>& paramNames, int rows, int steps,
    bool selectOnClick, const PianoRollSettings& settings)
    : SmartComponent(title), IViewControlledWithParamList(generator, this, ROLES.size(), ROLES, paramIds, paramNames),
      PianoRollSettings(settings), mRows(static_cast<uint32_t>(std::max(rows, 0))),
      mSteps(static_cast<uint32_t>(std::max(steps, 0))), mSelectOnClick(selectOnClick)
{
    // At the limit a grid holds 1024 × 1024 floats, that is 4 MiB.
    if (rows < 0 || steps < 0 || rows > kMaxCount || steps > kMaxCount)
        NORVAK_THROW("Piano Roll : rows-count and steps-count must lie in 0 .. " + std::to_string(kMaxCount));
    // Must come before the size checks and the reads below, which ask for the parameters of these
    // roles without testing again that they are bound.
    if (!HasRole(kIsRunning) || !HasRole(kCurrentStep) || !HasRole(kInStep) || !HasRole(kNotes))
        NORVAK_THROW("Piano Roll : unable to find mandatory parameter(s) : IsRunning, PositionPointerCurrentStep, "
                     "PositionPointerInStep, SequencerState");
    const auto dataSize = [this](size_t role) { return GetParameterController(RoleParamId(role))->GetData().size; };
    // Grids are exchanged as raw floats, row after row. With 4 rows and 32 steps a grid block
    // takes 4 × 32 × 4 = 512 bytes and a per-row block 16.
    const size_t gridBytes = size_t(mRows) * mSteps * sizeof(float), rowBytes = size_t(mRows) * sizeof(float);
    for (const size_t role : {kNotes, kParam1, kParam2})
        if (HasRole(role) && dataSize(role) != gridBytes)
            NORVAK_THROW("Piano Roll : Parameter " + ROLES[role] + " expected size is " + std::to_string(gridBytes));
    // With polyrhythm each row has its own length and play position, so these three roles must be
    // blocks of one float per row. Without that role they may also be plain values shared by the
    // rows.
    if (HasRole(kPolyrhythm)) {
        if (!HasRole(kTrackLength))
            NORVAK_THROW("Piano Roll Polyrhythm : Parameter TrackLength mandatory");
        for (const size_t role : {kTrackLength, kCurrentStep, kInStep})
            if (dataSize(role) != rowBytes)
                NORVAK_THROW("Piano Roll : Parameter " + ROLES[role] + " expected size is " + std::to_string(rowBytes));
    }
    // An unbound value grid stays empty, so each access to it must be guarded by its bound flag.
    // The note grid is mandatory and therefore bound.
    const std::pair<Grid*, Role> grids[] = {{&mNoteGrid, kNotes}, {&mParam1Grid, kParam1}, {&mParam2Grid, kParam2}};
    for (const auto& [grid, role] : grids) {
        grid->rows = mRows;
        grid->stride = mSteps;
        grid->bound = HasRole(role);
        if (grid->bound)
            grid->values.assign(size_t(mRows) * mSteps, 0.0f);
    }
    mTrackLength.assign(mRows, static_cast<float>(mSteps));
    // A plain position parameter with a value in 0 to 1 gives 0 or more, so -1 makes its first
    // reading count as a change and be signalled.
    mCurrentStep.assign(mRows, -1.0f);
    mInStep.assign(mRows, 0.0f);

    RegisterSignal("CurrentEditedNoteOn", &currentEditedNoteOn);
    RegisterSignal("CurrentEditedLength", &currentEditedLength);
    RegisterSignal("CurrentEditedParam1", &currentEditedParam1);
    RegisterSignal("CurrentEditedParam2", &currentEditedParam2);
    RegisterSignal("CurrentEditedStepInfo", &currentEditedStepInfo);
    RegisterSignal("CurrentStepChanged", &currentStepChanged);
    // The length travels as a fraction of the row in both directions: a note of 4 steps out of 32
    // is reported as 0.125, and 0.125 coming back is multiplied by 32 again. The slots ignore
    // their int argument.
    RegisterSlot<void(int, float)>("CurrentEditedLengthChanged", [this](int, float v) { SetEditedValue(kNotes, v); });
    RegisterSlot<void(int, float)>("CurrentEditedParam1Changed", [this](int, float v) { SetEditedValue(kParam1, v); });
    RegisterSlot<void(int, float)>("CurrentEditedParam2Changed", [this](int, float v) { SetEditedValue(kParam2, v); });
    RegisterSlot<void(double, int)>("Param1TrackChanged",
        [this](double v, int row) { SetTrackFirstValue(row, static_cast<float>(v)); });
}

// ---- the model ----------------------------------------------------------------------

bool PianoRoll::InGrid(int32_t row, int32_t step) const
{
    return row >= 0 && step >= 0 && static_cast<uint32_t>(row) < mRows && static_cast<uint32_t>(step) < mSteps;
}

// Fractions are dropped and negative values count as no note: 2.7 covers two steps, while 0.5 and
// -3 cover none. The caller must pass a cell inside the grid.
int32_t PianoRoll::NoteLength(int32_t row, int32_t step) const { return std::max(0, Whole(mNoteGrid.At(row, step))); }

// Walks left from the step until it meets a note long enough to reach it. A note of 3 at step 2
// covers steps 2 to 4: for step 4 the distance 2 is below 3, for step 5 it is not. A shorter note
// on the way does not end the search. Returns -1 outside the grid or on an uncovered step.
int32_t PianoRoll::FindNoteStart(int32_t row, int32_t step) const
{
    if (!InGrid(row, step))
        return -1;
    for (int32_t i = step; i >= 0; --i) {
        const int32_t n = NoteLength(row, i);
        if (n > 0 && step - i < n)
            return i;
    }
    return -1;
}

// Empties a step and puts its values back to their defaults, so that a note placed there later
// does not inherit old ones. The cell must lie inside the grid.
void PianoRoll::ClearStep(int32_t row, int32_t step)
{
    mNoteGrid.At(row, step) = 0.0f;
    if (mParam1Grid.bound)
        mParam1Grid.At(row, step) = param1Default;
    if (mParam2Grid.bound)
        mParam2Grid.At(row, step) = param2Default;
}

// Creates a note of one step. The result tells whether the cell lies in the grid, so a step that
// is already covered also returns true, with nothing altered.
bool PianoRoll::AddNote(int32_t row, int32_t step)
{
    if (!InGrid(row, step))
        return false;
    if (FindNoteStart(row, step) >= 0)
        return true;
    ClearStep(row, step);
    mNoteGrid.At(row, step) = 1.0f;
    // The new note becomes the edited one, which makes its outline appear: painting needs an edit
    // length above 0.
    mLengthAtPress = mEditLength = 1.0f;
    return true;
}

// Works from any step of the note, since the start is looked up first. As in AddNote, true means
// the cell was inside the grid, even if there was no note to remove.
bool PianoRoll::RemoveNote(int32_t row, int32_t step)
{
    if (!InGrid(row, step))
        return false;
    const int32_t start = FindNoteStart(row, step);
    if (start < 0)
        return true;
    const float note = mNoteGrid.At(row, start);
    ClearStep(row, start);
    // With step editing off the notes themselves are fixed: the length is put back, so only the
    // values return to their defaults.
    if (!enableStepEdit)
        mNoteGrid.At(row, start) = note;
    return true;
}

namespace {

// The selection follows a note that moved to `to`.
void Follow(PianoRoll::Cell& selected, PianoRoll::Cell& hover, PianoRoll::Cell to)
{
    // Must be compared before hover is overwritten, as the selection moves only if it was the
    // hovered note.
    if (selected == hover)
        selected = to;
    hover = to;
}

void CopyValues(PianoRoll::Grid& grid, int32_t row, int32_t from, int32_t to)
{
    if (grid.bound)
        grid.At(row, to) = grid.At(row, from);
}

} // namespace

// Moves a note's start while its end stays in place. Returns false for a cell outside the grid, an
// unchanged start or no note at the old start.
bool PianoRoll::MoveNoteStart(int32_t row, int32_t oldStart, int32_t newStart)
{
    if (!InGrid(row, oldStart) || !InGrid(row, newStart) || newStart == oldStart || FindNoteStart(row, oldStart) < 0)
        return false;
    const float length = mNoteGrid.At(row, oldStart);
    if (newStart > oldStart) {
        // A note of 4 at step 2 whose start goes to step 4 keeps 4 - 2 = 2 steps and still ends on
        // step 5. If nothing would remain, the note is left as it is.
        const float shorter = length - static_cast<float>(newStart - oldStart);
        if (shorter <= 0.0f)
            return true;
        mNoteGrid.At(row, newStart) = shorter;
        // The values have to be copied before the loop below resets the old start to the defaults.
        for (Grid* grid : {&mParam1Grid, &mParam2Grid})
            CopyValues(*grid, row, oldStart, newStart);
        for (int32_t s = oldStart; s < newStart; ++s)
            ClearStep(row, s);
    } else {
        // The steps the note now covers take its values, as a moved note's do.
        mNoteGrid.At(row, newStart) = length + static_cast<float>(oldStart - newStart);
        for (int32_t s = newStart; s < oldStart; ++s)
            for (Grid* grid : {&mParam1Grid, &mParam2Grid})
                CopyValues(*grid, row, oldStart, s);
        // The range includes the old start, so the old length goes away along with notes that
        // began in the steps now covered. A note of 2 at step 4 pulled to step 2 becomes 4 at step
        // 2, with steps 3 and 4 zeroed.
        for (int32_t s = newStart + 1; s <= oldStart; ++s)
            mNoteGrid.At(row, s) = 0.0f;
    }
    Follow(mSelectedCell, mHoverCell, {row, newStart});
    return true;
}

// The end is inclusive: start 4 and end 6 give a length of 3. Steps after the start are cleared,
// which swallows notes beginning there and resets the values of those steps; the values at the
// start are kept.
bool PianoRoll::SetNoteEnd(int32_t row, int32_t start, int32_t end)
{
    if (!InGrid(row, start) || !InGrid(row, end) || end < start || FindNoteStart(row, start) < 0)
        return false;
    for (int32_t s = start + 1; s <= end; ++s)
        ClearStep(row, s);
    mNoteGrid.At(row, start) = static_cast<float>(end - start + 1);
    return true;
}

bool PianoRoll::MoveOrCopyNote(Cell from, Cell to, bool copy)
{
    if (!InGrid(from.row, from.step) || !InGrid(to.row, to.step) || from == to)
        return false;
    // The length is read from the source cell itself, so from must be the step where the note
    // starts.
    const int32_t length = NoteLength(from.row, from.step);
    // A note that would run past the row is not moved: with 32 steps, a note of 4 fits at step 28
    // (last step 31) but not at 29. This still returns true, with the grid unchanged.
    if (length <= 0 || int64_t(to.step) + length - 1 > int64_t(mSteps) - 1)
        return true;
    // A different note lying over the target is removed whole, even if it started earlier. The
    // moved note itself is exempt, so it can shift by less than its own length.
    const int32_t covering = FindNoteStart(to.row, to.step);
    if (covering >= 0 && !(to.row == from.row && covering == from.step))
        mNoteGrid.At(to.row, covering) = 0.0f;
    // Read before anything is written, because the source and target ranges may overlap.
    const float note = mNoteGrid.At(from.row, from.step);
    const float first = mParam1Grid.bound ? mParam1Grid.At(from.row, from.step) : 0.0f;
    const float second = mParam2Grid.bound ? mParam2Grid.At(from.row, from.step) : 0.0f;
    mNoteGrid.At(to.row, to.step) = note;
    if (!copy)
        mNoteGrid.At(from.row, from.step) = 0.0f;
    // The whole target range takes the values of the source's first step, and notes that began
    // inside it are dropped. Step to.step is skipped for the length, which has just been written
    // there.
    for (int32_t s = to.step; s < to.step + length; ++s) {
        if (mParam1Grid.bound)
            mParam1Grid.At(to.row, s) = first;
        if (mParam2Grid.bound)
            mParam2Grid.At(to.row, s) = second;
        if (s > to.step)
            mNoteGrid.At(to.row, s) = 0.0f;
    }
    Follow(mSelectedCell, mHoverCell, to);
    return true;
}

// Without polyrhythm the rows share one length, so a change on one row goes to all of them. A
// length of 0 is accepted; one above the step count is refused.
bool PianoRoll::SetTrackLength(int32_t row, int32_t length)
{
    if (row < 0 || static_cast<uint32_t>(row) >= mRows || length < 0 || static_cast<uint32_t>(length) > mSteps)
        return false;
    if (mPolyrhythm)
        mTrackLength[static_cast<size_t>(row)] = static_cast<float>(length);
    else
        std::fill(mTrackLength.begin(), mTrackLength.end(), static_cast<float>(length));
    CLog::Log("gui", CLog::eDebug, "[PianoRoll Row ", row, "]: Moving Track Length to ", length);
    return true;
}

// Applies a vertical drag to one value across the whole note. The delta counts from the press, not
// from the last event: with a start of 0.5, a delta of 0.2 gives 0.7 however many events led
// there.
bool PianoRoll::DragParamValue(Cell cell, float delta, Grid& grid)
{
    if (!InGrid(cell.row, cell.step) || !grid.bound)
        return false;
    // -1 means that the value has not been captured in this drag. The reference writes it into the
    // member on the first event, and mouseUp sets it back to -1.
    float& start = &grid == &mParam1Grid ? mDragStartParam1 : mDragStartParam2;
    if (start == -1.0f)
        start = grid.At(cell.row, cell.step);
    const float value = std::clamp(start + delta, 0.0f, 1.0f);
    // Every step of the note, as far as the row goes.
    const auto end = static_cast<int32_t>(std::min<int64_t>(int64_t(cell.step) + NoteLength(cell.row, cell.step), mSteps));
    for (int32_t s = cell.step; s < end; ++s)
        grid.At(cell.row, s) = value;
    repaint();
    return true;
}

void PianoRoll::Push(size_t role, const std::vector<float>& values)
{
    SetData(RoleParamId(role), {values.data(), static_cast<uint32_t>(values.size() * sizeof(float))}, false);
}

bool PianoRoll::IsDataRole(size_t role) { return GetParameterController(RoleParamId(role))->IsData(); }

// Sends the complete model: notes, bound values and track lengths. It does nothing during a
// gesture, so the edits made by a drag go out together on release.
void PianoRoll::PushModel()
{
    if (mGesture)
        return;
    Push(kNotes, mNoteGrid.values);
    if (mParam1Grid.bound)
        Push(kParam1, mParam1Grid.values);
    if (mParam2Grid.bound)
        Push(kParam2, mParam2Grid.values);
    if (!HasRole(kTrackLength))
        return;
    // A plain parameter carries the length of row 0, with 1 to mSteps spread over 0 to 1: 16 of 32
    // steps gives 15 / 31, about 0.484. With a single step the divisor would be 0, so 0 is sent.
    if (IsDataRole(kTrackLength))
        Push(kTrackLength, mTrackLength);
    else if (mRows > 0)
        SetValueNormalized(RoleParamId(kTrackLength),
            mSteps > 1 ? (mTrackLength[0] - 1.0f) / static_cast<float>(mSteps - 1) : 0.0f, true);
}

// The edited cell with the current drag offsets added, held inside the grid. Without an edited
// cell the clamp gives row 0, step 0, so a negative row means that the grid is empty.
PianoRoll::Cell PianoRoll::ReportedCell() const
{
    if (mRows == 0 || mSteps == 0)
        return {};
    return {std::clamp<int32_t>(mEditCell.row + mRowOffset, 0, static_cast<int32_t>(mRows) - 1),
        std::clamp<int32_t>(mEditCell.step + mStepOffset, 0, static_cast<int32_t>(mSteps) - 1)};
}

void PianoRoll::ReportEditedCell()
{
    const Cell c = ReportedCell();
    if (c.row < 0) {
        currentEditedNoteOn(0);
        return;
    }
    currentEditedStepInfo("[" + std::to_string(c.row) + "," + std::to_string(c.step) + "]");
    // Read at the previewed cell. A resize or a move changes the grid only on release, so during
    // such a drag this is what the grid still holds there.
    const float note = mNoteGrid.At(c.row, c.step);
    // Written as a negation so that NaN from a data block also counts as no note.
    if (!(note > 0.0f)) {
        currentEditedNoteOn(0);
        return;
    }
    currentEditedNoteOn(1);
    currentEditedLength(static_cast<double>(note) / mSteps);
    if (mParam1Grid.bound)
        currentEditedParam1(mParam1Grid.At(c.row, c.step));
    if (mParam2Grid.bound)
        currentEditedParam2(mParam2Grid.At(c.row, c.step));
}

void PianoRoll::SetEditedValue(Role role, float value)
{
    // The selected note has priority; the hovered one is used when nothing is selected.
    const Cell target = mSelectedCell != Cell{} ? mSelectedCell : mHoverCell;
    if (!InGrid(target.row, target.step))
        return;
    Grid& grid = role == kNotes ? mNoteGrid : role == kParam1 ? mParam1Grid
                                                              : mParam2Grid;
    if (grid.bound) {
        if (role == kNotes) {
            value *= static_cast<float>(mSteps);
            mLengthAtPress = mEditLength = value;
        }
        grid.At(target.row, target.step) = value;
        // Sent at once, without the gesture test that PushModel makes. Only the target step is
        // written, unlike a value drag, which covers the note's whole length.
        Push(role, grid.values);
    }
    repaint();
}

void PianoRoll::SetTrackFirstValue(int32_t row, float value)
{
    if (!mParam1Grid.bound || row < 0 || static_cast<uint32_t>(row) >= mRows)
        return;
    // Every step of the row takes the value, whether or not it holds a note.
    for (uint32_t s = 0; s < mSteps; ++s)
        mParam1Grid.At(row, static_cast<int32_t>(s)) = value;
    Push(kParam1, mParam1Grid.values);
}

// Forgets the pressed note and its preview offsets. The zero edit length also hides the outline;
// selection and hover are left alone.
void PianoRoll::CancelEdit()
{
    mEditCell = {};
    mStepOffset = mEndDelta = mRowOffset = 0;
    mLengthAtPress = mEditLength = 0.0f;
}

// Copies a block into a vector whose size is already fixed. A block of another size or without
// data is refused and leaves the vector untouched, which keeps the grids matched to rows and
// steps.
PianoRoll::Copy PianoRoll::CopyData(size_t role, std::vector<float>& into)
{
    const ParamData data = GetParameterController(RoleParamId(role))->GetData();
    const size_t expected = into.size() * sizeof(float);
    if (data.size != expected || (expected && !data.data)) {
        CLog::Log("parameters", CLog::eError, " [ Norvak::JuceNorvakLib::PianoRoll::UpdateViewFromModel ] ", GetTitle(),
            ": parameter ", ROLES[role], " of ", data.size, " bytes refused, expected ", expected);
        return Copy::Refused;
    }
    // The comparison is on bytes, so a block with identical content costs no repaint where the
    // caller tests for a change. An expected size of 0 ends here too, before the pointers are
    // used.
    if (expected == 0 || std::memcmp(into.data(), data.data, expected) == 0)
        return Copy::Same;
    std::memcpy(into.data(), data.data, expected);
    return Copy::Changed;
}

// Brings one role into the model and returns whether a repaint is wanted. push allows the
// polyrhythm case to write the model back.
bool PianoRoll::ReadRole(size_t role, bool push)
{
    if (!HasRole(role))
        return false;
    const float value = GetParameterController(RoleParamId(role))->GetValueNormalized();
    switch (role) {
    case kIsRunning: mIsRunning = value >= 0.5f; return true;
    case kOnOff: mIsOn = value >= 0.5f; return true;
    case kCurrentStep:
    case kInStep: {
        std::vector<float>& entries = role == kCurrentStep ? mCurrentStep : mInStep;
        if (IsDataRole(role)) {
            if (CopyData(role, entries) != Copy::Changed)
                return false;
        } else {
            // The normalized position spans the first to the last step: 0.5 with 32 steps gives
            // 15.5, which is signalled as step 15. The in-step position is used as a fraction of a
            // step.
            const float v = role == kCurrentStep ? value * (static_cast<float>(mSteps) - 1.0f) : value;
            if (std::all_of(entries.begin(), entries.end(), [v](float e) { return e == v; }))
                return false;
            std::fill(entries.begin(), entries.end(), v);
        }
        // The signal carries row 0's step, also when the rows run at different positions.
        if (role == kCurrentStep && !entries.empty())
            currentStepChanged(Whole(entries[0]));
        return true;
    }
    // Notes that arrive from outside end the current edit, even in mid-drag, because the pressed
    // note may no longer exist. mouseDrag then finds no pressed cell and changes no note.
    case kNotes:
        // A refused block keeps the edit as it is.
        if (CopyData(role, mNoteGrid.values) != Copy::Refused)
            CancelEdit();
        return true;
    case kParam1: CopyData(role, mParam1Grid.values); return true;
    case kParam2: CopyData(role, mParam2Grid.values); return true;
    case kTrackLength:
        if (IsDataRole(role)) {
            CopyData(role, mTrackLength);
        } else {
            // The discrete index counts from 0 and lengths from 1, so index 15 is a length of 16.
            // This is the inverse of what PushModel sends.
            const auto length = static_cast<float>(GetParameterController(RoleParamId(role))->GetDiscreteIndex() + 1);
            if (std::all_of(mTrackLength.begin(), mTrackLength.end(), [length](float e) { return e == length; }))
                return false;
            std::fill(mTrackLength.begin(), mTrackLength.end(), length);
        }
        return true;
    case kPolyrhythm:
        mPolyrhythm = value >= 0.5f;
        // Back to one shared length, the longest wins: rows of 8, 16 and 12 steps all become 16.
        if (!mPolyrhythm && !mTrackLength.empty())
            std::fill(mTrackLength.begin(), mTrackLength.end(), *std::max_element(mTrackLength.begin(), mTrackLength.end()));
        if (push)
            PushModel();
        return true;
    default: return false;
    }
}

// Only the first role bound to the parameter is refreshed, so one parameter should not serve two
// roles.
void PianoRoll::UpdateViewFromModel(int32_t paramId)
{
    for (size_t role = 0; role < ROLES.size(); ++role)
        if (HasRole(role) && RoleParamId(role) == paramId) {
            if (ReadRole(role, true))
                repaint();
            return;
        }
}

// The parameters' values as the editor opens.
void PianoRoll::UpdateAfterChildrenLoading()
{
    // push is false here, so opening the editor reads the parameters without writing the model
    // back to them.
    for (size_t role = 0; role < ROLES.size(); ++role)
        ReadRole(role, false);
    repaint();
}

void PianoRoll::OpenComponent(const std::string& text)
{
    SmartComponent::OpenComponent(text);
    ReportEditedCell();
}

// ---- the pointer --------------------------------------------------------------------

PianoRoll::Cell PianoRoll::CellAt(float x, float y) const
{
    // Guards the divisions below. For a width of 320 and 32 steps, x = 25 gives 2.5 and so step 2,
    // while x = 320 gives 32, which is outside.
    if (getWidth() <= 0 || getHeight() <= 0)
        return {};
    const int32_t row = Whole(static_cast<double>(y) / getHeight() * mRows);
    const int32_t step = Whole(static_cast<double>(x) / getWidth() * mSteps);
    // On or beyond the far edges counts as outside, as before the near ones.
    if (!InGrid(row, step))
        return {};
    return {row, step};
}

// Sets the hover cell and the edit mode from the pointer position. Only mouseMove calls it, so a
// drag keeps the mode, and the Shift state, found before the press.
void PianoRoll::ClassifyPointer(float x, float y, bool shift)
{
    if (mRows == 0)
        return;
    const Cell cell = CellAt(x, y);
    if (cell == Cell{}) {
        mHoverCell = {};
        mEditMode = NoEdit;
        return;
    }
    const int32_t start = FindNoteStart(cell.row, cell.step);
    // Any step of a note hovers as the note's start, so that hover and selection can be compared
    // directly.
    mHoverCell = {cell.row, start >= 0 ? start : cell.step};
    const float stepWidth = static_cast<float>(getWidth()) / static_cast<float>(mSteps);
    const float third = stepWidth * kThird, rowHeight = static_cast<float>(getHeight()) / static_cast<float>(mRows);
    const float track = mTrackLength[static_cast<size_t>(cell.row)];
    const auto valueDrag = [&](EditMode otherwise) {
        // Shift picks the second value if it is bound; otherwise the first one is used, and
        // failing that the mode passed in.
        return mParam2Grid.bound && shift ? DragParam2 : mParam1Grid.bound ? DragParam1
                                                                           : otherwise;
    };
    // The track end is tested first and so wins over a note beneath it. With steps 30 pixels wide
    // and a track of 16, the zone runs from 470 to 490.
    if (HasRole(kTrackLength) && track * stepWidth - third < x && x < (track + kThird) * stepWidth) {
        mEditMode = MoveTrackEnd;
    } else if (start < 0) {
        mEditMode = NoEdit;
    } else if (enableStepEdit) {
        const int32_t last = start + NoteLength(cell.row, start) - 1;
        const float left = static_cast<float>(start) * stepWidth, right = static_cast<float>(last + 1) * stepWidth;
        const float top = static_cast<float>(cell.row) * rowHeight;
        // With steps 30 pixels wide, a note of 3 at step 4 spans 120 to 210: its start is grabbed
        // between 120 and 130, its end between 200 and 210. Elsewhere the top quarter of the row
        // drags a value if one is bound, and the rest moves the note.
        if (cell.step == start && left < x && x < left + third)
            mEditMode = ResizeStart;
        else if (cell.step == last && right - third < x && x < right)
            mEditMode = ResizeEnd;
        else if (top <= y && y < top + rowHeight * 0.25f && (mParam1Grid.bound || mParam2Grid.bound))
            mEditMode = valueDrag(mEditMode);
        else
            mEditMode = MoveNote;
    } else {
        // With step editing off, the whole surface of a note drags its value.
        mEditMode = valueDrag(NoEdit);
    }
}

void PianoRoll::mouseMove(const juce::MouseEvent& event)
{
    SmartComponent::mouseMove(event);
    const Cell hover = mHoverCell;
    ClassifyPointer(event.position.x, event.position.y, event.mods.isShiftDown());
    // Indexed by the edit mode, so the entries must stay in the order of the EditMode values.
    static const juce::MouseCursor::StandardCursorType cursors[] = {juce::MouseCursor::NormalCursor,
        juce::MouseCursor::LeftEdgeResizeCursor, juce::MouseCursor::RightEdgeResizeCursor,
        juce::MouseCursor::UpDownLeftRightResizeCursor, juce::MouseCursor::LeftRightResizeCursor,
        juce::MouseCursor::UpDownResizeCursor, juce::MouseCursor::UpDownResizeCursor};
    setMouseCursor(cursors[mEditMode]);
    if (mEditMode != NoEdit && hover != mHoverCell)
        ReportEditedCell();
}

void PianoRoll::mouseDown(const juce::MouseEvent& event)
{
    CancelEdit();
    SmartComponent::mouseDown(event);
    // Set even if the press falls outside the grid; mouseUp clears it in either case.
    mGesture = true;
    const Cell cell = CellAt(event.position.x, event.position.y);
    if (cell == Cell{})
        return;
    const int32_t start = FindNoteStart(cell.row, cell.step);
    // The edit is anchored at the start of the note, whichever of its steps was pressed. An empty
    // step is kept as it is, since mouseUp may add a note there.
    mEditCell = {cell.row, start >= 0 ? start : cell.step};
    mLengthAtPress = mEditLength = mNoteGrid.At(mEditCell.row, mEditCell.step);
}

void PianoRoll::mouseDrag(const juce::MouseEvent& event)
{
    SmartComponent::mouseDrag(event);
    const Cell cell = CellAt(event.position.x, event.position.y);
    const bool valueDrag = mEditMode == DragParam1 || mEditMode == DragParam2;
    // A value drag goes on outside the grid, because it uses only the vertical distance. The other
    // modes need a cell under the pointer.
    if (cell == Cell{} && !valueDrag)
        return;
    if (event.mods.isRightButtonDown()) {
        if (RemoveNote(cell.row, cell.step))
            repaint();
        return;
    }
    if (!event.mods.isLeftButtonDown())
        return;
    // Dragging a note other than the selected one drops the selection.
    if (mSelectedCell != mHoverCell)
        mSelectedCell = {};
    // The note edits need the pressed note.
    const bool pressed = InGrid(mEditCell.row, mEditCell.step);
    switch (mEditMode) {
    case ResizeStart: {
        if (!pressed)
            break;
        // For a note of 4 at step 4, a drag to step 6 gives offset 2 and length 2. A drag to step
        // 9 would leave -1, so the offset stops at 3 and the length at 1, on the note's last step.
        const int32_t d = cell.step - mEditCell.step;
        const float t = mLengthAtPress - static_cast<float>(d);
        mStepOffset = t >= 1.0f ? d : Whole(mLengthAtPress - 1.0f);
        mEditLength = t > 1.0f ? t : 1.0f;
        break;
    }
    case ResizeEnd: {
        if (!pressed)
            break;
        // The end stops on the last step, whatever the note's length.
        const int32_t whole = Whole(mLengthAtPress);
        // A note of 3 at step 4 dragged to step 8 gives 8 - 3 - 4 + 1 = 2, hence a length of 5
        // ending on step 8. The second term is the room left in the row.
        mEndDelta = std::min(cell.step - whole - mEditCell.step + 1, static_cast<int32_t>(mSteps) - mEditCell.step - whole);
        mEditLength = std::max(1.0f, mLengthAtPress + static_cast<float>(mEndDelta));
        break;
    }
    case MoveNote: {
        const juce::Point<float> at = event.mouseDownPosition;
        const Cell press = CellAt(std::round(at.x), std::round(at.y));
        if (!pressed || press == Cell{})
            break;
        // The note shifts by the steps the pointer has travelled since the press, so it keeps its
        // place under the pointer. The limits hold its start at step 0 or later and its end within
        // the row.
        mStepOffset = std::min(std::max(cell.step - press.step, -mEditCell.step),
            Whole(static_cast<float>(mSteps) - static_cast<float>(mEditCell.step) - mLengthAtPress));
        mRowOffset = cell.row - press.row;
        break;
    }
    case MoveTrackEnd: {
        const double w = getWidth();
        // Adding half a step rounds to the nearest step boundary: with a width of 320 and 32
        // steps, x = 158 gives 16.3 and so 16. Unlike the note edits, this changes the model
        // during the drag; only the sending waits for the release.
        const int32_t length = Whole((event.position.x + static_cast<double>(getWidth() / static_cast<int>(mSteps)) * 0.5) / w * mSteps);
        if (SetTrackLength(mEditCell.row, length < 0 ? -1 : length))
            repaint();
        break;
    }
    case DragParam1:
    case DragParam2: {
        const float sensitivity = mEditMode == DragParam1 ? param1Sensitivity : param2Sensitivity;
        const auto moved = static_cast<float>(juce::roundToInt(event.position.y - event.mouseDownPosition.y));
        // Screen y grows downwards, hence the minus sign: 50 pixels up at a sensitivity of 0.004
        // adds 0.2.
        DragParamValue(mEditCell, -moved * sensitivity, mEditMode == DragParam1 ? mParam1Grid : mParam2Grid);
        break;
    }
    case NoEdit: break;
    }
    ReportEditedCell();
    // These modes have changed only the preview so far, so the outline has to be redrawn here. The
    // other modes repaint when they alter the model.
    if (mEditMode == ResizeStart || mEditMode == ResizeEnd || mEditMode == MoveNote)
        repaint();
}

// Applies the previewed edit, adds or removes notes for a click, then ends the gesture and sends
// the model. A click without a drag leaves the offsets at 0, which MoveNoteStart and
// MoveOrCopyNote treat as nothing to do.
void PianoRoll::mouseUp(const juce::MouseEvent& event)
{
    SmartComponent::mouseUp(event);
    bool changed = false;
    switch (mEditMode) {
    case ResizeStart: changed = MoveNoteStart(mEditCell.row, mEditCell.step, mEditCell.step + mStepOffset); break;
    case ResizeEnd: changed = SetNoteEnd(mEditCell.row, mEditCell.step, mEditCell.step + Whole(mEditLength) - 1); break;
    case MoveNote:
        changed = MoveOrCopyNote(mEditCell,
            {std::min(static_cast<int32_t>(mRows) - 1, mEditCell.row + mRowOffset), mEditCell.step + mStepOffset},
            event.mods.isAltDown());
        break;
    default: break;
    }
    // JUCE still lists the released button in the modifiers of a mouse-up event.
    if (event.mods.isLeftButtonDown()) {
        if (enableStepEdit && mEditMode == NoEdit)
            changed = AddNote(mEditCell.row, mEditCell.step) || changed;
        if (mSelectOnClick) {
            // Looked up after AddNote, so that a note created by this very click gets selected.
            const int32_t start = FindNoteStart(mEditCell.row, mEditCell.step);
            mSelectedCell = start >= 0 ? Cell{mEditCell.row, start} : Cell{};
            repaint();
        }
    } else if (event.mods.isRightButtonDown() && enableStepEdit) {
        changed = RemoveNote(mEditCell.row, mEditCell.step) || changed;
        mSelectedCell = {};
        CancelEdit();
    }
    // Otherwise the edit cell and its offsets survive the release, and the outline stays on the
    // edited note until the next press.
    if (!showSelectedStep)
        CancelEdit();
    mHoverCell = {};
    mDragStartParam1 = mDragStartParam2 = -1.0f;
    // Has to be cleared before PushModel, which returns without sending while a gesture is on.
    mGesture = false;
    PushModel();
    ReportEditedCell();
    if (changed || !enableStepEdit)
        repaint();
    // Until the pointer moves again there is no edit mode, so a second click on the same spot does
    // not repeat the last edit.
    mEditMode = NoEdit;
}

// ---- painting -----------------------------------------------------------------------

// Rectangles are held to the component: values from data blocks may be far outside.
void PianoRoll::FillBar(juce::Graphics& g, juce::Rectangle<float> r) const
{
    const juce::Rectangle<float> clipped = r.getIntersection(getLocalBounds().toFloat());
    if (!clipped.isEmpty())
        g.fillRect(clipped);
}

// Paints in layers from back to front, so the order decides what covers what: the greyed steps
// after a track's end lie over the notes, and the play position over both.
void PianoRoll::PaintSmartComponent(juce::Graphics& g)
{
    SmartComponent::PaintSmartComponent(g);
    const auto W = static_cast<float>(getWidth()), H = static_cast<float>(getHeight());
    const auto fill = [&](Argb colour, float x, float y, float w, float h) {
        g.setColour(juce::Colour(colour));
        FillBar(g, {x, y, w, h});
    };
    if (mRows > 0 && mSteps > 0) {
        const float stepWidth = W / static_cast<float>(mSteps), rowHeight = H / static_cast<float>(mRows);
        // 1. Beat bands of four steps, the rows of black keys darker.
        if (mSteps >= 4) {
            // Integer division: 32 steps give 8 bands, and the bands together fill the full width.
            const uint32_t bands = mSteps / 4;
            const float bandWidth = W / static_cast<float>(bands);
            for (uint32_t k = 0; k < bands; ++k) {
                const juce::Colour band(k % 2 == 0 ? bgDark : bgLight);
                const float x = static_cast<float>(k) * bandWidth;
                if (!colorKeyRows) {
                    g.setColour(band);
                    FillBar(g, {x, 0.0f, bandWidth, H});
                    continue;
                }
                for (uint32_t r = 0; r < mRows; ++r) {
                    g.setColour(IsBlackKeyRow(r) ? band.darker(0.2f) : band);
                    FillBar(g, {x, static_cast<float>(r) * rowHeight, bandWidth, rowHeight});
                }
            }
        }
        // 2. Grid lines, none at the right and bottom edges.
        for (uint32_t i = 0; i < mSteps && H > 0; ++i)
            fill(lines, static_cast<float>(Whole(stepWidth * static_cast<float>(i) + 0.5f)), 0.0f, 1.0f, H);
        // Adding 0.5 before truncation puts each line on a whole pixel: 10.6 + 0.5 gives 11.
        for (uint32_t i = 0; i < mRows && W > 0; ++i)
            fill(lines, 0.0f, static_cast<float>(Whole(rowHeight * static_cast<float>(i) + 0.5f)), W, 1.0f);
        // 3. Note bars, with the first value written in them when asked.
        const bool text = showParamInStep && mParam1Grid.bound;
        // Built once per painting, not once per note. It exists exactly in the case where the loop
        // uses it: labels wanted, and not as note names.
        std::unique_ptr<MappingTools::Mapping> mapping;
        if (text && !showParam1AsNote)
            mapping = std::make_unique<MappingTools::Mapping>(GetParameterController(RoleParamId(kParam1))->GetMapping());
        for (uint32_t r = 0; r < mRows; ++r)
            for (uint32_t s = 0; s < mSteps; ++s) {
                const auto row = static_cast<int32_t>(r), step = static_cast<int32_t>(s);
                const float note = mNoteGrid.At(row, step);
                if (!(note > 0.0f))
                    continue;
                std::string label;
                if (text) {
                    const float first = mParam1Grid.At(row, step);
                    if (showParam1AsNote) {
                        label = NoteName(Whole(std::round(first * 127.0f)));
                    } else {
                        const int32_t plain = Whole(std::round(mapping->NormalizedToPlain(std::clamp(first, 0.0f, 1.0f))));
                        // A value that rounds to 0 leaves out the whole bar, not just its label.
                        if (plain == 0)
                            continue;
                        label = std::to_string(plain);
                    }
                }
                juce::Colour colour(steps);
                if (showParam2AsVelocity) {
                    // The second value serves as opacity only if values are shown in the steps and
                    // both grids are bound; otherwise the bar is opaque. Values are held to 0 to
                    // 1, and NaN falls through to 0.
                    const float a = showParamInStep && mParam1Grid.bound && mParam2Grid.bound ? mParam2Grid.At(row, step) : 1.0f;
                    colour = colour.withAlpha(a >= 1.0f ? 1.0f : a > 0.0f ? a
                                                                          : 0.0f);
                }
                const float x = stepWidth * static_cast<float>(s), y = rowHeight * static_cast<float>(r);
                // A twentieth of a step is left free on the right, so that adjoining notes stay
                // distinct.
                const float barWidth = (note - 0.05f) * stepWidth;
                g.setColour(colour);
                FillBar(g, {x, y + rowHeight * 0.025f, barWidth, rowHeight * 0.95f});
                if (!label.empty()) {
                    // The box is cut to the component first, so a long note's label is centred in
                    // the part that can be seen.
                    const juce::Rectangle<float> box =
                        juce::Rectangle<float>(x + stepWidth * 0.1f, y + rowHeight * 0.025f, barWidth * 0.8f, rowHeight * 0.95f)
                            .getIntersection(getLocalBounds().toFloat());
                    g.setColour(juce::Colour(textColour));
                    g.setFont(GetFont());
                    g.drawText(ToJuceString(label),
                        juce::Rectangle<int>(Whole(box.getX()), Whole(box.getY()), Whole(box.getWidth()), Whole(box.getHeight())),
                        showParam1AsNote ? juce::Justification::topLeft : juce::Justification::centred, true);
                }
            }
        // 4. The edited note's outline.
        const Cell edited = ReportedCell();
        // Uses the edit length rather than the grid, so the outline follows a drag before the note
        // itself changes. The row test excludes an empty grid.
        if (enableStepEdit && mEditLength > 0.0f && edited.row >= 0) {
            g.setColour(juce::Colour(editedNote));
            const juce::Rectangle<float> outline(stepWidth * static_cast<float>(edited.step),
                rowHeight * static_cast<float>(edited.row) + rowHeight * 0.025f, (mEditLength - 0.05f) * stepWidth, rowHeight * 0.95f);
            // The extra pixel puts the cut side of an outline that leaves the component just out
            // of sight, instead of drawing it along the edge.
            g.drawRect(outline.getIntersection(getLocalBounds().toFloat().expanded(1.0f)), 1.0f);
        }
        // 5. Each row's track end, the steps after it and the play position.
        for (uint32_t r = 0; r < mRows; ++r) {
            const float top = rowHeight * static_cast<float>(r), bottom = rowHeight * static_cast<float>(r + 1);
            int32_t e = Whole(stepWidth * mTrackLength[r]);
            // A track of full length would put its line one pixel beyond the component: at a width
            // of 320, position 320 becomes 319. The grey area after it is then empty.
            if (e == Whole(W))
                --e;
            const auto end = static_cast<float>(e);
            fill(trackLength, end, top, 1.0f, bottom - top);
            fill(inactive, end + 1.0f, top, W - end - 1.0f, rowHeight);
            if (mIsRunning) {
                // The step's left edge is rounded and the part within the step added: with steps
                // 10 pixels wide, step 5 and 0.5 give 50 + 5 = 55.
                const int32_t x = Whole(stepWidth * mCurrentStep[r] + 0.5f) + Whole(stepWidth * mInStep[r]);
                fill(playbackLine, static_cast<float>(x), top, 1.0f, bottom - top);
            }
        }
    }
    // 6. Switched off: the whole grid greyed.
    if (!mIsOn)
        fill(inactive, 0.0f, 0.0f, W, H);
}

} // namespace Norvak::JuceNorvakLib
