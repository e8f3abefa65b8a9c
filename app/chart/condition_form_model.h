#pragma once

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

namespace np {

// What the condition form holds: the fields of one problem of the problem
// list as the clinician fills them in, and the payload they make.
struct ConditionForm {
    QString name;
    QString notes;
    QString clinicalStatus = QStringLiteral("active");
    QString verificationStatus = QStringLiteral("confirmed");
    // A local time for a picked day; a row's own onset keeps the zone it had.
    std::optional<QDateTime> onset;

    // The form that edits `condition`, a chart row (an object; anything else
    // reads as an empty row). A key counts where it holds non-empty text or
    // a number; the first such key of each field wins, else the default.
    // A status that is one of the choices in another letter case is that
    // choice; any other status is kept as the row has it.
    static ConditionForm fromCondition(const nlohmann::ordered_json &condition);

    // {"display", "clinicalStatus", "verificationStatus", "notes",
    //  "onsetDateTime", "category"}, in that order, the name and notes as
    // typed; the onset as ISO-8601 ("Z" for a UTC onset, no zone for a
    // picked day) or null.
    nlohmann::ordered_json payload() const;

    // The onset's calendar day as year-month-day, or "Not set".
    QString onsetText() const;
};

// A choice of a status drop-down: the value sent and the label shown.
struct ConditionStatusChoice {
    QString value;
    QString label;
};

// The clinical status choices, in the order the drop-down shows them.
const QList<ConditionStatusChoice> &clinicalStatusChoices();
// The verification status choices, in the order the drop-down shows them.
const QList<ConditionStatusChoice> &verificationStatusChoices();

// Hands the form's payload to whoever saves it; true when it was saved. A
// false answer or a failure keeps the form open with what was typed.
using ConditionSubmit = std::function<QCoro::Task<bool>(nlohmann::ordered_json payload)>;

// The state of the condition form dialog, which adds a problem to the
// problem list or edits one: its fields, their check, the save in progress
// and the failure of the last save. It never talks to the server: the save
// is whatever its submit callback does with the payload.
class ConditionFormModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by ConditionFormModel::show")
    Q_PROPERTY(bool editMode READ editMode CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString submitText READ submitText CONSTANT)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString notes READ notes NOTIFY changed)
    Q_PROPERTY(QStringList clinicalStatusLabels READ clinicalStatusLabels CONSTANT)
    Q_PROPERTY(int clinicalStatusIndex READ clinicalStatusIndex NOTIFY changed)
    Q_PROPERTY(QStringList verificationStatusLabels READ verificationStatusLabels CONSTANT)
    Q_PROPERTY(int verificationStatusIndex READ verificationStatusIndex NOTIFY changed)
    Q_PROPERTY(bool hasOnset READ hasOnset NOTIFY changed)
    Q_PROPERTY(QString onsetText READ onsetText NOTIFY changed)
    // "Required" under the name once a save found it empty; empty otherwise.
    Q_PROPERTY(QString nameError READ nameError NOTIFY changed)
    // Why the last save did not go through; empty otherwise.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool submitting READ submitting NOTIFY changed)

public:
    // Edits `condition` when given, else adds one. std::invalid_argument
    // without a callback.
    ConditionFormModel(std::optional<nlohmann::ordered_json> condition, ConditionSubmit submit,
                       QObject *parent = nullptr);

    bool editMode() const { return m_editMode; }
    QString title() const;
    QString submitText() const;
    QString name() const { return m_form.name; }
    QString notes() const { return m_form.notes; }
    QStringList clinicalStatusLabels() const { return m_clinicalLabels; }
    int clinicalStatusIndex() const;
    QStringList verificationStatusLabels() const { return m_verificationLabels; }
    int verificationStatusIndex() const;
    bool hasOnset() const { return m_form.onset.has_value(); }
    QString onsetText() const { return m_form.onsetText(); }
    QString nameError() const { return m_nameError; }
    QString errorText() const { return m_errorText; }
    bool submitting() const { return m_submitting; }
    const ConditionForm &form() const { return m_form; }

    // Typing; the name of a condition being edited is not changed.
    Q_INVOKABLE void setName(const QString &name);
    Q_INVOKABLE void setNotes(const QString &notes);
    // An index of the labels above; one out of range is ignored.
    Q_INVOKABLE void chooseClinicalStatus(int index);
    Q_INVOKABLE void chooseVerificationStatus(int index);
    // Opens the date picker on the application's navigator: the onset's day
    // (or today), from 1 January 1900 to today. A picked day becomes the
    // onset at local midnight; cancelling changes nothing.
    Q_INVOKABLE void pickOnset();
    void setOnset(std::optional<QDateTime> onset);
    Q_INVOKABLE void clearOnset();

    // Checks the name, then hands the payload to the callback once: nothing
    // while a save runs. Accepted, the form is finished; otherwise it stays
    // as it was, with the reason in errorText.
    Q_INVOKABLE void submit();

    // The dialog over the application's navigator, done once it has closed
    // (std::logic_error without a navigator). `condition` edits that row;
    // without it a problem is added.
    static QCoro::Task<void> show(std::optional<nlohmann::ordered_json> condition, ConditionSubmit submit);

signals:
    void changed();
    // The save went through: the dialog closes.
    void finished();
    // The date picker has closed, picked or not: the keyboard goes back to the onset.
    void onsetPickerClosed();

private:
    static QCoro::Task<void> save(QPointer<ConditionFormModel> self, ConditionSubmit submit,
                                  nlohmann::ordered_json payload);
    static QCoro::Task<void> pick(QPointer<ConditionFormModel> self);
    void finishSave(bool accepted, const QString &errorText);

    bool m_editMode;
    ConditionSubmit m_submit;
    ConditionForm m_form;
    QStringList m_clinicalLabels;
    QStringList m_verificationLabels;
    // A status the row held that is none of the choices, shown as a first
    // extra choice so that saving without touching it keeps it.
    std::optional<QString> m_otherClinical;
    std::optional<QString> m_otherVerification;
    QString m_nameError;
    QString m_errorText;
    bool m_submitting = false;
    bool m_picking = false;
};

} // namespace np
