/*
 * Hands a text and its subject to the installed presenter and completes when the presenter's task
 * does; an exception from that task reaches the caller of share().
 */
#include "platform/share_sheet.h"

#include "platform/platform_exception.h"

#include <utility>

namespace np {

ShareSheet::~ShareSheet() = default;

void PresentedShareSheet::setPresenter(Presenter presenter)
{
    // Setting an empty presenter makes share() throw Unsupported again.
    m_presenter = std::move(presenter);
}

QCoro::Task<void> PresentedShareSheet::share(QString text, QString subject)
{
    if (!m_presenter)
        throw PlatformException(PlatformException::Kind::Unsupported,
                                QStringLiteral("No share sheet is available"));
    // A copy: the presenter may be replaced while the sheet is open.
    const Presenter presenter = m_presenter;
    ShareContent content{std::move(text), std::move(subject)};
    QCoro::Task<void> showing = presenter(std::move(content));
    co_await std::move(showing);
}

} // namespace np
