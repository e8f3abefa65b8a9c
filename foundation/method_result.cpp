/*
 * Encodes the answer to a method call and passes it to the messenger's reply, with every kind of
 * answer going through one shared slot that lets a single one out.
 */
#include "foundation/method_result.h"

#include "foundation/standard_method_codec.h"

namespace np {

MethodResult::MethodResult(BinaryReply reply)
    : m_slot(std::make_shared<Slot>())
{
    m_slot->reply = std::move(reply);
}

void MethodResult::success(const EncodableValue &value)
{
    answer(StandardMethodCodec::encodeSuccessEnvelope(value));
}

void MethodResult::error(const MethodError &error)
{
    answer(StandardMethodCodec::encodeErrorEnvelope(error));
}

void MethodResult::notImplemented()
{
    answer(StandardMethodCodec::encodeNotImplemented());
}

bool MethodResult::isAnswered() const
{
    return m_slot->answered;
}

void MethodResult::answer(const QByteArray &envelope)
{
    if (m_slot->answered)
        return;
    // Set before the reply runs, so an answer given from inside it is ignored.
    m_slot->answered = true;
    // Released after answering so that whatever the reply holds goes with it.
    BinaryReply reply = std::move(m_slot->reply);
    // A moved-from std::function has an unspecified state, so it is emptied explicitly.
    m_slot->reply = nullptr;
    if (reply)
        reply(envelope);
}

} // namespace np
