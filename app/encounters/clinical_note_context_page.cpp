/*
 * Turns the server's JSON page into value objects, or throws and yields nothing. Reading goes top
 * down: the page reads its notes, each note reads its history fields, and the helpers at the top
 * refuse blank text, unusual instants and unknown categories. Rules that compare notes with each
 * other or with the page run last, because they need the page's own encounter and instant. The
 * label table in the header decides which category keys are accepted.
 */
#include "app/encounters/clinical_note_context_page.h"

#include "foundation/format_exception.h"
#include "foundation/iso_instant.h"
#include "foundation/strict_object.h"

#include <QRegularExpression>
#include <QSet>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kSchemaVersion = "clinical-note-context-v1";

// Compiled once, on first use. \A and \z are used because $ would also match before a final line
// break, so "abc" followed by a newline would pass.
const QRegularExpression &cursorPattern()
{
    static const QRegularExpression pattern(u"\\A[A-Za-z0-9_-]+\\z"_s);
    return pattern;
}

[[noreturn]] void refuse(const QString &rule)
{
    throw FormatException(rule);
}

// Text that says something: not blank once trimmed, kept as written.
QString textOf(const StrictObject &object, std::string_view key)
{
    QString text = object.string(key, StrictObject::unlimited);
    // The size goes along with the data because a std::string_view need not end in a null
    // character.
    if (text.trimmed().isEmpty())
        refuse(u"key \"%1\" must not be blank"_s.arg(QLatin1StringView(key.data(), qsizetype(key.size()))));
    return text;
}

// Only the one way the server writes an instant: UTC to the millisecond,
// "2026-01-05T09:00:00.000Z". A date that does not exist (February 30)
// cannot be written back the same way and is refused with the rest.
QDateTime instantOf(const StrictObject &object, std::string_view key)
{
    // 24 is the length of the accepted form: 10 for the date, 1 for the T, 12 for the time with
    // milliseconds and 1 for the Z.
    const QString text = object.string(key, 24);
    const auto millis = canonicalInstantMillis(text.toStdString());
    const QDateTime instant = millis ? QDateTime::fromMSecsSinceEpoch(*millis, Qt::UTC) : QDateTime();
    // A failed parse is tested first, so the invalid QDateTime above is never formatted. Comparing
    // the rewritten text catches any other spelling the parser might take, such as a time without
    // its milliseconds.
    if (!millis || formatInstantWithMillis(instant) != text)
        refuse(u"key \"%1\" must be a UTC instant with milliseconds"_s.arg(
            QLatin1StringView(key.data(), qsizetype(key.size()))));
    return instant;
}

bool isCategory(QStringView key)
{
    return clinicalHistoryCategoryLabel(key).has_value();
}

void requireEveryCategoryOnce(const StrictObject &object)
{
    // The bound is one more than the table, 10 + 1 = 11. Eleven entries cannot all be known and
    // distinct, so the loop below refuses such a list with this function's own message.
    const QStringList listed =
        object.stringArray("historyCategories", qsizetype(clinicalHistoryCategoryLabels.size()) + 1, 64);
    QSet<QString> seen;
    for (const QString &key : listed) {
        if (!isCategory(key) || seen.contains(key))
            refuse(u"key \"historyCategories\" must list each history category once"_s);
        seen.insert(key);
    }
    // The loop has proved that each entry is known and unrepeated, so equal sizes mean none is
    // missing. Nine valid keys pass the loop and fail here.
    if (seen.size() != qsizetype(clinicalHistoryCategoryLabels.size()))
        refuse(u"key \"historyCategories\" must list each history category once"_s);
}

} // namespace

std::optional<QString> clinicalHistoryCategoryLabel(QStringView key)
{
    // The match is exact and case-sensitive: "allergies" has a label, "Allergies" has none.
    for (const auto &category : clinicalHistoryCategoryLabels) {
        if (category.key == key)
            return category.label.toString();
    }
    return std::nullopt;
}

// The length is tested before the pattern runs. An empty cursor passes the length test but fails
// the pattern, which needs at least one character.
bool isClinicalNoteContextCursor(QStringView cursor)
{
    return cursor.size() <= ClinicalNoteContextPage::maxCursorLength
           && cursorPattern().match(cursor).hasMatch();
}

