#pragma once

#include "app/notes/note_editor_state.h"
#include "app/notes/note_section_list_model.h"
#include "foundation/provider_subscription.h"

#include <QDateTime>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace np {

class ProviderContainer;

// The body of the legacy note screen: it watches the note's editor for as
// long as it is shown and passes every edit back to it. The narrative is
// always shown; the section cards only while editing, then every section
// of the note's kind in order, empty ones included, and after them whatever
// else the note holds.
class StructuredNoteEditorModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The editor's key; set before the editor completes.
    Q_PROPERTY(QVariant note READ note WRITE setNote NOTIFY argumentsChanged)
    Q_PROPERTY(QVariant patient READ patient WRITE setPatient NOTIFY argumentsChanged)

    Q_PROPERTY(bool isLoading READ isLoading NOTIFY editorChanged)
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY editorChanged)
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges NOTIFY editorChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY editorChanged)
    Q_PROPERTY(QString text READ text NOTIFY editorChanged)
    Q_PROPERTY(QVariant createdAt READ createdAt NOTIFY editorChanged)
    Q_PROPERTY(QVariant updatedAt READ updatedAt NOTIFY editorChanged)
    Q_PROPERTY(np::NoteSectionListModel *sections READ sections CONSTANT)
    // A refresh throws the draft away, so it is only offered without one.
    Q_PROPERTY(bool refreshOffered READ refreshOffered NOTIFY editorChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    using Json = nlohmann::ordered_json;

    explicit StructuredNoteEditorModel(QObject *parent = nullptr);
    ~StructuredNoteEditorModel() override;

    QVariant note() const { return QVariant::fromValue(m_args.note); }
    void setNote(const QVariant &note);
    QVariant patient() const { return QVariant::fromValue(m_args.patient); }
    void setPatient(const QVariant &patient);

    bool isLoading() const;
    bool isEditing() const;
    bool hasUnsavedChanges() const;
    QString errorMessage() const;
    QString text() const;
    QVariant createdAt() const;
    QVariant updatedAt() const;
    NoteSectionListModel *sections() { return &m_sections; }
    bool refreshOffered() const;
    bool refreshing() const { return m_refreshing; }

    Q_INVOKABLE void updateEditorText(const QString &text);
    // A null value removes the section.
    Q_INVOKABLE void updateField(const QString &key, const QVariant &value);
    // Loads the note again from the server; refused while there are
    // unsaved changes.
    Q_INVOKABLE void refresh();

    // Used without QML: attaches to a container directly.
    void attach(ProviderContainer &container);
    void classBegin() override {}
    void componentComplete() override;

    // The section keys shown: the order's keys, then the content's other
    // keys by character codes; outside edit mode only those with content.
    static QStringList resolveKeys(const QStringList &order, const Json &data, bool editing);
    static bool hasValue(const Json &value);
    static QVariant toVariant(const Json &value);
    static Json fromVariant(const QVariant &value);

signals:
    void argumentsChanged();
    void editorChanged();
    void refreshingChanged();

private:
    void stateChanged();
    const NoteEditorState *state() const;

    NoteEditorArgs m_args;
    ProviderContainer *m_container = nullptr;
    ProviderSubscription m_subscription;
    std::shared_ptr<NoteEditorNotifier> m_notifier;
    NoteSectionListModel m_sections;
    bool m_refreshing = false;
};

} // namespace np
