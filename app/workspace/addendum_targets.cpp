/*
 * Reads one page of addendum candidates from JSON and accepts it whole or not at all. The page
 * reader checks its own members, has each entry read by the target's fromJson, and then applies
 * the rules that span several notes; the first rule that fails throws. Instants are held as whole
 * microseconds since 1970, which makes comparing them exact.
 */
#include "app/workspace/addendum_targets.h"

#include "app/workspace/draft_document_values.h"
#include "foundation/format_exception.h"
#include "foundation/identifiers.h"
#include "foundation/iso_instant.h"

#include <QSet>

#include <string>

using namespace Qt::StringLiterals;

namespace np {
namespace {

using Json = nlohmann::ordered_json;

// Every refusal of the page is the same: the client reports it as one typed error.
[[noreturn]] void refuse()
{
    throw FormatException(QString());
}

// Returns none for a missing member, a non-string or an invalid identifier, and leaves the refusal
// to the caller; instantOf below refuses by itself.
std::optional<QString> identifierOf(const Json *value)
{
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    QString text = toQString(*value);
    if (!isValidIdentifier(text))
        return std::nullopt;
    return text;
}

CanonicalInstant instantOf(const Json *value)
{
    if (value == nullptr || !value->is_string())
        refuse();
    auto instant = CanonicalInstant::parse(toQString(*value));
    if (!instant)
        refuse();
    return *instant;
}

} // namespace

// The first 23 characters plus a "Z" go to the millisecond reader, and the three extra digits of
// the long form are read here. A text ending in ".123456Z" thus gives the milliseconds of ".123Z"
// times 1000, plus 456.
std::optional<CanonicalInstant> CanonicalInstant::parse(QStringView text)
{
    // "YYYY-MM-DDTHH:MM:SS.mmmZ" or "YYYY-MM-DDTHH:MM:SS.mmmuuuZ"
    constexpr qsizetype millisLength = 24;
    constexpr qsizetype microsLength = 27;
    if (text.size() != millisLength && text.size() != microsLength)
        return std::nullopt;
    std::string ascii;
    ascii.reserve(millisLength);
    for (qsizetype i = 0; i < 23; ++i) {
        const char16_t c = text[i].unicode();
        // Must come before the narrowing to char, which would drop the high bits: U+0130 would
        // turn into the digit "0" (0x30).
        if (c > 0x7f)
            return std::nullopt;
        ascii.push_back(char(c));
    }
    ascii.push_back('Z');
    qint64 micros = 0;
    if (text.size() == microsLength) {
        for (qsizetype i = 23; i < 26; ++i) {
            const char16_t c = text[i].unicode();
            if (c < '0' || c > '9')
                return std::nullopt;
            micros = micros * 10 + (c - '0');
        }
        // ".123000Z" is written ".123Z": only one text per instant.
        if (micros == 0)
            return std::nullopt;
    }
    // The "Z" appended above is not the text's own, so the real last character still has to be
    // checked.
    if (text.back() != u'Z')
        return std::nullopt;
    const auto millis = canonicalInstantMillis(ascii);
    if (!millis)
        return std::nullopt;
    return CanonicalInstant(*millis * 1000 + micros);
}

QDateTime CanonicalInstant::toDateTime() const
{
    // Floor division: instants before 1970 keep their millisecond.
    qint64 millis = m_micros / 1000;
    // Division truncates towards zero, so a negative remainder needs one step down: -1 microsecond
    // gives 0 remainder -1, which becomes millisecond -1, or 23:59:59.999 on the last day of 1969.
    if (m_micros % 1000 < 0)
        --millis;
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC);
}

QString CanonicalInstant::toText() const
{
    QString text = formatInstantWithMillis(toDateTime());
    // Brings the remainder into 0 to 999, in step with the floor in toDateTime: for -1 it is 999,
    // and the text ends in ".999999Z".
    const qint64 micros = ((m_micros % 1000) + 1000) % 1000;
    if (micros != 0) {
        text.chop(1);
        // Padding keeps the fraction at six digits: 7 microseconds after ".123" are written
        // ".123007Z". With zero microseconds the short form stays, because parse rejects a
        // trailing "000".
        text += u"%1Z"_s.arg(micros, 3, 10, QLatin1Char('0'));
    }
    return text;
}

CanonicalAddendumTarget::CanonicalAddendumTarget(QString noteId, CanonicalInstant documentedAt,
                                                 CanonicalInstant signedAt, QString title,
                                                 Authorship authorship, std::optional<qint64> familyVersion,
                                                 bool eligible)
    : m_noteId(std::move(noteId))
    , m_documentedAt(documentedAt)
    , m_signedAt(signedAt)
    , m_title(std::move(title))
    , m_authorship(authorship)
    , m_familyVersion(familyVersion)
    , m_eligible(eligible)
{
}

