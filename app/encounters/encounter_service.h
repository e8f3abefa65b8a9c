#pragma once

#include "app/encounters/encounter.h"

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

// The encounter calls of the older REST family. They carry patient data and
// the token, so every request goes out on a pinned client of its own with a
// time-out, and every encounter id must be an identifier before anything is
// sent. The token is the caller's: run these inside the session guard.
class EncounterService {
public:
    EncounterService() = delete;

    static QCoro::Task<OpenEncounters> fetchOpenEncounters(QString token);
    static QCoro::Task<Encounter> createEncounter(QDateTime date, QString patientId,
                                                  QString primaryProviderId, QString token);
    // None for an encounter the server does not know or will not confirm.
    static QCoro::Task<std::optional<Encounter>> getEncounterById(QString encounterId, QString token);
    static QCoro::Task<QList<Encounter>> fetchEncountersForPatient(QString patientId, QString token);
    // Returns only when the server confirmed the deletion; raises otherwise.
    static QCoro::Task<void> deleteEncounter(QString encounterId, QString token);
    // The sentence for a refused deletion.
    static QString deleteFailureMessage(const std::exception_ptr &error);
};

// The same calls with the token of the signed-in session, refreshed once on
// a 401 and ending the session when none can be had.
QCoro::Task<QList<Encounter>> fetchEncountersForPatient(ProviderContainer &container, QString patientId);
QCoro::Task<OpenEncounters> fetchOpenEncounters(ProviderContainer &container);
QCoro::Task<Encounter> createEncounter(ProviderContainer &container, QDateTime date, QString patientId,
                                       QString primaryProviderId);
QCoro::Task<std::optional<Encounter>> getEncounterById(ProviderContainer &container, QString encounterId);
QCoro::Task<void> deleteEncounter(ProviderContainer &container, QString encounterId);

} // namespace np
