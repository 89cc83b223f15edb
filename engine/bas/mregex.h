// A small regular-expression engine for the texts of MIDI mapping files, and a
// shell-style wildcard matcher.
//
// A pattern is compiled once into an automaton stored in an integer array; a text
// is then matched as a whole against it by a breadth-first simulation that tracks
// the capture groups, so matching needs no recursion and its time is bounded by
// the text length times the node count.
//
// Syntax: literals, ".", "^", "$", "(...)", "(?:...)", "|", "[...]", "[^...]",
// "*", "+", "?" (each optionally followed by "?" for the non-greedy form), the
// class escapes \a \c \d \l \p \s \u \w \x and their upper-case negations, \b \B,
// and \f \n \r \t \v.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelm {

class MRegex {
public:
    enum Flags { CaseInsensitive = 1 };
    enum Error { NoError = 0,
        SyntaxError = 1,
        BadRange = 5 };

    // True when the whole pattern compiled. On false the object must not be used
    // for matching; error() tells why.
    bool compile(std::string_view pattern, int flags = 0);
    int error() const { return error_; }
    // Number of groups, group 0 (the whole match) included.
    int groupCount() const { return groupCount_; }

    // Placeholder output for a group the caller does not want.
    struct Skip {};

    // True when the whole text matches and every given output received its group.
    // Outputs are std::string, int, unsigned, float or double variables (or Skip),
    // taken in order for groups 1, 2, ...; a text output takes the group's text,
    // numbers must convert completely. Outputs before a failed conversion keep
    // their new values.
    template <typename... Outputs>
    bool match(std::string_view text, Outputs&&... outputs)
    {
        static_assert(((std::is_lvalue_reference_v<Outputs> || std::is_same_v<std::decay_t<Outputs>, Skip>)&&...),
            "match outputs must be variables");
        if (!run(text))
            return false;
        if (int(sizeof...(outputs)) >= groupCount_ && !tooManyOutputs())
            return false;
        int group = 1;
        return (convert(group++, outputs) && ...);
    }

    // Text of a group after a successful match ("" when it took no part).
    std::string group(int index) const;

private:
    struct Fragment;
    struct Thread {
        int node;
        int offsets; // index of this thread's 2 x groupCount_ offsets in offsetPool_
    };

    // Compiler.
    int emit(int code, int cells);
    bool parseAlternation(Fragment& out);
    bool parseSequence(Fragment& out);
    bool parseAtom(Fragment& out);
    bool parseSet(Fragment& out);
    bool parseEscape(int& code, bool inSet);
    void patch(const std::vector<int>& holes, int target);

    // Matcher.
    bool run(std::string_view text);
    bool charMatches(int node, int c) const;
    bool inSet(int node, int c) const;
    bool tooManyOutputs() const;

    bool convert(int group, std::string& out) const;
    bool convert(int group, int& out) const;
    bool convert(int group, unsigned& out) const;
    bool convert(int group, float& out) const;
    bool convert(int group, double& out) const;
    bool convert(int, Skip) const { return true; }

    std::vector<int> nodes_;
    int nodeCount_ = 0;
    int mark_ = 0;
    int start_ = -1;
    int groupCount_ = 0;
    int error_ = SyntaxError;
    bool ignoreCase_ = false;

    // Compile state.
    std::string_view pattern_;
    size_t pos_ = 0;

    // Match state.
    std::string_view text_;
    std::vector<int> captures_; // start and length per group
};

// Wildcard match of a whole text: "?" one character, "*" any run, "[...]" and
// "[^...]" sets with ranges (always case-sensitive), "\" escapes the next
// character; other characters compare exactly, or after lower-casing both when
// caseSensitive is false.
bool globMatch(std::string_view pattern, std::string_view text, bool caseSensitive);

} // namespace kelm
