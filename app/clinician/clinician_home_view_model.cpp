#include "app/clinician/clinician_home_view_model.h"

#include "app/identity/auth_state_notifier.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

namespace np {

ClinicianHomeViewModel::ClinicianHomeViewModel(QObject *parent)
    : QObject(parent)
{
}

ClinicianHomeViewModel::~ClinicianHomeViewModel() = default;

QUrl ClinicianHomeViewModel::patientSearchScreenUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/NolderParvex/Patients/PatientSearchScreen.qml"));
}

void ClinicianHomeViewModel::classBegin() {}

void ClinicianHomeViewModel::componentComplete()
{
    m_container = qmlProviderContainer(this);
    if (m_container == nullptr)
        return;
    m_subscription =
        m_container->listen(authStateProvider, [this](const AuthState &, const AuthState &) { update(); });
    update();
}

void ClinicianHomeViewModel::update()
{
    const bool signedIn = m_container != nullptr && m_container->read(authStateProvider)->state().user();
    if (signedIn == m_canSearchPatients)
        return;
    m_canSearchPatients = signedIn;
    emit changed();
}

void ClinicianHomeViewModel::searchPatients()
{
    if (m_container == nullptr)
        return;
    const auto user = m_container->read(authStateProvider)->state().user();
    AppNavigator *navigator = appNavigatorKey();
    if (!user || navigator == nullptr)
        return;
    spawn(navigator->push(patientSearchScreenUrl(), {{QStringLiteral("user"), QVariant::fromValue(*user)}}));
}

} // namespace np
