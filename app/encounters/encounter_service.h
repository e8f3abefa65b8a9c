#pragma once

#include "app/encounters/encounter.h"
#include "app/session/authorized_client.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <exception>
#include <optional>

namespace np {

class ProviderContainer;

// The signed-in clinician's open encounters: one page of them, and whether
// the server has more.
struct OpenEncounters {
    QList<Encounter> encounters;
    bool hasMore = false;
};

// The encounter calls of the older REST family, on the session's authorised
// client. They carry patient data, so every request has a time-out, and
// every encounter id must be an identifier before anything is sent. A copy
// of the service may be a temporary: every call takes what it needs before
// its first wait.
class EncounterService {
public:
    // `retry` names what a refused token earns: the guard's one refresh and
    // second attempt, or (`Retry::none`) the status rules below.
    explicit EncounterService(AuthorizedClient client,
                              AuthorizedClient::Retry retry = AuthorizedClient::Retry::refreshOnce);

    QCoro::Task<OpenEncounters> fetchOpenEncounters() const;
    QCoro::Task<Encounter> createEncounter(QDateTime date, QString patientId,
                                           QString primaryProviderId) const;
    // None for an encounter the server does not know or will not confirm.
    QCoro::Task<std::optional<Encounter>> getEncounterById(QString encounterId) const;
    QCoro::Task<QList<Encounter>> fetchEncountersForPatient(QString patientId) const;
    // Returns only when the server confirmed the deletion; raises otherwise.
    QCoro::Task<void> deleteEncounter(QString encounterId) const;
    // The sentence for a refused deletion.
    static QString deleteFailureMessage(const std::exception_ptr &error);

private:
    AuthorizedClient m_client;
    AuthorizedClient::Retry m_retry;
};

// The same calls on the application's authorised client: a refused token
// is refreshed once, and the session ends when none can be had.
QCoro::Task<QList<Encounter>> fetchEncountersForPatient(ProviderContainer &container, QString patientId);
QCoro::Task<OpenEncounters> fetchOpenEncounters(ProviderContainer &container);
QCoro::Task<Encounter> createEncounter(ProviderContainer &container, QDateTime date, QString patientId,
                                       QString primaryProviderId);
QCoro::Task<std::optional<Encounter>> getEncounterById(ProviderContainer &container, QString encounterId);
QCoro::Task<void> deleteEncounter(ProviderContainer &container, QString encounterId);

} // namespace np
