/*
 * Makes one exchange controller from the draft's workspace and turns its state into the rows,
 * texts and flags a page shows. Completion and a new draft both lead to build(), which succeeds at
 * most once; previews keep using the document taken then. Readers go through current(), so an
 * ended controller yields no rows and no enabled actions. Actions spawn coroutines, and the
 * controller's changed signal is passed on as the panel's own.
 */
#include "app/workspace/exchange_panel_model.h"

#include "app/workspace/draft_controller.h"
#include "app/workspace/draft_workspace_host.h"
#include "foundation/spawn.h"

#include <QVariantMap>

#include <exception>

namespace np {

namespace {

// Also the order of the rows: FHIR first, then C-CDA.
const CanonicalExportFormat kFormats[] = {CanonicalExportFormat::fhir, CanonicalExportFormat::ccda};

// The format named "fhir" or "ccda"; none for any other name.
std::optional<CanonicalExportFormat> exchangeFormatNamed(const QString &name)
{
    const auto format = exportFormatNamed(name);
    return format && isExchangeFormat(*format) ? format : std::nullopt;
}

} // namespace

CanonicalExchangePanelModel::CanonicalExchangePanelModel(QObject *parent)
    : QObject(parent)
{
}

CanonicalExchangePanelModel::~CanonicalExchangePanelModel()
{
    // Null when the panel never built one. The controller is told to stop before its owner
    // releases it.
    if (m_controller)
        m_controller->dispose();
}

void CanonicalExchangePanelModel::componentComplete()
{
    m_complete = true;
    build();
}

QObject *CanonicalExchangePanelModel::draftControllerObject() const
{
    return m_draft.data();
}

void CanonicalExchangePanelModel::setDraftController(QObject *draftController)
{
    auto *draft = qobject_cast<CanonicalDraftController *>(draftController);
    // Returns for the same draft again, or null on null. An object of another type casts to null
    // but still passes, so it replaces the draft and signals the change even when none was held.
    if (draft == m_draft && (draft || !draftController))
        return;
    m_draft = draft;
    emit draftControllerChanged();
    if (m_controller) {
        // Built for another draft: ended, not replaced.
        m_controller->invalidate();
        // The invalidated controller stays in m_controller, which keeps build() from making a
        // second one.
        return;
    }
    build();
}

void CanonicalExchangePanelModel::setHost(QObject *host)
{
    if (m_host == host)
        return;
    m_host = host;
    emit changed();
}

DraftWorkspaceHost *CanonicalExchangePanelModel::host() const
{
    // Casts across from QObject to the host interface; null when the host is gone or does not
    // derive from it.
    return dynamic_cast<DraftWorkspaceHost *>(m_host.data());
}

void CanonicalExchangePanelModel::build()
{
    // From QML every initial property is set before completion: the
    // controller is made once, from what the panel was built with.
    if (!m_complete || m_controller || !m_draft || !m_draft->workspace())
        return;
    m_document = *m_draft->workspace();
    m_controller =
        std::make_unique<CanonicalNoteExchangeController>(*m_draft, m_draft->gateway(), *m_document);
    // Connected before the first refresh is spawned, so a change signalled early in that refresh
    // reaches the page.
    connect(m_controller.get(), &CanonicalNoteExchangeController::changed, this,
            &CanonicalExchangePanelModel::changed);
    spawn(m_controller->refresh());
    emit changed();
}

bool CanonicalExchangePanelModel::current() const
{
    return m_controller && m_controller->isCurrent();
}

bool CanonicalExchangePanelModel::busy() const
{
    return current() && m_controller->isBusy();
}

bool CanonicalExchangePanelModel::checking() const
{
    // True only while no status has arrived yet; a later refresh that still holds an earlier
    // status is busy but not checking.
    return busy() && !m_controller->status();
}

QVariantList CanonicalExchangePanelModel::channels() const
{
    QVariantList rows;
    if (!current())
        return rows;
    const std::optional<CanonicalNoteExchange> status = m_controller->status();
    if (!status)
        return rows;
    for (const CanonicalExportFormat format : kFormats) {
        const CanonicalExchangeChannel &channel = status->channel(format);
        const QString name = exportFormatLabel(format);
        QString text;
        QString actionText;
        // An empty text or actionText means the row has none: ready has only an action, preparing
        // and unavailable only a text, retryAvailable both.
        switch (channel.state()) {
        case CanonicalExchangeState::ready:
            actionText = tr("Preview %1 document").arg(name);
            break;
        case CanonicalExchangeState::preparing:
            text = tr("Preparing %1 document… Your signature is saved.").arg(name);
            break;
        case CanonicalExchangeState::retryAvailable:
            text = tr("%1 preparation was interrupted. Your signed note is saved.").arg(name);
            actionText = tr("Retry %1 preparation").arg(name);
            break;
        case CanonicalExchangeState::unavailable:
            text = tr("%1 unavailable: %2").arg(name, channel.reason().value_or(QString()));
            break;
        }
        rows.append(QVariantMap{{QStringLiteral("format"), exportFormatName(format)},
                                {QStringLiteral("name"), name},
                                {QStringLiteral("state"), exchangeStateWireName(channel.state())},
                                {QStringLiteral("text"), text},
                                {QStringLiteral("actionText"), actionText}});
    }
    return rows;
}

bool CanonicalExchangePanelModel::actionsEnabled() const
{
    // A running preview and a running controller request each block preview, retry and status
    // check alike.
    return current() && !m_controller->isBusy() && !m_previewing;
}

QString CanonicalExchangePanelModel::message() const
{
    return current() ? m_controller->message().value_or(QString()) : QString();
}

bool CanonicalExchangePanelModel::showsCheckStatus() const
{
    if (!current())
        return false;
    const std::optional<CanonicalNoteExchange> status = m_controller->status();
    // The missing status is tested first because the last operand dereferences it. With a status
    // held, neither stalled nor preparing, the check is not offered.
    return !status || m_controller->isStalled() || status->isPreparing();
}

void CanonicalExchangePanelModel::setPreviewing(bool previewing)
{
    if (m_previewing == previewing)
        return;
    m_previewing = previewing;
    emit changed();
}

void CanonicalExchangePanelModel::preview(const QString &format)
{
    if (const auto exchange = exchangeFormatNamed(format); exchange && actionsEnabled())
        spawn(previewNow(*exchange));
}

void CanonicalExchangePanelModel::retry(const QString &format)
{
    if (const auto exchange = exchangeFormatNamed(format); exchange && actionsEnabled())
        spawn(m_controller->retry(*exchange));
}

void CanonicalExchangePanelModel::checkStatus()
{
    if (actionsEnabled())
        spawn(m_controller->refresh());
}

QCoro::Task<void> CanonicalExchangePanelModel::previewNow(CanonicalExportFormat format)
{
    // The coroutine gets a QPointer, not a bare this, because the panel may be deleted while the
    // preview is open.
    return runPreview(QPointer<CanonicalExchangePanelModel>(this), format);
}

QCoro::Task<void> CanonicalExchangePanelModel::runPreview(QPointer<CanonicalExchangePanelModel> self,
                                                          CanonicalExportFormat format)
{
    // Checked again for callers that come here without preview(). Unlike actionsEnabled(), this
    // does not ask isBusy(), so such a call goes ahead during a refresh.
    if (!self || self->m_previewing || !self->current() || !isExchangeFormat(format))
        co_return;
    const std::optional<CanonicalNoteExchange> status = self->m_controller->status();
    if (!status)
        co_return;
    const std::optional<CanonicalExchangeArtifact> artifact = status->channel(format).artifact();
    DraftWorkspaceHost *owner = self->host();
    if (!artifact || !owner)
        co_return;
    // Set only after the last early return, so no exit above can leave the panel marked as
    // previewing.
    self->setPreviewing(true);
    std::exception_ptr failure;
    try {
        auto shown = owner->preview(*self->m_document, format, artifact);
        co_await std::move(shown);
    } catch (...) {
        // Kept, not rethrown at once, so that the flag is cleared and the status refreshed after a
        // failed preview as after a successful one.
        failure = std::current_exception();
    }
    // The panel may have gone during the wait; a failure is still passed on below.
    if (self) {
        self->setPreviewing(false);
        if (self->m_controller)
            spawn(self->m_controller->refresh());
    }
    // Not this panel's to show: whoever opened the preview reports it.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace np
