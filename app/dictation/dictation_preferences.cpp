/*
 * Keeps two on/off switches per user in a key-value store and publishes each as a provider keyed
 * by user id. A read goes from the family member through a small coroutine to the store, which
 * builds the user's key and asks the platform services for the preference store at that moment. A
 * save goes through the free setters at the end: they write first and invalidate the one family
 * member afterwards, so that its readers load the new value.
 */
#include "app/dictation/dictation_preferences.h"

#include "app/net/platform_services_provider.h"
#include "foundation/provider_container.h"
#include "platform/preference_store.h"

#include <stdexcept>

namespace np {

namespace {

// The user id is appended directly, so the trailing dot is part of the key. A changed prefix would
// no longer find the stored choices, and users who had turned the switch off would read as on.
const QString kFormatterPrefix = QStringLiteral("dictation.formatter.level1.enabled.user.");
const QString kSpeechRecognitionNoticePrefix =
    QStringLiteral("dictation.speech_recognition_notice.enabled.user.");

// Takes the store pointer by value, so the coroutine frame owns a reference and the store lives
// until the awaited read has finished.
QCoro::Task<bool> readFormatter(std::shared_ptr<DictationPreferencesStore> store, qint64 userId)
{
    const bool enabled = co_await store->formatterEnabledFor(userId);
    co_return enabled;
}

QCoro::Task<bool> readSpeechRecognitionNotice(std::shared_ptr<DictationPreferencesStore> store, qint64 userId)
{
    const bool enabled = co_await store->speechRecognitionNoticeEnabledFor(userId);
    co_return enabled;
}

} // namespace

DictationPreferencesStore::~DictationPreferencesStore() = default;

const QString KeyValueDictationPreferencesStore::formatterSaveFailure =
    QStringLiteral("Could not save Dictation formatter preference");
const QString KeyValueDictationPreferencesStore::speechRecognitionNoticeSaveFailure =
    QStringLiteral("Could not save Dictation speech-recognition notice preference");

KeyValueDictationPreferencesStore::KeyValueDictationPreferencesStore(LoadStore loadStore)
    : m_loadStore(std::move(loadStore))
{
}

// User 42 gets "dictation.formatter.level1.enabled.user.42".
QString KeyValueDictationPreferencesStore::formatterKey(qint64 userId)
{
    return kFormatterPrefix + QString::number(userId);
}

QString KeyValueDictationPreferencesStore::speechRecognitionNoticeKey(qint64 userId)
{
    return kSpeechRecognitionNoticePrefix + QString::number(userId);
}

// The read itself is synchronous. What the store loader throws is kept in the task and reaches the
// caller at its co_await.
QCoro::Task<bool> KeyValueDictationPreferencesStore::formatterEnabledFor(qint64 userId)
{
    co_return read(formatterKey(userId));
}

QCoro::Task<bool> KeyValueDictationPreferencesStore::speechRecognitionNoticeEnabledFor(qint64 userId)
{
    co_return read(speechRecognitionNoticeKey(userId));
}

QCoro::Task<void> KeyValueDictationPreferencesStore::setFormatterEnabledFor(qint64 userId, bool value)
{
    write(formatterKey(userId), value, formatterSaveFailure);
    co_return;
}

QCoro::Task<void> KeyValueDictationPreferencesStore::setSpeechRecognitionNoticeEnabledFor(qint64 userId,
                                                                                          bool value)
{
    write(speechRecognitionNoticeKey(userId), value, speechRecognitionNoticeSaveFailure);
    co_return;
}

bool KeyValueDictationPreferencesStore::read(const QString &key) const
{
    // Never set (or not a boolean, which nothing of ours writes): the
    // switch is on.
    return m_loadStore().getBool(key).value_or(true);
}

void KeyValueDictationPreferencesStore::write(const QString &key, bool value, const QString &failure) const
{
    // The loader runs inside the try as well, so a device without a store reports the same failure
    // text as a refused write. read() has no such catch and lets the loader's own error through.
    try {
        m_loadStore().setBool(key, value);
    } catch (const std::exception &) {
        // The store's own wording may name its file; the caller only needs
        // to know that the choice was not kept.
        throw std::logic_error(failure.toStdString());
    }
}

// The inner lambda shares ownership of the services and looks at their preferences pointer only
// when called. A missing store therefore fails the single read or write, not the creation of this
// provider.
const Provider<DictationPreferencesStore> dictationPreferencesStoreProvider([](Ref &ref) {
    std::shared_ptr<PlatformServices> services = ref.read(platformServicesProvider);
    return std::make_shared<KeyValueDictationPreferencesStore>([services]() -> PreferenceStore & {
        if (!services->preferences)
            throw std::logic_error("this device has no preference store");
        return *services->preferences;
    });
});

const ProviderFamily<qint64, DictationPreferenceNotifier>
    dictationFormatterEnabledProvider([](Ref &ref, const qint64 &userId) {
        std::shared_ptr<DictationPreferencesStore> store = ref.watch(dictationPreferencesStoreProvider);
        // The closure copies the id and the store pointer, because userId arrives as a reference
        // and the load can outlast this call.
        return DictationPreferenceNotifier::start([store, userId] { return readFormatter(store, userId); });
    });

const ProviderFamily<qint64, DictationPreferenceNotifier>
    dictationSpeechRecognitionNoticeEnabledProvider([](Ref &ref, const qint64 &userId) {
        std::shared_ptr<DictationPreferencesStore> store = ref.watch(dictationPreferencesStoreProvider);
        return DictationPreferenceNotifier::start(
            [store, userId] { return readSpeechRecognitionNotice(store, userId); });
    });

QCoro::Task<void> setDictationFormatterEnabled(ProviderContainer &container, bool value, qint64 userId)
{
    std::shared_ptr<DictationPreferencesStore> store = container.read(dictationPreferencesStoreProvider);
    co_await store->setFormatterEnabledFor(userId, value);
    // Must stay after the co_await: invalidated earlier, a reader could load the old value and
    // keep it. When the write throws, this line is not reached.
    container.invalidate(dictationFormatterEnabledProvider(userId));
}

QCoro::Task<void> setDictationSpeechRecognitionNoticeEnabled(ProviderContainer &container, bool value,
                                                             qint64 userId)
{
    std::shared_ptr<DictationPreferencesStore> store = container.read(dictationPreferencesStoreProvider);
    co_await store->setSpeechRecognitionNoticeEnabledFor(userId, value);
    // Touches only this user's notice switch; the formatter switch is not read again.
    container.invalidate(dictationSpeechRecognitionNoticeEnabledProvider(userId));
}

} // namespace np
