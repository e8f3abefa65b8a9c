/*
 * Derives a user id from the current profile, watches that user's two switch providers and mirrors
 * them into two rows, which QML reads again on the changed signal. Turning a switch marks its row
 * as saving and spawns a write; the new value comes back through the provider watch, not from the
 * save itself. Both rows belong to m_userId and are reset whenever it changes.
 */
#include "app/dictation/dictation_settings_screen_model.h"

#include "app/account/user_profile_notifier.h"
#include "app/dictation/dictation_preferences.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

namespace np {

const QString DictationSettingsScreenModel::saveFailedMessage =
    QStringLiteral("Unable to save Dictation preference.");

namespace {

const QString kLoading = QStringLiteral("loading");
const QString kUnavailable = QStringLiteral("unavailable");
const QString kReady = QStringLiteral("ready");

// Empty in two cases: the profile has no data, or it has loaded and holds no user.
std::optional<qint64> userIdOf(const UserProfileValue &profile)
{
    if (!profile.hasData() || !profile.value()->has_value())
        return std::nullopt;
    return (*profile.value())->id;
}

} // namespace

DictationSettingsScreenModel::DictationSettingsScreenModel(QObject *parent)
    : QObject(parent)
{
}

DictationSettingsScreenModel::~DictationSettingsScreenModel() = default;

void DictationSettingsScreenModel::classBegin() {}

void DictationSettingsScreenModel::componentComplete()
{
    // Without a container the model stays unattached: profileReady is false and change() returns
    // early.
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void DictationSettingsScreenModel::attach(ProviderContainer &container)
{
    m_container = &container;
    followProfile();
}

// The error is tested first. After that the kept value decides, not the state, so a row being read
// again stays "ready".
QString DictationSettingsScreenModel::statusOf(const Row &row)
{
    if (row.state.hasError())
        return kUnavailable;
    return row.value ? kReady : kLoading;
}

void DictationSettingsScreenModel::followProfile()
{
    m_profileWatch = m_container->watch(userProfileProvider, [this] { watchRows(); });
    // The direct call picks up a profile that is already there, without waiting for it to change.
    watchRows();
}

void DictationSettingsScreenModel::watchRows()
{
    const std::optional<qint64> userId = userIdOf(m_container->read(userProfileProvider)->state());
    // A profile update with the same id leaves the rows, their watches and a running save alone.
    if (userId == m_userId)
        return;
    // Another user's switches are another pair of keys: nothing shown for
    // the previous one may stay, nor may a save of theirs report here.
    m_userId = userId;
    // The fresh rows also clear the saving flags, since a save still running for the previous user
    // returns early in save() and would not clear them.
    m_formatter = Row();
    m_notice = Row();
    if (m_userId) {
        m_formatter.watch = m_container->watch(dictationFormatterEnabledProvider(*m_userId),
                                               [this] { readRow(Which::formatter); });
        m_notice.watch = m_container->watch(dictationSpeechRecognitionNoticeEnabledProvider(*m_userId),
                                            [this] { readRow(Which::notice); });
        readRow(Which::formatter);
        readRow(Which::notice);
    }
    emit changed();
}

void DictationSettingsScreenModel::readRow(Which which)
{
    if (!m_userId)
        return;
    Row &shown = row(which);
    shown.state =
        which == Which::formatter
            ? m_container->read(dictationFormatterEnabledProvider(*m_userId))->state()
            : m_container->read(dictationSpeechRecognitionNoticeEnabledProvider(*m_userId))->state();
    // With neither data nor an error, the earlier value stays in place; an error removes it, which
    // also blocks change().
    if (shown.state.hasData())
        shown.value = *shown.state.value();
    else if (shown.state.hasError())
        shown.value.reset();
    emit changed();
}

void DictationSettingsScreenModel::setFormatterEnabled(bool enabled)
{
    change(Which::formatter, enabled);
}

void DictationSettingsScreenModel::setSpeechRecognitionNoticeEnabled(bool enabled)
{
    change(Which::notice, enabled);
}

void DictationSettingsScreenModel::change(Which which, bool enabled)
{
    Row &shown = row(which);
    if (!m_userId || !shown.value || shown.saving)
        return;
    // Set before the spawn: a QCoro task starts at once and this one may finish without
    // suspending. Set afterwards, the flag would stay on and block the row.
    shown.saving = true;
    emit changed();
    spawn(save(QPointer<DictationSettingsScreenModel>(this), m_container, which, enabled, *m_userId));
}

// Static, with everything it needs passed as parameters, because the model may be destroyed during
// the wait. The container is a plain pointer and must outlive the write.
QCoro::Task<void> DictationSettingsScreenModel::save(QPointer<DictationSettingsScreenModel> self,
                                                     ProviderContainer *container, Which which, bool enabled,
                                                     qint64 userId)
{
    bool saved = true;
    try {
        if (which == Which::formatter)
            co_await setDictationFormatterEnabled(*container, enabled, userId);
        else
            co_await setDictationSpeechRecognitionNoticeEnabled(*container, enabled, userId);
    } catch (const std::exception &) {
        saved = false;
    }
    // The page closed, or another user signed in, meanwhile: nothing to tell.
    if (!self || self->m_userId != userId)
        co_return;
    Row &shown = self->row(which);
    shown.saving = false;
    emit self->changed();
    // The switch never moved, so a failed write needs no rollback, only the message. A row that
    // has no value any more, as after a failed read, gets none.
    if (!saved && shown.value) {
        if (AppNavigator *navigator = appNavigatorKey())
            navigator->showSnackBar(saveFailedMessage, AppNavigator::SnackBarKind::Error);
    }
}

void DictationSettingsScreenModel::goBack()
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->pop();
}

} // namespace np
