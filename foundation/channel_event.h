#pragma once

#include "foundation/encodable_value.h"
#include "foundation/method_error.h"

namespace np {

// One message received on a listened event channel.
struct ChannelEvent {
    enum class Kind { Event, Error, EndOfStream, Undecodable };

    Kind kind = Kind::Undecodable;
    EncodableValue value; // the event, for Kind::Event
    MethodError error;    // for Kind::Error
};

} // namespace np
