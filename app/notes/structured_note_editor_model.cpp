/*
 * Presents a note editor's state to QML and hands the user's edits back to it. Once the arguments
 * are set, completion attaches the model to a container; from then on each change of the editor
 * fetches the notifier again, rebuilds the section rows and emits editorChanged. The getters read
 * the notifier's state when called, so the draft itself is not held here. Values cross between
 * JSON and QVariant through toVariant and fromVariant.
 */
#include "app/notes/structured_note_editor_model.h"

#include "app/notes/note_field_config.h"
#include "app/notes/note_section_editor_model.h"
#include "app/notes/structured_note_parser.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

namespace np {

StructuredNoteEditorModel::StructuredNoteEditorModel(QObject *parent)
    : QObject(parent)
{
}

StructuredNoteEditorModel::~StructuredNoteEditorModel() = default;

void StructuredNoteEditorModel::setNote(const QVariant &note)
{
    m_args.note = note.value<Note>();
    emit argumentsChanged();
}

void StructuredNoteEditorModel::setPatient(const QVariant &patient)
{
    m_args.patient = patient.value<Patient>();
    emit argumentsChanged();
}

void StructuredNoteEditorModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

// The arguments are turned into the provider key here, once. Setting the note or patient later
// emits argumentsChanged but does not move the watch to another editor.
void StructuredNoteEditorModel::attach(ProviderContainer &container)
{
    m_container = &container;
    const auto member = noteEditorProvider(m_args);
    // The callback reads through m_container, which is therefore set first. It replaces m_notifier
    // on each change, so the model follows if the container hands out a different notifier.
    m_subscription = container.watch(member, [this, member] {
        m_notifier = m_container->read(member);
        stateChanged();
    });
    // Fills the model at once, without waiting for the editor's first change.
    m_notifier = container.read(member);
    stateChanged();
}

const NoteEditorState *StructuredNoteEditorModel::state() const
{
    return m_notifier ? &m_notifier->state() : nullptr;
}

bool StructuredNoteEditorModel::isLoading() const
{
    // Having no notifier yet counts as loading, so the page has a defined state before attach.
    return !state() || state()->isLoading;
}

bool StructuredNoteEditorModel::isEditing() const
{
    return state() && state()->isEditing;
}

bool StructuredNoteEditorModel::hasUnsavedChanges() const
{
    return state() && state()->hasUnsavedChanges;
}

QString StructuredNoteEditorModel::errorMessage() const
{
    return state() ? state()->errorMessage.value_or(QString()) : QString();
}

// The narrative as typed wins over the one made from the content. It is tested for presence, not
// for being empty, so a narrative the user has cleared stays empty instead of being formatted
// again from the sections.
QString StructuredNoteEditorModel::text() const
{
    if (!state())
        return {};
    if (state()->editorText)
        return *state()->editorText;
    return StructuredNoteParser::formatToText(state()->currentContent(),
                                              NoteFieldConfig::sectionOrderForIntent(m_args.note.intent));
}

QVariant StructuredNoteEditorModel::createdAt() const
{
    return state() && state()->createdAt ? QVariant(*state()->createdAt) : QVariant();
}

QVariant StructuredNoteEditorModel::updatedAt() const
{
    return state() && state()->updatedAt ? QVariant(*state()->updatedAt) : QVariant();
}

bool StructuredNoteEditorModel::refreshOffered() const
{
    return state() && !state()->hasUnsavedChanges;
}

// Rebuilds the section cards from the current state. While loading or outside edit mode the rows
// stay empty, and setting them clears cards left from before.
void StructuredNoteEditorModel::stateChanged()
{
    std::vector<NoteSectionListModel::Row> rows;
    if (state() && !state()->isLoading && state()->isEditing) {
        const Json data = state()->currentContent();
        const QStringList order = NoteFieldConfig::sectionOrderForIntent(m_args.note.intent);
        // In edit mode the order's keys come back even when the note lacks them. The value is
        // therefore looked up with contains first, as at() throws on a missing key; such a section
        // gets an invalid QVariant.
        for (const QString &key : resolveKeys(order, data, true)) {
            const std::string name = key.toStdString();
            rows.push_back({.key = key,
                            .displayName = NoteFieldConfig::fieldDisplayName(key),
                            .value = data.contains(name) ? toVariant(data.at(name)) : QVariant(),
                            .listSection = NoteFieldConfig::isListField(key)});
        }
    }
    // The rows are replaced before the signal, so a handler of editorChanged finds sections that
    // match the other properties.
    m_sections.setRows(std::move(rows));
    emit editorChanged();
}

void StructuredNoteEditorModel::updateEditorText(const QString &text)
{
    if (m_notifier)
        m_notifier->updateEditorText(text);
}

void StructuredNoteEditorModel::updateField(const QString &key, const QVariant &value)
{
    if (m_notifier)
        m_notifier->updateField(key, fromVariant(value));
}

// Does nothing without a notifier, during a refresh already running, or while there are unsaved
// changes. The flag is set before the work is spawned, so a second call made during the wait
// returns early.
void StructuredNoteEditorModel::refresh()
{
    if (!m_notifier || m_refreshing || !refreshOffered())
        return;
    m_refreshing = true;
    emit refreshingChanged();
    // The model may be destroyed during the load, so it is held by a QPointer and tested
    // afterwards, while the shared pointer keeps the notifier alive. The captures live in the
    // closure, not in the coroutine's frame, which is why the closure itself is given to spawn.
    auto work = [self = QPointer(this), notifier = m_notifier]() -> QCoro::Task<void> {
        co_await notifier->loadStructuredData(true);
        if (!self)
            co_return;
        self->m_refreshing = false;
        emit self->refreshingChanged();
    };
    spawn(std::move(work));
}

bool StructuredNoteEditorModel::hasValue(const Json &value)
{
    return NoteSectionEditorModel::hasContent(toVariant(value));
}

// With the order "subjective", "plan" and content holding "plan", "bp" and "allergies", all
// filled, reading gives plan, allergies, bp. Editing gives subjective, plan, allergies, bp.
QStringList StructuredNoteEditorModel::resolveKeys(const QStringList &order, const Json &data, bool editing)
{
    QStringList keys;
    QSet<QString> seen;
    const auto maybeAdd = [&](const QString &key) {
        // The first place a key is met decides its position; repeats are dropped.
        if (key.isEmpty() || seen.contains(key))
            return;
        if (!editing) {
            const std::string name = key.toStdString();
            if (!data.is_object() || !data.contains(name) || !hasValue(data.at(name)))
                return;
        }
        seen.insert(key);
        keys << key;
    };
    for (const QString &key : order)
        maybeAdd(key);
    // Outside edit mode an ordered key without content was never marked as seen, so it turns up
    // again here. The same test in maybeAdd then rejects it a second time.
    QStringList rest;
    if (data.is_object()) {
        for (auto it = data.begin(); it != data.end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            if (!seen.contains(key))
                rest << key;
        }
    }
    // By character codes, as the server's keys are not words to collate.
    std::sort(rest.begin(), rest.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    for (const QString &key : rest)
        maybeAdd(key);
    return keys;
}

// Converts recursively. Integers keep their signed or unsigned 64-bit type. An object becomes a
// QVariantMap, which sorts by key, so the member order of the ordered JSON is not carried over.
QVariant StructuredNoteEditorModel::toVariant(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    case Json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return QVariant::fromValue(value.get<qint64>());
    case Json::value_t::number_unsigned:
        return QVariant::fromValue(value.get<quint64>());
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::array: {
        QVariantList list;
        for (const Json &item : value)
            list << toVariant(item);
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(QString::fromStdString(it.key()), toVariant(it.value()));
        return map;
    }
    case Json::value_t::binary:
        return {};
    }
    return {};
}

StructuredNoteEditorModel::Json StructuredNoteEditorModel::fromVariant(const QVariant &value)
{
    // QML's undefined and null both end up as JSON null, the value that removes a section in
    // updateField.
    if (!value.isValid() || value.isNull())
        return nullptr;
    // Lists are recognised by the section editor's own test, ahead of the switch on type, so both
    // agree on what a list is.
    if (NoteSectionEditorModel::isList(value)) {
        Json list = Json::array();
        for (const QVariant &item : value.toList())
            list.push_back(fromVariant(item));
        return list;
    }
    switch (value.metaType().id()) {
    case QMetaType::QVariantMap: {
        Json object = Json::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object[it.key().toStdString()] = fromVariant(it.value());
        return object;
    }
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    default:
        return value.toString().toStdString();
    }
}

} // namespace np
