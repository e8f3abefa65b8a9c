/*
 * Feeds a SignaturePreviewModel to SignaturePreview.qml and compares what appears on screen with
 * the lines expected. Small builders make the two inputs the model takes, a clinician's
 * preferences and the appearance kept with a signed note, and shownLines reads the result back by
 * object name. The table test opens a new model and screen for each case. The sizing test keeps
 * one of each and switches the input while the screen is open, then checks text contrast. The last
 * test looks at the drawn PNG alone, without QML.
 */
#include "app/workspace/clinician_signature_preferences.h"
#include "app/workspace/signature_preview_model.h"
#include "app/workspace/signed_signature_appearance.h"
#include "tests/support/signature_documents.h"
#include "tests/workspace/workspace_screen_fixture.h"

#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <chrono>

// Refers to the statically linked QML modules by name, so the linker keeps them; otherwise their
// types could be missing when the screen loads.
Q_IMPORT_QML_PLUGIN(NolderParvex_WorkspacePlugin)
Q_IMPORT_QML_PLUGIN(NolderParvex_UiPlugin)

namespace np::test {
namespace {

// The size and asset id stay the same whatever bytes are passed. A cut-off image therefore arrives
// with ordinary metadata, and only decoding it can tell the two apart.
StoredSignatureImage storedImage(QByteArray bytes)
{
    StoredSignatureImage image;
    image.assetId = QStringLiteral("sig-asset-1");
    image.version = 1;
    image.width = 600;
    image.height = 200;
    image.bytes = std::move(bytes);
    return image;
}

// The default name is filled in every time, so passing std::nullopt for displayName leads to the
// fallback "Dana Whitfield" instead of a missing line.
ClinicianSignaturePreferences preferences(std::optional<QString> displayName,
                                          std::optional<QString> credentials, std::optional<QByteArray> image)
{
    ClinicianSignaturePreferences p;
    p.version = 3;
    p.defaultDisplayName = QStringLiteral("Dana Whitfield");
    p.displayName = std::move(displayName);
    p.credentials = std::move(credentials);
    if (image)
        p.image = storedImage(*image);
    return p;
}

// The name carries "Dr." and so differs from the default name in preferences(). A model that took
// its line from the wrong source would fail the comparison.
SignedSignatureAppearance appearanceOf(std::optional<QByteArray> image)
{
    SignedSignatureAppearance a;
    a.preferenceVersion = 3;
    a.ownerUserId = QStringLiteral("demo-clinician");
    a.practitionerId = QStringLiteral("pr-1");
    a.displayName = QStringLiteral("Dr. Dana Whitfield");
    a.credentials = QStringLiteral("MD, FACP");
    if (image)
        a.image = storedImage(*image);
    return a;
}

// The lines of the preview the user sees, top to bottom.
QStringList shownLines(const WorkspaceScreen &screen)
{
    QStringList lines;
    // The result follows the order of this array, so an expected list must do the same: heading
    // first, the image or its unavailable text before the name, and the no-image text last.
    for (const char *name : {"signatureHeading", "signatureImage", "signatureImageUnavailable",
                             "signatureDisplayName", "signatureCredentials", "signatureNoImage"}) {
        const QString objectName = QString::fromLatin1(name);
        if (!screen.shown(objectName))
            continue;
        // An image has no text to read, so a fixed marker stands for it in the list.
        lines << (objectName == QLatin1String("signatureImage") ? QStringLiteral("<image>")
                                                                : screen.text(objectName));
    }
    return lines;
}

TEST(SignaturePreview, ShowsWhatEachSignatureHasInOrder)
{
    const QByteArray png = drawnSignaturePng();
    // The PNG signature and header chunk take 33 bytes, so a cut at 60 keeps a believable start
    // but loses image data, and decoding fails.
    const QByteArray broken = png.left(60);
    const struct {
        const char *name;
        // The std::function type lets generic lambdas of different types share one array. Each
        // runs on a new model before the screen opens.
        std::function<void(SignaturePreviewModel &)> show;
        QStringList lines;
    } cases[] = {
        {"preferences with a chosen name and an image",
         [&](auto &m) {
             m.showPreferences(preferences(QStringLiteral("Dr. Whitfield"), QStringLiteral("MD"), png));
         },
         {QStringLiteral("Signature"), QStringLiteral("<image>"), QStringLiteral("Dr. Whitfield"),
          QStringLiteral("MD")}},
        {"preferences without a chosen name show the default one",
         [&](auto &m) { m.showPreferences(preferences(std::nullopt, std::nullopt, png)); },
         {QStringLiteral("Signature"), QStringLiteral("<image>"), QStringLiteral("Dana Whitfield")}},
        {"preferences without an image",
         [&](auto &m) { m.showPreferences(preferences(std::nullopt, QStringLiteral("MD"), std::nullopt)); },
         {QStringLiteral("Signature"), QStringLiteral("Dana Whitfield"), QStringLiteral("MD"),
          QStringLiteral("No signature image")}},
        {"preferences whose image does not decode",
         [&](auto &m) { m.showPreferences(preferences(std::nullopt, std::nullopt, broken)); },
         {QStringLiteral("Signature"), QStringLiteral("Signature image preview unavailable."),
          QStringLiteral("Dana Whitfield")}},
        {"a signed note's signature",
         [&](auto &m) { m.showSignedAppearance(appearanceOf(png)); },
         {QStringLiteral("Signed by"), QStringLiteral("<image>"), QStringLiteral("Dr. Dana Whitfield"),
          QStringLiteral("MD, FACP")}},
        {"a signed note without an image shows no placeholder",
         [&](auto &m) { m.showSignedAppearance(appearanceOf(std::nullopt)); },
         {QStringLiteral("Signed by"), QStringLiteral("Dr. Dana Whitfield"), QStringLiteral("MD, FACP")}},
        {"a signed image that does not decode",
         [&](auto &m) { m.showSignedAppearance(appearanceOf(broken)); },
         {QStringLiteral("Signed by"), QStringLiteral("Signed signature image preview unavailable."),
          QStringLiteral("Dr. Dana Whitfield"), QStringLiteral("MD, FACP")}},
        {"image only",
         [&](auto &m) {
             m.setImageOnly(true);
             m.showSignedAppearance(appearanceOf(png));
         },
         {QStringLiteral("<image>")}},
        {"image only without an image shows nothing",
         [&](auto &m) {
             // With the name and credentials suppressed and no image to show, even the heading has
             // to go, hence the empty list.
             m.setImageOnly(true);
             m.showSignedAppearance(appearanceOf(std::nullopt));
         },
         {}},
        {"image only is for signed notes: the preferences keep their name",
         [&](auto &m) {
             // The flag is set just as in the two cases above, yet heading, name and placeholder
             // are all expected, because it must not affect preferences.
             m.setImageOnly(true);
             m.showPreferences(preferences(std::nullopt, std::nullopt, std::nullopt));
         },
         {QStringLiteral("Signature"), QStringLiteral("Dana Whitfield"),
          QStringLiteral("No signature image")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the screen so that it is destroyed after it. QML holds a bare pointer to
        // the model, and a failed ASSERT leaves the loop without reaching close().
        SignaturePreviewModel model;
        WorkspaceScreen screen;
        c.show(model);
        ASSERT_NE(
            screen.open("SignaturePreview.qml", {{QStringLiteral("model"), QVariant::fromValue(&model)}}),
            nullptr);
        // Compared before the wait below, so an image that is still decoding already has to count
        // as shown.
        EXPECT_EQ(shownLines(screen), c.lines);
        if (c.lines.contains(QStringLiteral("<image>"))) {
            // The image decodes off the UI thread; a loaded machine may still
            // be at it after the first frame.
            QQuickItem *image = screen.find(QStringLiteral("signatureImage"));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // For a QML Image, status 2 is Loading and 1 is Ready. An error status also ends the
            // loop, so a failed decode is reported at once and not after ten seconds. Events must
            // be processed here, or the finished decode would never reach the item.
            while (image->property("status").toInt() == 2 && std::chrono::steady_clock::now() < deadline)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            EXPECT_EQ(image->property("status").toInt(), 1) << "the image decoded from memory";
        }
        screen.close();
    }
}

TEST(SignaturePreview, TheImageBoxIsSizedForItsUseAndNamedForScreenReaders)
{
    SignaturePreviewModel model;
    WorkspaceScreen screen;
    model.showPreferences(
        preferences(QStringLiteral("Dr. Whitfield"), QStringLiteral("MD"), drawnSignaturePng()));
    ASSERT_NE(screen.open("SignaturePreview.qml", {{QStringLiteral("model"), QVariant::fromValue(&model)}}),
              nullptr);
    // The box is 100 high for preferences and 120 for a signed note, so the height read after the
    // switch below shows that the open screen followed the model.
    EXPECT_EQ(screen.find(QStringLiteral("signatureImageBox"))->height(), 100);
    EXPECT_EQ(model.imageAccessibleName(), QStringLiteral("Signature image to be used when signing"));
    screen.keepInFourThemes(QStringLiteral("signature-preview"));

    model.showSignedAppearance(appearanceOf(drawnSignaturePng()));
    // Draws a frame with the new content before the height is read; the screen was opened with the
    // preferences.
    screen.draw();
    EXPECT_EQ(screen.find(QStringLiteral("signatureImageBox"))->height(), 120);
    EXPECT_EQ(model.imageAccessibleName(),
              QStringLiteral("Signature image captured when this note was signed"));
    screen.keepInFourThemes(QStringLiteral("signed-signature-preview"));

    // The model still holds the signed appearance, which has both a name and credentials, so all
    // three text items have something to show.
    for (const ThemeVariant &variant : kFourThemes) {
        screen.appearance.set(variant.dark, variant.highContrast);
        screen.draw();
        // Read after the variant is set, because text and page colours must come from the same
        // theme to be compared.
        const QColor page = screen.theme->scaffoldBackground();
        for (const char *name : {"signatureHeading", "signatureDisplayName", "signatureCredentials"}) {
            SCOPED_TRACE(std::string(variant.name) + " " + name);
            const QColor color = screen.find(QString::fromLatin1(name))->property("color").value<QColor>();
            EXPECT_GE(contrastRatio(color, page), kMinimumTextContrast);
        }
    }
}

} // namespace
} // namespace np::test

namespace np {
namespace {

// The demo backend's signature is drawn, so the signed note shows a real image.
TEST(SignaturePreview, TheDemoSignatureDecodesAsTheImageItClaims)
{
    QImage image;
    ASSERT_TRUE(image.loadFromData(test::signatureDrawingPng(360, 120), "PNG"));
    EXPECT_EQ(image.size(), QSize(360, 120));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "a transparent ground";
    int inked = 0;
    // Row 60 is the middle of the 120 rows. Any alpha above zero counts as ink, so soft stroke
    // edges count too.
    for (int x = 0; x < image.width(); ++x)
        inked += image.pixelColor(x, 60).alpha() > 0 ? 1 : 0;
    EXPECT_GT(inked, 0) << "the stroke crosses the middle line";
}

} // namespace
} // namespace np
