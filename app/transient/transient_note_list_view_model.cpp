/*
 * Drives the transient note list screen from a provider container. Attaching reads the platform
 * switch once, watches the mode switch and takes the ticker for the row model. A switch change
 * opens or closes the list subscription, and whatever it or the list reports ends in listChanged,
 * which refills the rows and emits the one signal that the text and view properties share. The
 * user's actions start coroutines: refresh asks the list notifier directly, while creating or
 * opening a note goes through openEditor, which reads the list again once the editor closes.
 */
#include "app/transient/transient_note_list_view_model.h"

#include "app/account/feature_switch_notifier.h"
#include "app/net/connectivity_status_provider.h"
#include "app/net/sanitize_error_for_display.h"
#include "app/transient/transient_note_list.h"
#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "foundation/provider_container.h"
#include "foundation/second_ticker.h"
#include "foundation/spawn.h"

#include <QVariantMap>

namespace np {

TransientNoteListViewModel::TransientNoteListViewModel(QObject *parent)
    : QObject(parent)
    , m_notes(new TransientNoteRowsModel(this))
{
}

// The row model is a QObject child, so it is deleted after this class's members, the shared ticker
// pointer among them. It has to let go of its raw ticker pointer here, while the ticker is still
// held.
TransientNoteListViewModel::~TransientNoteListViewModel()
{
    m_notes->setTicker(nullptr);
    m_listSubscription.close();
    m_enabledSubscription.close();
    m_tickerSubscription.close();
}

void TransientNoteListViewModel::componentComplete()
{
    if (ProviderContainer *container = qmlProviderContainer(this))
        attach(*container);
}

void TransientNoteListViewModel::attach(ProviderContainer &container)
{
    // The first container stays for life. A second call, such as componentComplete after an
    // explicit attach, would otherwise subscribe twice.
    if (m_container != nullptr)
        return;
    // Container and platform flag are set before the mode switch is watched, because
    // switchesChanged uses both without checking them.
    m_container = &container;
    m_platformSupported = *container.read(transientNotePlatformSupportedProvider);
    m_enabledSubscription = container.watch(transientNoteModeEnabledProvider, [this] { switchesChanged(); });
    m_tickerSubscription = container.watch(secondTickerProvider);
    m_ticker = container.read(secondTickerProvider);
    // The row model gets a raw pointer; the shared pointer in m_ticker is what keeps the ticker
    // alive for it.
    m_notes->setTicker(m_ticker.get());
    // Nothing has to change for the first evaluation: a mode that is already on opens its list
    // here.
    switchesChanged();
}

void TransientNoteListViewModel::switchesChanged()
{
    const bool available =
        m_platformSupported && m_container->read(transientNoteModeEnabledProvider)->state();
    // An active subscription is left alone, so a repeated notification that the mode is on does
    // not open the list a second time.
    if (available && !m_listSubscription.isActive()) {
        m_available = true;
        m_listSubscription = m_container->watch(transientNoteListProvider, [this] { listChanged(); });
    } else if (!available) {
        m_available = false;
        m_listSubscription.close();
    }
    // Runs on both paths: after a close list() returns null, so the old rows are cleared and QML
    // hears that availability changed.
    listChanged();
}

std::shared_ptr<TransientNoteListNotifier> TransientNoteListViewModel::list() const
{
    if (m_container == nullptr || !m_listSubscription.isActive())
        return nullptr;
    return m_container->read(transientNoteListProvider);
}

void TransientNoteListViewModel::listChanged()
{
    // The local shared pointer keeps the notifier alive while state points into it.
    const auto notifier = list();
    const TransientNoteListState *state = notifier ? &notifier->state() : nullptr;
    m_notes->setSummaries(state && state->hasData() ? *state->value() : QList<TransientNoteSummary>());
    emit changed();
}

// The platform is judged first, since switching the mode on would not help where it is
// unsupported. The text is filled even while the mode is available.
QString TransientNoteListViewModel::unavailableText() const
{
    return m_platformSupported ? tr("Transient Note Mode is currently disabled.")
                               : tr("Transient Note Mode is currently available only in the Windows app.");
}

// Without a watched list, as when the mode is off, this also says "loading", so available has to
// be consulted first. Loading and error are ruled out before value() is dereferenced.
QString TransientNoteListViewModel::view() const
{
    const auto notifier = list();
    if (!notifier || notifier->state().isLoading())
        return QStringLiteral("loading");
    if (notifier->state().hasError())
        return QStringLiteral("error");
    return notifier->state().value()->isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

QString TransientNoteListViewModel::errorText() const
{
    const auto notifier = list();
    if (!notifier || !notifier->state().hasError())
        return {};
    // The safe sentence only: the failure's own text may carry the server's words.
    return tr("Failed to load transient notes: ") + sanitizeErrorForDisplay(notifier->state().errorValue());
}

void TransientNoteListViewModel::refresh()
{
    if (const auto notifier = list())
        spawn(notifier->refresh());
}

void TransientNoteListViewModel::createNote()
{
    if (m_container != nullptr)
        spawn(openEditor(QPointer(this), QString()));
}

void TransientNoteListViewModel::openNote(int row)
{
    // A row out of range gives an empty id. It must stop here, because openEditor takes an empty
    // id as the request for a new note.
    const QString noteId = m_notes->noteIdAt(row);
    if (m_container != nullptr && !noteId.isEmpty())
        spawn(openEditor(QPointer(this), noteId));
}

void TransientNoteListViewModel::goBack()
{
    AppNavigator *navigator = appNavigatorKey();
    if (navigator == nullptr)
        return;
    // With nothing to pop back to, home is pushed and the other routes are removed, so the user is
    // not stuck on this screen.
    if (navigator->canPop())
        navigator->pop();
    else
        spawn(navigator->pushNamedAndRemoveUntil(QString(route::hcpHome), AppNavigator::removeAll()));
}

// Static and handed a QPointer because the coroutine can outlive the screen: after the editor
// closes, the pointer tells whether there is still a list to refresh.
QCoro::Task<void> TransientNoteListViewModel::openEditor(QPointer<TransientNoteListViewModel> self,
                                                         QString noteId)
{
    bool offline = false;
    try {
        offline = ConnectivityStatus::isOffline(self->m_container->read(connectivityStatusProvider)->check());
    } catch (...) {
        offline = false; // a system that cannot tell does not keep the clinician out
    }
    AppNavigator *navigator = appNavigatorKey();
    if (!self || navigator == nullptr)
        co_return;
    if (offline) {
        navigator->showSnackBar(tr("You are offline. Transient notes cannot be opened or created until "
                                   "connectivity is restored."),
                                AppNavigator::SnackBarKind::Error);
        co_return;
    }
    // A new note travels as an invalid QVariant instead of an empty string; note "a1" travels as
    // the string "a1".
    const QVariantMap arguments{
        {QStringLiteral("sessionId"), noteId.isEmpty() ? QVariant() : QVariant(noteId)}};
    QCoro::Task<QVariant> opened = navigator->pushNamed(QString(route::transientNoteEditor), arguments);
    co_await std::move(opened);
    if (!self)
        co_return;
    // Whatever happened in the editor, the list reads again on return.
    if (const auto notifier = self->list()) {
        // The notifier is held by the coroutine itself, so it survives the wait even if the mode
        // is switched off and the subscription closes.
        QCoro::Task<void> refreshing = notifier->refresh();
        co_await std::move(refreshing);
    }
}

} // namespace np
