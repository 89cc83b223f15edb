// A level-2 processor for the host-side benchmarks that answers every slot it does
// not care about with "done, nothing to report" (the tests' stub): the benchmarks
// derive from it and override only what they measure.
#pragma once

#include "tests/wrapperlib/NorvakProcessor/StubProcessor.h"

namespace bench_host {

class StandInProcessor : public hostio_test::StubProcessor {
public:
    using ParamInfo = Norvak::Processor::ParamInfo;

    explicit StandInProcessor(const Norvak::Processor::ProcessorInfo& info) { mInfo = info; }
};

} // namespace bench_host
