#pragma once

#include "foundation/format_exception.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace np::testing {

// One change to a valid document and the message the reader must refuse it with.
struct CodingRefusal {
    const char *name;
    std::function<void(nlohmann::ordered_json &)> change;
    const char *message;
};

inline void PrintTo(const CodingRefusal &refusal, std::ostream *out)
{
    *out << refusal.name;
}

inline std::string refusalName(const ::testing::TestParamInfo<CodingRefusal> &info)
{
    return info.param.name;
}

// The message of the FormatException `read` raises, or a note that it raised none.
template<typename Read>
std::string refusalOf(Read read)
{
    try {
        read();
    } catch (const FormatException &error) {
        return error.what();
    }
    return "(accepted)";
}

} // namespace np::testing
