/*
 * Drives a version history dialog: it fetches the list of versions, loads one for preview and
 * reverts the note after a confirmation. Each server call runs as a spawned coroutine that copies
 * what it needs, waits, and then touches the model only if it still exists and has not been
 * dismissed. Results land in members that the properties read, followed by the matching change
 * signal. A revert passes through requestRevert and confirmRevert before anything is sent, and
 * success ends in the reverted signal. List failures are kept as error text, while preview and
 * revert failures go to a snack bar.
 */
#include "app/notes/note_history_model.h"

#include "app/net/api_exception.h"
#include "app/ui/app_navigator.h"
#include "foundation/iso_instant.h"
#include "foundation/spawn.h"

#include <QLocale>
#include <QPointer>
#include <QRegularExpression>

#include <exception>
#include <limits>
#include <utility>

namespace np {
namespace {

using Json = nlohmann::ordered_json;

const QString kVersionPrefix = QStringLiteral("Version ");
const QString kUnknownVersion = QStringLiteral("Version (unknown)");
const QString kUnknownDate = QStringLiteral("Date unknown");
const QString kUnknownEditor = QStringLiteral("Unknown");
const QString kByPrefix = QStringLiteral("By: ");
const QString kCreatedPrefix = QStringLiteral("Created: ");
const QString kReverted = QStringLiteral("Note reverted successfully!");
const QString kVersionFailed = QStringLiteral("Failed to load version: ");
const QString kRevertFailed = QStringLiteral("Failed to revert note: ");

// A whole number the server can be asked about; none for anything else.
std::optional<int> versionOf(const Json &document)
{
    // A document that is not an object also ends up here as "not found", since find then returns
    // end().
    const auto it = document.find("version");
    if (it == document.end() || !it->is_number_integer())
        return std::nullopt;
    // Read as 64 bits before the range check, so 2147483648 gives none instead of wrapping into a
    // wrong version. Negative numbers are refused too, because -1 stands for "no version" in the
    // rows and in the pending revert.
    const auto value = it->get<std::int64_t>();
    if (value < 0 || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

// A non-blank text under the key; none for anything else.
std::optional<QString> textAt(const Json &document, const char *key)
{
    const auto it = document.find(key);
    if (it == document.end() || !it->is_string())
        return std::nullopt;
    // Trimming serves the blank test only; the text is returned with its own spaces.
    QString text = QString::fromStdString(it->get<std::string>());
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

QString versionText(const Json &document)
{
    const auto version = versionOf(document);
    return version ? kVersionPrefix + QString::number(*version) : kUnknownVersion;
}

// A missing, blank or non-text time gives the "unknown" wording, whereas a text that cannot be
// parsed goes through formatDate and is shown as it stands.
QString createdText(const Json &document)
{
    const auto created = textAt(document, "created_at");
    return created ? NoteHistoryModel::formatDate(*created) : kUnknownDate;
}

// The key is a parameter because list entries carry the editor under "editor_name" and a loaded
// version under "edited_by".
QString editorText(const Json &document, const char *key)
{
    return kByPrefix + textAt(document, key).value_or(kUnknownEditor);
}

// Returns a reference into the document, or to a static empty object when either level is missing
// or no object. The document must therefore outlive the result.
const Json &sectionsOf(const Json &document)
{
    static const Json none = Json::object();
    const auto snapshot = document.find("snapshot_data");
    if (snapshot == document.end() || !snapshot->is_object())
        return none;
    const auto sections = snapshot->find("structured_data");
    if (sections == snapshot->end() || !sections->is_object())
        return none;
    return *sections;
}

// Without a navigator the message is dropped silently.
void notify(const QString &text, AppNavigator::SnackBarKind kind)
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->showSnackBar(text, kind);
}

} // namespace

NoteHistoryModel::NoteHistoryModel(QString noteId, NolderApi api, QObject *parent)
    : QObject(parent)
    , m_noteId(std::move(noteId))
    , m_api(std::move(api))
{
}

NoteHistoryModel::~NoteHistoryModel() = default;

QString NoteHistoryModel::formatDate(const QString &text)
{
    const auto parsed = tryParseLenientDateTime(text);
    if (!parsed)
        return text;
    return QLocale().toString(*parsed, QStringLiteral("MMM dd, yyyy HH:mm"));
}

QString NoteHistoryModel::formatSectionTitle(const QString &key)
{
    // Each capital gets a space before it, so "HPI" becomes " H P I" and, once trimmed, "H P I".
    // Underscores are not treated as word breaks.
    static const QRegularExpression upper(QStringLiteral("([A-Z])"));
    QString spaced = key;
    spaced.replace(upper, QStringLiteral(" \\1"));
    QStringList words = spaced.trimmed().split(QLatin1Char(' '));
    for (QString &word : words) {
        if (!word.isEmpty())
            word[0] = word[0].toUpper();
    }
    return words.join(QLatin1Char(' '));
}

// Calls itself for nested values. A null inside a list or map is written as "null" to keep its
// place, while a null at the top gives an empty text: {"bp": [120, null]} reads "{bp: [120,
// null]}".
QString NoteHistoryModel::textForm(const Json &value)
{
    if (value.is_null())
        return QString();
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_array()) {
        QStringList items;
        for (const Json &item : value)
            items << (item.is_null() ? QStringLiteral("null") : textForm(item));
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (value.is_object()) {
        QStringList pairs;
        for (const auto &[key, item] : value.items())
            pairs << QString::fromStdString(key) + QStringLiteral(": ")
                         + (item.is_null() ? QStringLiteral("null") : textForm(item));
        return QLatin1Char('{') + pairs.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    return QString::fromStdString(value.dump());
}

QString NoteHistoryModel::previewVersionText() const
{
    return m_selected ? versionText(*m_selected) : QString();
}

QString NoteHistoryModel::previewCreatedText() const
{
    return m_selected ? kCreatedPrefix + createdText(*m_selected) : QString();
}

QString NoteHistoryModel::previewEditorText() const
{
    return m_selected ? editorText(*m_selected, "edited_by") : QString();
}

QVariantList NoteHistoryModel::previewSections() const
{
    QVariantList sections;
    if (!m_selected)
        return sections;
    // Sections keep the order in which the server sent them, since the JSON type preserves
    // insertion order. Null and empty texts are left out, but an empty list still shows as "[]".
    for (const auto &[key, value] : sectionsOf(*m_selected).items()) {
        const QString text = textForm(value);
        if (text.isEmpty())
            continue;
        sections.append(
            QVariantMap{{QStringLiteral("title"), formatSectionTitle(QString::fromStdString(key))},
                        {QStringLiteral("text"), text}});
    }
    return sections;
}

QString NoteHistoryModel::confirmationText() const
{
    if (m_pendingRevert < 0)
        return QString();
    const QString number = QString::number(m_pendingRevert);
    // One arg call fills both places, because it replaces every occurrence of the lowest-numbered
    // marker.
    return tr("Are you sure you want to revert to version %1?\n\nThis will create a new version with the "
              "content from version %1.")
        .arg(number);
}

// Replaces all rows, so a retry does not add to the earlier list. An entry with an unreadable
// version keeps its row but gets version -1 and is not actionable; its title falls back to the
// version text when it has no name.
void NoteHistoryModel::setEntries(QList<Json> entries)
{
    m_versionRows.clear();
    for (const Json &entry : entries) {
        const auto version = versionOf(entry);
        const QString number = versionText(entry);
        m_versionRows.append(
            QVariantMap{{QStringLiteral("title"), textAt(entry, "version_name").value_or(number)},
                        {QStringLiteral("versionText"), number},
                        {QStringLiteral("createdText"), createdText(entry)},
                        {QStringLiteral("editorText"), editorText(entry, "editor_name")},
                        {QStringLiteral("version"), version.value_or(-1)},
                        {QStringLiteral("actionable"), version.has_value()}});
    }
}

void NoteHistoryModel::load()
{
    spawn(loadHistory());
}

QCoro::Task<void> NoteHistoryModel::loadHistory()
{
    // The model can be destroyed while the request is pending. This pointer then turns null, and
    // it lives in the coroutine's frame, so it can be checked after the wait.
    const QPointer<NoteHistoryModel> self(this);
    if (!m_shown)
        co_return;
    m_loading = true;
    m_errorText.clear();
    emit stateChanged();
    // Local copies keep the request independent of the model's members, which may be gone before
    // the answer comes.
    const NolderApi api = m_api;
    const QString noteId = m_noteId;
    std::exception_ptr failure;
    QList<Json> entries;
    try {
        QCoro::Task<QList<Json>> loading = api.getNoteHistory(noteId);
        entries = co_await std::move(loading);
    } catch (...) {
        // The failure is stored instead of handled here so that the check for a closed dialog
        // comes before both outcomes.
        failure = std::current_exception();
    }
    if (!self || !self->m_shown)
        co_return;
    // A failed reload sets the error text but leaves the rows of an earlier load in place.
    if (failure)
        self->m_errorText = ApiException::userMessage(failure);
    else
        self->setEntries(std::move(entries));
    self->m_loading = false;
    emit self->stateChanged();
}

// Refuses the -1 that rows without a readable version carry.
void NoteHistoryModel::viewVersion(int version)
{
    if (version < 0)
        return;
    spawn(loadVersion(version));
}

QCoro::Task<void> NoteHistoryModel::loadVersion(int version)
{
    const QPointer<NoteHistoryModel> self(this);
    const NolderApi api = m_api;
    const QString noteId = m_noteId;
    std::exception_ptr failure;
    Json document;
    try {
        QCoro::Task<Json> loading = api.getNoteVersion(noteId, version);
        document = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->m_shown)
        co_return;
    // A failure leaves the preview as it was, so a version already on show stays there.
    if (failure) {
        notify(kVersionFailed + ApiException::userMessage(failure), AppNavigator::SnackBarKind::Error);
        co_return;
    }
    self->m_selected = std::move(document);
    emit self->previewChanged();
}

// Sends nothing; it only records the version to ask about. A second request before the answer
// replaces the first.
void NoteHistoryModel::requestRevert(int version)
{
    if (!m_shown || version < 0)
        return;
    m_pendingRevert = version;
    emit confirmationChanged();
}

void NoteHistoryModel::cancelRevert()
{
    if (m_pendingRevert < 0)
        return;
    m_pendingRevert = -1;
    emit confirmationChanged();
}

// Does nothing without a pending question or while a revert is running, which keeps a second
// confirmation from sending another request.
void NoteHistoryModel::confirmRevert()
{
    if (m_pendingRevert < 0 || m_reverting)
        return;
    // The number is copied out before the member is reset, and the signal goes out before the
    // request starts, so the question closes at once.
    const int version = m_pendingRevert;
    m_pendingRevert = -1;
    emit confirmationChanged();
    spawn(revertToVersion(version));
}

QCoro::Task<void> NoteHistoryModel::revertToVersion(int version)
{
    const QPointer<NoteHistoryModel> self(this);
    if (!m_shown)
        co_return;
    m_reverting = true;
    emit stateChanged();
    const NolderApi api = m_api;
    const QString noteId = m_noteId;
    std::exception_ptr failure;
    try {
        QCoro::Task<Json> reverting = api.revertNoteToVersion(noteId, version);
        co_await std::move(reverting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !self->m_shown)
        co_return;
    self->m_reverting = false;
    emit self->stateChanged();
    // After a failure the busy flag is already cleared and reverted is not emitted, so the dialog
    // stays open and the revert can be requested again.
    if (failure) {
        notify(kRevertFailed + ApiException::userMessage(failure), AppNavigator::SnackBarKind::Error);
        co_return;
    }
    notify(kReverted, AppNavigator::SnackBarKind::Success);
    emit self->reverted();
}

// Final for this model, as nothing sets the flag back. A revert already sent is not cancelled;
// only its outcome goes unreported.
void NoteHistoryModel::dismiss()
{
    m_shown = false;
    m_pendingRevert = -1;
}

} // namespace np
