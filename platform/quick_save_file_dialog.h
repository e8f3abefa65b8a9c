#pragma once

#include "platform/platform_export.h"
#include "platform/save_file_dialog.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

class QQmlEngine;
class QWindow;

namespace np {

// Qt Quick Dialogs' FileDialog in save mode, application-modal, over the
// given window (none: over whichever window is active).
class NP_PLATFORM_EXPORT QuickSaveFileDialog : public SaveFileDialog {
public:
    explicit QuickSaveFileDialog(QQmlEngine &engine, QWindow *parentWindow = nullptr);
    QCoro::Task<std::optional<QString>> pickSavePath(SaveFileRequest request) override;

private:
    QPointer<QQmlEngine> m_engine;
    QPointer<QWindow> m_parentWindow;
};

// Qt's own dialog (as Qt 6.4 draws it where the desktop offers none) leaves
// a screen reader without a name for its "up" button and its folder field,
// names its file name field by nothing although a label sits beside it,
// lets a screen reader's "Press" do nothing on its buttons, shows a long
// suggested name by its end, cut at its start, takes Return on none of its
// buttons (only Space), and counts a typed name only once Return is pressed
// in the field. This puts those right for as long as it lives
// (the dialog's time on screen), through the parts the dialog keeps in its
// attached object.
class QuickFileDialogAmendments : public QObject {
    Q_OBJECT
public:
    // `implementation` is what Qt shows for the dialog over `window`.
    QuickFileDialogAmendments(QQmlEngine &engine, QQuickWindow &window, QObject &implementation);
    ~QuickFileDialogAmendments() override;

protected:
    // Return and Enter press the focused button of the dialog as Space does.
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void showNameFromStart();
    void takeTypedName();

private:
    bool inside(const QQuickItem *item) const;
    QVariant read(QObject *item, const char *property) const;
    void write(QObject *item, const char *property, const QVariant &value) const;
    void name(QObject *item, const QString &text) const;
    void makePressable(QQuickItem *button);
    void tieNameField(QQuickItem *label, QQuickItem *field, QObject *buttonBox);

    QPointer<QQuickWindow> m_window;
    QPointer<QObject> m_implementation;
    QQuickItem *m_popupItem = nullptr;
    QPointer<QQuickItem> m_nameField;
    QObject *m_scope = nullptr;
};

// Turns the dialog's two endings into one signal a coroutine can await.
class SaveFileDialogOutcome : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
public Q_SLOTS:
    void accept() { Q_EMIT finished(true); }
    void reject() { Q_EMIT finished(false); }
Q_SIGNALS:
    void finished(bool accepted);
};

} // namespace np
