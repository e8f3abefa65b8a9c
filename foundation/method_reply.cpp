#include "foundation/method_reply.h"

namespace np {

MethodReply MethodReply::success(EncodableValue value)
{
    MethodReply reply(Kind::Success);
    reply.m_value = std::move(value);
    return reply;
}

MethodReply MethodReply::failure(MethodError error)
{
    MethodReply reply(Kind::Error);
    reply.m_error = std::move(error);
    return reply;
}

MethodReply MethodReply::notImplemented()
{
    return MethodReply(Kind::NotImplemented);
}

MethodReply MethodReply::undecodable()
{
    return MethodReply(Kind::Undecodable);
}

} // namespace np
