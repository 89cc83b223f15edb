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

    // Unary minus signs and open parentheses nest at most this deep.
    static constexpr int kMaxNesting = 256;

    // Spaces are ignored. A constant is matched where a factor begins; when several
    // names fit there, the longest wins. Throws CException naming the error and the
    // expression (without its spaces), also for nesting deeper than kMaxNesting.
    static double evaluate(const std::string& text, const Constants& constants);

private:
    ArithmeticExpression(std::string text, const Constants& constants);

    double expression();
    double term();
    double factor();
    double number();
    double constant();
    // Counts one more level of unary minus or parenthesis for the caller's scope;
    // throws past kMaxNesting.
    class Nesting;

    char peek() const; // the character at the position, '$' at the end
    bool atEnd() const { return pos_ >= text_.size(); }

    std::string text_;
    const Constants& constants_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

} // namespace Norvak
