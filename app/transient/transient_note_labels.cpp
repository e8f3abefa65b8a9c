/*
 * Maps a note's template key, trimmed and in lower case, to the title shown for it, with a general
 * title as the last resort.
 */
#include "app/transient/transient_note_labels.h"

namespace np {

QString transientNoteTemplateLabel(const std::optional<QString> &noteTemplate)
{
    // A missing key becomes empty text, which matches no case and so gets the general title.
    const QString key = noteTemplate.value_or(QString()).trimmed().toLower();
    if (key == u"soap" || key == u"progress")
        return QStringLiteral("Progress Note");
    if (key == u"consult")
        return QStringLiteral("Consultation Note");
    if (key == u"h&p" || key == u"hp" || key == u"admission")
        return QStringLiteral("History & Physical");
    if (key == u"discharge")
        return QStringLiteral("Discharge Summary");
    return QStringLiteral("Transient Note");
}

} // namespace np
