/*
 * Turns an export controller's state into what a preview dialog draws: text blocks, signature ink,
 * labels, a state name and which downloads to offer. A new controller, opening or closing, and the
 * controller's own changed signal all lead to refresh, which syncs text and signature and then
 * emits changed so that the dialog reads the getters again. The getters ask the controller each
 * time instead of caching its answers. Loading and downloading are started as detached tasks,
 * whose outcome comes back through that same signal.
 */
#include "app/workspace/note_preview_dialog_model.h"

#include "foundation/spawn.h"

#include <utility>

namespace np {

CanonicalNotePreviewDialogModel::CanonicalNotePreviewDialogModel(QObject *parent)
    : QObject(parent)
{
    // The dialog shows the note's own signature beneath it: the note already
    // names who signed, so only the ink is drawn.
    m_signature.setImageOnly(true);
}

CanonicalNotePreviewDialogModel::~CanonicalNotePreviewDialogModel()
{
    // Disconnected first so that no refresh can reach the blocks while this object is being torn
    // down.
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    m_blocks.clear();
}

QObject *CanonicalNotePreviewDialogModel::controllerObject() const
{
    return m_controller.data();
}

void CanonicalNotePreviewDialogModel::setController(QObject *controller)
{
    // An object of another type casts to null and is treated like having no controller.
    auto *exportController = qobject_cast<CanonicalNoteExportController *>(controller);
    if (exportController == m_controller)
        return;
    // Drops every connection from the old controller to this model, the destroyed handler
    // included, so its later end cannot clear the new one.
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    m_controller = exportController;
    // Lets the new controller hand over its own signature; until it does, showsSignature stays
    // false even though the old ink is still in m_signature.
    m_signatureGiven = false;
    forgetIncludeDemographics();
    if (m_controller) {
        connect(m_controller, &CanonicalNoteExportController::changed, this,
                &CanonicalNotePreviewDialogModel::refresh);
        // Gone without a word: whatever it showed goes with it.
        connect(m_controller, &QObject::destroyed, this, [this] {
            // QObject emits destroyed from its own destructor, when the export controller part no
            // longer exists. The pointer is cleared before refresh so that nothing calls into it.
            m_controller = nullptr;
            refresh();
        });
    }
    // Synced before the signal, so listeners to controllerChanged read values that are already up
    // to date.
    refresh();
    emit controllerChanged();
}

void CanonicalNotePreviewDialogModel::setActive(bool active)
{
    if (active == m_active)
        return;
    // Set before refresh because syncText reads it: closing drops the text, and opening fetches it
    // again.
    m_active = active;
    // Every opening starts without the patient's demographics.
    if (active)
        forgetIncludeDemographics();
    refresh();
    emit activeChanged();
}

void CanonicalNotePreviewDialogModel::refresh()
{
    syncText();
    syncSignature();
    emit changed();
}

void CanonicalNotePreviewDialogModel::syncText()
{
    CanonicalNoteExportController *controller = m_controller.data();
    // Note text is held only while the dialog is open on a current controller. Forgetting the
    // generation as well makes the next opening decode again.
    if (!m_active || !controller || !controller->isCurrent()) {
        m_shownGeneration.reset();
        m_blocks.clear();
        return;
    }
    // The controller decodes the whole document on every call: only a new
    // preview is worth it, not a notification that a download started.
    const quint64 generation = controller->previewGeneration();
    if (m_shownGeneration == generation)
        return;
    std::optional<QString> text = controller->previewText();
    // A current controller without a preview yet, for example during the first load, has no text
    // to give.
    if (!text) {
        m_shownGeneration.reset();
        m_blocks.clear();
        return;
    }
    m_blocks.setText(std::move(*text));
    m_shownGeneration = generation;
}

// Asked on each refresh until an appearance arrives. Drafts and exchange documents never give one,
// so the flag stays false for them.
void CanonicalNotePreviewDialogModel::syncSignature()
{
    // A controller's appearance never changes: it is given once.
    if (m_signatureGiven || !m_controller)
        return;
    if (const std::optional<SignedSignatureAppearance> appearance = m_controller->signatureAppearance()) {
        m_signature.showSignedAppearance(*appearance);
        m_signatureGiven = true;
    }
}

// Goes through isCurrent, so a route that moved on shows here even though no signal announced it.
bool CanonicalNotePreviewDialogModel::available() const
{
    return m_controller && m_controller->isCurrent();
}

// Independent of available: a cancelled request that is still winding down counts as busy.
bool CanonicalNotePreviewDialogModel::busy() const
{
    return m_controller && m_controller->isBusy();
}

QString CanonicalNotePreviewDialogModel::title() const
{
    if (!available())
        return tr("Note preview unavailable");
    if (m_controller->isExchange())
        return tr("Preview %1 document").arg(exportFormatLabel(m_controller->previewFormat()));
    return m_controller->isSigned() ? tr("Preview signed note") : tr("Preview draft");
}

// Text is tested before busy, so a running download does not replace the shown preview with the
// loading state. A current controller that has neither text nor a request reads tryAgain, also
// before its first load.
QString CanonicalNotePreviewDialogModel::state() const
{
    if (!available())
        return QStringLiteral("unavailable");
    if (hasText())
        return QStringLiteral("text");
    return busy() ? QStringLiteral("loading") : QStringLiteral("tryAgain");
}

QString CanonicalNotePreviewDialogModel::unavailableText() const
{
    // The flag outlives invalidation, so the reason can still be told once the controller has
    // ended.
    if (m_controller && m_controller->exchangeChanged())
        return tr("This exchange file has changed. Close this preview and check export availability again.");
    return tr("This saved note or clinical session has changed. Close the preview and open the current note "
              "again.");
}

QString CanonicalNotePreviewDialogModel::statusMessage() const
{
    if (!available())
        return {};
    return m_controller->statusMessage().value_or(QString());
}

bool CanonicalNotePreviewDialogModel::monospace() const
{
    return m_controller && m_controller->isExchange();
}

bool CanonicalNotePreviewDialogModel::showsSignature() const
{
    // Only the ink is shown: a signature without an image shows nothing.
    return m_signatureGiven && m_signature.hasImage() && available() && hasText();
}

// Tied to the note downloads because the choice is sent only with pdf and txt exports.
bool CanonicalNotePreviewDialogModel::showsIncludeDemographics() const
{
    return showsNoteDownloads();
}

void CanonicalNotePreviewDialogModel::setIncludeDemographics(bool include)
{
    if (include == m_includeDemographics)
        return;
    // Refused, the box goes back to the state kept, not the click.
    if (showsIncludeDemographics() && includeDemographicsEnabled())
        m_includeDemographics = include;
    emit includeDemographicsChanged();
}

// Called for a new controller and at each opening. The signal is sent only if the choice was set.
void CanonicalNotePreviewDialogModel::forgetIncludeDemographics()
{
    if (!m_includeDemographics)
        return;
    m_includeDemographics = false;
    emit includeDemographicsChanged();
}

// offersDownloads has already checked the pointer, so it can be dereferenced here; the order of
// the two tests matters.
bool CanonicalNotePreviewDialogModel::showsNoteDownloads() const
{
    return offersDownloads() && !m_controller->isExchange();
}

bool CanonicalNotePreviewDialogModel::showsExchangeDownload() const
{
    return offersDownloads() && m_controller->isExchange();
}

// Does not ask whether the controller is current, so an invalidated one still offers its downloads
// to view; download itself checks downloadsEnabled.
bool CanonicalNotePreviewDialogModel::offersDownloads() const
{
    // A controller without a place to save files to offers none.
    return m_controller && m_controller->exportService();
}

QString CanonicalNotePreviewDialogModel::textDownloadLabel() const
{
    // Without a controller the condition is false, which gives the draft wording.
    return m_controller && m_controller->isSigned() ? tr("Download as text") : tr("Download as text draft");
}

QString CanonicalNotePreviewDialogModel::exchangeDownloadLabel() const
{
    if (!showsExchangeDownload())
        return {};
    // Only fhir and ccda get this far, so whatever is not ccda is FHIR.
    return m_controller->previewFormat() == CanonicalExportFormat::ccda ? tr("Download as C-CDA XML")
                                                                        : tr("Download as FHIR JSON");
}

QString CanonicalNotePreviewDialogModel::exchangeFormat() const
{
    return showsExchangeDownload() ? exportFormatName(m_controller->previewFormat()) : QString();
}

void CanonicalNotePreviewDialogModel::tryAgain()
{
    // Never reloads over text already shown or beside a running request.
    if (!available() || busy() || hasText())
        return;
    spawn(m_controller->loadPreview());
}

void CanonicalNotePreviewDialogModel::download(const QString &format)
{
    const std::optional<CanonicalExportFormat> chosen = exportFormatNamed(format);
    // An unknown format name is ignored without a message, just like a click while downloads are
    // disabled.
    if (!chosen || !downloadsEnabled())
        return;
    // The controller refuses a format that does not belong to its preview.
    const bool includeIdentifiers = !m_controller->isExchange() && m_includeDemographics;
    // For an exchange document the choice passed is false, and the controller does not forward it
    // to the gateway.
    spawn(m_controller->download(*chosen, includeIdentifiers));
}

} // namespace np
