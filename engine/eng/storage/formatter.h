// Message texts built from a printf-style format whose arguments are fed one at
// a time through typed overloads, so that no variadic call trusts the format:
//
//     Formatter("missing chunk %08x").arg(tag).str()
//
// Besides the printf conversions it knows "%*", which prints any argument in its
// natural form, and two column directives that take no argument: "%N<" pads the
// current line with spaces up to column N, "%|N<" pads or cuts it to exactly N.
// Length letters (h, hh, l, ll, j, z, t, L, q) are ignored: a value is printed as
// the int, unsigned or text it was handed, so "%ld" prints an int in full.
#pragma once

#include <string>

namespace kelm {

class Formatter {
public:
    explicit Formatter(std::string format);

    Formatter& arg(int value);
    Formatter& arg(unsigned value);
    Formatter& arg(const char* value);
    Formatter& arg(const std::string& value);

    // Finishes the text (a conversion left without an argument is dropped and
    // noted on standard error) and returns it.
    std::string str();
    const std::string& text();

private:
    void parse();
    void finish();
    // The pending conversion as a printf format for one argument of that kind;
    // false when it is not one.
    bool pendingSuits(bool isString) const;
    Formatter& appendFormatted(const std::string& natural, bool isString, int i, unsigned u, const char* s);

    std::string format_;
    size_t cursor_ = 0;
    std::string pending_;
    std::string output_;
};

} // namespace kelm
