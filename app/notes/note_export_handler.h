#pragma once

#include "app/encounters/nolder_api.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace np {

class ExportService;
class ProviderContainer;
class ShareSheet;

// What an action has to tell the clinician; the screen shows it as a snack
// bar (green for success, the error colour for a failure).
struct NoteActionNotice {
    QString message;
    bool success = false;

    bool operator==(const NoteActionNotice &other) const = default;
};

// How the history dialog ended: true once a version was restored (the
// screen reloads the note), and what to tell the clinician when it could not
// be opened.
struct NoteHistoryOutcome {
    std::optional<bool> restored;
    std::optional<NoteActionNotice> notice;
};

// The export, share-link and history actions of one note's screen. Each
// returns what the screen should say and never raises; once the screen has
// gone, there is nothing to say.
class NoteExportHandler : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the note's screen")

public:
    // The screen's way to the client; it may fail (an exporter that only
    // saves prepared files has none).
    using ApiSource = std::function<QCoro::Task<NolderApi>()>;

    // `screen` is the object whose lifetime counts as the screen's: when it
    // is destroyed, pending outcomes are dropped. The share sheet (none: a
    // share fails) must outlive the handler.
    NoteExportHandler(std::shared_ptr<ExportService> service, ApiSource apiSource, QString noteId,
                      QObject *screen, ShareSheet *shareSheet, QObject *parent = nullptr);
    ~NoteExportHandler() override;

    const QString &noteId() const { return m_noteId; }

    // Downloads the export and opens it through the export service.
    QCoro::Task<std::optional<NoteActionNotice>> exportNote(QString format, bool includeClinical,
                                                            bool includeIdentifiers);
    // Makes a secure link for "pdf", "html" or "xml" (any letter case) and
    // hands it to the share sheet, done once the sheet has closed.
    QCoro::Task<std::optional<NoteActionNotice>> share(QString format);
    // The note's version history; restored true once a version was restored,
    // none when closed otherwise or the screen has gone.
    QCoro::Task<NoteHistoryOutcome> showHistoryDialog();
    // The client, obtained once and kept for the handler's life.
    QCoro::Task<NolderApi> getApi();

    // The application's share sheet; none when the platform has none.
    static ShareSheet *shareSheetOf(ProviderContainer &container);

    static QString shareSubject(); // "Secure note share link"

private:
    struct ObtainedApi {
        std::optional<NolderApi> api;
        std::exception_ptr failure;
    };
    // getApi with its failure as a value.
    QCoro::Task<ObtainedApi> tryGetApi();

    std::shared_ptr<ExportService> m_service;
    ApiSource m_apiSource;
    std::optional<NolderApi> m_api;
    QString m_noteId;
    QPointer<QObject> m_screen;
    ShareSheet *m_shareSheet;
};

} // namespace np
