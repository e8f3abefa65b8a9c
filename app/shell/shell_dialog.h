#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class QQmlComponent;

namespace np {

// One dialog that a view-model above the navigator shows over every page
// while its state calls for it (the idle warning, the blocking update
// prompt): opened as a route of the application's navigator, followed until
// it closes, and closed where it stands when the state no longer calls for
// it.
class ShellDialog : public QObject {
    Q_OBJECT

public:
    // `routeName` names the dialog's route; `what` opens the debug line of a
    // dialog that could not be shown.
    ShellDialog(QString routeName, QString what, QObject *parent);
    ~ShellDialog() override;

    bool isOpen() const { return !m_dialog.isNull(); }
    QObject *item() const { return m_dialog.data(); }

    // Opens `component` with the properties; false when it could not be
    // asked for (no navigator, no component, a failure to show). One that
    // fails to build closes again at once and is reported through closed().
    bool open(QQmlComponent *component, const QVariantMap &properties);
    // Lets go of the dialog first, so that closing it is not taken for a
    // closing by other hands, then closes it where it is: normally on top,
    // but a route pushed above it must not be the one that goes.
    void close();

signals:
    void openChanged();
    // Closed by other hands (the user, the navigator); `wasOpen` is false for
    // one that never opened.
    void closed(bool wasOpen);

private:
    void ended(QObject *dialog);
    static QCoro::Task<> follow(QCoro::Task<QVariant> closing, QPointer<ShellDialog> self,
                                QPointer<QObject> dialog);

    QString m_routeName;
    QString m_what;
    QPointer<QObject> m_dialog;
};

} // namespace np
