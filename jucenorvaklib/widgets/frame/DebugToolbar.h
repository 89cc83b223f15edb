// A strip at the top of the editor for GUI authors: a component mover (drag widgets
// with the mouse) and the buttons "Save" and "Rebuild", whose clicks go to the
// listener (the editor view). Message thread only.
#pragma once

#include "DeclarativeUI/SmartComponent.h"
#include "DeclarativeUI/SmartComponentMover.h"
#include "widgets/buttons/Button.h"

#include <memory>
#include <string>
#include <vector>

namespace Norvak::JuceNorvakLib {

class DebugToolbar : public DeclarativeUI::SmartComponent {
public:
    static constexpr int kWidth = 1000, kHeight = 30;
    static constexpr int kFirstButtonX = 550, kButtonStep = 102, kButtonWidth = 100;

    DebugToolbar();
    ~DebugToolbar() override;

    // Replaces the listener: the old one's buttons go; with a listener, "Save" and
    // "Rebuild" are made for it.
    void SetListener(DeclarativeUI::ISmartComponentListener* listener);
    DeclarativeUI::ISmartComponentListener* GetListener() const { return listener; }
    DeclarativeUI::SmartComponentMover& GetMover() { return *mover; }
    size_t GetButtonCount() const { return buttons.size(); }
    Button* GetButton(size_t index) const { return buttons[index].get(); }

private:
    void AddButton(const std::string& text);

    std::unique_ptr<DeclarativeUI::SmartComponentMover> mover;
    DeclarativeUI::ISmartComponentListener* listener = nullptr;
    std::vector<std::unique_ptr<Button>> buttons;
};

} // namespace Norvak::JuceNorvakLib
