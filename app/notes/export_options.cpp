/*
 * Carries the choices of the export options dialog from the screen back to the code that asked for
 * them. showExportOptionsDialog opens the dialog with the format and share mode as its properties,
 * waits for it to close and reads the closing value with fromResult. ExportOptionsModel holds the
 * choices meanwhile, and its result() gives them as the map fromResult understands. Its setters
 * signal on a real change and stay quiet otherwise.
 */
#include "app/notes/export_options.h"

#include "app/ui/app_navigator.h"

#include <QJSValue>
#include <QUrl>

namespace np {
namespace {

const QUrl kDialog(QStringLiteral("qrc:/qt/qml/NolderParvex/Notes/ExportOptionsDialog.qml"));
const QString kRoute = QStringLiteral("exportOptionsDialog");
const QString kFormat = QStringLiteral("format");
const QString kShare = QStringLiteral("share");
const QString kIncludeClinical = QStringLiteral("includeClinical");
const QString kIncludeIdentifiers = QStringLiteral("includeIdentifiers");

} // namespace

QVariantMap ExportOptions::toMap() const
{
    return {{kIncludeClinical, includeClinical}, {kIncludeIdentifiers, includeIdentifiers}};
}

std::optional<ExportOptions> ExportOptions::fromResult(const QVariant &result)
{
    // A script's object arrives as a QJSValue.
    const QVariant value =
        result.metaType() == QMetaType::fromType<QJSValue>() ? result.value<QJSValue>().toVariant() : result;
    // An invalid variant, like any other type, ends here as none, which a caller can tell from a
    // map with both choices off.
    if (value.metaType() != QMetaType::fromType<QVariantMap>())
        return std::nullopt;
    const QVariantMap map = value.toMap();
    ExportOptions options;
    // A missing key gives an invalid QVariant, whose toBool() is false: a map holding just
    // includeClinical = true yields true here and false for the identifiers.
    options.includeClinical = map.value(kIncludeClinical).toBool();
    options.includeIdentifiers = map.value(kIncludeIdentifiers).toBool();
    return options;
}

void ExportOptionsModel::setFormat(const QString &format)
{
    if (format == m_format)
        return;
    m_format = format;
    emit formatChanged();
}

void ExportOptionsModel::setShare(bool share)
{
    if (share == m_share)
        return;
    m_share = share;
    // The title and button texts depend on the share mode and notify through formatChanged, so
    // this one signal refreshes them too.
    emit formatChanged();
}

QString ExportOptionsModel::titleText() const
{
    return (m_share ? tr("Share as %1") : tr("Export as %1")).arg(m_format.toUpper());
}

QString ExportOptionsModel::confirmText() const
{
    return m_share ? tr("Share") : tr("Export");
}

void ExportOptionsModel::setIncludeClinical(bool include)
{
    if (include == m_options.includeClinical)
        return;
    m_options.includeClinical = include;
    emit choicesChanged();
}

void ExportOptionsModel::setIncludeIdentifiers(bool include)
{
    if (include == m_options.includeIdentifiers)
        return;
    m_options.includeIdentifiers = include;
    emit choicesChanged();
}

QString ExportOptionsModel::identifiersText() const
{
    return m_options.includeIdentifiers ? tr("Identifiers will appear in the exported file.")
                                        : tr("Identifiers are removed for HIPAA-safe exports.");
}

QVariantMap ExportOptionsModel::result() const
{
    // Nothing was offered for a share: nothing chosen goes with it.
    return m_share ? ExportOptions{}.toMap() : m_options.toMap();
}

QCoro::Task<std::optional<ExportOptions>> showExportOptionsDialog(QString format, bool share)
{
    AppNavigator *navigator = appNavigatorKey();
    // With no navigator the caller gets the same answer as for a cancelled dialog.
    if (navigator == nullptr)
        co_return std::nullopt;
    const QVariantMap properties{{kFormat, format}, {kShare, share}};
    QCoro::Task<QVariant> showing = navigator->showDialog(kDialog, properties, kRoute);
    const QVariant result = co_await std::move(showing);
    co_return ExportOptions::fromResult(result);
}

} // namespace np
