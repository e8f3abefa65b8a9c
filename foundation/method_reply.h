#pragma once

#include "foundation/encodable_value.h"
#include "foundation/method_error.h"

namespace np {

// What came back for a method call: a value, an error, the empty answer (no
// handler, or a method the other side does not implement), or bytes that are
// not an envelope at all.
class MethodReply {
public:
    enum class Kind { Success, Error, NotImplemented, Undecodable };

    static MethodReply success(EncodableValue value);
    static MethodReply failure(MethodError error);
    static MethodReply notImplemented();
    static MethodReply undecodable();

    Kind kind() const { return m_kind; }
    bool isSuccess() const { return m_kind == Kind::Success; }
    // Null unless the reply is a success.
    const EncodableValue &value() const { return m_value; }
    // Empty unless the reply is an error.
    const MethodError &error() const { return m_error; }

private:
    explicit MethodReply(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
    EncodableValue m_value;
    MethodError m_error;
};

} // namespace np
