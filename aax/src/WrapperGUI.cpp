/*
 * Forwards the AAX host's view calls to the instance's fake host. CreateViewContainer fetches the
 * pointer that the other calls use. Until then, or when none is found, GetViewSize leaves `size`
 * as it came and a wake-up does nothing.
 */
#include "WrapperGUI.h"

#include "FennickParameters.h"

#include "Log.h"

namespace Fennick {

EffectGUI* CWrapperGUI::Create()
{
    CLog::Log("gui", CLog::eDebug, "create gui aax callback");
    return new CWrapperGUI();
}

CWrapperGUI::CWrapperGUI()
{
    CLog::Log("gui", CLog::eDebug, "CWrapperGUI::CTOR");
}

CWrapperGUI::~CWrapperGUI()
{
    CLog::Log("gui", CLog::eDebug, "CWrapperGUI::DTOR");
}

Result CWrapperGUI::GetViewSize(ViewSize& size) const
{
    CLog::Log("gui", CLog::eDebug, "CWrapperGUI::GetViewSize");
    if (fakeHost_)
        fakeHost_->GetGUISize(size.horizontal, size.vertical);
    return kSuccess;
}

Result CWrapperGUI::TimerWakeup()
{
    if (fakeHost_) {
        fakeHost_->PumpGUI();
        fakeHost_->FlushParameters();
    }
    return kSuccess;
}

void CWrapperGUI::CreateViewContents()
{
    CLog::Log("gui", CLog::eDebug, "CWrapperGUI::CreateViewContents");
}

void CWrapperGUI::CreateViewContainer()
{
    CLog::Log("gui", CLog::eDebug, "CWrapperGUI::CreateViewContainer");
    // The cast gives null for a missing or foreign parameters object.
    auto* parameters = dynamic_cast<Fennick_Parameters*>(parameters_);
    fakeHost_ = parameters ? parameters->FakeHost() : nullptr;
    if (fakeHost_)
        fakeHost_->CreateGUI(container_);
}

void CWrapperGUI::DeleteViewContainer()
{
    CLog::Log("gui", CLog::eDebug, "CWrapperGUI::DeleteViewContainer");
    // fakeHost_ stays set, so wake-ups are still forwarded after the view is gone.
    if (fakeHost_)
        fakeHost_->DestroyGUI();
}

} // namespace Fennick
