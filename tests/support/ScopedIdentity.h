// The host identity (vendor and product names) for one scope; the previous one
// comes back afterwards.
#pragma once

#include <string>

#include "bas/error.h"

class ScopedIdentity {
public:
    ScopedIdentity(const std::string& vendor, const std::string& product)
        : vendor_(kelm::appVendor()),
          product_(kelm::appBaseName()),
          suffix_(kelm::appName().substr(kelm::appBaseName().size()))
    {
        kelm::setHostIdentity(vendor, product, "-x");
    }
    ~ScopedIdentity() { kelm::setHostIdentity(vendor_, product_, suffix_); }
    ScopedIdentity(const ScopedIdentity&) = delete;
    ScopedIdentity& operator=(const ScopedIdentity&) = delete;

private:
    std::string vendor_, product_, suffix_;
};
