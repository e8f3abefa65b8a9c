#include "app/notes/note_screen_rules.h"

#include "app/notes/note_metadata_header_model.h"

#include <QCoreApplication>
#include <QStringList>

namespace np {
namespace {

QString normalised(const QString &status)
{
    return status.trimmed().toLower();
}

QVariantMap menuItem(const QString &value, const QString &label, const QString &icon)
{
    return {
        {QStringLiteral("value"), value}, {QStringLiteral("label"), label}, {QStringLiteral("icon"), icon}};
}

QString tr(const char *text)
{
    return QCoreApplication::translate("NoteScreenRules", text);
}

} // namespace

bool NoteScreenRules::isFinalizedStatus(const QString &status)
{
    static const QStringList finalized{QStringLiteral("final"), QStringLiteral("finalized"),
                                       QStringLiteral("signed"), QStringLiteral("amended")};
    return finalized.contains(normalised(status));
}

bool NoteScreenRules::isPushEligibleStatus(const QString &status)
{
    static const QStringList eligible{QStringLiteral("finalized"), QStringLiteral("final"),
                                      QStringLiteral("amended")};
    return eligible.contains(normalised(status));
}

QString NoteScreenRules::title(const Note &note, const Patient &patient)
{
    return note.intent + QStringLiteral(" • ") + note.setting.toUpper() + QStringLiteral(" - ")
           + patient.name;
}

QVariantList NoteScreenRules::exportMenuItems()
{
    return {
        menuItem(QStringLiteral("export_pdf"), tr("Export as PDF"), QStringLiteral("picture_as_pdf")),
        menuItem(QStringLiteral("export_docx"), tr("Export as Word (.docx)"), QStringLiteral("description")),
        menuItem(QStringLiteral("export_txt"), tr("Export as Plain Text (.txt)"), QStringLiteral("article")),
        menuItem(QStringLiteral("export_hl7"), tr("Export as HL7 v2"), QStringLiteral("code")),
        menuItem(QStringLiteral("export_ccda"), tr("Export as C-CDA (.xml)"), QStringLiteral("code")),
        menuItem(QStringLiteral("export_fhir"), tr("Export as FHIR Bundle (.json)"),
                 QStringLiteral("data_object")),
        menuItem(QString(), QString(), QString()),
        menuItem(QStringLiteral("share_pdf"), tr("Share as Secure PDF Link"), QStringLiteral("share")),
    };
}

QString NoteScreenRules::formatOfMenuValue(const QString &value)
{
    QString format = value;
    for (const QString &prefix : {QStringLiteral("export_"), QStringLiteral("share_")}) {
        const qsizetype at = format.indexOf(prefix);
        if (at >= 0)
            format.remove(at, prefix.size());
    }
    return format;
}

bool NoteScreenRules::isShareMenuValue(const QString &value)
{
    return value.startsWith(QStringLiteral("share_"));
}

} // namespace np
