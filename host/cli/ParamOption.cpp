/*
 * Parses one --param argument by hand: decimal digits before the first '=', then a strtod value
 * that must use up the rest of the string and lie between 0 and 1 inclusive.
 */
#include "ParamOption.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

bool ParseParamSetting(const std::string& text, TParamSetting& setting, std::string& error)
{
    const std::string usage = "bad parameter setting \"" + text + "\": expected ID=VALUE, VALUE from 0 to 1";
    const std::size_t eq = text.find('=');
    // Eleven or more digits can never fit in 32 bits, so such IDs are rejected before the loop.
    // This also keeps the 64-bit accumulator from overflowing.
    if (eq == std::string::npos || eq == 0 || eq > 10) {
        error = usage;
        return false;
    }
    std::uint64_t id = 0;
    for (std::size_t i = 0; i < eq; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            error = usage;
            return false;
        }
        id = id * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (id > 0xFFFFFFFFull) {
        error = usage;
        return false;
    }
    const std::string value = text.substr(eq + 1);
    char* end = nullptr;
    errno = 0;
    // strtod would skip a leading space, so that case is turned into NaN first. NaN fails the
    // range test, which also rejects a NaN parsed from text.
    const double v = value.empty() || std::isspace(static_cast<unsigned char>(value[0]))
                         ? std::nan("")
                         : std::strtod(value.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !(v >= 0.0 && v <= 1.0)) {
        error = usage;
        return false;
    }
    setting.Id = static_cast<std::uint32_t>(id);
    setting.Value = v;
    return true;
}
