/*
 * Defines the interface's virtual destructor out of line, in one place.
 */
#include "platform/text_scale_source.h"

namespace np {

TextScaleSource::~TextScaleSource() = default;

} // namespace np
