/*
 * Compares encounters by id alone, so two without an id are equal.
 */
#include "app/notes/encounter.h"

namespace np {

bool Encounter::operator==(const Encounter &other) const
{
    return id == other.id;
}

} // namespace np
