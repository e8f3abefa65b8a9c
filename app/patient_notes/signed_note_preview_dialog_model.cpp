/*
 * Presents one signed note read-only and downloads it through an action supplied by the caller. A
 * generation counter ties the parts together: a download takes the next value as its token, and
 * going stale or being disposed of moves the counter on, so run() applies a result only while its
 * token still matches. currencyChanged() is the one-way step from current to stale, triggered by
 * the live flag. show() creates the model, awaits the dialog and then disposes of the model.
 */
#include "app/patient_notes/signed_note_preview_dialog_model.h"

#include "app/patient_notes/signed_note_dialogs.h"
#include "app/workspace/signature_preview_model.h"
#include "app/workspace/signed_signature_appearance.h"
#include "foundation/spawn.h"

#include <QVariantMap>

#include <exception>
#include <utility>

namespace np {

namespace {

const QString kSaved = QStringLiteral("File saved.");
const QString kDownloadFailed = QStringLiteral("The download could not be prepared. Try again.");

QVariantMap dialogProperties(QObject *model)
{
    return {{QStringLiteral("model"), QVariant::fromValue(model)}};
}

QString dialogFile()
{
    return QStringLiteral("PatientSignedNotePreviewDialog.qml");
}

} // namespace

// The signature model is a child and goes with this object. setLiveFlag() comes last because it
// checks currency at once, so a model given a flag that is already down starts out stale.
PatientSignedNotePreviewDialogModel::PatientSignedNotePreviewDialogModel(PatientSignedNoteSnapshot snapshot,
                                                                         QPointer<PatientNotesLiveFlag> live,
                                                                         DownloadAction download,
                                                                         QObject *parent)
    : QObject(parent)
    , m_snapshot(std::move(snapshot))
    , m_download(std::move(download))
    , m_signature(new SignaturePreviewModel(this))
{
    if (m_snapshot.signatureAppearance)
        m_signature->showSignedAppearance(*m_snapshot.signatureAppearance);
    setLiveFlag(std::move(live));
}

PatientSignedNotePreviewDialogModel::~PatientSignedNotePreviewDialogModel()
{
    dispose();
}

// Replaces the flag but never revives the model: m_stale stays set even if the new flag is up. A
// disposed model stores the flag without listening to it.
void PatientSignedNotePreviewDialogModel::setLiveFlag(QPointer<PatientNotesLiveFlag> live)
{
    disconnect(m_listening);
    // m_listening covers only valueChanged. This also removes the destroyed connection, so the end
    // of the former flag no longer reaches the model.
    if (m_live)
        disconnect(m_live.data(), nullptr, this, nullptr);
    m_live = std::move(live);
    if (!m_disposed && m_live) {
        m_listening = connect(m_live.data(), &PatientNotesLiveFlag::valueChanged, this,
                              &PatientSignedNotePreviewDialogModel::currencyChanged);
        // A flag that goes away falls for good.
        connect(m_live.data(), &QObject::destroyed, this,
                &PatientSignedNotePreviewDialogModel::currencyChanged, Qt::QueuedConnection);
    }
    // The new flag may already be down, and then no signal would follow to say so.
    currencyChanged();
}

bool PatientSignedNotePreviewDialogModel::isCurrent() const
{
    return !m_disposed && !m_stale && PatientNotesLiveFlag::isLive(m_live)
           && m_snapshot.hasValidImmutableIdentity();
}

// Does nothing while the model is current or once it is disposed of. The first loss of currency
// sets the stale state and emits changed(), and later calls only advance the generation.
void PatientSignedNotePreviewDialogModel::currencyChanged()
{
    if (isCurrent() || m_disposed)
        return;
    // Outdates a running download: with token 3 it now meets generation 4 and applies nothing.
    ++m_generation;
    if (m_stale)
        return;
    m_stale = true;
    // Must be cleared here, because run() returns early for an outdated token and leaves the flag
    // alone.
    m_downloading = false;
    m_message.reset();
    emit changed();
}

QString PatientSignedNotePreviewDialogModel::staleText()
{
    return QStringLiteral("This note preview is no longer available. Close it and reopen the current note.");
}

QString PatientSignedNotePreviewDialogModel::message() const
{
    return isCurrent() ? m_message.value_or(QString()) : QString();
}

void PatientSignedNotePreviewDialogModel::setIncludeDemographics(bool include)
{
    // Refused while a download runs, so the box keeps showing the choice that download was started
    // with. An equal value emits nothing.
    if (!controlsEnabled() || include == m_includeDemographics)
        return;
    m_includeDemographics = include;
    emit changed();
}

QString PatientSignedNotePreviewDialogModel::content() const
{
    // Currency is tested on each read, so the text is withheld even before changed() has reached
    // the dialog.
    return isCurrent() ? m_snapshot.content : QString();
}

QString PatientSignedNotePreviewDialogModel::lifecycleKind() const
{
    // Entered in error wins when both marks are set. lifecycleTitle() tests in the same order, so
    // kind and title agree.
    if (m_snapshot.lifecycle.enteredInError)
        return QStringLiteral("enteredInError");
    if (m_snapshot.lifecycle.superseded)
        return QStringLiteral("superseded");
    return {};
}

QString PatientSignedNotePreviewDialogModel::lifecycleTitle() const
{
    if (m_snapshot.lifecycle.enteredInError)
        return QStringLiteral("Entered in error");
    if (m_snapshot.lifecycle.superseded)
        return QStringLiteral("Superseded note");
    return {};
}

QString PatientSignedNotePreviewDialogModel::lifecycleText() const
{
    const PatientSignedNoteLifecycle &lifecycle = m_snapshot.lifecycle;
    // The case with both marks has to be tested first, or the next branch would take it and leave
    // out that the note was superseded.
    if (lifecycle.enteredInError && lifecycle.superseded) {
        return QStringLiteral(
            "This signed note was entered in error and superseded. The signed text below is "
            "preserved as a read-only historical reference and is excluded from active "
            "clinical history.");
    }
    if (lifecycle.enteredInError) {
        return QStringLiteral("The signed text below is preserved as a read-only historical reference and is "
                              "excluded from active clinical history.");
    }
    if (lifecycle.superseded) {
        return QStringLiteral("A newer signed note supersedes this version. The signed text below remains "
                              "available as a read-only historical reference.");
    }
    return {};
}

void PatientSignedNotePreviewDialogModel::download(const QString &format)
{
    // The format is settled before any state changes, so an unknown name, or "PDF" in capitals,
    // leaves a shown message in place.
    PatientSignedNoteDownloadFormat chosen;
    if (format == QLatin1String("pdf"))
        chosen = PatientSignedNoteDownloadFormat::pdf;
    else if (format == QLatin1String("text"))
        chosen = PatientSignedNoteDownloadFormat::text;
    else
        return;
    if (!isCurrent() || m_downloading || !m_download)
        return;
    // At generation 4 this gives token 5. If the dialog then closes, dispose() makes the
    // generation 6 and applies(5) is false.
    const quint64 token = ++m_generation;
    // Set and announced before run() starts, so the controls are already disabled if the action
    // completes without suspending.
    m_downloading = true;
    m_message.reset();
    emit changed();
    spawn(run(QPointer(this), chosen, token));
}

// Static and working through a QPointer, since the model can be deleted while the action is
// awaited. The arguments are taken by value and so live in the coroutine's own frame.
QCoro::Task<void> PatientSignedNotePreviewDialogModel::run(QPointer<PatientSignedNotePreviewDialogModel> self,
                                                           PatientSignedNoteDownloadFormat format,
                                                           quint64 token)
{
    // The same test serves the action during its work and run() after it. It is also false once
    // the model has been deleted.
    std::function<bool()> stillCurrent = [self, token] { return self && self->applies(token); };
    // Held here: the action outlives a dialog closed meanwhile.
    const DownloadAction action = self->m_download;
    std::optional<PreparedExportSaveResult> result;
    bool failed = false;
    try {
        auto downloading = action(self->m_snapshot, format, self->m_includeDemographics, stillCurrent);
        result = co_await std::move(downloading);
    } catch (...) {
        failed = true;
    }
    // Has to come before self is used again, which may be null by now. An outdated run changes
    // neither message nor progress.
    if (!stillCurrent())
        co_return;
    // result holds a value whenever nothing was thrown. A cancelled save sets no message, and
    // download() has already cleared the old one.
    if (failed)
        self->m_message = kDownloadFailed;
    else if (result->status != PreparedExportSaveStatus::cancelled)
        self->m_message = kSaved;
    self->m_downloading = false;
    emit self->changed();
}

// Runs twice in the usual course, from show() and again from the destructor, and the second call
// returns at once. It emits no signal.
void PatientSignedNotePreviewDialogModel::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    ++m_generation;
    disconnect(m_listening);
    if (m_live)
        disconnect(m_live.data(), nullptr, this, nullptr);
}

QCoro::Task<void> PatientSignedNotePreviewDialogModel::show(PatientSignedNoteSnapshot snapshot,
                                                            QPointer<PatientNotesLiveFlag> live,
                                                            DownloadAction download)
{
    QPointer<PatientSignedNotePreviewDialogModel> model =
        new PatientSignedNotePreviewDialogModel(std::move(snapshot), std::move(live), std::move(download));
    std::exception_ptr failure;
    try {
        QCoro::Task<void> showing = showPatientNotesDialog(dialogFile(), dialogProperties(model.data()));
        co_await std::move(showing);
    } catch (...) {
        // The exception waits until the model is disposed of and is then raised to the caller.
        failure = std::current_exception();
    }
    if (model) {
        model->dispose();
        model->deleteLater();
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace np
