#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <compare>
#include <optional>

namespace np {

// An instant as the workspace writes it: UTC, "T", three digits of
// milliseconds and "Z", or six digits of fraction when the microseconds are
// not zero. Kept to the microsecond so that a candidate signed a microsecond
// after the page's snapshot is still seen as later.
class CanonicalInstant {
public:
    // Only the one way of writing each instant: no other fraction length, no
    // offset, no lower-case letters, no "000" microseconds.
    static std::optional<CanonicalInstant> parse(QStringView text);

    qint64 microsecondsSinceEpoch() const { return m_micros; }
    QDateTime toDateTime() const; // to the millisecond
    QString toText() const;       // the form parse reads back

    auto operator<=>(const CanonicalInstant &) const = default;

private:
    explicit CanonicalInstant(qint64 micros)
        : m_micros(micros)
    {
    }
    qint64 m_micros = 0;
};

// One signed note of the patient that an addendum could amend.
class CanonicalAddendumTarget {
public:
    enum class Authorship { mine, careTeam };

    static constexpr qsizetype maxTitleLength = 200;

    // Throws FormatException with an empty message for any rule that fails.
    static CanonicalAddendumTarget fromJson(const nlohmann::ordered_json &json);

    const QString &noteId() const { return m_noteId; }
    const CanonicalInstant &documentedAt() const { return m_documentedAt; }
    const CanonicalInstant &signedAt() const { return m_signedAt; }
    const QString &title() const { return m_title; }
    Authorship authorship() const { return m_authorship; }
    std::optional<qint64> familyVersion() const { return m_familyVersion; }
    bool eligible() const { return m_eligible; }

    QString toString() const;

private:
    CanonicalAddendumTarget(QString noteId, CanonicalInstant documentedAt, CanonicalInstant signedAt,
                            QString title, Authorship authorship, std::optional<qint64> familyVersion,
                            bool eligible);

    QString m_noteId;
    CanonicalInstant m_documentedAt;
    CanonicalInstant m_signedAt;
    QString m_title;
    Authorship m_authorship;
    std::optional<qint64> m_familyVersion;
    bool m_eligible;
};

// One page of "canonical-addendum-targets-v1": candidates newest first as the
// server lists them, taken at one snapshot instant.
class CanonicalAddendumTargetsPage {
public:
    static constexpr qsizetype maxNotes = 20;
    static constexpr qsizetype maxCursorLength = 1600;

    // Throws FormatException with an empty message for any rule that fails;
    // there is no partial page.
    static CanonicalAddendumTargetsPage fromJson(const nlohmann::ordered_json &json);

    const QString &noteId() const { return m_noteId; }
    const QString &patientId() const { return m_patientId; }
    const QString &organizationId() const { return m_organizationId; }
    const CanonicalInstant &asOf() const { return m_asOf; }
    const QList<CanonicalAddendumTarget> &notes() const { return m_notes; }
    const std::optional<QString> &nextCursor() const { return m_nextCursor; }

    QString toString() const;

private:
    CanonicalAddendumTargetsPage(QString noteId, QString patientId, QString organizationId,
                                 CanonicalInstant asOf, QList<CanonicalAddendumTarget> notes,
                                 std::optional<QString> nextCursor);

    QString m_noteId;
    QString m_patientId;
    QString m_organizationId;
    CanonicalInstant m_asOf;
    QList<CanonicalAddendumTarget> m_notes;
    std::optional<QString> m_nextCursor;
};

} // namespace np
