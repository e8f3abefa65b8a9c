#pragma once

#include "app/workspace/note_export_controller.h"
#include "app/workspace/preview_text_blocks_model.h"
#include "app/workspace/signature_preview_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

// What the note preview dialog shows of the export controller it is given,
// and the commands its controls send. Everything but the include-demographics
// choice is read from the controller whenever it notifies; the preview's text
// is decoded once per preview the controller holds, and dropped as soon as
// the controller drops it or the dialog is no longer shown.
class CanonicalNotePreviewDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A CanonicalNoteExportController, owned by the page that opened the dialog.
    Q_PROPERTY(QObject *controller READ controllerObject WRITE setController NOTIFY controllerChanged)
    // Whether the dialog is shown: the text is held only while it is.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

    Q_PROPERTY(QString title READ title NOTIFY changed)
    // "unavailable", "loading", "tryAgain" or "text": what the body shows.
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString unavailableText READ unavailableText NOTIFY changed)
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY changed)
    // Empty when there is none to show.
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed)
    Q_PROPERTY(bool monospace READ monospace NOTIFY changed)
    Q_PROPERTY(np::PreviewTextBlocksModel *blocks READ blocks CONSTANT)
    Q_PROPERTY(bool showsSignature READ showsSignature NOTIFY changed)
    Q_PROPERTY(np::SignaturePreviewModel *signature READ signature CONSTANT)

    Q_PROPERTY(bool showsIncludeDemographics READ showsIncludeDemographics NOTIFY changed)
    Q_PROPERTY(bool includeDemographicsEnabled READ includeDemographicsEnabled NOTIFY changed)
    Q_PROPERTY(bool includeDemographics READ includeDemographics WRITE setIncludeDemographics NOTIFY
                   includeDemographicsChanged)

    // The note's downloads (PDF, text) or the exchange document's one.
    Q_PROPERTY(bool showsNoteDownloads READ showsNoteDownloads NOTIFY changed)
    Q_PROPERTY(bool showsExchangeDownload READ showsExchangeDownload NOTIFY changed)
    Q_PROPERTY(QString textDownloadLabel READ textDownloadLabel NOTIFY changed)
    Q_PROPERTY(QString exchangeDownloadLabel READ exchangeDownloadLabel NOTIFY changed)
    // The preview format's name ("fhir", "ccda"), which the exchange download asks for.
    Q_PROPERTY(QString exchangeFormat READ exchangeFormat NOTIFY changed)
    Q_PROPERTY(bool downloadsEnabled READ downloadsEnabled NOTIFY changed)

public:
    explicit CanonicalNotePreviewDialogModel(QObject *parent = nullptr);
    ~CanonicalNotePreviewDialogModel() override;

    QObject *controllerObject() const;
    CanonicalNoteExportController *controller() const { return m_controller; }
    void setController(QObject *controller);
    bool active() const { return m_active; }
    void setActive(bool active);

    QString title() const;
    QString state() const;
    QString unavailableText() const;
    // Neither invalidated nor stale.
    bool available() const;
    bool busy() const;
    bool progressVisible() const { return busy() && available(); }
    QString statusMessage() const;
    bool monospace() const;
    PreviewTextBlocksModel *blocks() { return &m_blocks; }
    bool hasText() const { return m_shownGeneration.has_value(); }
    bool showsSignature() const;
    SignaturePreviewModel *signature() { return &m_signature; }

    bool showsIncludeDemographics() const;
    bool includeDemographicsEnabled() const { return available() && !busy(); }
    bool includeDemographics() const { return m_includeDemographics; }
    void setIncludeDemographics(bool include);

    bool showsNoteDownloads() const;
    bool showsExchangeDownload() const;
    QString textDownloadLabel() const;
    QString exchangeDownloadLabel() const;
    QString exchangeFormat() const;
    bool downloadsEnabled() const { return available() && !busy() && hasText(); }

    // Loads the preview again after it failed.
    Q_INVOKABLE void tryAgain();
    // A download of `format` ("pdf", "txt", or the exchange document's own
    // format), with the patient's demographics when the note's is asked for
    // with them.
    Q_INVOKABLE void download(const QString &format);

signals:
    void changed();
    void controllerChanged();
    void activeChanged();
    void includeDemographicsChanged();

private:
    void refresh();
    void syncText();
    void syncSignature();
    void forgetIncludeDemographics();
    bool offersDownloads() const;

    QPointer<CanonicalNoteExportController> m_controller;
    bool m_active = false;
    bool m_includeDemographics = false;
    // The controller's preview generation whose text the blocks show; none
    // while they show nothing.
    std::optional<quint64> m_shownGeneration;
    bool m_signatureGiven = false;
    PreviewTextBlocksModel m_blocks;
    SignaturePreviewModel m_signature;
};

} // namespace np
