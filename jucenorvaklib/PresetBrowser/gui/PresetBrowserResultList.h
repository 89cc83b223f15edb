// The preset result table: the generic result list, header and footer specialised
// for presets. Column 0 shows the preset name (featured presets first, or by name alone), column 1
// the type, designer or bank. Each row has a favourite star (a click toggles it) and
// a featured marker; in playlist mode the rows are numbered, the hovered row shows a
// remove mark, and one row can be dragged onto another position. Rows are dragged
// out to the playlists and the drop zones with the description "ROW_PRESET_DRAG".
//
// XML "presetbrowserresultlist", "presetbrowserresultlistheader" (needs its child
// "<header> Fav Button"), "presetbrowserresultlistfooter". Signals of the list:
// "ListChanged", "ListDoubleClicked", "StartDraggingPreset" (int, 1 for a multi),
// "StartDraggingPresetList" (number of rows). Message thread only.
#pragma once

#include "PresetBrowser/gui/IPresetRowDragSource.h"
#include "PresetBrowser/gui/ResultList.h"

namespace Norvak::JuceNorvakLib {

class PresetBrowserResultList : public ResultList,
                                public SRows<SBrowserRow>,
                                public juce::DragAndDropTarget,
                                public IPresetRowDragSource {
public:
    class IListener : public ResultList::IListener {
    public:
        virtual void OnFavoriteToggled(int row, const SBrowserRow& record) = 0;
    };

    PresetBrowserResultList(const std::string& title, const BrowserStyle& style);
    static PresetBrowserResultList* Create(const std::string& title, DeclarativeUI::UIBuilderContext& context);

    void SetPlaylistMode(bool on) { mPlaylistMode = on; }
    bool IsPlaylistMode() const { return mPlaylistMode; }
    void SetFavoriteOfSelection(bool value);
    const std::vector<int>& GetDragRows() const { return mDragRows; }
    std::vector<int> GetDraggedRows() const override { return mDragRows; }

    void OnRowsChanged() override;
    void PaintSmartComponent(juce::Graphics& g) override;
    void HandleClick(int kind) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragMove(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    // The image of the dragged rows.
    juce::Image MakeDragImage(const std::vector<int>& rows) const;

private:
    std::vector<int> mDragRows;
    SBrowserRow mSavedDragRow;
    bool mDragging = false;
    bool mPlaylistMode = false;
    DeclarativeUI::SignalInt mStartDraggingPreset;
    DeclarativeUI::SignalInt mStartDraggingPresetList;
};

class PresetBrowserResultListHeader : public ResultListHeader {
public:
    class IListener : public ResultListHeader::IListener {
    public:
        virtual void OnFavoritesFilterToggled(bool on) = 0;
    };

    PresetBrowserResultListHeader(const std::string& title, const BrowserStyle& style);
    ~PresetBrowserResultListHeader() override;
    static PresetBrowserResultListHeader* Create(const std::string& title, DeclarativeUI::UIBuilderContext& context);

    void SetPlaylistMode(bool playlist, const std::string& name);
    Button* GetFavoritesButton() const { return mFavButton; }

    void UpdateAfterChildrenLoading() override;
    void onSmartComponentClicked(DeclarativeUI::SmartComponent* component, const juce::MouseEvent& event) override;

private:
    Button* mFavButton = nullptr;
};

class PresetBrowserResultListFooter : public ResultListFooter {
public:
    using ResultListFooter::ResultListFooter;
    static PresetBrowserResultListFooter* Create(const std::string& title, DeclarativeUI::UIBuilderContext& context);
    void SetCounts(int selected, int total);
};

} // namespace Norvak::JuceNorvakLib
