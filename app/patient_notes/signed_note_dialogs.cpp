/*
 * Opens one QML dialog of the notes workspace through the app navigator and waits for the task
 * that shows it to finish.
 */
#include "app/patient_notes/signed_note_dialogs.h"

#include "app/ui/app_navigator.h"

#include <QUrl>

#include <stdexcept>

namespace np {

namespace {

QUrl dialogUrl(const QString &file)
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/PatientNotes/") + file);
}

} // namespace

QCoro::Task<void> showPatientNotesDialog(QString file, QVariantMap properties)
{
    AppNavigator *navigator = appNavigatorKey();
    // Raised inside the coroutine, so it surfaces when the task is awaited.
    if (navigator == nullptr)
        throw std::logic_error("A notes workspace dialog needs the navigator");
    QCoro::Task<QVariant> showing = navigator->showDialog(dialogUrl(file), properties);
    co_await std::move(showing);
}

} // namespace np
