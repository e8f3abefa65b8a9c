/*
 * Turns the release notes into maps and lists that QML bindings can read. The notes are fetched
 * once, in componentComplete; until then the title and both lists are empty, and one signal at the
 * end makes the bindings read them again.
 */
#include "app/updates/release_notes_model.h"

#include "app/ui/app_navigator.h"
#include "app/ui/qml_provider_container.h"
#include "app/ui/route_names.h"
#include "app/updates/release_notes.h"
#include "foundation/provider_container.h"
#include "foundation/spawn.h"

namespace np {

ReleaseNotesModel::ReleaseNotesModel(QObject *parent)
    : QObject(parent)
{
}

QVariantMap ReleaseNotesModel::forView(const ReleaseEntry &entry)
{
    QVariantList sections;
    for (const ReleaseSection &section : entry.sections) {
        sections.append(QVariantMap{{QStringLiteral("heading"), section.heading},
                                    {QStringLiteral("bullets"), section.bullets}});
    }
    return {{QStringLiteral("version"), entry.version},
            {QStringLiteral("dateLabel"), entry.dateLabel},
            {QStringLiteral("title"),
             QStringLiteral("v") + entry.version + QStringLiteral(" — ") + entry.dateLabel},
            {QStringLiteral("sections"), sections}};
}

QString ReleaseNotesModel::latestTitle() const
{
    // With no latest release the map is empty, so the lookup gives an invalid QVariant and this
    // returns an empty string.
    return m_latest.value(QStringLiteral("title")).toString();
}

QVariantList ReleaseNotesModel::latestSections() const
{
    return m_latest.value(QStringLiteral("sections")).toList();
}

void ReleaseNotesModel::classBegin() {}

void ReleaseNotesModel::componentComplete()
{
    ProviderContainer *container = qmlProviderContainer(this);
    if (container == nullptr)
        return;
    // The shared pointer keeps the notes alive while the pointer to the latest entry is in use.
    const std::shared_ptr<ReleaseNotes> notes = container->read(releaseNotesProvider);
    if (const ReleaseEntry *latest = notes->latest())
        m_latest = forView(*latest);
    for (const ReleaseEntry &entry : notes->previous())
        m_previous.append(forView(entry));
    // All three properties share this signal, so it must come after both members are filled.
    emit changed();
}

void ReleaseNotesModel::openReleaseHistory()
{
    if (AppNavigator *navigator = appNavigatorKey())
        spawn(navigator->pushNamed(QString(route::about)));
}

} // namespace np
