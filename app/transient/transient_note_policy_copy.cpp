/*
 * Builds the share notice from a first sentence chosen by whether PHI is permitted and a second
 * one, on the link's lifetime, that is the same in both cases.
 */
#include "app/transient/transient_note_policy_copy.h"

namespace np {

QString transientShareNotice(bool permitsPhi)
{
    const QString copy = permitsPhi ? QStringLiteral("The shared copy is immutable and may contain PHI.")
                                    : QStringLiteral("The shared copy is immutable and receives a fresh "
                                                     "privacy scan.");
    return copy
           + QStringLiteral(" Its fixed link expires in 60 minutes\u2014or sooner if this Transient Note "
                            "expires\u2014and cannot be extended.");
}

} // namespace np
