#pragma once

#include "app/clinician/analytics_dashboard_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace np {

class IdentityRegistry;
class ProviderContainer;

// The reports screen: the clinician's key metrics, loaded when the screen
// opens and on each refresh, and the way to a chart export through patient
// search. Only the newest load's outcome is shown, while the screen is up
// and the same person is signed in.
class ReportsScreenViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool errorShown READ errorShown NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    // Maps with "label" and "value", in the answer's order.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)

public:
    explicit ReportsScreenViewModel(QObject *parent = nullptr);
    ~ReportsScreenViewModel() override;

    void attach(ProviderContainer &container);
    void detach();

    void classBegin() override;
    void componentComplete() override;

    bool loading() const { return m_loading; }
    bool errorShown() const { return m_errorText.has_value(); }
    QString errorText() const { return m_errorText.value_or(QString()); }
    QVariantList cards() const;
    const QList<KpiCard> &kpiCards() const { return m_cards; }

    // Loads the metrics; done when the load is. Never fails.
    QCoro::Task<void> load();

    Q_INVOKABLE void refresh();
    Q_INVOKABLE void goBack();
    // "Find a patient": the patient search for the signed-in user; nothing
    // without one.
    Q_INVOKABLE void openPatientSearch();

    static QUrl patientSearchScreenUrl();

signals:
    void changed();

private:
    using Self = QPointer<ReportsScreenViewModel>;

    ProviderContainer *m_container = nullptr;
    std::shared_ptr<IdentityRegistry> m_registry;
    bool m_mounted = false;
    bool m_loading = true;
    std::optional<QString> m_errorText;
    QList<KpiCard> m_cards;
    quint64 m_loadGeneration = 0;
};

} // namespace np
