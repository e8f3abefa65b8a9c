#pragma once

#include "app/encounters/nolder_api.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <nlohmann/json.hpp>

#include <optional>

namespace np {

// The state behind the note's version history dialog: the list of stored
// versions, the preview of the one chosen, and the revert with its
// confirmation. Answers that arrive after the dialog has closed are
// dropped; the dialog closes with the result true only after the server
// has made the reverted version.
//
// The server's entries are shown as far as they are readable: an entry
// whose version is not a whole number reads "Version (unknown)" and offers
// neither View nor Revert, a missing or unreadable time reads "Date
// unknown", and a version without stored sections previews without them.
class NoteHistoryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the note's export handler")
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    Q_PROPERTY(bool reverting READ reverting NOTIFY stateChanged)
    // One map per entry, in the server's order: "title", "versionText",
    // "createdText", "editorText", "version" (-1 when unreadable), "actionable".
    Q_PROPERTY(QVariantList versions READ versions NOTIFY stateChanged)
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY previewChanged)
    Q_PROPERTY(QString previewVersionText READ previewVersionText NOTIFY previewChanged)
    Q_PROPERTY(QString previewCreatedText READ previewCreatedText NOTIFY previewChanged)
    Q_PROPERTY(QString previewEditorText READ previewEditorText NOTIFY previewChanged)
    // One map per section shown: "title", "text".
    Q_PROPERTY(QVariantList previewSections READ previewSections NOTIFY previewChanged)
    // The version whose revert awaits confirmation; -1 when none.
    Q_PROPERTY(int pendingRevertVersion READ pendingRevertVersion NOTIFY confirmationChanged)
    Q_PROPERTY(QString confirmationText READ confirmationText NOTIFY confirmationChanged)

public:
    NoteHistoryModel(QString noteId, NolderApi api, QObject *parent = nullptr);
    ~NoteHistoryModel() override;

    bool loading() const { return m_loading; }
    QString errorText() const { return m_errorText; }
    bool reverting() const { return m_reverting; }
    QVariantList versions() const { return m_versionRows; }
    bool hasPreview() const { return m_selected.has_value(); }
    QString previewVersionText() const;
    QString previewCreatedText() const;
    QString previewEditorText() const;
    QVariantList previewSections() const;
    int pendingRevertVersion() const { return m_pendingRevert; }
    QString confirmationText() const;

    // At opening and from Retry.
    Q_INVOKABLE void load();
    Q_INVOKABLE void viewVersion(int version);
    // "Revert to this version": asks first.
    Q_INVOKABLE void requestRevert(int version);
    Q_INVOKABLE void cancelRevert();
    // "Revert": closes the question and reverts.
    Q_INVOKABLE void confirmRevert();
    // The dialog has closed: nothing that arrives later is shown.
    Q_INVOKABLE void dismiss();
    bool shown() const { return m_shown; }

    // "MMM dd, yyyy HH:mm" in the default locale, in the zone the text names
    // (UTC for an offset), without conversion to local time; a text that is
    // no ISO-8601 date-time is returned unchanged.
    static QString formatDate(const QString &text);
    // chiefComplaint → "Chief Complaint"; chief_complaint → "Chief_complaint".
    static QString formatSectionTitle(const QString &key);
    // Texts as they are, numbers and booleans as written, lists "[a, b]",
    // maps "{key: value, …}"; null gives an empty text.
    static QString textForm(const nlohmann::ordered_json &value);

signals:
    void stateChanged();
    void previewChanged();
    void confirmationChanged();
    // The note now has the reverted version: the dialog closes with true.
    void reverted();

private:
    QCoro::Task<void> loadHistory();
    QCoro::Task<void> loadVersion(int version);
    QCoro::Task<void> revertToVersion(int version);
    void setEntries(QList<nlohmann::ordered_json> entries);

    QString m_noteId;
    NolderApi m_api;
    bool m_shown = true;
    bool m_loading = true;
    QString m_errorText;
    bool m_reverting = false;
    QVariantList m_versionRows;
    std::optional<nlohmann::ordered_json> m_selected;
    int m_pendingRevert = -1;
};

} // namespace np
