#pragma once
// The general exception class of the bridge: a failure with a fixed message
// text, caught at the boundary of a command.

#include <exception>
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// The text of a caught exception, for trace lines: its message, or
// "unknown exception" for anything not derived from std::exception.
inline std::string ExceptionText(std::exception_ptr Failure)
{
    try {
        std::rethrow_exception(Failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}
