#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

namespace np {

// Shows one of the notes workspace's dialogs (a file of the PatientNotes
// module) through the app navigator and completes once it has closed.
// std::logic_error without a navigator; whatever showing it raised.
QCoro::Task<void> showPatientNotesDialog(QString file, QVariantMap properties);

} // namespace np
