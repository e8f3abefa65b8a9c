/*
 * Provides one type for a position in the source, either the standard library's own where it is
 * available or a small class that fills the same accessors from compiler builtins.
 */
#pragma once

#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace np {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// libstdc++ 12's std::source_location needs a compiler builtin that clang 14
// lacks, so the fuzz build gets this stand-in with the same members.
class SourceLocation {
public:
    // The builtins are default arguments because those are evaluated where current() is called;
    // inside the body they would report this function's own position. Callers therefore pass
    // nothing.
    static constexpr SourceLocation current(const char *file = __builtin_FILE(),
                                            const char *function = __builtin_FUNCTION(),
                                            unsigned line = __builtin_LINE(),
                                            unsigned column = __builtin_COLUMN()) noexcept
    {
        SourceLocation location;
        location.m_file = file;
        location.m_function = function;
        location.m_line = line;
        location.m_column = column;
        return location;
    }

    // Without current() the names are empty strings, not null, and line and column are 0.
    constexpr SourceLocation() noexcept = default;
    constexpr const char *file_name() const noexcept { return m_file; }
    constexpr const char *function_name() const noexcept { return m_function; }
    constexpr unsigned line() const noexcept { return m_line; }
    constexpr unsigned column() const noexcept { return m_column; }

private:
    const char *m_file = "";
    const char *m_function = "";
    unsigned m_line = 0;
    unsigned m_column = 0;
};
#endif

} // namespace np
