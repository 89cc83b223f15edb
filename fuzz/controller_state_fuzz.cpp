// The edit controller's two state entries with the product's own description:
// the input as the component's state, then as the controller's own. A state
// that is refused leaves every parameter as it was; one that is taken gives a
// state the controller takes again.
#include "fuzz/controller_instance.h"

using namespace kelm;
using Norvak::test::MemoryStream;

namespace {

void check(Steinberg::tresult result, const std::vector<double>& before)
{
    fuzzing::ControllerRig& rig = fuzzing::controllerRig();
    Norvak::WrapperLib::MessageThread::Instance().Pump();
    if (result != Steinberg::kResultOk) {
        fuzzing::require(fuzzing::parameterValues(*rig.controller) == before, "a refused state changed a parameter");
        return;
    }
    MemoryStream out;
    fuzzing::require(rig.controller->getState(&out) == Steinberg::kResultOk, "the controller gives no state");
    MemoryStream again(out.bytes);
    fuzzing::require(rig.controller->setState(&again) == Steinberg::kResultOk, "a state the controller gave is refused");
    Norvak::WrapperLib::MessageThread::Instance().Pump();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::ControllerRig& rig = fuzzing::controllerRig();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        const std::vector<double> before = fuzzing::parameterValues(*rig.controller);
        MemoryStream component(bytes);
        check(rig.controller->setComponentState(&component), before);
    }
    {
        const std::vector<double> before = fuzzing::parameterValues(*rig.controller);
        MemoryStream own(bytes);
        check(rig.controller->setState(&own), before);
    }
    return 0;
}
