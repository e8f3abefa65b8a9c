#pragma once

#include "app/care_team/problem_review_queue_models.h"
#include "app/patients/patient.h"
#include "foundation/provider.h"
#include "foundation/provider_family.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace np {

class ProviderContainer;

// What ProblemReviewQueueListState::copyWith replaces; a field left empty
// keeps its value. The clear flags empty their message whatever is given.
struct ProblemReviewQueueListStateChanges {
    std::optional<QList<Patient>> patients = std::nullopt;
    std::optional<QString> selectedPatientId = std::nullopt;
    // Drops the selection whatever selectedPatientId says.
    bool clearSelectedPatientId = false;
    std::optional<QList<ProblemReviewQueueItem>> items = std::nullopt;
    std::optional<bool> isLoadingPatients = std::nullopt;
    std::optional<bool> isLoadingQueue = std::nullopt;
    std::optional<QString> errorMessage = std::nullopt;
    std::optional<QString> capabilityMessage = std::nullopt;
    std::optional<QString> selectedStatus = std::nullopt;
    std::optional<bool> includeDeferred = std::nullopt;
    std::optional<bool> deferredOnly = std::nullopt;
    std::optional<int> limit = std::nullopt;
    std::optional<int> offset = std::nullopt;
    std::optional<int> total = std::nullopt;
    bool clearErrorMessage = false;
    bool clearCapabilityMessage = false;
};

// The clinician's assigned patients, the one whose queue is shown, the
// filters and the current page.
struct ProblemReviewQueueListState {
    QList<Patient> patients;
    std::optional<QString> selectedPatientId;
    QList<ProblemReviewQueueItem> items;
    bool isLoadingPatients = false;
    bool isLoadingQueue = false;
    std::optional<QString> errorMessage;
    // Set when the backend has no review workflow to offer.
    std::optional<QString> capabilityMessage;
    QString selectedStatus = QStringLiteral("pending");
    bool includeDeferred = false;
    bool deferredOnly = false;
    int limit = 25;
    int offset = 0;
    int total = 0;

    ProblemReviewQueueListState copyWith(const ProblemReviewQueueListStateChanges &changes) const;

    bool hasItems() const { return !items.isEmpty(); }
    bool hasPatients() const { return !patients.isEmpty(); }
    bool hasError() const;
    bool hasCapabilityIssue() const;

    // The page size the page arithmetic uses: a server that reports a limit
    // below 1 is read as sending the default 25.
    int pageSize() const;
    // 1-based, for "Page x of y".
    int currentPage() const;
    int pageCount() const;
    bool canGoPrevious() const { return offset > 0; }
    bool canGoNext() const { return offset + pageSize() < total; }
};

// Drives the queue list: loads the assigned patients, selects the first and
// loads the pages of its queue under the chosen filters. Nothing it does
// throws to the screen: every failure becomes a message on the state.
//
// Loads may overlap (a filter changed while a page is on its way); only the
// answer to the latest queue load is applied, so a late page of another
// patient or filter never shows under the current choice.
class ProblemReviewQueueListController : public QObject {
    Q_OBJECT

public:
    explicit ProblemReviewQueueListController(ProviderContainer &container, QObject *parent = nullptr);
    ~ProblemReviewQueueListController() override;

    const ProblemReviewQueueListState &state() const { return m_state; }

    QCoro::Task<void> refreshPatients();
    QCoro::Task<void> loadQueue();
    QCoro::Task<void> refreshQueue();
    QCoro::Task<void> selectPatient(QString patientId);
    // Ignored unless one of the four statuses, exactly as written.
    QCoro::Task<void> setStatus(QString status);
    QCoro::Task<void> setIncludeDeferred(bool includeDeferred);
    QCoro::Task<void> setDeferredOnly(bool deferredOnly);
    QCoro::Task<void> nextPage();
    QCoro::Task<void> previousPage();

signals:
    void stateChanged();

private:
    QCoro::Task<void> bootstrap();
    void setState(ProblemReviewQueueListState next);
    void change(const ProblemReviewQueueListStateChanges &changes) { setState(m_state.copyWith(changes)); }

    ProviderContainer *m_container;
    ProblemReviewQueueListState m_state;
    // Counts queue loads; an answer whose load is no longer the latest is dropped.
    std::uint64_t m_queueGeneration = 0;
};

// The list controller while a screen watches it; it bootstraps once made.
extern const Provider<ProblemReviewQueueListController> problemReviewQueueListControllerProvider;

