#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>

namespace np {

// One kind of clinical history a signed note records, and the words the
// reference panels show for it.
struct ClinicalHistoryCategory {
    QStringView key;
    QStringView label;
};

// The ten history categories in the order the panels show them.
inline constexpr std::array<ClinicalHistoryCategory, 10> clinicalHistoryCategoryLabels{{
    {u"past_medical_history", u"Past medical history (PMH)"},
    {u"past_surgical_history", u"Past surgical history (PSH)"},
    {u"medications", u"Medication history"},
    {u"allergies", u"Allergies"},
    {u"family_history", u"Family history"},
    {u"social_history", u"Social history"},
    {u"mental_health_history", u"Mental health history"},
    {u"reproductive_history", u"Reproductive history"},
    {u"hospitalizations", u"Hospitalizations"},
    {u"immunizations", u"Immunizations"},
}};

// The label of a category key; none for a key outside the ten.
std::optional<QString> clinicalHistoryCategoryLabel(QStringView key);

// One piece of history a note recorded.
class ClinicalHistoryField {
public:
    // Throws FormatException for an unknown category or a blank text.
    static ClinicalHistoryField fromJson(const nlohmann::ordered_json &json);

    const QString &category() const { return m_category; }
    // As written, not trimmed.
    const QString &text() const { return m_text; }

private:
    ClinicalHistoryField(QString category, QString text);

    QString m_category;
    QString m_text;
};

// An earlier signed note of the patient, from another encounter.
class PreviousClinicalNote {
public:
    static PreviousClinicalNote fromJson(const nlohmann::ordered_json &json);

    const QString &noteId() const { return m_noteId; }
    const QString &encounterId() const { return m_encounterId; }
    const QDateTime &documentedAt() const { return m_documentedAt; }
    const QDateTime &signedAt() const { return m_signedAt; }
    const QString &title() const { return m_title; }
    const QString &text() const { return m_text; }
    // Written by the signed-in clinician, rather than by somebody else of the care team.
    bool isMine() const { return m_isMine; }
    const QList<ClinicalHistoryField> &history() const { return m_history; }

    // The type name only: a note is patient data.
    QString toString() const;

private:
    PreviousClinicalNote() = default;

    QString m_noteId;
    QString m_encounterId;
    QDateTime m_documentedAt;
    QDateTime m_signedAt;
    QString m_title;
    QString m_text;
    bool m_isMine = false;
    QList<ClinicalHistoryField> m_history;
};

// One page of "clinical-note-context-v1": the patient's earlier signed notes,
// newest first, as they stood at one instant (`asOf`), for the encounter being
// documented. There is no partial page: any rule that fails refuses it all.
class ClinicalNoteContextPage {
public:
    static constexpr qsizetype maxNotes = 20;
    static constexpr qsizetype maxCursorLength = 1600;

    // Throws FormatException; the message names the rule, never a value.
    static ClinicalNoteContextPage fromJson(const nlohmann::ordered_json &json);

    const QList<PreviousClinicalNote> &notes() const { return m_notes; }
    const QDateTime &asOf() const { return m_asOf; }
    const QString &encounterId() const { return m_encounterId; }
    const QString &patientId() const { return m_patientId; }
    const QString &organizationId() const { return m_organizationId; }
    const std::optional<QString> &nextCursor() const { return m_nextCursor; }

    QString toString() const;

private:
    ClinicalNoteContextPage() = default;

    QList<PreviousClinicalNote> m_notes;
    QDateTime m_asOf;
    QString m_encounterId;
    QString m_patientId;
    QString m_organizationId;
    std::optional<QString> m_nextCursor;
};

// A page cursor as the server hands them out: 1 to 1,600 of [A-Za-z0-9_-].
bool isClinicalNoteContextCursor(QStringView cursor);

} // namespace np
