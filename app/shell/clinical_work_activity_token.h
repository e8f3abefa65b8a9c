#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace np {

// Counts as open clinical work for as long as it exists (and is active), so
// a persona switch can refuse while a clinical page is still on the stack.
class ClinicalWorkActivityToken : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

public:
    explicit ClinicalWorkActivityToken(QObject *parent = nullptr);
    ~ClinicalWorkActivityToken() override;

    bool active() const { return m_active; }
    void setActive(bool active);

signals:
    void activeChanged();

private:
    bool m_active = true;
};

} // namespace np
