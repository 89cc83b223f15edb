// The effect-GUI object of an instance: lets the hosted plug-in's own editor draw
// into the AAX host's view container, answers the view size, and on every periodic
// wake-up lets the fake host do its user-interface work (FlushParameters).
#pragma once

#include "AaxInterface.h"

namespace Fennick {

class IFakeHost;

// What the host calls on an effect-GUI object (its user-interface thread).
class EffectGUI {
public:
    virtual ~EffectGUI() = default;
    // Host side: the instance's parameters object and its view container (not owned).
    void SetEffectParameters(EffectParameters* parameters) { parameters_ = parameters; }
    void SetViewContainer(IViewContainer* container) { container_ = container; }

    virtual Result GetViewSize(ViewSize& size) const = 0;
    virtual Result TimerWakeup() = 0;
    virtual void CreateViewContents() = 0;
    virtual void CreateViewContainer() = 0;
    virtual void DeleteViewContainer() = 0;

protected:
    EffectParameters* parameters_ = nullptr;
    IViewContainer* container_ = nullptr;
};

class CWrapperGUI : public EffectGUI {
public:
    static EffectGUI* Create();
    CWrapperGUI();
    ~CWrapperGUI() override;

    Result GetViewSize(ViewSize& size) const override;
    Result TimerWakeup() override;
    void CreateViewContents() override;
    void CreateViewContainer() override;
    void DeleteViewContainer() override;

private:
    IFakeHost* fakeHost_ = nullptr;
};

} // namespace Fennick
