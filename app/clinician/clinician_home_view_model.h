#pragma once

#include "foundation/provider_subscription.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace np {

class ProviderContainer;

// The clinician home's entry points into the other clinical screens. Reads
// the signed-in user from its engine's container; without one nothing opens.
class ClinicianHomeViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    // "Search Patients" is offered only while someone is signed in.
    Q_PROPERTY(bool canSearchPatients READ canSearchPatients NOTIFY changed)

public:
    explicit ClinicianHomeViewModel(QObject *parent = nullptr);
    ~ClinicianHomeViewModel() override;

    bool canSearchPatients() const { return m_canSearchPatients; }

    // Pushes the patient search page for the signed-in user.
    Q_INVOKABLE void searchPatients();

    static QUrl patientSearchScreenUrl();

    void classBegin() override;
    void componentComplete() override;

signals:
    void changed();

private:
    void update();

    ProviderContainer *m_container = nullptr;
    ProviderSubscription m_subscription;
    bool m_canSearchPatients = false;
};

} // namespace np
