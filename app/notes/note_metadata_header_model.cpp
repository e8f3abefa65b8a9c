/*
 * Turns a note, a patient and two optional times into the headline, name and chips of a header
 * card. The setters store their value and emit one shared signal, on which all properties depend,
 * and the chips are rebuilt from the stored values at each read. The static functions do the
 * formatting without using the model's state.
 */
#include "app/notes/note_metadata_header_model.h"

#include <QLocale>

namespace np {
namespace {

// Undefined, or anything else that does not convert to a date-time, comes out as an invalid time
// and so as none.
std::optional<QDateTime> optionalTime(const QVariant &value)
{
    const QDateTime time = value.toDateTime();
    if (!time.isValid())
        return std::nullopt;
    return time;
}

QVariantMap chip(const QString &label, const QString &icon, const QString &value)
{
    return {
        {QStringLiteral("label"), label}, {QStringLiteral("icon"), icon}, {QStringLiteral("value"), value}};
}

} // namespace

NoteMetadataHeaderModel::NoteMetadataHeaderModel(QObject *parent)
    : QObject(parent)
{
}

void NoteMetadataHeaderModel::setNote(const QVariant &note)
{
    // A variant that neither holds a Note nor converts to one yields a default-constructed Note,
    // which clears the header.
    m_note = note.value<Note>();
    emit headerChanged();
}

void NoteMetadataHeaderModel::setPatient(const QVariant &patient)
{
    m_patient = patient.value<Patient>();
    emit headerChanged();
}

void NoteMetadataHeaderModel::setCreatedAt(const QVariant &createdAt)
{
    m_createdAt = createdAt;
    emit headerChanged();
}

void NoteMetadataHeaderModel::setUpdatedAt(const QVariant &updatedAt)
{
    m_updatedAt = updatedAt;
    emit headerChanged();
}

QVariantList NoteMetadataHeaderModel::chips() const
{
    return chipsFor(m_note, optionalTime(m_createdAt), optionalTime(m_updatedAt));
}

QString NoteMetadataHeaderModel::headlineFor(const Note &note)
{
    return note.intent + QStringLiteral(" • ") + note.setting.toUpper();
}

QString NoteMetadataHeaderModel::formatDateTime(const QDateTime &time)
{
    // With AP in the pattern the hour runs on the twelve-hour clock: 14:05 reads "2:05 PM" in an
    // English locale.
    return QLocale().toString(time, QStringLiteral("MMM d, yyyy • h:mm AP"));
}

QVariantList NoteMetadataHeaderModel::chipsFor(const Note &note, const std::optional<QDateTime> &createdAt,
                                               const std::optional<QDateTime> &updatedAt)
{
    // A time passed in wins; the note's own text is parsed only when there is none.
    std::optional<QDateTime> created = createdAt;
    if (!created && !note.createdAt.isEmpty()) {
        const QDateTime parsed = QDateTime::fromString(note.createdAt, Qt::ISODateWithMs);
        if (parsed.isValid())
            created = parsed;
    }
    QVariantList chips;
    // A creation text that is no date-time is still what the server knows.
    chips << chip(tr("Created"), QStringLiteral("calendar_today"),
                  created ? formatDateTime(*created) : note.createdAt);
    // The first chip is present in every case, while this one and the next two depend on their
    // value, so the list holds one to four chips.
    if (updatedAt)
        chips << chip(tr("Updated"), QStringLiteral("update"), formatDateTime(*updatedAt));
    if (!note.status.isEmpty())
        chips << chip(tr("Status"), QStringLiteral("assignment"), note.status);
    if (note.encounterId)
        chips << chip(tr("Encounter"), QStringLiteral("meeting_room"), *note.encounterId);
    return chips;
}

} // namespace np
