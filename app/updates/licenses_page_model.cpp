/*
 * Loads the bundled component list once, when the model is constructed, and serves it to the page.
 * Licence texts are not kept in the model: a request asks the loader for the files of the chosen
 * component. An unreadable list leaves the page empty, while an unreadable licence file costs its
 * own text alone.
 */
#include "app/updates/licenses_page_model.h"

#include "app/legal/bundled_asset_loader.h"
#include "app/ui/app_navigator.h"
#include "foundation/json_document.h"
#include "foundation/strict_object.h"

namespace np {

namespace {

const QString kComponentsFile = QStringLiteral("licenses/third-party-licenses.json");
constexpr qsizetype kMaxComponents = 200;
constexpr qsizetype kMaxFiles = 10;

} // namespace

LicensesPageModel::LicensesPageModel(QObject *parent)
    : QObject(parent)
{
    try {
        m_components = componentsFromJson(BundledAssetLoader::loadString(kComponentsFile).toUtf8());
    } catch (...) {
        // A packaging fault: the page opens, with nothing listed.
    }
}

// All or nothing: a throw at one faulty component discards those already gathered, so the
// constructor leaves the list empty rather than partial.
QList<ThirdPartyComponent> LicensesPageModel::componentsFromJson(QByteArrayView document)
{
    const nlohmann::ordered_json json = parseJsonDocument(document, 256 * 1024);
    const StrictObject root(json, {"components"});
    QList<ThirdPartyComponent> components;
    for (const StrictObject &component :
         root.objectArray("components", kMaxComponents, {"name", "license", "files"})) {
        components.append({component.string("name", 200, 1), component.string("license", 100, 1),
                           component.stringArray("files", kMaxFiles, 300)});
    }
    return components;
}

QVariantList LicensesPageModel::components() const
{
    // Keeps the order of m_components, because a row's position is the index that licenseText
    // takes.
    QVariantList list;
    for (const ThirdPartyComponent &component : m_components) {
        list.append(QVariantMap{{QStringLiteral("name"), component.name},
                                {QStringLiteral("license"), component.license}});
    }
    return list;
}

QString LicensesPageModel::licenseText(int index) const
{
    if (index < 0 || index >= m_components.size())
        return {};
    QStringList texts;
    // The try sits inside the loop, so with three files and the second unreadable the result still
    // has three parts, the notice in the middle.
    for (const QString &file : m_components.at(index).files) {
        try {
            texts.append(BundledAssetLoader::loadString(file).trimmed());
        } catch (...) {
            texts.append(QStringLiteral("The licence text is missing from this installation."));
        }
    }
    return texts.join(QStringLiteral("\n\n"));
}

void LicensesPageModel::back()
{
    if (AppNavigator *navigator = appNavigatorKey())
        navigator->pop();
}

} // namespace np
