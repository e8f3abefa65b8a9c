#pragma once

#include <QString>

#include <nlohmann/json.hpp>

namespace np {

// The template of a note: which note type and which version of its profile.
class CanonicalNoteProfile {
public:
    CanonicalNoteProfile(QString noteTypeKey, QString profileVersion, QString display, QString loincCode);

    // Every key a string that is not blank after trimming, else FormatException
    // "Unsupported clinical workspace response".
    static CanonicalNoteProfile fromJson(const nlohmann::ordered_json &json);

    const QString &noteTypeKey() const { return m_noteTypeKey; }
    const QString &profileVersion() const { return m_profileVersion; }
    const QString &display() const { return m_display; }
    const QString &loincCode() const { return m_loincCode; }

    // "<noteTypeKey>@<profileVersion>", for display and lookups.
    QString key() const;
    // Same note type and version. Compared field by field rather than by key:
    // a note type key may itself hold "@", and "a@b"+"c" must not pass for "a"+"b@c".
    bool sameTemplate(const CanonicalNoteProfile &other) const;

    // {"noteTypeKey", "profileVersion"}: how a choice of profile is sent.
    nlohmann::ordered_json toSelection() const;

    bool operator==(const CanonicalNoteProfile &other) const = default;

private:
    QString m_noteTypeKey;
    QString m_profileVersion;
    QString m_display;
    QString m_loincCode;
};

} // namespace np
