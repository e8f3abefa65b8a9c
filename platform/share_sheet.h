#pragma once

#include "platform/platform_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace np {

// What is handed to the share sheet: the text (a link) and the subject that
// a mail or message built from it carries.
struct ShareContent {
    QString text;
    QString subject;
};

// The system's way of handing a text to another program or person.
class NP_PLATFORM_EXPORT ShareSheet {
public:
    virtual ~ShareSheet();
    // Completes once the sheet has closed, whatever the user did with it.
    // Throws PlatformException when no sheet can be shown.
    virtual QCoro::Task<void> share(QString text, QString subject) = 0;
};

// The desktop has no system share sheet, and what is shared is a link: the
// application shows its own sheet, which it installs here at start-up (this
// library cannot draw one). The content passes straight to the presenter and
// is kept nowhere else; the links shared are secrets of a sort and are
// never written to a log.
class NP_PLATFORM_EXPORT PresentedShareSheet : public ShareSheet {
public:
    // Shows the sheet; completes when it has closed.
    using Presenter = std::function<QCoro::Task<void>(ShareContent content)>;

    void setPresenter(Presenter presenter);
    bool hasPresenter() const { return static_cast<bool>(m_presenter); }

    // Unsupported without a presenter.
    QCoro::Task<void> share(QString text, QString subject) override;

private:
    Presenter m_presenter;
};

} // namespace np
