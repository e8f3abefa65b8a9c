#include "platform/quick_save_file_dialog.h"

#include "platform/platform_exception.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>
#include <QWindow>

#include <memory>
#include <optional>

namespace np {

namespace {

// The dialog's modality blocks input to every window of the application.
// Qt's own dialog, used where the desktop has none, labels its button
// "Open" in every mode unless told otherwise.
const char kDialogSource[] = R"(import QtQuick
import QtQuick.Dialogs
FileDialog {
    fileMode: FileDialog.SaveFile
    modality: Qt.ApplicationModal
    acceptLabel: qsTr("Save")
}
)";

QString filterFor(const QString &extension)
{
    return QStringLiteral("*.%1 (*.%1)").arg(extension);
}

PlatformException dialogFailure()
{
    return PlatformException(PlatformException::Kind::PlatformError,
                             QStringLiteral("The save dialog could not be shown."));
}

// The suggestion is a bare name; on its own it would come back as a path
// relative to wherever the process runs, so it is placed in the folder the
// dialog opens in.
QUrl suggestedFile(const QObject &dialog, const QString &suggestedName)
{
    const QUrl folder = dialog.property("currentFolder").toUrl();
    if (QDir::isAbsolutePath(suggestedName) || !folder.isLocalFile())
        return QUrl::fromLocalFile(suggestedName);
    return QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(suggestedName));
}

// Qt's own dialog hands a typed name back as a bare absolute path rather
// than a file URL, and leaves the default suffix off it.
std::optional<QString> chosenPath(const QUrl &chosen, const QString &extension)
{
    QString path;
    if (chosen.isLocalFile())
        path = chosen.toLocalFile();
    else if (chosen.scheme().isEmpty() && QDir::isAbsolutePath(chosen.path()))
        path = QDir::cleanPath(chosen.path());
    else
        return std::nullopt;
    if (QFileInfo(path).fileName().isEmpty())
        return std::nullopt;
    return withDefaultSuffix(path, extension);
}

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Builds the dialog with its request applied; throws when Qt Quick Dialogs is missing.
std::unique_ptr<QObject, DeleteLater> createDialog(QQmlEngine &engine, QWindow *parentWindow,
                                                   const SaveFileRequest &request)
{
    QQmlComponent component(&engine);
    component.setData(QByteArray(kDialogSource), QUrl(QStringLiteral("qrc:/np/platform/SaveFileDialog.qml")));
    std::unique_ptr<QObject, DeleteLater> dialog(component.create());
    if (dialog == nullptr)
        throw dialogFailure();
    QWindow *window = parentWindow != nullptr ? parentWindow : QGuiApplication::focusWindow();
    if (window != nullptr)
        dialog->setProperty("parentWindow", QVariant::fromValue(window));
    dialog->setProperty("title", request.title);
    dialog->setProperty("defaultSuffix", request.extension);
    dialog->setProperty("nameFilters", QStringList{filterFor(request.extension)});
    dialog->setProperty("selectedFile", suggestedFile(*dialog, request.suggestedName));
    return dialog;
}

} // namespace

QuickSaveFileDialog::QuickSaveFileDialog(QQmlEngine &engine, QWindow *parentWindow)
    : m_engine(&engine)
    , m_parentWindow(parentWindow)
{
}

QCoro::Task<std::optional<QString>> QuickSaveFileDialog::pickSavePath(SaveFileRequest request)
{
    if (m_engine == nullptr)
        throw dialogFailure();
    auto dialog = createDialog(*m_engine, m_parentWindow, request);
    SaveFileDialogOutcome outcome;
    QObject::connect(dialog.get(), SIGNAL(accepted()), &outcome, SLOT(accept()));
    QObject::connect(dialog.get(), SIGNAL(rejected()), &outcome, SLOT(reject()));
    // Listening starts before the dialog opens, so no ending is missed.
    auto finished = qCoro(&outcome, &SaveFileDialogOutcome::finished);
    if (!QMetaObject::invokeMethod(dialog.get(), "open"))
        throw dialogFailure();
    const bool accepted = co_await std::move(finished);
    if (!accepted)
        co_return std::nullopt;
    const std::optional<QString> path =
        chosenPath(dialog->property("selectedFile").toUrl(), request.extension);
    co_return path;
}

} // namespace np