// The key of one item's detail controller.
struct ProblemReviewQueueDetailArgs {
    QString queueItemId;

    friend bool operator==(const ProblemReviewQueueDetailArgs &,
                           const ProblemReviewQueueDetailArgs &) = default;
    friend bool operator<(const ProblemReviewQueueDetailArgs &a, const ProblemReviewQueueDetailArgs &b)
    {
        return a.queueItemId < b.queueItemId;
    }
};
size_t qHash(const ProblemReviewQueueDetailArgs &args, size_t seed = 0) noexcept;

struct ProblemReviewQueueDetailStateChanges {
    std::optional<ProblemReviewQueueDetailResponse> detail = std::nullopt;
    std::optional<bool> isLoading = std::nullopt;
    std::optional<bool> isSubmittingAction = std::nullopt;
    std::optional<bool> isLoadingSpecificity = std::nullopt;
    std::optional<bool> actionsUnavailable = std::nullopt;
    std::optional<bool> specificityUnavailable = std::nullopt;
    std::optional<QString> errorMessage = std::nullopt;
    std::optional<QString> actionMessage = std::nullopt;
    std::optional<QString> actionErrorMessage = std::nullopt;
    std::optional<ProblemReviewSpecificityResponse> specificity = std::nullopt;
    bool clearErrorMessage = false;
    bool clearActionMessage = false;
    bool clearActionErrorMessage = false;
    bool clearSpecificity = false;
};

// One queue item with its history, run and suggestions. The action messages
// are transient: the screen shows each new one once, then clears them.
struct ProblemReviewQueueDetailState {
    std::optional<ProblemReviewQueueDetailResponse> detail;
    bool isLoading = true;
    bool isSubmittingAction = false;
    bool isLoadingSpecificity = false;
    // Once set, stays for the life of the controller: the backend refused
    // actions as not deployed.
    bool actionsUnavailable = false;
    bool specificityUnavailable = false;
    std::optional<QString> errorMessage;
    std::optional<QString> actionMessage;
    std::optional<QString> actionErrorMessage;
    std::optional<ProblemReviewSpecificityResponse> specificity;

    ProblemReviewQueueDetailState copyWith(const ProblemReviewQueueDetailStateChanges &changes) const;

    // A loaded item that is pending while actions are available.
    bool isActionable() const;
};

// Drives one item's detail screen: loads the item and its suggestions and
// submits review actions, each followed by a reload. Nothing it does throws
// to the screen.
class ProblemReviewQueueDetailController : public QObject {
    Q_OBJECT

public:
    ProblemReviewQueueDetailController(ProviderContainer &container, ProblemReviewQueueDetailArgs args,
                                       QObject *parent = nullptr);
    ~ProblemReviewQueueDetailController() override;

    const ProblemReviewQueueDetailState &state() const { return m_state; }
    const ProblemReviewQueueDetailArgs &args() const { return m_args; }

    QCoro::Task<void> load(bool includeLoading = true);
    QCoro::Task<void> refresh();
    QCoro::Task<void> loadSpecificity();
    QCoro::Task<void> submitAction(QString actionType, std::optional<QDateTime> deferUntil = std::nullopt,
                                   std::optional<QString> note = std::nullopt,
                                   std::optional<QString> reasonCode = std::nullopt);
    void clearTransientMessages();

signals:
    void stateChanged();

private:
    void setState(ProblemReviewQueueDetailState next);
    void change(const ProblemReviewQueueDetailStateChanges &changes) { setState(m_state.copyWith(changes)); }

    ProviderContainer *m_container;
    ProblemReviewQueueDetailArgs m_args;
    ProblemReviewQueueDetailState m_state;
};

// One detail controller per item while a screen shows it; it loads once made.
extern const ProviderFamily<ProblemReviewQueueDetailArgs, ProblemReviewQueueDetailController>
    problemReviewQueueDetailControllerProvider;

// Whether the signed-in user's role may use the pilot: hcp or physician.
// Follows the role as it loads and changes.
class ProblemReviewQueueClinicianRole : public QObject {
    Q_OBJECT

public:
    explicit ProblemReviewQueueClinicianRole(QObject *parent = nullptr);

    bool state() const { return m_state; }
    void set(bool next);

signals:
    void stateChanged();

private:
    bool m_state = false;
};

extern const Provider<ProblemReviewQueueClinicianRole> problemReviewQueueClinicianRoleProvider;

} // namespace np
