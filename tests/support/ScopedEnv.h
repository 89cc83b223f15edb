/*
 * The constructor records whether the variable existed and what it held before changing it, so the
 * destructor can restore either state.
 */
#pragma once

#include <cstdlib>
#include <string>

// Sets (or, with null, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            // Copied at once, because the setenv or unsetenv below may invalidate the pointer
            // getenv returned.
            old_ = old;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Not copied, so the caller's string must outlive this object.
    const char* name_;
    bool had_ = false;
    std::string old_;
};
