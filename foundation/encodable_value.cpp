/*
 * Reads numbers and map entries out of the variant, answering a type mismatch with an empty
 * optional or nullptr rather than an exception.
 */
#include "foundation/encodable_value.h"

namespace np {

std::optional<qint64> EncodableValue::toInteger() const
{
    if (const auto *value = getIf<qint32>())
        return *value;
    if (const auto *value = getIf<qint64>())
        return *value;
    return std::nullopt;
}

std::optional<double> EncodableValue::toNumber() const
{
    if (const auto *value = getIf<double>())
        return *value;
    // Integers beyond 2^53 may round here: 9007199254740993 comes back as 9007199254740992.
    if (const auto integer = toInteger())
        return double(*integer);
    return std::nullopt;
}

const EncodableValue *EncodableValue::find(const QString &key) const
{
    const auto *map = getIf<EncodableMap>();
    if (map == nullptr)
        return nullptr;
    const auto found = map->find(key);
    return found == map->end() ? nullptr : &found->second;
}

} // namespace np
