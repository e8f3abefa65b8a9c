/*
 * Holds a fixed table of cue keys with their spoken words, looks keys up in it, and writes a
 * redaction marker out as JSON. The key test asks the text lookup for a result, so the two cannot
 * disagree about which keys exist. The JSON writer uses nothing of the table.
 */
#include "app/transient/transient_identity_cue.h"

#include <algorithm>

namespace np {

const std::array<TransientIdentityCue, 23> &transientIdentityCues()
{
    // Built on the first call and shared by reference from then on. The size is part of the type:
    // an added row needs the 23 changed here and in the header, and a removed row would leave an
    // entry with null pointers.
    static const std::array<TransientIdentityCue, 23> table{{
        {"none", ""},
        {"patient", "Patient"},
        {"patient_name", "Patient name"},
        {"patient_possessive", "Patient's"},
        {"patient_possessive_name", "Patient's name"},
        {"my", "My"},
        {"my_name", "My name"},
        {"their", "Their"},
        {"their_name", "Their name"},
        {"his", "His"},
        {"his_name", "His name"},
        {"her", "Her"},
        {"her_name", "Her name"},
        {"title_dr", "Dr."},
        {"title_mr", "Mr."},
        {"title_mrs", "Mrs."},
        {"title_ms", "Ms."},
        {"patient_name_label", "Patient name:"},
        {"patient_possessive_name_label", "Patient's name:"},
        {"my_name_label", "My name:"},
        {"their_name_label", "Their name:"},
        {"his_name_label", "His name:"},
        {"her_name_label", "Her name:"},
    }};
    return table;
}

std::optional<QString> transientIdentityCueDisplayText(const QString &key)
{
    const auto &table = transientIdentityCues();
    const auto it = std::find_if(table.begin(), table.end(), [&](const TransientIdentityCue &cue) {
        // The match is exact, so "Title_Dr" does not find "title_dr".
        return key == QLatin1String(cue.key);
    });
    if (it == table.end())
        return std::nullopt;
    return QString::fromLatin1(it->displayText);
}

bool isTransientIdentityCueKey(const QString &key)
{
    // Tests for a result, not for words: "none" is a known key although its text is empty.
    return transientIdentityCueDisplayText(key).has_value();
}

nlohmann::ordered_json TransientRedactionProvenance::toJson() const
{
    // An ordered object writes its keys in the order they are assigned, so moving a line below
    // changes the output.
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["start"] = start;
    json["end"] = end;
    json["category"] = category.toStdString();
    json["origin"] = origin.toStdString();
    json["rule"] = rule.toStdString();
    json["consumedCue"] = consumedCue;
    json["touchesStart"] = touchesStart;
    json["touchesEnd"] = touchesEnd;
    json["unresolved"] = unresolved;
    return json;
}

} // namespace np
