// Checks that an operation was refused with exactly one report naming `where`
// (a source file of an internal error, or the tag of a fatal error).
#pragma once

#include "bas/error.h"

#include <gtest/gtest.h>

#include <string>

#define EXPECT_REFUSED(statement, where)                                                  \
    do {                                                                                  \
        ::kelm::ScopedReportCapture capture_;                                             \
        statement;                                                                        \
        const auto reports_ = capture_.reports();                                         \
        EXPECT_EQ(reports_.size(), 1u) << #statement;                                     \
        if (!reports_.empty()) {                                                          \
            EXPECT_NE(reports_[0].tag.find(where), std::string::npos) << reports_[0].tag; \
        }                                                                                 \
    } while (0)
