/*
 * Builds a note profile from a JSON response and writes back the part of it that names a choice of
 * template. All four texts are required on the way in, while only the note type key and profile
 * version decide identity and go back out.
 */
#include "app/workspace/note_profile.h"

#include "app/workspace/draft_document_values.h"
#include "foundation/format_exception.h"

using namespace Qt::StringLiterals;

namespace np {

CanonicalNoteProfile::CanonicalNoteProfile(QString noteTypeKey, QString profileVersion, QString display,
                                           QString loincCode)
    : m_noteTypeKey(std::move(noteTypeKey))
    , m_profileVersion(std::move(profileVersion))
    , m_display(std::move(display))
    , m_loincCode(std::move(loincCode))
{
}

CanonicalNoteProfile CanonicalNoteProfile::fromJson(const nlohmann::ordered_json &json)
{
    // JSON that is not an object takes the null path, so it is refused just like an object without
    // the key.
    const auto text = [&](const char *key) {
        const nlohmann::ordered_json *value = json.is_object() ? memberOf(json, key) : nullptr;
        auto read = nonBlankText(value);
        if (!read)
            throw FormatException(u"Unsupported clinical workspace response"_s);
        return *read;
    };
    // Read one at a time into locals, so the first bad text throws before a profile exists.
    QString noteTypeKey = text("noteTypeKey");
    QString profileVersion = text("profileVersion");
    QString display = text("display");
    QString loincCode = text("loincCode");
    return CanonicalNoteProfile(std::move(noteTypeKey), std::move(profileVersion), std::move(display),
                                std::move(loincCode));
}

QString CanonicalNoteProfile::key() const
{
    return m_noteTypeKey + u'@' + m_profileVersion;
}

bool CanonicalNoteProfile::sameTemplate(const CanonicalNoteProfile &other) const
{
    return m_noteTypeKey == other.m_noteTypeKey && m_profileVersion == other.m_profileVersion;
}

// The display name and LOINC code stay behind.
nlohmann::ordered_json CanonicalNoteProfile::toSelection() const
{
    return {{"noteTypeKey", m_noteTypeKey.toStdString()}, {"profileVersion", m_profileVersion.toStdString()}};
}

} // namespace np
