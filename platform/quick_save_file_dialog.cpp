#include "platform/quick_save_file_dialog.h"

#include "platform/platform_exception.h"

#include <QCoroSignal>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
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

bool isA(const QObject *object, const char *className)
{
    for (const QMetaObject *meta = object->metaObject(); meta != nullptr; meta = meta->superClass()) {
        if (qstrcmp(meta->className(), className) == 0)
            return true;
    }
    return false;
}

template<typename T = QObject>
T *objectProperty(const QObject *object, const char *name)
{
    return object != nullptr ? qobject_cast<T *>(object->property(name).value<QObject *>()) : nullptr;
}

// The implementation Qt shows for the dialog: made as the dialog opens, as a
// child of the window it opens over. Earlier dialogs' ones may still be there,
// hidden.
QObject *shownImplementation(QWindow *window)
{
    if (window == nullptr)
        return nullptr;
    const QObjectList children = window->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        if (isA(*it, "QQuickFileDialogImpl") && (*it)->property("visible").toBool())
            return *it;
    }
    return nullptr;
}

// The attached object in which Qt's dialog keeps its parts.
QObject *attachedParts(const QObject &implementation)
{
    for (QObject *child : implementation.children()) {
        if (isA(child, "QQuickFileDialogImplAttached"))
            return child;
    }
    return nullptr;
}

// The item the popup draws its header, content and footer in.
QQuickItem *popupItemOf(const QObject &implementation)
{
    auto *content = objectProperty<QQuickItem>(&implementation, "contentItem");
    return content != nullptr ? content->parentItem() : nullptr;
}

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Builds the dialog with its request applied; throws when Qt Quick Dialogs is missing.
std::unique_ptr<QObject, DeleteLater> createDialog(QQmlEngine &engine, QWindow *window,
                                                   const SaveFileRequest &request)
{
    QQmlComponent component(&engine);
    component.setData(QByteArray(kDialogSource), QUrl(QStringLiteral("qrc:/np/platform/SaveFileDialog.qml")));
    std::unique_ptr<QObject, DeleteLater> dialog(component.create());
    if (dialog == nullptr)
        throw dialogFailure();
    if (window != nullptr)
        dialog->setProperty("parentWindow", QVariant::fromValue(window));
    dialog->setProperty("title", request.title);
    dialog->setProperty("defaultSuffix", request.extension);
    dialog->setProperty("nameFilters", QStringList{filterFor(request.extension)});
    dialog->setProperty("selectedFile", suggestedFile(*dialog, request.suggestedName));
    return dialog;
}

} // namespace

QuickFileDialogAmendments::QuickFileDialogAmendments(QQmlEngine &engine, QQuickWindow &window,
                                                     QObject &implementation)
    : m_window(&window)
    , m_implementation(&implementation)
    , m_popupItem(popupItemOf(implementation))
{
    // Qt 6.4 keeps the attached types private; a QML context that imports
    // them resolves "Accessible.name" and "Layout.columnSpan" on any item.
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Layouts\nQtObject {}\n", QUrl());
    m_scope = component.create();
    if (m_scope == nullptr)
        return;
    m_scope->setParent(this);
    const QObject *parts = attachedParts(implementation);
    QObject *breadcrumbBar = objectProperty(parts, "breadcrumbBar");
    auto *upButton = objectProperty<QQuickItem>(breadcrumbBar, "upButton");
    name(upButton, QStringLiteral("Parent folder"));
    makePressable(upButton);
    name(objectProperty(breadcrumbBar, "textField"), QStringLiteral("Folder"));
    if (QObject *buttonBox = objectProperty(parts, "buttonBox")) {
        for (QQuickItem *button : buttonBox->findChildren<QQuickItem *>()) {
            if (isA(button, "QQuickAbstractButton")) {
                name(button, button->property("text").toString());
                makePressable(button);
            }
        }
    }
    tieNameField(objectProperty<QQuickItem>(parts, "fileNameLabel"),
                 objectProperty<QQuickItem>(parts, "fileNameTextField"), objectProperty(parts, "buttonBox"));
    m_window->installEventFilter(this);
}

QuickFileDialogAmendments::~QuickFileDialogAmendments()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

bool QuickFileDialogAmendments::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
        return false;
    QQuickItem *focused = m_window->activeFocusItem();
    // The list's entries keep what Qt's dialog does with them.
    if (focused == nullptr || !isA(focused, "QQuickAbstractButton") || isA(focused, "QQuickItemDelegate")
        || !focused->isEnabled() || !inside(focused))
        return false;
    if (!key->isAutoRepeat())
        QMetaObject::invokeMethod(focused, "clicked");
    return true;
}

