#pragma once

#include "foundation/future_notifier.h"
#include "foundation/provider.h"
#include "foundation/provider_family.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace np {

class PreferenceStore;
class ProviderContainer;

// The signed-in user's two dictation switches: whether spoken formatting
// cues are applied, and whether the speech-recognition notice is added to a
// note made from audio. Both are on until the user turns them off. Reads
// fail only when the device's store cannot be reached; a write the store
// does not save fails with std::logic_error.
class DictationPreferencesStore {
public:
    virtual ~DictationPreferencesStore();

    virtual QCoro::Task<bool> formatterEnabledFor(qint64 userId) = 0;
    virtual QCoro::Task<bool> speechRecognitionNoticeEnabledFor(qint64 userId) = 0;
    // Complete once the value is stored.
    virtual QCoro::Task<void> setFormatterEnabledFor(qint64 userId, bool value) = 0;
    virtual QCoro::Task<void> setSpeechRecognitionNoticeEnabledFor(qint64 userId, bool value) = 0;
};

// The switches in the device's key-value preference store, one pair of
// keys per user ("dictation.formatter.level1.enabled.user.<id>" and
// "dictation.speech_recognition_notice.enabled.user.<id>"), so that people
// who share a device each keep their own.
class KeyValueDictationPreferencesStore : public DictationPreferencesStore {
public:
    // Asked for the store on every call: the device's store may be replaced
    // while the application runs. Throws when there is none.
    using LoadStore = std::function<PreferenceStore &()>;

    static const QString formatterSaveFailure; // "Could not save Dictation formatter preference"
    static const QString
        speechRecognitionNoticeSaveFailure; // "Could not save Dictation speech-recognition notice preference"

    explicit KeyValueDictationPreferencesStore(LoadStore loadStore);

    QCoro::Task<bool> formatterEnabledFor(qint64 userId) override;
    QCoro::Task<bool> speechRecognitionNoticeEnabledFor(qint64 userId) override;
    QCoro::Task<void> setFormatterEnabledFor(qint64 userId, bool value) override;
    QCoro::Task<void> setSpeechRecognitionNoticeEnabledFor(qint64 userId, bool value) override;

    static QString formatterKey(qint64 userId);
    static QString speechRecognitionNoticeKey(qint64 userId);

private:
    bool read(const QString &key) const;
    void write(const QString &key, bool value, const QString &failure) const;

    LoadStore m_loadStore;
};

// One switch of one user: loading, then the stored value (true when never
// set) or the failure to read it.
using DictationPreferenceNotifier = FutureNotifier<bool>;

// The one store of the application, on the platform's preference store.
extern const Provider<DictationPreferencesStore> dictationPreferencesStoreProvider;
// Keyed by the user's numeric id; invalidating a member reads it again.
extern const ProviderFamily<qint64, DictationPreferenceNotifier> dictationFormatterEnabledProvider;
extern const ProviderFamily<qint64, DictationPreferenceNotifier>
    dictationSpeechRecognitionNoticeEnabledProvider;

// Store the value for the user, then have every reader of that user's switch
// load it again. A refused write throws the store's std::logic_error and
// leaves the readers as they were. The container must outlive the task.
QCoro::Task<void> setDictationFormatterEnabled(ProviderContainer &container, bool value, qint64 userId);
QCoro::Task<void> setDictationSpeechRecognitionNoticeEnabled(ProviderContainer &container, bool value,
                                                             qint64 userId);

} // namespace np
