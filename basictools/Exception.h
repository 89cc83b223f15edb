// The exception type of the product's own code. Its text names the source file and
// line of the throw, so a message that reaches a log or a dialog says where it came
// from.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace Norvak {

class CException : public std::exception {
public:
    // text = message + "(" + file + "::Line " + line + ")"
    CException(const std::string& message, const std::string& file, uint32_t line);

    const char* what() const noexcept override { return text.c_str(); }

private:
    std::string text;
};

} // namespace Norvak

#if defined(__FILE_NAME__)
#define NORVAK_SOURCE_FILE __FILE_NAME__
#else
#define NORVAK_SOURCE_FILE __FILE__
#endif

// Throws a CException that names the throwing source file and line.
#define NORVAK_THROW(message) \
    throw ::Norvak::CException((message), NORVAK_SOURCE_FILE, static_cast<uint32_t>(__LINE__))
