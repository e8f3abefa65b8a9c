/*
 * Turns the state of an exchange controller into rows and texts for a QML dialog and passes the
 * dialog's choices back to it. The controller is held through a QPointer, so the getters test it
 * first and give a neutral answer once it is gone. Its changed() is relayed as the model's own,
 * which makes QML read the properties again. A choice starts a coroutine with spawn and is not
 * awaited, so its outcome shows up later through changed(). show() creates the controller, starts
 * the first check before the dialog is awaited and disposes of the controller afterwards.
 */
#include "app/patient_notes/signed_note_exchange_dialog_model.h"

#include "app/exports/export_service.h"
#include "app/patient_notes/patient_notes_workspace_gateway.h"
#include "app/patient_notes/signed_note_dialogs.h"
#include "app/patient_notes/signed_note_exchange_controller.h"
#include "foundation/spawn.h"

#include <QVariantMap>

#include <array>
#include <exception>

namespace np {

namespace {

// The order here is the order of the rows, and formatNamed accepts only these formats. One left
// out would have no row and its actions would be ignored.
constexpr std::array<SignedNoteExchangeFormat, 2> kFormats{SignedNoteExchangeFormat::fhir,
                                                           SignedNoteExchangeFormat::ccda};

// Compares with the same wire names that channelLine puts under "format", so QML can hand a row's
// value straight back. The match is case-sensitive, and an unknown name gives nullopt, on which
// the callers do nothing.
std::optional<SignedNoteExchangeFormat> formatNamed(const QString &name)
{
    for (SignedNoteExchangeFormat format : kFormats) {
        if (signedNoteExchangeFormatWireName(format) == name)
            return format;
    }
    return std::nullopt;
}

QString stateName(SignedNoteExchangeState state)
{
    // There is no default label, so a compiler can warn when an enumerator is added without a
    // name. The return after the switch only serves a value outside the enumerators.
    switch (state) {
    case SignedNoteExchangeState::preparing:
        return QStringLiteral("preparing");
    case SignedNoteExchangeState::ready:
        return QStringLiteral("ready");
    case SignedNoteExchangeState::retryAvailable:
        return QStringLiteral("retryAvailable");
    case SignedNoteExchangeState::unavailable:
        return QStringLiteral("unavailable");
    }
    return {};
}

// Sets all four keys in each case, with text and actionText empty to begin with, so that QML never
// reads an undefined one. A ready channel, for instance, has kind "ready", no text and a "Preview
// … document" action.
QVariantMap channelLine(SignedNoteExchangeFormat format,
                        const std::optional<SignedNoteExchangeStatus> &status)
{
    const QString label = signedNoteExchangeFormatLabel(format);
    QVariantMap line{{QStringLiteral("format"), signedNoteExchangeFormatWireName(format)},
                     {QStringLiteral("text"), QString()},
                     {QStringLiteral("actionText"), QString()}};
    // A controller that is not current gives no status either, so that case shows as checking too.
    // The test also has to come before at(), which needs the format to be present.
    if (!status || !status->channels().contains(format)) {
        line[QStringLiteral("kind")] = QStringLiteral("checking");
        line[QStringLiteral("text")] = QStringLiteral("Checking %1 availability…").arg(label);
        return line;
    }
    const SignedNoteExchangeChannel &channel = status->channels().at(format);
    line[QStringLiteral("kind")] = stateName(channel.state);
    switch (channel.state) {
    case SignedNoteExchangeState::preparing:
        line[QStringLiteral("text")] = QStringLiteral("%1 export is being prepared.").arg(label);
        break;
    case SignedNoteExchangeState::ready:
        line[QStringLiteral("actionText")] = QStringLiteral("Preview %1 document").arg(label);
        break;
    case SignedNoteExchangeState::retryAvailable:
        line[QStringLiteral("actionText")] = QStringLiteral("Prepare %1 export").arg(label);
        break;
    case SignedNoteExchangeState::unavailable:
        // Both arguments go into one arg() call, which replaces the places in a single pass. With
        // two chained calls a "%2" inside the label would be taken for a place of its own.
        line[QStringLiteral("text")] =
            QStringLiteral("%1: %2").arg(label, channel.reason().value_or(QString()));
        break;
    }
    return line;
}

// The parameter is a plain QObject pointer, so the variant holds the type that the model's
// controller property is declared with.
QVariantMap dialogProperties(QObject *controller)
{
    return {{QStringLiteral("controller"), QVariant::fromValue(controller)}};
}

QString dialogFile()
{
    return QStringLiteral("PatientSignedNoteExchangeDialog.qml");
}

} // namespace

PatientSignedNoteExchangeDialogModel::PatientSignedNoteExchangeDialogModel(QObject *parent)
    : QObject(parent)
{
}

PatientSignedNoteExchangeDialogModel::~PatientSignedNoteExchangeDialogModel() = default;

QObject *PatientSignedNoteExchangeDialogModel::controllerObject() const
{
    return m_controller.data();
}

void PatientSignedNoteExchangeDialogModel::setController(QObject *controller)
{
    // An object of another class casts to null and therefore detaches the model, just as passing
    // null does.
    auto *exchange = qobject_cast<PatientSignedNoteExchangeController *>(controller);
    // Setting the same controller again must not connect twice, or each change would be relayed
    // twice.
    if (exchange == m_controller.data())
        return;
    // Ends the relay from the former controller, which may live on. Before the first controller
    // the connection is empty and this does nothing.
    disconnect(m_listening);
    m_controller = exchange;
    if (exchange) {
        m_listening = connect(exchange, &PatientSignedNoteExchangeController::changed, this,
                              &PatientSignedNoteExchangeDialogModel::changed);
    }
    // The controller property has a signal of its own, while the properties derived from it listen
    // to changed(), so a switch has to emit both.
    emit controllerChanged();
    emit changed();
}

bool PatientSignedNoteExchangeDialogModel::invalidated() const
{
    // A missing controller counts as invalidated, so a dialog that outlives its controller shows
    // the closing text instead of an empty but usable state.
    return !m_controller || m_controller->invalidated();
}

QString PatientSignedNoteExchangeDialogModel::invalidatedText()
{
    return QStringLiteral(
        "This signed note or clinical session has changed. Close Clinical exchange and open "
        "the current note again.");
}

bool PatientSignedNoteExchangeDialogModel::busy() const
{
    return m_controller && m_controller->busy();
}

QVariantList PatientSignedNoteExchangeDialogModel::channels() const
{
    // The status is read once for both rows, so that they describe the same moment. Without a
    // controller there are still two rows, both "checking".
    const std::optional<SignedNoteExchangeStatus> status =
        m_controller ? m_controller->status() : std::nullopt;
    QVariantList lines;
    for (SignedNoteExchangeFormat format : kFormats)
        lines << channelLine(format, status);
    return lines;
}

QString PatientSignedNoteExchangeDialogModel::message() const
{
    return m_controller ? m_controller->message().value_or(QString()) : QString();
}

bool PatientSignedNoteExchangeDialogModel::hasPreview() const
{
    return m_controller && m_controller->previewFormat().has_value();
}

QString PatientSignedNoteExchangeDialogModel::previewHeading() const
{
    const std::optional<SignedNoteExchangeFormat> format =
        m_controller ? m_controller->previewFormat() : std::nullopt;
    return format ? QStringLiteral("Preview %1 document").arg(signedNoteExchangeFormatLabel(*format))
                  : QString();
}

QString PatientSignedNoteExchangeDialogModel::previewText() const
{
    return m_controller ? m_controller->previewText().value_or(QString()) : QString();
}

// Follows the format being previewed, not the last one asked for, and is empty while there is no
// preview.
QString PatientSignedNoteExchangeDialogModel::downloadText() const
{
    const std::optional<SignedNoteExchangeFormat> format =
        m_controller ? m_controller->previewFormat() : std::nullopt;
    if (!format)
        return {};
    return *format == SignedNoteExchangeFormat::fhir ? QStringLiteral("Download as FHIR JSON")
                                                     : QStringLiteral("Download as C-CDA XML");
}

void PatientSignedNoteExchangeDialogModel::checkStatus()
{
    // Leaves the automatic argument at false, which marks the check as one the user asked for.
    if (m_controller)
        spawn(m_controller->refresh());
}

void PatientSignedNoteExchangeDialogModel::prepare(const QString &format)
{
    const std::optional<SignedNoteExchangeFormat> named = formatNamed(format);
    if (m_controller && named)
        spawn(m_controller->prepare(*named));
}

void PatientSignedNoteExchangeDialogModel::preview(const QString &format)
{
    const std::optional<SignedNoteExchangeFormat> named = formatNamed(format);
    if (m_controller && named)
        spawn(m_controller->preview(*named));
}

void PatientSignedNoteExchangeDialogModel::download()
{
    if (m_controller)
        spawn(m_controller->download());
}

void PatientSignedNoteExchangeDialogModel::close()
{
    // Only invalidates. The dialog still refers to the controller here, and show() disposes of it
    // once the dialog has closed.
    if (m_controller)
        m_controller->invalidate();
}

QCoro::Task<void> PatientSignedNoteExchangeDialogModel::show(
    std::shared_ptr<ExportService> exportService, std::shared_ptr<PatientNotesWorkspaceGateway> gateway,
    SignedNoteExchangeSnapshot snapshot, QPointer<PatientNotesLiveFlag> live)
{
    // Has no parent, so show() must delete it. The QPointer tells after the wait whether something
    // else has destroyed it meanwhile.
    QPointer<PatientSignedNoteExchangeController> controller = new PatientSignedNoteExchangeController(
        std::move(exportService), std::move(gateway), std::move(snapshot), std::move(live));
    // Has to start before the wait below, which ends only when the dialog closes.
    spawn(controller->refresh());
    // Keeps what showing the dialog raised until the controller is released, so the cleanup is the
    // same for success and failure.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> showing = showPatientNotesDialog(dialogFile(), dialogProperties(controller.data()));
        co_await std::move(showing);
    } catch (...) {
        failure = std::current_exception();
    }
    if (controller) {
        // dispose() ends the controller's work now, while deleteLater() leaves the destruction to
        // the event loop, after calls that may still be using the object have returned.
        controller->dispose();
        controller->deleteLater();
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace np
