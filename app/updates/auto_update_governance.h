#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace np {

enum class AutoUpdateGovernanceSeverity { none, warning, blocked };

// What version governance asks of the user: nothing, a warning over every
// page, or a stop until the application is updated or closed.
struct AutoUpdateGovernanceState {
    AutoUpdateGovernanceSeverity severity = AutoUpdateGovernanceSeverity::none;
    std::optional<QString> message;
    std::optional<QString> minimumVersion;

    static AutoUpdateGovernanceState neutral() { return {}; }
    bool operator==(const AutoUpdateGovernanceState &other) const = default;
};

// The governance state as it was last published; the guard above every page
// follows it.
class AutoUpdateGovernanceNotifier : public QObject {
    Q_OBJECT

public:
    explicit AutoUpdateGovernanceNotifier(QObject *parent = nullptr);
    ~AutoUpdateGovernanceNotifier() override;

    const AutoUpdateGovernanceState &state() const { return m_state; }
    // Announces the state when it differs from the one before.
    void publish(AutoUpdateGovernanceState state);

signals:
    void stateChanged();

private:
    AutoUpdateGovernanceState m_state;
};

} // namespace np