bool QuickFileDialogAmendments::inside(const QQuickItem *item) const
{
    for (const QQuickItem *it = item; it != nullptr; it = it->parentItem()) {
        if (it == m_popupItem)
            return true;
    }
    return false;
}

QVariant QuickFileDialogAmendments::read(QObject *item, const char *property) const
{
    if (item == nullptr || m_scope == nullptr)
        return {};
    return QQmlProperty(item, QLatin1String(property), qmlContext(m_scope)).read();
}

void QuickFileDialogAmendments::write(QObject *item, const char *property, const QVariant &value) const
{
    if (item == nullptr || m_scope == nullptr)
        return;
    QQmlProperty attached(item, QLatin1String(property), qmlContext(m_scope));
    if (attached.isValid())
        attached.write(value);
}

void QuickFileDialogAmendments::name(QObject *item, const QString &text) const
{
    write(item, "Accessible.name", text);
}

void QuickFileDialogAmendments::makePressable(QQuickItem *button)
{
    if (button == nullptr)
        return;
    // A screen reader's "Press" reaches a control through its attached
    // accessibility object, which Qt's own buttons leave unanswered.
    for (QObject *child : button->children()) {
        if (isA(child, "QQuickAccessibleAttached")) {
            connect(child, SIGNAL(pressAction()), button, SIGNAL(clicked()), Qt::UniqueConnection);
            return;
        }
    }
}

void QuickFileDialogAmendments::tieNameField(QQuickItem *label, QQuickItem *field, QObject *buttonBox)
{
    if (field == nullptr)
        return;
    m_nameField = field;
    // The field is named by its label, which a screen reader then need not
    // read a second time.
    const QString labelText = label != nullptr ? label->property("text").toString() : QString();
    name(field, labelText.isEmpty() ? QStringLiteral("File name") : labelText);
    write(label, "Accessible.ignored", true);
    // The rest of the row is free: the name gets the room to be read whole,
    // up to where the buttons below it end.
    write(field, "Layout.columnSpan", 2);
    write(field, "Layout.rightMargin", read(buttonBox, "Layout.rightMargin"));
    connect(field, SIGNAL(textChanged()), this, SLOT(showNameFromStart()));
    connect(field, SIGNAL(textEdited()), this, SLOT(takeTypedName()));
    showNameFromStart();
}

void QuickFileDialogAmendments::showNameFromStart()
{
    // Only for a name the dialog put there; typing leaves the cursor alone.
    if (m_nameField && !m_nameField->hasActiveFocus())
        m_nameField->setProperty("cursorPosition", 0);
}

void QuickFileDialogAmendments::takeTypedName()
{
    if (m_nameField && m_implementation)
        m_implementation->setProperty("fileName", m_nameField->property("text"));
}

QuickSaveFileDialog::QuickSaveFileDialog(QQmlEngine &engine, QWindow *parentWindow)
    : m_engine(&engine)
    , m_parentWindow(parentWindow)
{
}

QCoro::Task<std::optional<QString>> QuickSaveFileDialog::pickSavePath(SaveFileRequest request)
{
    if (m_engine == nullptr)
        throw dialogFailure();
    QWindow *window = m_parentWindow ? m_parentWindow.data() : QGuiApplication::focusWindow();
    auto dialog = createDialog(*m_engine, window, request);
    SaveFileDialogOutcome outcome;
    QObject::connect(dialog.get(), SIGNAL(accepted()), &outcome, SLOT(accept()));
    QObject::connect(dialog.get(), SIGNAL(rejected()), &outcome, SLOT(reject()));
    // Listening starts before the dialog opens, so no ending is missed.
    auto finished = qCoro(&outcome, &SaveFileDialogOutcome::finished);
    if (!QMetaObject::invokeMethod(dialog.get(), "open"))
        throw dialogFailure();
    std::unique_ptr<QuickFileDialogAmendments> amendments;
    auto *quickWindow = qobject_cast<QQuickWindow *>(window);
    if (QObject *implementation = shownImplementation(quickWindow); implementation && quickWindow)
        amendments = std::make_unique<QuickFileDialogAmendments>(*m_engine, *quickWindow, *implementation);
    const bool accepted = co_await std::move(finished);
    amendments.reset();
    if (!accepted)
        co_return std::nullopt;
    const std::optional<QString> path =
        chosenPath(dialog->property("selectedFile").toUrl(), request.extension);
    co_return path;
}

} // namespace np
