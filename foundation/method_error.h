#pragma once

#include "foundation/encodable_value.h"

#include <QString>

#include <optional>

namespace np {

// The error envelope of a method call or the error event of a stream.
struct MethodError {
    QString code;
    std::optional<QString> message;
    EncodableValue details;

    bool operator==(const MethodError &) const = default;
};

} // namespace np
