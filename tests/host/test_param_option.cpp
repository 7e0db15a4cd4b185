// The command-line host's --param ID=VALUE.

#include "ParamOption.h"

#include <gtest/gtest.h>

#include <string>

TEST(ParamOption, ReadsAnIdAndANormalisedValue)
{
    // IDs cover the whole unsigned 32-bit range, and leading zeros and exponent forms are
    // accepted. For example, "007=1e-1" gives ID 7 and value 0.1.
    const struct {
        const char* text;
        std::uint32_t id;
        double value;
    } good[] = {
        {"100=0.25", 100, 0.25},
        {"0=0", 0, 0.0},
        {"4294967295=1", 4294967295u, 1.0},
        {"007=1e-1", 7, 0.1},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        TParamSetting s;
        std::string error;
        ASSERT_TRUE(ParseParamSetting(c.text, s, error)) << error;
        EXPECT_EQ(s.Id, c.id);
        EXPECT_DOUBLE_EQ(s.Value, c.value);
    }
}

TEST(ParamOption, RefusesAnythingElseWithAMessage)
{
    // A value with a leading space, an extra "=", a trailing character, nan or inf is refused,
    // along with IDs past 4294967295 and values outside 0..1.
    const char* bad[] = {
        "100",          // no value
        "=0.5",         // no ID
        "100=",         // empty value
        "-1=0.5",       // negative ID
        "4294967296=0", // ID past 32 bits
        "12345678901=0",
        "1x=0.5",
        "100=1.5", // outside 0..1
        "100=-0.1",
        "100=nan",
        "100=inf",
        "100=0.5x",
        "100= 0.5",
        "100=0.5=0.6",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        TParamSetting s;
        // The ID is preset to 42 so that the check below proves a refused setting leaves the
        // output untouched.
        s.Id = 42;
        std::string error;
        EXPECT_FALSE(ParseParamSetting(text, s, error));
        // Every error message must quote the refused text.
        EXPECT_NE(error.find(text), std::string::npos) << error;
        EXPECT_EQ(s.Id, 42u); // untouched
    }
}
