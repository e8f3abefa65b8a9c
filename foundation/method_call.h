#pragma once

#include "foundation/encodable_value.h"

#include <QString>

namespace np {

// A named call on a method channel with its one argument value.
struct MethodCall {
    QString method;
    EncodableValue arguments;

    bool operator==(const MethodCall &) const = default;
};

} // namespace np
