#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace np {

// What the clinician setup panel says and offers for a phase: its texts,
// its progress bar, its workspace card, its actions and the saved details
// under review. It keeps nothing of its own; everything follows from what
// it is given.
class ClinicianEnrollmentPanelModel : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // The controller's phase and required step names ("requiredStep", "sign_in").
    Q_PROPERTY(QString phase MEMBER m_phase NOTIFY changed)
    Q_PROPERTY(QString requiredStep MEMBER m_requiredStep NOTIFY changed)
    // The stored enrollment has a version.
    Q_PROPERTY(bool versioned MEMBER m_versioned NOTIFY changed)
    Q_PROPERTY(QString workspaceKind MEMBER m_workspaceKind NOTIFY changed)
    Q_PROPERTY(QVariantMap savedDetails MEMBER m_savedDetails NOTIFY changed)
    Q_PROPERTY(bool busy MEMBER m_busy NOTIFY changed)
    Q_PROPERTY(bool canContinue MEMBER m_canContinue NOTIFY changed)

    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool progressShown READ progressShown NOTIFY changed)
    Q_PROPERTY(QString progressLabel READ progressLabel NOTIFY changed)
    // Empty when no workspace card shows.
    Q_PROPERTY(QString workspaceTitle READ workspaceTitle NOTIFY changed)
    // Each {"key": "retry"|"open"|"checkStatus"|"support"|"signIn", "text",
    // "primary", "enabled"}, the primary one first.
    Q_PROPERTY(QVariantList actions READ actions NOTIFY changed)
    Q_PROPERTY(QVariantList primaryActions READ primaryActions NOTIFY changed)
    Q_PROPERTY(QVariantList secondaryActions READ secondaryActions NOTIFY changed)
    // Each {"label", "value"}; empty when no review shows.
    Q_PROPERTY(QVariantList reviewRows READ reviewRows NOTIFY changed)

public:
    explicit ClinicianEnrollmentPanelModel(QObject *parent = nullptr);

    QString label() const;
    QString title() const;
    QString message() const;
    bool progressShown() const;
    QString progressLabel() const;
    QString workspaceTitle() const;
    QVariantList actions() const;
    QVariantList primaryActions() const { return actionsWhere(true); }
    QVariantList secondaryActions() const { return actionsWhere(false); }
    QVariantList reviewRows() const;

signals:
    void changed();

private:
    QVariantList actionsWhere(bool primary) const;

    QString m_phase = QStringLiteral("checking");
    QString m_requiredStep;
    bool m_versioned = false;
    QString m_workspaceKind;
    QVariantMap m_savedDetails;
    bool m_busy = false;
    bool m_canContinue = true;
};

} // namespace np
