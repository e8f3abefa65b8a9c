#pragma once

#include "app/encounters/nolder_api.h"

#include <QCoro/QCoroQmlTask>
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

// The export, share-link and history actions of one note's screen. Each
// reports its outcome in a snack bar (green for success, the error colour
// for a failure) and never raises; once the screen has gone, outcomes are
// dropped silently.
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
    QCoro::Task<void> exportNote(QString format, bool includeClinical, bool includeIdentifiers);
    // Makes a secure link for "pdf", "html" or "xml" (any letter case) and
    // hands it to the share sheet, done once the sheet has closed.
    QCoro::Task<void> share(QString format);
    // The note's version history; true once a version was restored (the
    // screen reloads the note), none when closed otherwise or the screen has
    // gone.
    QCoro::Task<std::optional<bool>> showHistoryDialog();
    // The client, obtained once and kept for the handler's life.
    QCoro::Task<NolderApi> getApi();

    // The same for QML: the first two complete without a value, the last
    // with true or undefined.
    Q_INVOKABLE QCoro::QmlTask exportNoteFromQml(const QString &format, bool includeClinical,
                                                 bool includeIdentifiers);
    Q_INVOKABLE QCoro::QmlTask shareFromQml(const QString &format);
    Q_INVOKABLE QCoro::QmlTask showHistoryDialogFromQml();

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
    static void showSnackBar(const QString &message, bool success);
    static QCoro::Task<QVariant> historyResultForQml(QPointer<NoteExportHandler> self);

    std::shared_ptr<ExportService> m_service;
    ApiSource m_apiSource;
    std::optional<NolderApi> m_api;
    QString m_noteId;
    QPointer<QObject> m_screen;
    ShareSheet *m_shareSheet;
};

} // namespace np
