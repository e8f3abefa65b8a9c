#pragma once

#include "foundation/provider.h"

#include <QObject>

namespace np {

// Asks the roster screen to reload: a counter raised by every flow that
// changes which patients the clinician may see. Only the increments matter.
class PatientRosterRefreshNotifier : public QObject {
    Q_OBJECT
public:
    explicit PatientRosterRefreshNotifier(QObject *parent = nullptr);

    const int &state() const { return m_state; }
    // Adds one and answers the new value.
    int requestRefresh();

signals:
    void stateChanged();

private:
    int m_state = 0;
};

// Lives as long as the container and is never reset.
extern const Provider<PatientRosterRefreshNotifier> patientRosterRefreshProvider;

} // namespace np
