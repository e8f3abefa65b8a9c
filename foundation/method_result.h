#pragma once

#include "foundation/binary_messenger.h"
#include "foundation/encodable_value.h"
#include "foundation/method_error.h"

#include <memory>

namespace np {

// The answer slot of one incoming method call. Copies share the slot; the
// first answer counts and later ones are ignored. A call left unanswered when
// the last copy goes away is answered as not implemented by the messenger.
class MethodResult {
public:
    explicit MethodResult(BinaryReply reply);

    void success(const EncodableValue &value = {});
    void error(const MethodError &error);
    void notImplemented();

    bool isAnswered() const;

private:
    void answer(const QByteArray &envelope);

    struct Slot {
        BinaryReply reply;
        bool answered = false;
    };
    std::shared_ptr<Slot> m_slot;
};

} // namespace np
