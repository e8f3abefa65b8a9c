#pragma once

#include "app/encounters/note.h"
#include "app/exports/export_service.h"
#include "app/notes/structured_note_parser.h"
#include "app/patients/patient.h"
#include "foundation/future_notifier.h"
#include "foundation/provider.h"
#include "foundation/provider_family.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QHashFunctions>
#include <QObject>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace np {

class ExportCipher;
class ProviderContainer;

// The key of one opened note's editor. Two keys address the same editor when
// the note id and the patient id agree: a note record with other field values
// but the same id is the same note.
struct NoteEditorArgs {
    Note note;
    Patient patient;

    const QString &noteId() const { return note.id; }

    bool operator==(const NoteEditorArgs &other) const;
    // Families keep their members in an ordered table.
    bool operator<(const NoteEditorArgs &other) const;
};

size_t qHash(const NoteEditorArgs &args, size_t seed = 0) noexcept;

// The key of a note's processing status after signing.
struct NoteProcessingArgs {
    QString noteId;
    QString encounterId;
    bool dictated = false;

    // Dictated only when the capture mode is exactly "dictation".
    static NoteProcessingArgs forNote(const Note &note);

    bool operator==(const NoteProcessingArgs &other) const = default;
    bool operator<(const NoteProcessingArgs &other) const;
};

size_t qHash(const NoteProcessingArgs &args, size_t seed = 0) noexcept;

// What an editor shows: the server copy, the unsaved draft and the narrative
// text that mirrors whichever of the two is current.
struct NoteEditorState {
    using Json = nlohmann::ordered_json;

    bool isLoading = true;
    bool isSaving = false;
    bool isEditing = false;
    bool hasUnsavedChanges = false;
    std::optional<Json> structuredData{};
    std::optional<Json> draftStructuredData{};
    std::optional<QString> editorText{};
    std::optional<QString> errorMessage{};
    std::optional<QString> rawText{};
    std::optional<QDateTime> createdAt{};
    std::optional<QDateTime> updatedAt{};

    // A field that is given replaces the old one; the others are kept. The
    // error message is never carried over: every change either sets a new
    // one or drops it.
    struct Changes {
        std::optional<bool> isLoading{};
        std::optional<bool> isSaving{};
        std::optional<bool> isEditing{};
        std::optional<bool> hasUnsavedChanges{};
        std::optional<Json> structuredData{};
        std::optional<Json> draftStructuredData{};
        std::optional<QString> editorText{};
        std::optional<QString> errorMessage{};
        std::optional<QString> rawText{};
        std::optional<QDateTime> createdAt{};
        std::optional<QDateTime> updatedAt{};
        bool clearDraft = false;
        bool clearError = false;
    };

    NoteEditorState withChanges(const Changes &changes) const;

    // The draft when there is one, else the server copy, else an empty object.
    Json currentContent() const;

    bool operator==(const NoteEditorState &other) const = default;
};

// The editing state of one opened note. Failures never escape: they become
// the error message. Everything runs on the UI thread.
class NoteEditorNotifier : public QObject, public std::enable_shared_from_this<NoteEditorNotifier> {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    // Requests run under the container's session guard; the container must
    // outlive the notifier.
    NoteEditorNotifier(ProviderContainer &container, NoteEditorArgs args, QObject *parent = nullptr);
    ~NoteEditorNotifier() override;

    // Made shared, with the first load scheduled on a later turn.
    static std::shared_ptr<NoteEditorNotifier> create(ProviderContainer &container, NoteEditorArgs args);

    const NoteEditorState &state() const { return m_state; }
    const NoteEditorArgs &args() const { return m_args; }

    // Never fails. Without force it does nothing while a load runs over
    // content already shown.
    QCoro::Task<void> loadStructuredData(bool force = false);
    void updateEditorText(const QString &text);
    // A null value, blank text or an empty list removes the section.
    void updateField(const QString &key, const Json &value);
    void updateStructuredData(const Json &structuredData);
    void toggleEditMode(bool editing);
    // True when the note was saved.
    QCoro::Task<bool> saveChanges(std::optional<QString> editedText = std::nullopt);

    // Called when the provider releases the notifier: late results are dropped.
    void dispose();
    bool isDisposed() const { return m_disposed; }

signals:
    void stateChanged();

private:
    // The current content after one trip through the narrative: its text by
    // section, and the heading-like lines each section's own text holds.
    struct Echo {
        QHash<QString, QString> text;
        QHash<QString, StructuredNoteParser::HeadingCounts> headings;
    };

    static QCoro::Task<void> runLoad(std::weak_ptr<NoteEditorNotifier> weak, bool force);
    static QCoro::Task<bool> runSave(std::weak_ptr<NoteEditorNotifier> weak,
                                     std::optional<QString> editedText);

    void setState(NoteEditorState next);
    QStringList sectionOrder() const;
    const Echo &echoOf(const Json &content);

    ProviderContainer *m_container;
    NoteEditorArgs m_args;
    NoteEditorState m_state;
    QStringList m_order;
    bool m_disposed = false;
    // Bumped by every edit, save and load: a load's result is kept only
    // when nothing newer started while it ran.
    std::uint64_t m_generation = 0;
    // Bumped by edits only: a save does not discard what was typed while it ran.
    std::uint64_t m_editRevision = 0;
    int m_runningLoads = 0;
    // Valid for the current content while set; every change of the content
    // other than a narrative edit drops it.
    std::optional<Echo> m_echo;
};

// One notifier per opened note, released when nothing watches it.
extern const ProviderFamily<NoteEditorArgs, NoteEditorNotifier> noteEditorProvider;

// What an export service stands on besides its client: the process's cipher
// and the desktop's opener, save dialog and exports folder. A test gives
// its own through an override.
struct NoteExportFacilities {
    std::shared_ptr<ExportCipher> cipher;
    ExportService::Platform platform;
};

extern const Provider<NoteExportFacilities> noteExportFacilitiesProvider;

using NoteExportServiceNotifier = FutureNotifier<std::shared_ptr<ExportService>>;

// The screen's export service, on the session's authorised client. Fails with
// the failure of building it.
extern const ProviderFamily<NoteEditorArgs, NoteExportServiceNotifier> noteExportServiceProvider;

} // namespace np

template<>
struct std::hash<np::NoteEditorArgs> {
    size_t operator()(const np::NoteEditorArgs &args) const noexcept { return np::qHash(args); }
};

template<>
struct std::hash<np::NoteProcessingArgs> {
    size_t operator()(const np::NoteProcessingArgs &args) const noexcept { return np::qHash(args); }
};
