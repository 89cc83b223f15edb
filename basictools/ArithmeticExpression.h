// Evaluates the short arithmetic expressions of numeric GUI attributes: + - * /,
// parentheses, unary minus, decimal numbers and named constants. Pure: no state
// survives a call, so calls may run on several threads at once.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace Norvak {

class ArithmeticExpression {
public:
    using Constants = std::map<std::string, double>;

    // Spaces are ignored. A constant is matched where a factor begins; when several
    // names fit there, the longest wins. Throws CException naming the error and the
    // expression (without its spaces).
    static double evaluate(const std::string& text, const Constants& constants);

private:
    ArithmeticExpression(std::string text, const Constants& constants);

    double expression();
    double term();
    double factor();
    double number();
    double constant();

    char peek() const; // the character at the position, '$' at the end
    bool atEnd() const { return pos_ >= text_.size(); }

    std::string text_;
    const Constants& constants_;
    std::size_t pos_ = 0;
};

} // namespace Norvak
