#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

class AppNavigator;

// What the reviewer chose in the action sheet: the action, and for the
// actions that ask for them the reason, the note and the defer instant. The
// sheet sends nothing itself; whoever opened it submits this.
class ProblemReviewActionSelection {
    Q_GADGET
    Q_PROPERTY(QString actionType READ actionType CONSTANT)

public:
    ProblemReviewActionSelection() = default;
    ProblemReviewActionSelection(QString actionType, std::optional<QString> reasonCode,
                                 std::optional<QString> note, std::optional<QDateTime> deferUntil);

    // Accepting asks for nothing more.
    static ProblemReviewActionSelection accept();

    const QString &actionType() const { return m_actionType; }
    const std::optional<QString> &reasonCode() const { return m_reasonCode; }
    const std::optional<QString> &note() const { return m_note; }
    const std::optional<QDateTime> &deferUntil() const { return m_deferUntil; }

    friend bool operator==(const ProblemReviewActionSelection &,
                           const ProblemReviewActionSelection &) = default;

private:
    QString m_actionType;
    std::optional<QString> m_reasonCode;
    std::optional<QString> m_note;
    std::optional<QDateTime> m_deferUntil;
};

// Shows the action sheet over the current page and completes with the
// reviewer's choice, or none when the sheet was dismissed.
QCoro::Task<std::optional<ProblemReviewActionSelection>>
showProblemReviewActionSheet(AppNavigator &navigator);

// The sheet's four actions. Accepting closes the sheet at once; the other
// three open their dialog over the sheet, and the sheet closes only when
// the dialog comes back with a selection: cancelling returns to the sheet.
class ProblemReviewActionSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The actions in the order the sheet lists them.
    Q_PROPERTY(QStringList actionTypes READ actionTypes CONSTANT)
    // A dialog of the sheet is open.
    Q_PROPERTY(bool dialogOpen READ dialogOpen NOTIFY dialogOpenChanged)

public:
    explicit ProblemReviewActionSheetModel(QObject *parent = nullptr);

    static QStringList actionTypes();
    Q_INVOKABLE static QString actionLabel(const QString &actionType);
    bool dialogOpen() const { return m_dialogOpen; }

    // A tile was chosen.
    Q_INVOKABLE void choose(const QString &actionType);

    static QUrl sheetUrl();
    static QUrl dialogUrl();

signals:
    // The sheet closes with this selection (a ProblemReviewActionSelection).
    void selected(const QVariant &selection);
    void dialogOpenChanged();

private:
    static QCoro::Task<void> runDialog(QPointer<ProblemReviewActionSheetModel> self, QString actionType);

    bool m_dialogOpen = false;
};

// One of the reject, defer and supersede dialogs: the reason (always one
// chosen, the first to start with), the defer period for deferring, and the
// note. The defer instant is taken from the clock when "Submit" is pressed.
class ProblemReviewActionDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString actionType READ actionType WRITE setActionType NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QStringList reasonLabels READ reasonLabels NOTIFY changed)
    Q_PROPERTY(int reasonIndex READ reasonIndex NOTIFY changed)
    Q_PROPERTY(bool offersPeriods READ offersPeriods NOTIFY changed)
    Q_PROPERTY(QStringList periodLabels READ periodLabels NOTIFY changed)
    Q_PROPERTY(int periodIndex READ periodIndex NOTIFY changed)

public:
    explicit ProblemReviewActionDialogModel(QObject *parent = nullptr);

    const QString &actionType() const { return m_actionType; }
    void setActionType(const QString &actionType);
    QString title() const;
    QStringList reasonLabels() const;
    int reasonIndex() const { return m_reasonIndex; }
    bool offersPeriods() const;
    QStringList periodLabels() const;
    int periodIndex() const { return m_periodIndex; }

    // An index outside the list (a cleared choice) changes nothing.
    Q_INVOKABLE void chooseReason(int index);
    Q_INVOKABLE void choosePeriod(int index);

    // The selection "Submit" closes the dialog with.
    ProblemReviewActionSelection selection(const QString &noteText) const;
    Q_INVOKABLE QVariant submit(const QString &noteText) const;

signals:
    void changed();

private:
    QString m_actionType;
    int m_reasonIndex = 0;
    int m_periodIndex = 0;
};

} // namespace np

Q_DECLARE_METATYPE(np::ProblemReviewActionSelection)
