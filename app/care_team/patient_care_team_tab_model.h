#pragma once

#include "app/care_team/patient_care_team_invitation_list.h"
#include "app/care_team/patient_care_team_records.h"
#include "app/patient_notes/patient_notes_live_flag.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace np {

// One patient's care team as the Care Team tab draws it: the overview, the
// invite view and a received invitation, over its own copy of the
// presentation. It reaches the server only through the actions its
// workspace hands it, runs one action, reload, page or detail load at a time
// (a clinician search has a flag of its own), and after every successful
// action shows the reloaded overview. Failures are one fixed sentence per
// operation; work that finishes after the tab closed or was handed another
// presentation changes nothing.
class PatientCareTeamTabModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the care-team workspace")

    Q_PROPERTY(bool available READ available NOTIFY changed)
    // "overview", "invite" or "received".
    Q_PROPERTY(QString view READ view NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool searching READ searching NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

    // Overview.
    Q_PROPERTY(bool inviteShown READ inviteShown NOTIFY changed)
    Q_PROPERTY(QString departedNotice READ departedNotice NOTIFY changed)
    // Per member: "avatar", "name", "detail", "label".
    Q_PROPERTY(QVariantList roster READ roster NOTIFY changed)
    Q_PROPERTY(QString sharingStatus READ sharingStatus NOTIFY changed)
    Q_PROPERTY(QString practiceBasisLine READ practiceBasisLine NOTIFY changed)
    Q_PROPERTY(bool leaveShown READ leaveShown NOTIFY changed)
    Q_PROPERTY(bool rejoinShown READ rejoinShown NOTIFY changed)
    Q_PROPERTY(bool practiceSharingShown READ practiceSharingShown NOTIFY changed)
    Q_PROPERTY(QString practiceSharingLine READ practiceSharingLine NOTIFY changed)
    Q_PROPERTY(bool withdrawPracticeShown READ withdrawPracticeShown NOTIFY changed)
    Q_PROPERTY(bool hasIdentity READ hasIdentity NOTIFY changed)
    Q_PROPERTY(np::PatientCareTeamInvitationListModel *sentInvitations READ sentInvitations CONSTANT)
    Q_PROPERTY(np::PatientCareTeamInvitationListModel *receivedInvitations READ receivedInvitations CONSTANT)
    Q_PROPERTY(bool moreSent READ moreSent NOTIFY changed)
    Q_PROPERTY(bool moreReceived READ moreReceived NOTIFY changed)

    // Invite view.
    Q_PROPERTY(QString inviteLine READ inviteLine NOTIFY changed)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY changed)
    Q_PROPERTY(bool searchEnabled READ searchEnabled NOTIFY changed)
    // Per result: "practitionerId", "name", "roles", "chosen".
    Q_PROPERTY(QVariantList searchResults READ searchResults NOTIFY changed)
    Q_PROPERTY(bool practiceNotesShown READ practiceNotesShown NOTIFY changed)
    Q_PROPERTY(
        bool includePracticeNotes READ includePracticeNotes WRITE setIncludePracticeNotes NOTIFY changed)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)

    // Received view.
    Q_PROPERTY(QString invitedByLine READ invitedByLine NOTIFY changed)
    Q_PROPERTY(QString receivedPatientName READ receivedPatientName NOTIFY changed)
    Q_PROPERTY(QString receivedBorn READ receivedBorn NOTIFY changed)
    // "verifiedLinked", "currentChartNeedsConfirmation" or "conflict".
    Q_PROPERTY(QString linkState READ linkState NOTIFY changed)
    Q_PROPERTY(QString currentChartLine READ currentChartLine NOTIFY changed)
    Q_PROPERTY(bool confirmCurrentChart READ confirmCurrentChart WRITE setConfirmCurrentChart NOTIFY changed)
    Q_PROPERTY(QString acceptLabel READ acceptLabel NOTIFY changed)
    Q_PROPERTY(bool canAccept READ canAccept NOTIFY changed)

