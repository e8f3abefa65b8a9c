#pragma once

#include "app/identity/auth_identity_binding.h"
#include "app/identity/clinical_workspace_binding.h"
#include "app/identity/user.h"
#include "app/patients/patient_directory_entry.h"
#include "app/patients/patient_directory_results_model.h"
#include "app/patients/patient_search_field_controller.h"
#include "app/patients/patient_search_results_model.h"
#include "app/patients/patient_search_snapshot.h"
#include "app/patients/published_binding_watch.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace np {

class IdentityRegistry;
class ProviderContainer;

// The patient search screen of a clinician in clinical mode: the authorised
// charts the search field finds, the organisation directory's matches for
// the same text, and the opening of a chart from either (the directory's
// only after the clinician confirms a treatment purpose). Every step that
// waits checks, when it resumes, that the clinical identity it began under
// is still the signed-in one and that the screen's user still is; answers
// for an outdated query or identity are dropped without a word.
class PatientSearchScreenViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    // The np::User the screen serves.
    Q_PROPERTY(QVariant user READ user WRITE setUser NOTIFY userChanged)
    Q_PROPERTY(np::PatientSearchFieldController *field READ field CONSTANT)
    Q_PROPERTY(np::PatientSearchResultsModel *results READ results CONSTANT)
    Q_PROPERTY(np::PatientDirectoryResultsModel *directoryResults READ directoryResults CONSTANT)

    Q_PROPERTY(bool showsError READ showsError NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool showsSearching READ showsSearching NOTIFY changed)
    Q_PROPERTY(bool showsCount READ showsCount NOTIFY changed)
    Q_PROPERTY(bool showsPlaceholder READ showsPlaceholder NOTIFY changed)
    Q_PROPERTY(int resultCount READ resultCount NOTIFY changed)

    Q_PROPERTY(bool directoryLoading READ directoryLoading NOTIFY changed)
    Q_PROPERTY(bool directorySearched READ directorySearched NOTIFY changed)
    Q_PROPERTY(bool directoryHasMore READ directoryHasMore NOTIFY changed)
    Q_PROPERTY(QString directoryError READ directoryError NOTIFY changed)
    Q_PROPERTY(int directoryCount READ directoryCount NOTIFY changed)

    Q_PROPERTY(bool openInProgress READ openInProgress NOTIFY changed)

public:
    static constexpr int directoryLimit = 25;

    explicit PatientSearchScreenViewModel(QObject *parent = nullptr);
    ~PatientSearchScreenViewModel() override;

    // Takes the published binding and listens to it; one made by QML
    // attaches to its engine's container when it is complete.
    void attach(ProviderContainer &container);
    // The screen is gone: running work drops its results.
    void detach();

    void classBegin() override;
    void componentComplete() override;

    QVariant user() const;
    void setUser(const QVariant &user);
    void setUser(const User &user);

    PatientSearchFieldController *field() const { return m_field; }
    PatientSearchResultsModel *results() const { return m_results; }
    PatientDirectoryResultsModel *directoryResults() const { return m_directoryResults; }

    const PatientSearchSnapshot &snapshot() const { return m_snapshot; }
    bool showsError() const { return m_snapshot.error.has_value(); }
    QString errorText() const { return m_snapshot.error.value_or(QString()); }
    bool showsSearching() const { return m_snapshot.isSearching; }
    bool showsCount() const;
    bool showsPlaceholder() const { return !m_snapshot.hasSearched; }
    int resultCount() const { return int(m_snapshot.results.size()); }

    bool directoryLoading() const { return m_directory.loading; }
    bool directorySearched() const { return m_directory.searched; }
    bool directoryHasMore() const { return m_directory.hasMore; }
    QString directoryError() const { return m_directory.error.value_or(QString()); }
    int directoryCount() const { return int(m_directory.matches.size()); }
    const QList<PatientDirectoryEntry> &directoryMatches() const { return m_directory.matches; }
    bool directoryRequested() const { return m_directory.requested; }

    bool openInProgress() const { return m_openingPatientId.has_value() || m_openingDirectoryId.has_value(); }
    const std::optional<QString> &openingPatientId() const { return m_openingPatientId; }
    const std::optional<QString> &openingDirectoryId() const { return m_openingDirectoryId; }

    // The app bar's back button.
    Q_INVOKABLE void goBack();
    // The app bar's refresh: empties the box.
    Q_INVOKABLE void refresh();
    // The error bar's close button.
    Q_INVOKABLE void dismissError();
    // A tapped authorised card.
    Q_INVOKABLE void openPatient(const QString &patientId);
    // A tapped directory card.
    Q_INVOKABLE void openDirectoryEntry(const QString &directoryId);

signals:
    void userChanged();
    void changed();

private:
    struct DirectorySection {
        QList<PatientDirectoryEntry> matches;
        bool loading = false;
        bool searched = false;
        bool hasMore = false;
        std::optional<QString> error;
        QString query;
        bool requested = false;
    };

    using CurrencyCheck = std::function<bool()>;

    void onSnapshot(const PatientSearchSnapshot &snapshot);
    void onBindingChanged();
    void resetDirectory();
    void syncModels();
    void setOpeningPatient(std::optional<QString> patientId);
    void setOpeningDirectoryEntry(std::optional<QString> directoryId);
    QString userId() const;
    ClinicalWorkspaceBindingPtr publishedBinding() const { return m_binding.published(); }
    bool userIsSignedIn() const;
    bool isTopRoute() const;
    bool isDirectoryRequestCurrent(const QString &query, const ClinicalWorkspaceBindingPtr &binding,
                                   qint64 generation) const;
    bool isEntryContextCurrent(const ClinicalWorkspaceBindingPtr &binding,
                               const AuthIdentityBinding &identity) const;
    void showError(const QString &text) const;

    static QCoro::Task<void> searchDirectory(QPointer<PatientSearchScreenViewModel> self,
                                             ProviderContainer *container, QString query,
                                             ClinicalWorkspaceBindingPtr binding, qint64 generation);
    static QCoro::Task<void> openAuthorised(QPointer<PatientSearchScreenViewModel> self,
                                            ProviderContainer *container, Patient patient,
                                            ClinicalWorkspaceBindingPtr binding, AuthIdentityBinding identity,
                                            qint64 generation);
    static QCoro::Task<void> openFromDirectory(QPointer<PatientSearchScreenViewModel> self,
                                               ProviderContainer *container, QString directoryId,
                                               ClinicalWorkspaceBindingPtr binding,
                                               AuthIdentityBinding identity);
    // Opens the chart route on a session that can still be used and waits
    // until it is closed.
    static QCoro::Task<void> openPatientWithWorkspace(QPointer<PatientSearchScreenViewModel> self,
                                                      ProviderContainer *container, Patient patient,
                                                      ClinicalWorkspaceBindingPtr binding,
                                                      std::optional<User> boundUser, CurrencyCheck isCurrent);

    ProviderContainer *m_container = nullptr;
    PublishedBindingWatch m_binding;
    bool m_mounted = false;
    std::optional<User> m_user;
    PatientSearchFieldController *m_field;
    PatientSearchResultsModel *m_results;
    PatientDirectoryResultsModel *m_directoryResults;
    PatientSearchSnapshot m_snapshot;
    DirectorySection m_directory;
    qint64 m_directoryGeneration = 0;
    qint64 m_openGeneration = 0;
    std::optional<QString> m_openingPatientId;
    std::optional<QString> m_openingDirectoryId;
};

} // namespace np
