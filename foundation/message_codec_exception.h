#pragma once

#include <stdexcept>

namespace np {

// A message between host and application could not be encoded or decoded:
// truncated, trailing bytes, an unknown type, a length beyond the message,
// invalid UTF-8, nesting too deep. Channels turn it into an "undecodable" result.
class MessageCodecException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace np