public:
    static constexpr int searchLimit = 80;
    static constexpr int resultLimit = 20;

    explicit PatientCareTeamTabModel(QObject *parent = nullptr);
    ~PatientCareTeamTabModel() override;

    // From the workspace on every build. A closed tab stays closed; a flag
    // that is down closes it; another presentation object drops running
    // work and starts over on the overview, the same one keeps the state.
    void setInputs(std::shared_ptr<const PatientCareTeamTabPresentation> presentation,
                   std::shared_ptr<const PatientCareTeamActions> actions, PatientNotesLiveFlag *liveFlag);
    // For good.
    void close();

    const PatientCareTeamTabPresentation &presentation() const { return *m_presentation; }
    bool closed() const { return m_closed; }
    bool available() const;
    QString view() const;
    bool busy() const { return m_busy; }
    bool searching() const { return m_searching; }
    QString errorText() const { return m_error.value_or(QString()); }

    bool inviteShown() const;
    QString departedNotice() const;
    QVariantList roster() const;
    QString sharingStatus() const;
    QString practiceBasisLine() const;
    bool leaveShown() const;
    bool rejoinShown() const;
    bool practiceSharingShown() const;
    QString practiceSharingLine() const;
    bool withdrawPracticeShown() const;
    bool hasIdentity() const;
    PatientCareTeamInvitationListModel *sentInvitations() const { return m_sent; }
    PatientCareTeamInvitationListModel *receivedInvitations() const { return m_received; }
    bool moreSent() const { return m_sentCursor.has_value(); }
    bool moreReceived() const { return m_receivedCursor.has_value(); }

    QString inviteLine() const;
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    bool searchEnabled() const;
    QVariantList searchResults() const;
    bool practiceNotesShown() const;
    bool includePracticeNotes() const { return m_includePracticeNotes; }
    void setIncludePracticeNotes(bool value);
    bool canSend() const;

    QString invitedByLine() const;
    QString receivedPatientName() const;
    QString receivedBorn() const;
    QString linkState() const;
    QString currentChartLine() const;
    bool confirmCurrentChart() const { return m_confirmCurrentChart; }
    void setConfirmCurrentChart(bool value);
    QString acceptLabel() const;
    bool canAccept() const;

    // "Born Fri, Mar 7, 1952" in the default locale's words, the date as
    // written whatever the local zone; "Date of birth not recorded" without one.
    static QString bornText(const std::optional<QDate> &birthDate);
    static QUrl confirmDialogUrl();

    Q_INVOKABLE void beginInvite();
    Q_INVOKABLE void backToOverview();
    Q_INVOKABLE void search();
    Q_INVOKABLE void choose(const QString &practitionerId);
    Q_INVOKABLE void sendInvitation();
    Q_INVOKABLE void cancelInvitation(int row);
    Q_INVOKABLE void leave();
    Q_INVOKABLE void rejoin();
    Q_INVOKABLE void withdrawPractice();
    Q_INVOKABLE void openReceived(int row);
    Q_INVOKABLE void accept();
    Q_INVOKABLE void decline();
    Q_INVOKABLE void reload();
    // The error notice's "Retry": the search again in the invite view, a
    // reload elsewhere.
    Q_INVOKABLE void retry();
    Q_INVOKABLE void loadMore(bool received);
    Q_INVOKABLE void changePatient();

signals:
    void changed();

private:
    enum class View { overview, invite, received };
    using Self = QPointer<PatientCareTeamTabModel>;
    using Action = std::function<QCoro::Task<>(const PatientCareTeamActions &actions)>;

    bool isCurrent(quint64 generation) const;
    bool live() const;
    void take(std::shared_ptr<const PatientCareTeamTabPresentation> presentation);
    void resetToOverview();
    void resetInvitationPages();
    bool activeMember() const;
    bool departed() const;
    // Starts an operation that holds `_busy`; false when one may not start.
    bool startBusy();
    void mutate(Action action, bool thenInvite = false);
    void confirm(QString title, QString message, QString confirmLabel, Action action);

    static QCoro::Task<void> runMutate(Self self, quint64 generation,
                                       std::shared_ptr<const PatientCareTeamActions> actions, Action action,
                                       bool thenInvite);
    static QCoro::Task<void> runReload(Self self, quint64 generation,
                                       std::shared_ptr<const PatientCareTeamActions> actions);
    static QCoro::Task<void> runSearch(Self self, quint64 generation,
                                       std::shared_ptr<const PatientCareTeamActions> actions, QString query);
    static QCoro::Task<void> runLoadMore(Self self, quint64 generation,
                                         std::shared_ptr<const PatientCareTeamActions> actions,
                                         PatientCareTeamInvitationDirection direction, QString cursor);
    static QCoro::Task<void> runOpenReceived(Self self, quint64 generation,
                                             std::shared_ptr<const PatientCareTeamActions> actions,
                                             PatientCareTeamVersionedId invitation);
    static QCoro::Task<void> runConfirm(Self self, QString title, QString message, QString confirmLabel,
                                        Action action);

    std::shared_ptr<const PatientCareTeamTabPresentation> m_presentation;
    std::shared_ptr<const PatientCareTeamActions> m_actions;
    QPointer<PatientNotesLiveFlag> m_live;
    QMetaObject::Connection m_liveWatch;
    QString m_searchText;
    View m_view = View::overview;
    std::optional<PatientCareTeamReceivedInvitation> m_opened;
    PatientCareTeamInvitationListModel *m_sent;
    PatientCareTeamInvitationListModel *m_received;
    std::optional<QString> m_sentCursor;
    std::optional<QString> m_receivedCursor;
    QList<PatientCareTeamClinicianSearchResult> m_results;
    std::optional<QString> m_chosen; // practitioner id
    bool m_includePracticeNotes = false;
    bool m_confirmCurrentChart = false;
    bool m_busy = false;
    bool m_searching = false;
    bool m_closed = false;
    std::optional<QString> m_error;
    quint64 m_generation = 0;
};

} // namespace np
