#pragma once

#include "app/ambient/encounter_documentation_mode.h"
#include "app/encounters/clinical_encounter_route_args.h"
#include "foundation/provider_subscription.h"

#include <QMetaObject>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

class AuthState;
class ProviderContainer;

// The encounter screen of "/new-note": it captures the encounter with the
// signed-in identity once, and from then on shows one page for it (the
// dictation page, a note's workspace, the ambient page or the chooser
// between them) only while that identity still permits the encounter;
// otherwise a sentence. Once the identity moved away, or the screen was
// given another encounter, it is retired for good: coming back later is
// a new visit from the chart, with a new capture.
class EncounterWorkspaceModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // The route's arguments; undefined stands for absent. Set before the
    // screen completes; a later change of any of them retires the screen.
    Q_PROPERTY(QVariant patient READ patient WRITE setPatient NOTIFY argumentsChanged)
    Q_PROPERTY(QVariant user READ user WRITE setUser NOTIFY argumentsChanged)
    Q_PROPERTY(QVariant encounterId READ encounterId WRITE setEncounterId NOTIFY argumentsChanged)
    Q_PROPERTY(QVariant initialCaptureMode READ initialCaptureMode WRITE setInitialCaptureMode NOTIFY
                   argumentsChanged)
    Q_PROPERTY(QVariant initialNoteId READ initialNoteId WRITE setInitialNoteId NOTIFY argumentsChanged)
    Q_PROPERTY(QVariant dictationDraftBinding READ dictationDraftBinding WRITE setDictationDraftBinding NOTIFY
                   argumentsChanged)
    // What to show: a named page with its properties, or, when the name is
    // empty, the unavailable page with its sentence.
    Q_PROPERTY(QString pageName READ pageName NOTIFY dispatchChanged)
    Q_PROPERTY(QVariantMap pageProperties READ pageProperties NOTIFY dispatchChanged)
    Q_PROPERTY(QString unavailableText READ unavailableText NOTIFY dispatchChanged)
    Q_PROPERTY(bool dictationEnabled READ dictationEnabled NOTIFY dictationEnabledChanged)
    Q_PROPERTY(bool retired READ retired NOTIFY dispatchChanged)

public:
    explicit EncounterWorkspaceModel(QObject *parent = nullptr);
    ~EncounterWorkspaceModel() override;

    QVariant patient() const { return m_patient; }
    void setPatient(const QVariant &value);
    QVariant user() const { return m_user; }
    void setUser(const QVariant &value);
    QVariant encounterId() const { return m_encounterId; }
    void setEncounterId(const QVariant &value);
    QVariant initialCaptureMode() const { return m_initialCaptureMode; }
    void setInitialCaptureMode(const QVariant &value);
    QVariant initialNoteId() const { return m_initialNoteId; }
    void setInitialNoteId(const QVariant &value);
    QVariant dictationDraftBinding() const { return m_dictationDraftBinding; }
    void setDictationDraftBinding(const QVariant &value);

    QString pageName() const { return m_pageName; }
    QVariantMap pageProperties() const { return m_pageProperties; }
    QString unavailableText() const { return m_unavailableText; }
    bool dictationEnabled() const;
    bool retired() const { return m_retired; }
    const std::optional<ClinicalEncounterRouteArgs> &encounterArgs() const { return m_encounterArgs; }
    std::optional<EncounterDocumentationMode> documentationMode() const { return m_mode; }

    // The chooser's answer (an EncounterDocumentation.Mode). Only the first
    // choice counts, only while permitted, and dictation only while enabled.
    // The chooser's choice, as the capture mode it stands for ("ambient" or
    // "dictation").
    Q_INVOKABLE void selectDocumentationMode(const QString &captureMode);
    // Leaves the screen.
    Q_INVOKABLE void back();

    // What the dictation page calls once its note is signed, with the
    // server's sign result. Throws FormatException when the result names no
    // note; otherwise, while still permitted, refreshes the open drafts and
    // returns to the clinician home.
    void handleDictationSigned(const QVariantMap &signResult);
    // The same for QML: the failure's message, or empty.
    Q_INVOKABLE QString dictationSigned(const QVariantMap &signResult);

    // Used without QML: attaches to a container directly and starts.
    void attach(ProviderContainer &container);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void argumentsChanged();
    void dispatchChanged();
    void dictationEnabledChanged();

private:
    void start();
    bool permitted() const;
    bool permittedWith(const AuthState &state) const;
    void identityChanged();
    void changeArgument(QVariant &argument, const QVariant &value);
    void dispatch();
    void show(QString pageName, QVariantMap properties, QString unavailableText);

    ProviderContainer *m_container = nullptr;
    bool m_started = false;
    QVariant m_patient;
    QVariant m_user;
    QVariant m_encounterId;
    QVariant m_initialCaptureMode;
    QVariant m_initialNoteId;
    QVariant m_dictationDraftBinding;

    std::optional<ClinicalEncounterRouteArgs> m_encounterArgs;
    std::optional<EncounterDocumentationMode> m_mode;
    bool m_retired = false;

    QString m_pageName;
    QVariantMap m_pageProperties;
    QString m_unavailableText;
    bool m_dispatched = false;

    QMetaObject::Connection m_bindingConnection;
    ProviderSubscription m_authWatch;
    ProviderSubscription m_dictationWatch;
};

// Leaves the clinician home as the only page, after a dictated note was
// signed.
void navigateToHcpDashboardAfterDictationSign();

} // namespace np
