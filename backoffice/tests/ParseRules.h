#pragma once
// Rules from a text that the test expects to be valid; a parse error fails
// the test and gives empty rules.
#include "Rules.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace backoffice::testing {

inline Rules parseOk(std::string_view text)
{
    std::string error;
    auto rules = Rules::parse(text, ".", error);
    EXPECT_TRUE(rules.has_value()) << error;
    return rules ? std::move(*rules) : Rules();
}

}  // namespace backoffice::testing
