/*
 * Computes the card texts from the values passed in and keeps no state. openItemsCard() first
 * reduces each source to a count, taking 0 for one that has not loaded, then derives title,
 * trailing mark and subtitle from the counts and load states. The title carries a number only when
 * every source in use is known in full, while the subtitle lists what is known and names what is
 * not.
 */
#include "app/clinician/home_summary.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>

namespace np::home_summary {

namespace {

QString tr(const char *text)
{
    // The context name is part of the translation lookup, so texts translated under this name are
    // not found under another.
    return QCoreApplication::translate("HCPDashboardScreen", text);
}

// "<n> <one>" or "<n> <many>", the singular only for exactly one.
QString counted(qsizetype n, const char *one, const char *many)
{
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? tr(one) : tr(many));
}

} // namespace

int activeTransientCount(const QList<TransientNoteSummary> &notes)
{
    return int(std::count_if(notes.cbegin(), notes.cend(), [](const TransientNoteSummary &note) {
        return !note.isExpired() && !note.isConverted && note.status == QLatin1String("draft");
    }));
}

OpenItemsCard openItemsCard(const OpenItemsInputs &in)
{
    const bool draftsLoaded = in.drafts == Load::loaded;
    const bool attemptsLoaded = in.attempts == Load::loaded;
    const bool transientLoaded = in.transient == Load::loaded;
    // Addenda sit in the same draft list as notes, so the list is split in two: 5 drafts with 2
    // addenda give 3 notes.
    const qsizetype addenda =
        draftsLoaded ? std::count_if(
            in.draftList.cbegin(), in.draftList.cend(),
            [](const OpenNoteDraft &draft) { return draft.note.revisionType == QLatin1String("addendum"); })
                     : 0;
    const qsizetype notes = draftsLoaded ? in.draftList.size() - addenda : 0;
    const qsizetype attempts = attemptsLoaded ? in.snapshot.attempts.size() : 0;
    const int transient =
        in.transientAvailable && transientLoaded ? activeTransientCount(in.transientList) : 0;

    OpenItemsCard card;
    // A limited or unavailable snapshot could make the sum too low, so the title then has no
    // number. With everything complete, 5 drafts, 1 attempt and 2 active transient notes give
    // "Open items (8)".
    const bool countKnown = draftsLoaded && attemptsLoaded
                            && in.snapshot.completeness == OpenAmbientAttemptsCompleteness::complete
                            && (!in.transientAvailable || transientLoaded);
    const qsizetype total = in.draftList.size() * (draftsLoaded ? 1 : 0) + attempts + transient;
    card.title = countKnown && total > 0 ? tr("Open items (") + QString::number(total) + QLatin1Char(')')
                                         : tr("Open items");

    // One source still loading is enough for "progress", even when another has failed.
    const bool loading = in.drafts == Load::loading || in.attempts == Load::loading
                         || (in.transientAvailable && in.transient == Load::loading);
    card.trailing = loading ? QStringLiteral("progress") : QStringLiteral("chevron");

    QStringList parts;
    if (notes > 0)
        parts << counted(notes, "note", "notes");
    if (addenda > 0)
        parts << counted(addenda, "addendum", "addenda");
    if (attempts > 0)
        parts << counted(attempts, "Ambient attempt", "Ambient attempts");
    if (transient > 0)
        parts << counted(transient, "transient note", "transient notes");
    if (in.drafts == Load::loading)
        parts << tr("Loading regular notes…");
    else if (in.drafts == Load::failed)
        parts << tr("Regular notes unavailable");
    // Loading is tested first, so the snapshot's completeness is not consulted before the attempts
    // arrive. A limited snapshot adds its remark after the count: "3 Ambient attempts · Ambient
    // attempts limited".
    if (in.attempts == Load::loading)
        parts << tr("Loading Ambient attempts…");
    else if (in.attempts == Load::failed
             || in.snapshot.completeness == OpenAmbientAttemptsCompleteness::unavailable)
        parts << tr("Ambient attempts unavailable");
    else if (in.snapshot.completeness == OpenAmbientAttemptsCompleteness::limited)
        parts << tr("Ambient attempts limited");
    if (in.transientAvailable) {
        if (in.transient == Load::loading)
            parts << tr("Loading transient notes…");
        else if (in.transient == Load::failed)
            parts << tr("Transient notes unavailable");
    }
    // Empty only when nothing was counted and no source reported loading, failure or a limit, so
    // an unknown state does not read as "nothing in progress".
    if (parts.isEmpty())
        card.subtitle = in.transientAvailable ? tr("No notes, addenda, or transient notes in progress")
                                              : tr("No notes or addenda in progress");
    else
        card.subtitle = parts.join(QStringLiteral(" · "));
    return card;
}

QString notificationsSubtitle(int count, bool failed)
{
    // Failure is tested before the count, because a count of 0 would otherwise read as "No unread
    // updates".
    if (failed)
        return tr("Could not load unread count. Tap to view notifications.");
    if (count < 1)
        return tr("No unread updates");
    return QString::number(count) + tr(" unread update") + (count == 1 ? QString() : QStringLiteral("s"));
}

} // namespace np::home_summary
