#pragma once

#include "app/ambient/open_ambient_attempts.h"
#include "app/encounters/open_note_drafts.h"
#include "app/transient/transient_note_summary.h"

#include <QList>
#include <QString>

#include <optional>

namespace np {

// The texts of the clinician home's cards, made from what its providers
// hold: pure, so each provider state can be checked on its own.
namespace home_summary {

enum class Load { loading, failed, loaded };

struct OpenItemsInputs {
    Load drafts = Load::loading;
    QList<OpenNoteDraft> draftList{};
    Load attempts = Load::loading;
    OpenAmbientAttemptsSnapshot snapshot{};
    bool transientAvailable = false;
    Load transient = Load::loaded;
    QList<TransientNoteSummary> transientList{};
};

struct OpenItemsCard {
    QString title;
    QString subtitle;
    // "progress" while something it counts loads, else "chevron".
    QString trailing;

    bool operator==(const OpenItemsCard &other) const = default;
};

// Not expired, not converted, and exactly "draft".
int activeTransientCount(const QList<TransientNoteSummary> &notes);

OpenItemsCard openItemsCard(const OpenItemsInputs &inputs);

// The notifications card's subtitle: the failure, "No unread updates", or
// "<n> unread update(s)". `count` is 0 while the request runs.
QString notificationsSubtitle(int count, bool failed);

} // namespace home_summary

} // namespace np
