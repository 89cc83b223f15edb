// The note pattern of a step sequencer drawn as a grid: rows are pitches (the top
// row highest), columns are steps. The user adds, deletes, lengthens, shortens,
// moves and copies notes and drags two per-note values; the widget also shows each
// row's track length and the play position.
//
// The pattern lives in parameters, addressed by role name ("IsRunning",
// "PositionPointerCurrentStep", "PositionPointerInStep", "SequencerState",
// "SequencerParam1State", "SequencerParam2State", "TrackLength",
// "SequencerPolyrhythm", "OnOff"); the first four are mandatory. Grids are rows x
// steps 32-bit floats in native byte order, row by row (cell (r, s) at s + r *
// steps); per-row vectors are rows floats. A note cell holds the note's length L
// in steps where the note starts (only the integer part decides which cells it
// covers) and 0 elsewhere. The widget edits a working copy and writes whole blocks
// back when a gesture ends; nothing is written during a drag. A data value of
// another size than its block is refused: the working copy stays and the refusal
// is logged.
//
// XML: "pianoroll" with the parameter attributes, "rows-count", "steps-count",
// "edit" and the attributes of PianoRollSettings. Signals "CurrentEditedNoteOn",
// "CurrentEditedLength", "CurrentEditedParam1", "CurrentEditedParam2",
// "CurrentEditedStepInfo" and "CurrentStepChanged"; slots
// "CurrentEditedLengthChanged", "CurrentEditedParam1Changed",
// "CurrentEditedParam2Changed" and "Param1TrackChanged". Message thread only.
#pragma once

#include "DeclarativeUI/IViewControlledWithParamList.h"
#include "DeclarativeUI/Signals.h"
#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/UIBuilderUtils.h"
#include "Skin/AColour.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

struct PianoRollSettings {
    bool enableStepEdit = true;
    bool showParamInStep = false;
    bool showSelectedStep = true;
    bool showParam1AsNote = false;
    bool showParam2AsVelocity = false;
    bool colorKeyRows = false;
    float param1Default = 0.0f, param2Default = 0.0f;
    // Change of a value per pixel of vertical drag.
    float param1Sensitivity = 0.004f, param2Sensitivity = 0.004f;
    Argb bgDark = 0xff4c4c4cu, bgLight = 0xff545454u, inactive = 0xff404040u, lines = 0xff404040u,
         steps = 0xff202020u, editedNote = 0xffffffffu, trackLength = 0xffffffffu, playbackLine = 0xffff4040u;
};

class PianoRoll : public DeclarativeUI::SmartComponent,
                  public DeclarativeUI::IViewControlledWithParamList,
                  public PianoRollSettings {
public:
    static const std::string ELEMENT;
    static const std::vector<std::string> ROLES;
    enum Role : size_t { kIsRunning,
        kCurrentStep,
        kInStep,
        kNotes,
        kParam1,
        kParam2,
        kTrackLength,
        kPolyrhythm,
        kOnOff };
    enum EditMode : int32_t { NoEdit,
        ResizeStart,
        ResizeEnd,
        MoveNote,
        MoveTrackEnd,
        DragParam1,
        DragParam2 };
    struct Cell {
        int32_t row = -1, step = -1;
        bool operator==(const Cell& o) const { return row == o.row && step == o.step; }
        bool operator!=(const Cell& o) const { return !(*this == o); }
    };
    // One grid of floats, rows x stride, row by row; empty when its role is unbound.
    struct Grid {
        std::vector<float> values;
        uint32_t rows = 0, stride = 0;
        bool bound = false;
        float& At(int32_t row, int32_t step) { return values[static_cast<size_t>(step) + static_cast<size_t>(row) * stride]; }
        float At(int32_t row, int32_t step) const { return values[static_cast<size_t>(step) + static_cast<size_t>(row) * stride]; }
    };

    static PianoRoll* Create(const DeclarativeUI::XmlNode* element, const std::string& title,
        DeclarativeUI::UIBuilderContext& context);
    // Throws CException when a role is not supported or missing, or when a data
    // parameter's size does not fit the grid.
    PianoRoll(const std::string& title, DeclarativeUI::IParameterControllerGenerator* generator,
        const std::vector<int32_t>& paramIds, const std::vector<std::string>& paramNames, int rows, int steps,
        bool selectOnClick, const PianoRollSettings& settings = {});

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void UpdateAfterChildrenLoading() override;
    void OpenComponent(const std::string& text) override;
    void UpdateViewFromModel(int32_t paramId) override;

    // The grid operations; each refuses a cell outside the grid with false.
    int32_t FindNoteStart(int32_t row, int32_t step) const;
    bool AddNote(int32_t row, int32_t step);
    bool RemoveNote(int32_t row, int32_t step);
    bool MoveNoteStart(int32_t row, int32_t oldStart, int32_t newStart);
    bool SetNoteEnd(int32_t row, int32_t start, int32_t end);
    bool MoveOrCopyNote(Cell from, Cell to, bool copy);
    bool SetTrackLength(int32_t row, int32_t length);
    bool DragParamValue(Cell cell, float delta, Grid& grid);
    void PushModel();
    void ReportEditedCell();

    // The cell under a point, (-1, -1) outside the grid.
    Cell CellAt(float x, float y) const;
    // Chooses the edit mode of a pointer at (x, y) and the hovered cell.
    void ClassifyPointer(float x, float y, bool shift);
    // The cell ReportEditedCell names, (-1, -1) when the grid has no cell.
    Cell ReportedCell() const;
    // "C-2" for note 0 … "G8" for note 127.
    static std::string NoteName(int note);

    uint32_t Rows() const { return mRows; }
    uint32_t Steps() const { return mSteps; }

    // The state of the widget, read by its tests.
    Cell mEditCell;
    int32_t mStepOffset = 0, mEndDelta = 0, mRowOffset = 0;
    float mLengthAtPress = 0.0f, mEditLength = 0.0f;
    Grid mNoteGrid, mParam1Grid, mParam2Grid;
    std::vector<float> mTrackLength, mCurrentStep, mInStep;
    bool mPolyrhythm = false;
    Cell mSelectedCell, mHoverCell;
    float mDragStartParam1 = -1.0f, mDragStartParam2 = -1.0f;
    EditMode mEditMode = NoEdit;
    bool mIsOn = true, mIsRunning = false;

    DeclarativeUI::SignalInt currentEditedNoteOn, currentStepChanged;
    DeclarativeUI::SignalDouble currentEditedLength, currentEditedParam1, currentEditedParam2;
    DeclarativeUI::SignalString currentEditedStepInfo;

private:
    bool InGrid(int32_t row, int32_t step) const;
    // The integer part of a note cell (0 for no note).
    int32_t NoteLength(int32_t row, int32_t step) const;
    void ClearStep(int32_t row, int32_t step);
    void CancelEdit();
    void SetEditedValue(Role role, float value);
    void SetTrackFirstValue(int32_t row, float value);
    // Reads a role from its parameter; false when nothing changed (no repaint).
    bool ReadRole(size_t role, bool push);
    // Copies a data value into `into` when it has the expected size; else logs and keeps.
    enum class Copy { Refused,
        Same,
        Changed };
    Copy CopyData(size_t role, std::vector<float>& into);
    void Push(size_t role, const std::vector<float>& values);
    bool IsDataRole(size_t role);
    void FillBar(juce::Graphics& g, juce::Rectangle<float> r) const;

    uint32_t mRows, mSteps;
    bool mSelectOnClick;
    // From press to release: nothing is written to the parameters.
    bool mGesture = false;
};

} // namespace Norvak::JuceNorvakLib
