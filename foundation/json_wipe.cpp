/*
 * Zeroes the string values of a JSON tree in place, using an explicit stack of pointers so that
 * deep nesting costs heap memory, not call stack.
 */
#include "foundation/json_wipe.h"

#include <algorithm>
#include <string>
#include <vector>

namespace np {

void wipeJsonStrings(nlohmann::ordered_json &document)
{
    std::vector<nlohmann::ordered_json *> pending{&document};
    while (!pending.empty()) {
        nlohmann::ordered_json *value = pending.back();
        pending.pop_back();
        if (value->is_string()) {
            auto &text = value->get_ref<std::string &>();
            // Overwrites the characters and keeps the length; clearing the string could leave its
            // old bytes in the buffer.
            std::fill(text.begin(), text.end(), '\0');
        } else if (value->is_structured()) {
            for (nlohmann::ordered_json &child : *value)
                pending.push_back(&child);
        }
    }
}

} // namespace np
