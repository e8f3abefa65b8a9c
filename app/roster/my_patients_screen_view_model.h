#pragma once

#include "app/identity/clinical_workspace_binding.h"
#include "app/patients/patient.h"
#include "app/roster/roster_entry.h"
#include "app/roster/roster_filter.h"
#include "app/roster/roster_list_model.h"
#include "foundation/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace np {

class IdentityRegistry;
class ProviderContainer;

// The signed-in clinician's roster: loads it, filters and sorts it, opens a
// patient's chart or demographics, and removes the clinician's own
// assignment. Every load records which of the patients are now restricted
// and purges what the device holds about them.
//
// Loads are numbered: only the newest one's list, error or expiry is
// applied, so a slow older load can never put a stale roster back on
// screen. Every step that waits checks, when it resumes, that the screen is
// still there and the clinical identity is still the roster's owner.
class MyPatientsScreenViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // Someone is signed in with an access token: the roster may be shown.
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool errorShown READ errorShown NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(np::RosterListModel *patients READ patients CONSTANT)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY changed)
    // Whether the empty list's message is shown: only for a roster that was
    // loaded and shows nobody. A load that failed before any roster arrived
    // has no list to call empty; its banner and the refresh button say it all.
    Q_PROPERTY(bool emptyShown READ emptyShown NOTIFY changed)
    // The empty list's message and the hint under it.
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)

    // Each change of a filter text redraws the list.
    Q_PROPERTY(QString nameFilter READ nameFilter WRITE setNameFilter NOTIFY filtersChanged)
    Q_PROPERTY(QString dobFilter READ dobFilter WRITE setDobFilter NOTIFY filtersChanged)
    Q_PROPERTY(QString mrnFilter READ mrnFilter WRITE setMrnFilter NOTIFY filtersChanged)
    // "name", "dob" or "mrn". The sort settings take effect at the next
    // redraw of the list, not when they change.
    Q_PROPERTY(QString sortField READ sortField WRITE setSortField NOTIFY sortChanged)
    Q_PROPERTY(bool ascending READ ascending WRITE setAscending NOTIFY sortChanged)

public:
    explicit MyPatientsScreenViewModel(QObject *parent = nullptr);
    ~MyPatientsScreenViewModel() override;

    // Starts following the signed-in state and the roster refresh signal,
    // and loads the roster; one made by QML attaches to its engine's
    // container when it is complete.
    void attach(ProviderContainer &container);
    // The screen is gone: running work draws nothing more.
    void detach();

    void classBegin() override;
    void componentComplete() override;

    bool signedIn() const { return m_signedIn; }
    bool loading() const { return m_loading; }
    bool errorShown() const { return m_errorShown; }
    QString errorText() const { return m_errorText.value_or(QString()); }
    RosterListModel *patients() const { return m_list; }
    int shownCount() const { return m_list->rowCount(); }
    bool emptyShown() const { return !m_loading && m_rosterOwner && shownCount() == 0; }
    QString emptyTitle() const;
    QString emptyText() const;

    QString nameFilter() const { return m_query.name; }
    void setNameFilter(const QString &text);
    QString dobFilter() const { return m_query.dob; }
    void setDobFilter(const QString &text);
    QString mrnFilter() const { return m_query.mrn; }
    void setMrnFilter(const QString &text);
    QString sortField() const { return toString(m_query.sortField); }
    // Anything but the three fields is ignored.
    void setSortField(const QString &field);
    bool ascending() const { return m_query.ascending; }
    void setAscending(bool ascending);

    // The roster as last loaded, in the server's order.
    const RosterEntries &allEntries() const { return *m_entries; }
    // The roster's owner: the clinical identity the shown roster was loaded for.
    const ClinicalWorkspaceBindingPtr &rosterOwner() const { return m_rosterOwner; }

    // What a finished load draws: the patients as the roster, loaded for
    // `owner`. Its filter and sort keys are worked out at most once for it,
    // each when a filter or the order first needs it.
    void showLoadedRoster(QList<Patient> patients, ClinicalWorkspaceBindingPtr owner);

    // Loads the roster; done when the load is. Never fails.
    QCoro::Task<void> fetchMyPatients();
    // Recomputes the shown patients from the roster, the filters and the
    // sort settings.
    Q_INVOKABLE void applyFilters();

    // The refresh button.
    Q_INVOKABLE void refresh();
    // "Clear Filters".
    Q_INVOKABLE void clearFilters();
    // The error banner's close button.
    Q_INVOKABLE void dismissError();
    // The app bar's back button.
    Q_INVOKABLE void goBack();
    // "Search": the patient search for the signed-in user; the roster loads
    // again once it is closed.
    Q_INVOKABLE void openSearch();
    // "Sort" and the app bar's sort button.
    Q_INVOKABLE void showSortDialog();
    // A tapped entry: its chart; the roster loads again once it is closed.
    Q_INVOKABLE void openPatient(const QString &patientId);
    // The entry menu's "edit" or "remove".
    Q_INVOKABLE void chooseEntryAction(const QString &patientId, const QString &action);

    static QUrl patientSearchScreenUrl();
    static QUrl sortDialogUrl();
    static QUrl removeAssignmentDialogUrl();

