#pragma once

#include "app/patients/demographics_rows_model.h"
#include "app/patients/patient.h"
#include "app/patients/patient_demographics_form_args.h"
#include "app/patients/patient_demographics_form_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

// The display form of a medical record number: "NP" and the number, with
// one already written as "NP…" kept in upper case without spaces;
// "Not assigned" for none.
QString _formatDisplayMrn(const std::optional<QString> &mrn);

// The demographics screen of one patient, opened with the patient: starts the profile load, keeps the row
// editors' lists, saves, tells the outcome and closes with a patient. Saving
// is offered only once a load has succeeded, so a save never sends the
// seeded form and empty lists over the stored profile.
class PatientDemographicsScreenViewModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QVariant patient READ patient WRITE setPatient NOTIFY argumentsChanged)
    // The page item, so the screen closes only itself.
    Q_PROPERTY(QQuickItem *page READ page WRITE setPage NOTIFY argumentsChanged)
    Q_PROPERTY(QVariant args READ args NOTIFY argumentsChanged)
    Q_PROPERTY(QString mrnText READ mrnText NOTIFY argumentsChanged)
    Q_PROPERTY(QString internalId READ internalId NOTIFY argumentsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY stateChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY stateChanged)
    Q_PROPERTY(np::DemographicsRowsModel *guardians READ guardians CONSTANT)
    Q_PROPERTY(np::DemographicsRowsModel *advanceDirectives READ advanceDirectives CONSTANT)

public:
    explicit PatientDemographicsScreenViewModel(QObject *parent = nullptr);
    ~PatientDemographicsScreenViewModel() override;

    QVariant patient() const { return QVariant::fromValue(m_patient); }
    void setPatient(const QVariant &patient);
    QQuickItem *page() const { return m_page; }
    void setPage(QQuickItem *page);
    QVariant args() const;
    QString mrnText() const { return _formatDisplayMrn(m_patient.mrn); }
    QString internalId() const { return m_patient.id; }

    bool isLoading() const;
    bool isSaving() const;
    // A load has succeeded and nothing runs.
    bool canSave() const;
    DemographicsRowsModel *guardians() { return &m_guardians; }
    DemographicsRowsModel *advanceDirectives() { return &m_advanceDirectives; }
    PatientDemographicsNotifier *notifier() const { return m_form.notifier(); }

    // Once the page has been drawn: the first load.
    Q_INVOKABLE void start();
    Q_INVOKABLE void retryLoad();
    // After the page's sections have validated: save, tell, and close with
    // the saved patient unless `stay`.
    Q_INVOKABLE void save(bool stay);
    // Closes with the patient of this screen's last successful save, or
    // with nothing when there was none.
    Q_INVOKABLE void cancel();
    // Left by the back button: closes with nothing.
    Q_INVOKABLE void back() { close(QVariant()); }
    // The date of birth from the date picker.
    Q_INVOKABLE void selectDate();

    void classBegin() override {}
    void componentComplete() override;

signals:
    void argumentsChanged();
    void stateChanged();

private:
    static QCoro::Task<void> saveDemographics(QPointer<PatientDemographicsScreenViewModel> self, bool stay);
    static QCoro::Task<void> pickDateOfBirth(QPointer<PatientDemographicsScreenViewModel> self);
    void bind();
    void load();
    void formStateChanged();
    void resetRows();
    void close(const QVariant &result);

    Patient m_patient;
    QPointer<QQuickItem> m_page;
    bool m_complete = false;
    bool m_started = false;
    PatientDemographicsFormModel m_form;
    DemographicsRowsModel m_guardians;
    DemographicsRowsModel m_advanceDirectives;
    // The last state seen, to tell a finished load and a new error.
    bool m_wasLoading = false;
    std::optional<QString> m_lastError;
    bool m_loaded = false;
    std::optional<Patient> m_lastSaved;
};

} // namespace np
