#pragma once

#include "app/chart/patient_chart_model.h"
#include "app/patients/patient.h"
#include "foundation/provider.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace np {

// The page "Connect patient portal" opens with the chart's np::Patient as
// "patient". It belongs to a module above the chart, so the shell names it;
// with none named the action does nothing.
extern const Provider<QUrl> patientLinkReviewPageProvider;

// The chart page's own logic beside the chart it shows: its title and
// restricted-access banner, the failure snack bar, the demographics editor
// and the pages the app bar opens. It keeps no chart state of its own.
class PatientDetailViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The page's chart; set once.
    Q_PROPERTY(np::PatientChartModel *chart READ chart WRITE setChart NOTIFY changed)
    // The route patient's name.
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString restrictedText READ restrictedText NOTIFY changed)
    // Nothing to show yet: the first load has not finished. A first load
    // that failed shows the page with what there is.
    Q_PROPERTY(bool firstLoading READ firstLoading NOTIFY changed)

public:
    explicit PatientDetailViewModel(QObject *parent = nullptr);
    ~PatientDetailViewModel() override;

    PatientChartModel *chart() const { return m_chart; }
    void setChart(PatientChartModel *chart);

    QString title() const;
    QString restrictedText() const;
    bool firstLoading() const;

    // The banner's sentence for the chart's record: its access cutoff as a
    // local date, or a stand-in when the record has none that reads.
    static QString restrictedBannerText(const Patient &patient);

    // Opens the demographics editor for the chart's record on a usable
    // session and reloads what the editor says has changed.
    Q_INVOKABLE void editDemographics();
    // Opens the portal connection review (patientLinkReviewPageProvider)
    // for the route's patient; its result is not used.
    Q_INVOKABLE void connectPatientPortal();
    Q_INVOKABLE void back();

signals:
    void changed();

private:
    void chartStateChanged();
    static QCoro::Task<void> runEditDemographics(QPointer<PatientDetailViewModel> self);

    QPointer<PatientChartModel> m_chart;
    // The failure message of the last state seen; a message is shown only
    // when it differs from it.
    QString m_lastError;
    // A load has been seen running: from then on the chart's own flags say
    // whether the first load is still on.
    bool m_sawLoading = false;
};

} // namespace np
