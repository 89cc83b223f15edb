// The gestures (beginEdit ... endEdit) the controller holds open at the host, and
// how a source parameter that followed its destination is told inside them.
//
// The rule: the editor's gestures are counted one entry per gesture (the same
// parameter may be in more than one). A source that followed its destination is
// told with its value now, once per round, in a gesture of its own: while any of
// the editor's gestures is open that gesture opens with the source's first value
// and stays open until the last of the editor's ends; otherwise it is a short one
// around that value alone. A source moved by a program the host chose is told with
// no gesture at all (a program change is no gesture of the user's), unless a change
// of the user's moved it again before the round. Message thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace Norvak {
namespace WrapperLib {

class GestureSet {
public:
    // What wraps a followed source's value as the host is told it.
    enum class Wrap {
        kNone, // no gesture (a program the host chose moved it)
        kShort, // beginEdit, the value, endEdit
        kOpen, // beginEdit and the value; it ends with the editor's last gesture
        kInside, // the value alone, inside the source's gesture already open
    };

    // The editor's gesture on `id` begins at the host.
    void Begin(uint32_t id) { open_.push_back(id); }
    // The editor's gesture on `id` ends: true when it was open and none is left (the
    // followed sources are told and their gestures end now).
    bool End(uint32_t id);
    // Source `id` followed its destination; `byHostProgram`: the values a program
    // the host chose brings moved it.
    void Followed(uint32_t id, bool byHostProgram);
    // A round of telling the followed sources begins: the program's marks so far
    // count for it.
    void StartRound();
    // How the host hears source `id` in the round (once for each source).
    Wrap Tell(uint32_t id);
    // The sources whose gestures are open (kOpen), forgotten: the caller ends them.
    std::vector<uint32_t> TakeOpenSources();

private:
    std::vector<uint32_t> open_;
    std::vector<uint32_t> sources_;
    std::vector<uint32_t> byProgram_;
    std::vector<uint32_t> roundByProgram_;
};

} // namespace WrapperLib
} // namespace Norvak