signals:
    void signedInChanged();
    void changed();
    void filtersChanged();
    void sortChanged();

private:
    using Self = QPointer<MyPatientsScreenViewModel>;

    // Each change of a filter text redraws the list.
    void setFilter(QString RosterQuery::*filter, const QString &text);
    void updateSignedIn();
    ClinicalWorkspaceBindingPtr publishedBinding() const;
    const RosterEntry *entryOf(const QString &patientId) const;
    // The roster owner, while it is still the published binding's owner and
    // the signed-in user is its user; none otherwise.
    std::optional<ClinicalWorkspaceBindingPtr> currentOwner() const;
    bool isCurrentLoad(quint64 generation) const { return m_mounted && generation == m_loadGeneration; }
    void clearRoster();
    void showSnackBar(const QString &text, bool error) const;

    static QCoro::Task<void> loadRoster(Self self, ProviderContainer *container,
                                        std::shared_ptr<IdentityRegistry> registry,
                                        ClinicalWorkspaceBindingPtr captured, quint64 generation);
    // Records which patients are restricted now and purges what the device
    // holds about them; with any restricted, the chart, demographics and
    // patient state providers are released.
    static QCoro::Task<void> invalidateRestrictedPatientCaches(ProviderContainer *container,
                                                               QList<Patient> patients);
    // Pushes the route with {"patient", "user"} on a session that can still
    // be used, while the roster's owner is still the signed-in clinician;
    // true once the page it pushed is closed.
    static QCoro::Task<bool> openOnUsableSession(Self self, QString routeName, Patient patient,
                                                 ClinicalWorkspaceBindingPtr owner);
    static QCoro::Task<void> openChart(Self self, Patient patient, ClinicalWorkspaceBindingPtr owner);
    static QCoro::Task<void> openEditDemographics(Self self, Patient patient,
                                                  ClinicalWorkspaceBindingPtr owner);
    static QCoro::Task<void> confirmRemoveAssignment(Self self, Patient patient,
                                                     ClinicalWorkspaceBindingPtr owner);
    static QCoro::Task<void> searchThenReload(Self self, QVariantMap arguments);
    static QCoro::Task<void> sortDialog(Self self);

    ProviderContainer *m_container = nullptr;
    std::shared_ptr<IdentityRegistry> m_registry;
    ProviderSubscription m_authSubscription;
    ProviderSubscription m_refreshSubscription;
    bool m_mounted = false;
    bool m_signedIn = false;

    std::shared_ptr<const RosterEntries> m_entries;
    RosterKeys m_keys;
    RosterListModel *m_list;
    bool m_loading = true;
    bool m_errorShown = false;
    std::optional<QString> m_errorText;
    ClinicalWorkspaceBindingPtr m_rosterOwner;
    RosterQuery m_query;
    quint64 m_loadGeneration = 0;
};

} // namespace np
