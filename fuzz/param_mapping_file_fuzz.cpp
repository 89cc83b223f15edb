// The parameter mapping file ("mapping.pref.xml"): the manager reads the input as
// its file. A file that breaks a rule is refused whole, with its reason, and the
// families read before stay; one that reads replaces them. Either way the read
// keeps a bounded amount of names, whatever the block copies multiply.
#include <string>

#include "Params/ParamMappingMgr.h"
#include "fuzz/fuzz_support.h"

using Norvak::WrapperLib::MappingFamily;
using Norvak::WrapperLib::ParamMappingMgr;

namespace {

size_t KeptBytes(const ParamMappingMgr& m)
{
    size_t bytes = 0;
    for (const MappingFamily& f : m.Families()) {
        bytes += f.name.size();
        for (const std::string& prefix : f.slotPrefixes)
            bytes += prefix.size();
        for (const auto& list : f.destinations)
            for (const auto& choice : list)
                bytes += choice.name.size();
    }
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = kelm::fuzzing::scratchFolder() + "/" + ParamMappingMgr::kFileName;
    static const std::string kept = kelm::fuzzing::scratchFolder() + "/kept.xml";
    static ParamMappingMgr* manager = [] {
        const std::string body = R"(<rootnode><param name="Kept" dest_slot="0"><dest name="A"/></param></rootnode>)";
        kelm::fuzzing::require(kelm::fuzzing::writeFile(kept, body.data(), body.size()), "cannot write a file");
        return new ParamMappingMgr();
    }();
    kelm::fuzzing::require(manager->LoadFile(kept), "the kept file is refused");
    kelm::fuzzing::require(kelm::fuzzing::writeFile(path, data, size), "the input cannot be written");
    if (!manager->LoadFile(path)) {
        kelm::fuzzing::require(!manager->LastError().empty(), "a refused mapping file gives no reason");
        kelm::fuzzing::require(manager->Families().size() == 1 && manager->Families()[0].name == "Kept",
            "a refused mapping file changed the families");
        return 0;
    }
    kelm::fuzzing::require(manager->Families().size() <= ParamMappingMgr::kMaxFamilies, "too many families kept");
    kelm::fuzzing::require(KeptBytes(*manager) <= ParamMappingMgr::kMaxReadBytes, "the names kept pass the bound");
    return 0;
}
