/*
 * Runs the GoogleTest cases under a Qt application object, a GUI one when NP_TEST_GUI is defined.
 */
#include <gtest/gtest.h>

#ifdef NP_TEST_GUI
#include <QGuiApplication>
#include <QQuickStyle>
#else
#include <QCoreApplication>
#endif

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef NP_TEST_GUI
    // Must precede the application object, whose constructor picks the platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication application(argc, argv);
#else
    QCoreApplication application(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
