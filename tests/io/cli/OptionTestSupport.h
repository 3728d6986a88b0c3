// Checks the option tests share: how a refused value is answered, and the
// explanation of an invalid-parameter answer for typed values.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>

#include "tools/Cli.h"

namespace pxtest {

// A refused value is a usage error whose message starts with its option.
inline void ExpectUsageFailureNamesOption(const pxcli::OptionDef& def, const pxcli::Failure& failure) {
    EXPECT_EQ(failure.exitCode, pxcli::kExitUsage);
    EXPECT_EQ(failure.message.rfind(std::string("--") + def.name + ": ", 0), 0u) << failure.message;
}

struct ExplainCase {
    std::map<std::string, std::string> typed;
    const char* want;
};

// Each set of typed values parses, and the explanation for a 24-bit color
// bitmap is the one wanted.
inline void ExpectExplanations(const pxcli::Operation& operation, std::initializer_list<ExplainCase> cases) {
    BitmapDescriptor bitmap{};
    bitmap.structSize = PX_BITMAP_RECORD_SIZE;
    bitmap.bitsPerPixel = 24;
    for (const ExplainCase& c : cases) {
        pxcli::Args args;
        ASSERT_FALSE(pxcli::ParseArgs(operation, c.typed, args).has_value());
        EXPECT_EQ(pxcli::ExplainInvalidParameter(operation, bitmap, args), c.want);
    }
}

}  // namespace pxtest