ClinicalHistoryField::ClinicalHistoryField(QString category, QString text)
    : m_category(std::move(category))
    , m_text(std::move(text))
{
}

ClinicalHistoryField ClinicalHistoryField::fromJson(const Json &json)
{
    const StrictObject object = StrictObject::lenient(json, u"history"_s);
    QString category = object.string("category", 64);
    if (!isCategory(category))
        refuse(u"key \"history.category\" must be a history category"_s);
    return ClinicalHistoryField(std::move(category), textOf(object, "text"));
}

PreviousClinicalNote PreviousClinicalNote::fromJson(const Json &json)
{
    const StrictObject object = StrictObject::lenient(json, u"notes"_s);
    PreviousClinicalNote note;
    const QString authorship = object.string("authorship", 16);
    // Without this test an unknown value would leave isMine false and pass for a care team note.
    if (authorship != u"mine"_s && authorship != u"care_team"_s)
        refuse(u"key \"notes.authorship\" must be \"mine\" or \"care_team\""_s);
    note.m_isMine = authorship == u"mine"_s;
    for (const Json &field : object.array("history", StrictObject::unlimited))
        note.m_history.append(ClinicalHistoryField::fromJson(field));
    note.m_noteId = object.identifier("noteId");
    note.m_encounterId = object.identifier("encounterId");
    note.m_documentedAt = instantOf(object, "documentedAt");
    note.m_signedAt = instantOf(object, "signedAt");
    note.m_title = textOf(object, "title");
    note.m_text = textOf(object, "text");
    return note;
}

QString PreviousClinicalNote::toString() const
{
    return u"PreviousClinicalNote"_s;
}

ClinicalNoteContextPage ClinicalNoteContextPage::fromJson(const Json &json)
{
    const StrictObject object = StrictObject::lenient(json);
    object.schemaVersion("schemaVersion", kSchemaVersion);
    ClinicalNoteContextPage page;
    for (const Json &note : object.array("notes", maxNotes))
        page.m_notes.append(PreviousClinicalNote::fromJson(note));
    // The list is checked but not stored; labels come from the table in the header.
    requireEveryCategoryOnce(object);
    page.m_asOf = instantOf(object, "asOf");
    page.m_encounterId = object.identifier("encounterId");
    page.m_nextCursor = object.optionalString("nextCursor", maxCursorLength, cursorPattern());
    // An empty page is valid when it ends the list. With a cursor it would promise older notes
    // while giving none itself.
    if (page.m_nextCursor && page.m_notes.isEmpty())
        refuse(u"a page without notes has no next page"_s);
    page.m_patientId = object.identifier("patientId");
    page.m_organizationId = object.identifier("organizationId");

    QSet<QString> noteIds;
    // Points into the page's own list, which must not change while the loop runs. std::as_const
    // keeps the loop from detaching the shared QList.
    const PreviousClinicalNote *previous = nullptr;
    for (const PreviousClinicalNote &note : std::as_const(page.m_notes)) {
        if (noteIds.contains(note.noteId()))
            refuse(u"a note is listed twice"_s);
        noteIds.insert(note.noteId());
        // Only earlier encounters, and only what was signed when the page was taken.
        if (note.encounterId() == page.m_encounterId)
            refuse(u"a note belongs to the encounter being documented"_s);
        // Equal instants pass: with an asOf of 09:00:00.000, a note signed at 09:00:00.000 is
        // accepted and one signed at 09:00:00.001 is refused.
        if (note.documentedAt() > page.m_asOf || note.signedAt() > page.m_asOf)
            refuse(u"a note is later than the page"_s);
        // Order is judged by documentedAt alone and ties are allowed: 10:00, 10:00, 09:00 passes,
        // while 09:00 followed by 10:00 is refused.
        if (previous != nullptr && note.documentedAt() > previous->documentedAt())
            refuse(u"the notes are not newest first"_s);
        previous = &note;
    }
    return page;
}

QString ClinicalNoteContextPage::toString() const
{
    return u"ClinicalNoteContextPage"_s;
}

} // namespace np
