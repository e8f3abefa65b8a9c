#pragma once

#include "foundation/async_value.h"
#include "foundation/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace np {

class ProviderContainer;

// "/settings/dictation": the signed-in user's two dictation switches. Until
// a profile is there, nothing can be changed. A row that has shown a value
// keeps showing it while the stored value is read again after a change, so
// the switch under the user's hand does not vanish; the switch itself moves
// only when the stored value arrives.
class DictationSettingsScreenModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(bool profileReady READ profileReady NOTIFY changed)
    // "loading", "unavailable" or "ready".
    Q_PROPERTY(QString formatterStatus READ formatterStatus NOTIFY changed)
    Q_PROPERTY(bool formatterEnabled READ formatterEnabled NOTIFY changed)
    Q_PROPERTY(bool formatterSaving READ formatterSaving NOTIFY changed)
    Q_PROPERTY(QString noticeStatus READ noticeStatus NOTIFY changed)
    Q_PROPERTY(bool noticeEnabled READ noticeEnabled NOTIFY changed)
    Q_PROPERTY(bool noticeSaving READ noticeSaving NOTIFY changed)

public:
    static const QString saveFailedMessage; // "Unable to save Dictation preference."

    explicit DictationSettingsScreenModel(QObject *parent = nullptr);
    ~DictationSettingsScreenModel() override;

    // One made by QML attaches to its engine's container when complete.
    void attach(ProviderContainer &container);

    void classBegin() override;
    void componentComplete() override;

    bool profileReady() const { return m_userId.has_value(); }
    QString formatterStatus() const { return statusOf(m_formatter); }
    bool formatterEnabled() const { return m_formatter.value.value_or(true); }
    bool formatterSaving() const { return m_formatter.saving; }
    QString noticeStatus() const { return statusOf(m_notice); }
    bool noticeEnabled() const { return m_notice.value.value_or(true); }
    bool noticeSaving() const { return m_notice.saving; }

    // The switches, turned by the user. Ignored while the row shows no
    // value or is saving.
    Q_INVOKABLE void setFormatterEnabled(bool enabled);
    Q_INVOKABLE void setSpeechRecognitionNoticeEnabled(bool enabled);
    Q_INVOKABLE void goBack();

signals:
    void changed();

private:
    enum class Which { formatter, notice };
    struct Row {
        ProviderSubscription watch;
        AsyncValue<bool> state = AsyncValue<bool>::loading();
        // The last value read, shown while a new read is under way.
        std::optional<bool> value;
        bool saving = false;
    };

    static QString statusOf(const Row &row);
    Row &row(Which which) { return which == Which::formatter ? m_formatter : m_notice; }
    void followProfile();
    void watchRows();
    void readRow(Which which);
    void change(Which which, bool enabled);
    static QCoro::Task<void> save(QPointer<DictationSettingsScreenModel> self, ProviderContainer *container,
                                  Which which, bool enabled, qint64 userId);

    ProviderContainer *m_container = nullptr;
    ProviderSubscription m_profileWatch;
    std::optional<qint64> m_userId;
    Row m_formatter;
    Row m_notice;
};

} // namespace np
