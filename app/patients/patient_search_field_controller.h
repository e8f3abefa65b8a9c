#pragma once

#include "app/identity/clinical_workspace_binding.h"
#include "app/patients/patient_search_snapshot.h"
#include "app/patients/published_binding_watch.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

namespace np {

class ProviderContainer;
class Timer;

// The logic of the patient search box: it holds the box's text, waits for
// the typing to pause, runs the full-text search of the signed-in
// clinician's patients in clinical mode, drops every answer that arrives for
// an outdated query or identity, and hands its whole state to its owner as a
// snapshot after every change (snapshotPublished). It shows no results
// itself.
//
// A controller made by QML attaches to its engine's state container when it
// is complete; one made in C++ is attached by its owner. It publishes from
// then until it is detached or destroyed.
class PatientSearchFieldController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY snapshotChanged)

public:
    static constexpr std::chrono::milliseconds debounceDelay{300};
    static constexpr qsizetype minimumQueryLength = 2;

    explicit PatientSearchFieldController(QObject *parent = nullptr);
    ~PatientSearchFieldController() override;

    // Starts listening to the published binding and remembers it.
    void attach(ProviderContainer &container);
    // Stops the timer and the listening; publishes nothing afterwards.
    void detach();

    void classBegin() override;
    void componentComplete() override;

    QString text() const { return m_text; }
    bool enabled() const { return m_enabled; }
    // Turning it off drops pending work and resets the snapshot to the
    // text, quietly.
    void setEnabled(bool enabled);
    bool isSearching() const { return m_snapshot.isSearching; }
    const PatientSearchSnapshot &snapshot() const { return m_snapshot; }

    // For tests and the owner's checks.
    qint64 generation() const { return m_generation; }
    const std::optional<QString> &inFlightQuery() const { return m_inFlightQuery; }
    bool isWaiting() const;
    bool isAttached() const { return m_mounted; }

    // Every change of the box's text, typed or set by the owner.
    Q_INVOKABLE void edit(const QString &text);
    // The keyboard's search action.
    Q_INVOKABLE void submit(const QString &text);
    // Empties the box; reacts as to any edit.
    Q_INVOKABLE void clear();

signals:
    void textChanged();
    void enabledChanged();
    void snapshotChanged();
    // Every snapshot published, in order.
    void snapshotPublished(const np::PatientSearchSnapshot &snapshot);

private:
    void publish(PatientSearchSnapshot snapshot);
    // The snapshot of the text alone, without telling the owner.
    void resetQuietly();
    void dropPendingWork();
    // Empties the box without reacting to it, and publishes the empty snapshot.
    void emptyBox();
    void setTextQuietly(const QString &text);
    void runSearch(QString query);
    void onBindingChanged();
    bool isCurrent(qint64 generation, const ClinicalWorkspaceBindingPtr &binding) const;
    // The search of one request; it touches the controller only while it
    // still exists and the request is still current.
    static QCoro::Task<void> search(QPointer<PatientSearchFieldController> self, ProviderContainer *container,
                                    QString query, qint64 generation, ClinicalWorkspaceBindingPtr binding);

    ProviderContainer *m_container = nullptr;
    PublishedBindingWatch m_binding;
    bool m_mounted = false;
    bool m_enabled = true;
    QString m_text;
    PatientSearchSnapshot m_snapshot;
    std::unique_ptr<Timer> m_debounce;
    QString m_pendingQuery;
    qint64 m_generation = 0;
    std::optional<QString> m_inFlightQuery;
};

} // namespace np
