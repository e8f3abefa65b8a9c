/*
 * Carries a patient's demographics between QML and the editor held by the provider container.
 * Arguments and container can become known at different moments; bind() waits for both, then
 * watches the provider and takes its instance. That instance's changes are passed on as
 * stateChanged, on which QML reads the values, date and flags again, while edits go back through
 * updateField. The text helpers at the end need no editor.
 */
#include "app/patients/patient_demographics_form_model.h"

#include "app/ui/qml_provider_container.h"
#include "app/ui/sync_text_controller.h"
#include "foundation/provider_container.h"

#include <QRegularExpression>

namespace np {

namespace {

const QString kFirstNameRequired = QStringLiteral("First name is required");
const QString kLastNameRequired = QStringLiteral("Last name is required");
const QString kInvalidEmail = QStringLiteral("Please enter a valid email address");

} // namespace

PatientDemographicsFormModel::PatientDemographicsFormModel(QObject *parent)
    : QObject(parent)
{
}

PatientDemographicsFormModel::~PatientDemographicsFormModel() = default;

QVariant PatientDemographicsFormModel::args() const
{
    return m_args ? QVariant::fromValue(*m_args) : QVariant();
}

void PatientDemographicsFormModel::setArgs(const QVariant &args)
{
    // Anything but the exact argument type, an undefined QML value included, leaves the present
    // binding as it is.
    if (args.metaType() != QMetaType::fromType<PatientDemographicsFormArgs>())
        return;
    const auto next = args.value<PatientDemographicsFormArgs>();
    // Keys compare by patient id, so a newer record of the same patient neither rebinds nor
    // replaces the stored arguments.
    if (m_args && *m_args == next)
        return;
    m_args = next;
    emit argsChanged();
    // While QML is still setting properties the arguments are only stored; componentComplete binds
    // afterwards.
    if (m_complete)
        bind();
}

void PatientDemographicsFormModel::attach(ProviderContainer &container,
                                          const PatientDemographicsFormArgs &args)
{
    m_container = &container;
    m_args = args;
    // Lets a later setArgs rebind at once, without waiting for componentComplete.
    m_complete = true;
    emit argsChanged();
    bind();
}

void PatientDemographicsFormModel::componentComplete()
{
    m_complete = true;
    // A container handed over by attach is kept; only without one is it looked up from the QML
    // side.
    if (m_container == nullptr)
        m_container = qmlProviderContainer(this);
    bind();
}

void PatientDemographicsFormModel::bind()
{
    if (m_container == nullptr || !m_args)
        return;
    const auto member = patientDemographicsProvider(*m_args);
    // Told when the family is invalidated: a fresh instance is read then.
    m_subscription = m_container->watch(member, [this, member] {
        auto fresh = m_container->read(member);
        // A notification that brings the same instance must not announce a replacement.
        if (fresh == m_notifier)
            return;
        m_notifier = std::move(fresh);
        connectNotifier();
        emit instanceReplaced();
        emit stateChanged();
    });
    m_notifier = m_container->read(member);
    connectNotifier();
    emit stateChanged();
}

void PatientDemographicsFormModel::connectNotifier()
{
    // The old connection goes first, so an editor that others still hold can no longer signal
    // through this model.
    disconnect(m_stateConnection);
    if (m_notifier)
        m_stateConnection = connect(m_notifier.get(), &PatientDemographicsNotifier::stateChanged, this,
                                    &PatientDemographicsFormModel::stateChanged);
}

QVariantMap PatientDemographicsFormModel::values() const
{
    // Every field, empty before the editor is known, so a binding never
    // reads a field that is not there.
    QVariantMap values;
    for (const PatientDemographicsField field : allPatientDemographicsFields())
        values.insert(patientDemographicsFieldName(field),
                      m_notifier ? m_notifier->state().data.value(field) : QString());
    return values;
}

QString PatientDemographicsFormModel::dateOfBirthText() const
{
    if (!m_notifier || !m_notifier->state().data.dateOfBirth)
        return {};
    const QDate date = *m_notifier->state().data.dateOfBirth;
    // 5 December 2001 gives "12/5/2001".
    return QStringLiteral("%1/%2/%3").arg(date.month()).arg(date.day()).arg(date.year());
}

bool PatientDemographicsFormModel::isLoading() const
{
    return m_notifier && m_notifier->state().isLoading;
}

bool PatientDemographicsFormModel::isSaving() const
{
    return m_notifier && m_notifier->state().isSaving;
}

void PatientDemographicsFormModel::updateField(const QString &name, const QString &text)
{
    const std::optional<PatientDemographicsField> field = patientDemographicsFieldFromName(name);
    // An unknown field name, or an edit made before an editor is bound, is dropped silently.
    if (m_notifier && field)
        m_notifier->updateField(*field, text);
}

void PatientDemographicsFormModel::syncField(QObject *input, const QString &text) const
{
    if (input == nullptr)
        return;
    const int start = input->property("selectionStart").toInt();
    const int end = input->property("selectionEnd").toInt();
    const int cursor = input->property("cursorPosition").toInt();
    // The cursor is the moving end of the selection and the other end is its base. With start 2,
    // end 5 and cursor 2 the base is 5, so a selection made backwards stays backwards.
    TextEditingValue value{input->property("text").toString(),
                           TextSelection{cursor == start ? end : start, cursor}, TextRange::empty()};
    if (!syncTextController(value, text))
        return;
    // The text goes in before the selection, whose positions count in the new text.
    input->setProperty("text", value.text);
    QMetaObject::invokeMethod(input, "select", Q_ARG(int, value.selection.baseOffset),
                              Q_ARG(int, value.selection.extentOffset));
}

QString PatientDemographicsFormModel::ssnDigits(const QString &text)
{
    QString digits;
    for (const QChar character : text) {
        if (digits.size() == 9)
            break;
        // Only ASCII digits count, and the first nine are kept: "123-45-6789" becomes "123456789".
        if (character >= QLatin1Char('0') && character <= QLatin1Char('9'))
            digits.append(character);
    }
    return digits;
}

QString PatientDemographicsFormModel::validationError(const QString &name, const QString &text)
{
    static const QRegularExpression address(QStringLiteral("^.+@.+\\..+$"));
    const QString trimmed = text.trimmed();
    if (name == QLatin1String("firstName"))
        return trimmed.isEmpty() ? kFirstNameRequired : QString();
    if (name == QLatin1String("lastName"))
        return trimmed.isEmpty() ? kLastNameRequired : QString();
    if (name == QLatin1String("email"))
        return !trimmed.isEmpty() && !address.match(trimmed).hasMatch() ? kInvalidEmail : QString();
    return {};
}

} // namespace np
