/*
 * Keeps the state behind the dialog that adds or edits a problem. show() makes the model, opens
 * the dialog over it and keeps it alive until the dialog has closed. The setters change the held
 * form and emit changed(); submit() checks the name, takes the payload as it is at that moment and
 * starts save(), which awaits the callback and ends in finishSave(). While m_submitting is set the
 * setters do nothing, so the form keeps showing what was sent. The coroutines hold the model
 * through a QPointer and test it again after waiting.
 */
#include "app/chart/condition_form_model.h"

#include "app/net/sanitize_error_for_display.h"
#include "app/ui/app_navigator.h"
#include "app/ui/date_picker_model.h"
#include "foundation/clock.h"
#include "foundation/iso_instant.h"
#include "foundation/spawn.h"

#include <QScopedPointer>
#include <QTime>
#include <QUrl>
#include <QVariantMap>

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace np {
namespace {

const QUrl kDialog(QStringLiteral("qrc:/qt/qml/NolderParvex/Chart/ConditionFormDialog.qml"));
const QString kDialogRoute = QStringLiteral("conditionFormDialog");
const QString kModelProperty = QStringLiteral("model");
const QString kProblemListItem = QStringLiteral("problem-list-item");
const QDate kFirstOnset(1900, 1, 1);

// A row's value as text where it holds some: text as it is, a number as
// written; null, empty text, lists and objects hold none.
std::optional<QString> textOf(const nlohmann::ordered_json &row, const char *key)
{
    const auto found = row.find(key);
    if (found == row.end())
        return std::nullopt;
    const nlohmann::ordered_json &value = *found;
    QString text;
    // A string is taken directly because dump() would put it in quotes. The other kinds go through
    // dump(), so 5 reads as "5" and true as "true".
    if (value.is_string())
        text = QString::fromStdString(value.get<std::string>());
    else if (value.is_number() || value.is_boolean())
        text = QString::fromStdString(value.dump());
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString firstText(const nlohmann::ordered_json &row, std::initializer_list<const char *> keys,
                  const QString &fallback)
{
    // The order of the keys is their precedence. An empty value does not stop the search: with
    // "primary_display" empty and "display" set to "Asthma", the result is "Asthma".
    for (const char *key : keys) {
        if (std::optional<QString> text = textOf(row, key))
            return *text;
    }
    return fallback;
}

// The choice a status names whatever its letter case, else the status as given.
QString canonicalStatus(const QString &status, const QList<ConditionStatusChoice> &choices)
{
    for (const ConditionStatusChoice &choice : choices) {
        // Only the comparison ignores blanks and letter case: " Active " becomes "active", while
        // an unknown status comes back untrimmed, just as the row has it.
        if (choice.value.compare(status.trimmed(), Qt::CaseInsensitive) == 0)
            return choice.value;
    }
    return status;
}

// The match is exact, which works because canonicalStatus() has already given known statuses the
// spelling of the list. A result of -1 tells the constructor that the status needs an extra entry.
qsizetype indexOfChoice(const QString &status, const QList<ConditionStatusChoice> &choices)
{
    for (qsizetype i = 0; i < choices.size(); ++i) {
        if (choices[i].value == status)
            return i;
    }
    return -1;
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

} // namespace

const QList<ConditionStatusChoice> &clinicalStatusChoices()
{
    // Built once, on the first call, so the labels keep the language that was in force then. The
    // positions matter too: the drop-down's index is turned into a position in this list.
    static const QList<ConditionStatusChoice> choices{
        {QStringLiteral("active"), ConditionFormModel::tr("Active")},
        {QStringLiteral("recurrence"), ConditionFormModel::tr("Recurrence")},
        {QStringLiteral("relapse"), ConditionFormModel::tr("Relapse")},
        {QStringLiteral("inactive"), ConditionFormModel::tr("Inactive")},
        {QStringLiteral("remission"), ConditionFormModel::tr("Remission")},
        {QStringLiteral("resolved"), ConditionFormModel::tr("Resolved")},
    };
    return choices;
}

const QList<ConditionStatusChoice> &verificationStatusChoices()
{
    static const QList<ConditionStatusChoice> choices{
        {QStringLiteral("confirmed"), ConditionFormModel::tr("Confirmed")},
        {QStringLiteral("provisional"), ConditionFormModel::tr("Provisional")},
        {QStringLiteral("differential"), ConditionFormModel::tr("Differential")},
        {QStringLiteral("refuted"), ConditionFormModel::tr("Refuted")},
        {QStringLiteral("entered-in-error"), ConditionFormModel::tr("Entered in Error")},
    };
    return choices;
}

// ---------------------------------------------------------------------------
// The form's values.

ConditionForm ConditionForm::fromCondition(const nlohmann::ordered_json &condition)
{
    // The form starts with its defaults, "active" and "confirmed", which stay in place for a row
    // that is not an object.
    ConditionForm form;
    if (!condition.is_object())
        return form;
    form.name = firstText(condition, {"primary_display", "display", "diagnosis_name"}, {});
    form.notes = firstText(condition, {"notes", "note"}, {});
    // The default is handed in as the fallback and comes back when neither key holds text. A row
    // with just "status": "RESOLVED" ends up as "resolved".
    form.clinicalStatus = canonicalStatus(
        firstText(condition, {"clinical_status", "status"}, form.clinicalStatus), clinicalStatusChoices());
    form.verificationStatus = canonicalStatus(
        firstText(condition, {"verification_status"}, form.verificationStatus), verificationStatusChoices());
    if (std::optional<QString> onset = textOf(condition, "onset_date_time"))
        form.onset = tryParseLenientDateTime(*onset);
    return form;
}

nlohmann::ordered_json ConditionForm::payload() const
{
    // An ordered_json keeps its keys in the order they are added, so the order of these
    // assignments is the order of the payload.
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["display"] = utf8(name);
    payload["clinicalStatus"] = utf8(clinicalStatus);
    payload["verificationStatus"] = utf8(verificationStatus);
    payload["notes"] = utf8(notes);
    // The key is present without an onset too, with null as its value.
    payload["onsetDateTime"] = onset ? nlohmann::ordered_json(utf8(formatLenientDateTime(*onset))) : nullptr;
    // The category is the same fixed one-element list for an edit as for a new problem, whatever
    // the edited row held.
    payload["category"] = nlohmann::ordered_json::array({utf8(kProblemListItem)});
    return payload;
}

QString ConditionForm::onsetText() const
{
    // The day as the onset has it, in its own zone: a row's UTC onset shows
    // its UTC day, as the server wrote it.
    if (!onset)
        return ConditionFormModel::tr("Not set");
    // For example, an onset of 2024-03-01T01:00Z reads 2024-03-01 even where the local date is
    // still 29 February.
    return onset->date().toString(QStringLiteral("yyyy-MM-dd"));
}

// ---------------------------------------------------------------------------
// The dialog's model.

ConditionFormModel::ConditionFormModel(std::optional<nlohmann::ordered_json> condition,
                                       ConditionSubmit submit, QObject *parent)
    : QObject(parent)
    , m_editMode(condition.has_value())
    , m_submit(std::move(submit))
    , m_form(condition ? ConditionForm::fromCondition(*condition) : ConditionForm())
{
    // Refused here so that submit() can hand the callback on without testing it.
    if (!m_submit)
        throw std::invalid_argument("The condition form needs a submit callback");
    // The extra entry has to go in before the fixed labels, since the index methods expect it at
    // 0. A row with the status "unknown" gets seven labels: "unknown" at 0, Active at 1 and so on
    // to Resolved at 6.
    if (indexOfChoice(m_form.clinicalStatus, clinicalStatusChoices()) < 0) {
        m_otherClinical = m_form.clinicalStatus;
        m_clinicalLabels << m_form.clinicalStatus;
    }
    for (const ConditionStatusChoice &choice : clinicalStatusChoices())
        m_clinicalLabels << choice.label;
    if (indexOfChoice(m_form.verificationStatus, verificationStatusChoices()) < 0) {
        m_otherVerification = m_form.verificationStatus;
        m_verificationLabels << m_form.verificationStatus;
    }
    for (const ConditionStatusChoice &choice : verificationStatusChoices())
        m_verificationLabels << choice.label;
}

QString ConditionFormModel::title() const
{
    return m_editMode ? tr("Edit Problem") : tr("Add Problem");
}

QString ConditionFormModel::submitText() const
{
    return m_editMode ? tr("Save") : tr("Add");
}

int ConditionFormModel::clinicalStatusIndex() const
{
    // The extra entry moves the fixed choices down by one: "relapse" is at 2 in the list, so its
    // index is 3 when the extra entry exists. The status is either that entry or one of the
    // choices, so the lookup finds it.
    const int offset = m_otherClinical ? 1 : 0;
    if (m_otherClinical && m_form.clinicalStatus == *m_otherClinical)
        return 0;
    return int(indexOfChoice(m_form.clinicalStatus, clinicalStatusChoices())) + offset;
}

int ConditionFormModel::verificationStatusIndex() const
{
    const int offset = m_otherVerification ? 1 : 0;
    if (m_otherVerification && m_form.verificationStatus == *m_otherVerification)
        return 0;
    return int(indexOfChoice(m_form.verificationStatus, verificationStatusChoices())) + offset;
}

void ConditionFormModel::setName(const QString &name)
{
    if (m_editMode || m_submitting || name == m_form.name)
        return;
    m_form.name = name;
    // Typing takes the error away, but emptying the field does not bring it back; that is left to
    // submit().
    if (!name.isEmpty())
        m_nameError.clear();
    emit changed();
}

void ConditionFormModel::setNotes(const QString &notes)
{
    if (m_submitting || notes == m_form.notes)
        return;
    m_form.notes = notes;
    emit changed();
}

void ConditionFormModel::chooseClinicalStatus(int index)
{
    // The bound is the number of labels, which counts the extra entry, and not the number of fixed
    // choices.
    if (m_submitting || index < 0 || index >= m_clinicalLabels.size())
        return;
    const int offset = m_otherClinical ? 1 : 0;
    // The reverse of clinicalStatusIndex(). With an extra entry, index 0 restores the row's own
    // status and index 3 picks choice 2, "relapse".
    m_form.clinicalStatus = index < offset ? *m_otherClinical : clinicalStatusChoices()[index - offset].value;
    emit changed();
}

void ConditionFormModel::chooseVerificationStatus(int index)
{
    if (m_submitting || index < 0 || index >= m_verificationLabels.size())
        return;
    // The same shift as for the clinical status, but with its own extra entry: one drop-down may
    // have one while the other has none.
    const int offset = m_otherVerification ? 1 : 0;
    m_form.verificationStatus =
        index < offset ? *m_otherVerification : verificationStatusChoices()[index - offset].value;
    emit changed();
}

void ConditionFormModel::setOnset(std::optional<QDateTime> onset)
{
    if (m_submitting)
        return;
    m_form.onset = std::move(onset);
    emit changed();
}

void ConditionFormModel::clearOnset()
{
    setOnset(std::nullopt);
}

void ConditionFormModel::pickOnset()
{
    // One picker at a time: m_picking stays set from the opening until pick() has its answer.
    if (m_submitting || m_picking)
        return;
    spawn(pick(QPointer<ConditionFormModel>(this)));
}

QCoro::Task<void> ConditionFormModel::pick(QPointer<ConditionFormModel> self)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        throw std::logic_error("The onset picker needs the navigator");
    const QDate today = Clock::current().now().toLocalTime().date();
    // An onset later than today (a clock set back, a row from elsewhere)
    // opens the picker on today, the last day it offers.
    const QDate initial = self->m_form.onset ? self->m_form.onset->date() : today;
    // A QCoro task runs at once up to its first wait, so this is still inside pickOnset() and the
    // model needs no test yet. It also means that the flag is set before a second click can
    // arrive.
    self->m_picking = true;
    std::optional<QDate> picked;
    try {
        QCoro::Task<std::optional<QDate>> picking = pickDate(*navigator, initial, kFirstOnset, today);
        picked = co_await std::move(picking);
    } catch (...) {
        // Without this reset a failed picker could not be opened again for as long as the dialog
        // lives.
        if (self)
            self->m_picking = false;
        throw;
    }
    if (!self)
        co_return;
    self->m_picking = false;
    // A cancelled picker leaves the onset alone. If a save began while the picker was open,
    // setOnset() ignores the picked day.
    if (picked)
        self->setOnset(QDateTime(*picked, QTime(0, 0), Qt::LocalTime));
    emit self->onsetPickerClosed();
}

void ConditionFormModel::submit()
{
    if (m_submitting)
        return;
    // Blanks alone pass: the name is sent as typed.
    if (m_form.name.isEmpty()) {
        m_nameError = tr("Required");
        emit changed();
        return;
    }
    m_nameError.clear();
    m_errorText.clear();
    // Set before save() starts, because a callback that finishes without waiting runs finishSave()
    // within this very call. Setting the flag afterwards would leave the form locked.
    m_submitting = true;
    emit changed();
    // The callback and the payload are handed over by value, so the save can run on even if the
    // model goes away.
    spawn(save(QPointer<ConditionFormModel>(this), m_submit, m_form.payload()));
}

QCoro::Task<void> ConditionFormModel::save(QPointer<ConditionFormModel> self, ConditionSubmit submit,
                                           nlohmann::ordered_json payload)
{
    bool accepted = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> saving = submit(std::move(payload));
        accepted = co_await std::move(saving);
    } catch (...) {
        // Covers a callback that throws when called as well as a task that fails later. The
        // failure is kept, as it matters only if the model still exists.
        failure = std::current_exception();
    }
    // The dialog may have gone meanwhile (a sign-out closes every page).
    if (!self)
        co_return;
    const QString context = tr("Unable to save condition");
    if (failure)
        self->finishSave(false, sanitizeErrorForDisplay(failure, context));
    else if (!accepted)
        // The saver has said why where it reports; here the form only keeps
        // what was typed and says that it was not saved.
        self->finishSave(false, tr("Unable to save condition. Please try again."));
    else
        self->finishSave(true, {});
}

void ConditionFormModel::finishSave(bool accepted, const QString &errorText)
{
    // Unlocked before changed() goes out, so that whoever reads the properties on that signal
    // finds the form editable and the error text in place. finished() follows last.
    m_submitting = false;
    m_errorText = errorText;
    emit changed();
    if (accepted)
        emit finished();
}

QCoro::Task<void> ConditionFormModel::show(std::optional<nlohmann::ordered_json> condition,
                                           ConditionSubmit submit)
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        throw std::logic_error("The condition form needs the navigator");
    // Owned here until the dialog has closed, and released only once the
    // dialog's own closing has run: the dialog only borrows it.
    const std::unique_ptr<ConditionFormModel, QScopedPointerDeleteLater> model(
        new ConditionFormModel(std::move(condition), std::move(submit)));
    // Passed as a plain QObject pointer. The unique_ptr in this coroutine's frame stays the owner.
    const QVariantMap properties{{kModelProperty, QVariant::fromValue<QObject *>(model.get())}};
    QCoro::Task<QVariant> showing = navigator->showDialog(kDialog, properties, kDialogRoute);
    co_await std::move(showing);
}

} // namespace np