CanonicalAddendumTarget CanonicalAddendumTarget::fromJson(const Json &json)
{
    if (!json.is_object())
        refuse();
    const Json *authorshipValue = memberOf(json, "authorship");
    // Can stay unset here because each branch below either assigns it or calls refuse, which does
    // not return.
    Authorship authorship;
    if (isString(authorshipValue, "mine"))
        authorship = Authorship::mine;
    else if (isString(authorshipValue, "care_team"))
        authorship = Authorship::careTeam;
    else
        refuse();
    // The revision type is checked but not kept, so an accepted target does not tell an original
    // from an addendum.
    const Json *revisionType = memberOf(json, "revisionType");
    if (!isString(revisionType, "original") && !isString(revisionType, "addendum"))
        refuse();
    const Json *eligible = memberOf(json, "eligible");
    if (eligible == nullptr || !eligible->is_boolean())
        refuse();
    const Json *familyVersionValue = memberOf(json, "familyVersion");
    std::optional<qint64> familyVersion;
    // Missing and null both mean that no version is known. Anything else must be an integer of at
    // least 1, so 0 is refused and not read as none.
    if (!isAbsentOrNull(familyVersionValue)) {
        familyVersion = jsonInteger(familyVersionValue);
        if (!familyVersion || *familyVersion < 1)
            refuse();
    }
    auto noteId = identifierOf(memberOf(json, "noteId"));
    if (!noteId)
        refuse();
    const CanonicalInstant documentedAt = instantOf(memberOf(json, "documentedAt"));
    const CanonicalInstant signedAt = instantOf(memberOf(json, "signedAt"));
    auto title = nonBlankText(memberOf(json, "title"));
    if (!title || title->size() > maxTitleLength)
        refuse();
    return CanonicalAddendumTarget(std::move(*noteId), documentedAt, signedAt, std::move(*title), authorship,
                                   familyVersion, eligible->get<bool>());
}

// Gives only the type name, so the note's identifier and title stay out of any text made with it.
QString CanonicalAddendumTarget::toString() const
{
    return u"CanonicalAddendumTarget"_s;
}

CanonicalAddendumTargetsPage::CanonicalAddendumTargetsPage(QString noteId, QString patientId,
                                                           QString organizationId, CanonicalInstant asOf,
                                                           QList<CanonicalAddendumTarget> notes,
                                                           std::optional<QString> nextCursor)
    : m_noteId(std::move(noteId))
    , m_patientId(std::move(patientId))
    , m_organizationId(std::move(organizationId))
    , m_asOf(asOf)
    , m_notes(std::move(notes))
    , m_nextCursor(std::move(nextCursor))
{
}

CanonicalAddendumTargetsPage CanonicalAddendumTargetsPage::fromJson(const Json &json)
{
    if (!json.is_object())
        refuse();
    const Json *notesValue = memberOf(json, "notes");
    // The size limit is checked before any entry is read, so an overlong list is refused without
    // parsing its notes.
    if (!isString(memberOf(json, "schemaVersion"), "canonical-addendum-targets-v1") || notesValue == nullptr
        || !notesValue->is_array() || qsizetype(notesValue->size()) > maxNotes)
        refuse();
    auto noteId = identifierOf(memberOf(json, "noteId"));
    if (!noteId)
        refuse();
    const CanonicalInstant asOf = instantOf(memberOf(json, "asOf"));
    const Json *cursorValue = memberOf(json, "nextCursor");
    std::optional<QString> nextCursor;
    // A missing or null cursor stays none, while one of the wrong type is refused instead of being
    // dropped.
    if (!isAbsentOrNull(cursorValue)) {
        if (!cursorValue->is_string())
            refuse();
        nextCursor = toQString(*cursorValue);
        if (!isIdentifierText(*nextCursor, 1, maxCursorLength))
            refuse();
    }
    QList<CanonicalAddendumTarget> notes;
    notes.reserve(qsizetype(notesValue->size()));
    for (const Json &entry : *notesValue)
        notes.append(CanonicalAddendumTarget::fromJson(entry));
    // A note identifier may occur only once on a page; a repeat refuses the whole page, even if
    // the two entries are otherwise equal.
    QSet<QString> seen;
    for (const CanonicalAddendumTarget &note : notes) {
        if (seen.contains(note.noteId()))
            refuse();
        seen.insert(note.noteId());
    }
    // The page's own note cannot be its own target, and no candidate may be later than the
    // snapshot. Equal instants pass; with a snapshot at ".123Z", a note signed at ".123001Z" is
    // one microsecond late and refuses the page.
    for (const CanonicalAddendumTarget &note : notes) {
        if (note.noteId() == *noteId || note.documentedAt() > asOf || note.signedAt() > asOf)
            refuse();
    }
    // An empty page is accepted only without a cursor, so a caller following cursors gets at least
    // one note from each page that points to another.
    if (nextCursor && notes.isEmpty())
        refuse();
    auto patientId = identifierOf(memberOf(json, "patientId"));
    auto organizationId = identifierOf(memberOf(json, "organizationId"));
    if (!patientId || !organizationId)
        refuse();
    return CanonicalAddendumTargetsPage(std::move(*noteId), std::move(*patientId), std::move(*organizationId),
                                        asOf, std::move(notes), std::move(nextCursor));
}

QString CanonicalAddendumTargetsPage::toString() const
{
    return u"CanonicalAddendumTargetsPage"_s;
}

} // namespace np
