// The anchor of the start-up benchmark: a bare Qt Quick window showing one
// text, at the application window's size. With NP_FRAME_STAMPS naming a file
// it appends "frame <ns>" (CLOCK_MONOTONIC) at its first swapped frame, as the
// application's host does.

#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <time.h>

#include <utility>

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\n"
                    "Window { width: 1280; height: 720; visible: true\n"
                    "  Text { anchors.centerIn: parent; text: \"Nolder Medical\" } }\n");
    auto *window =
        engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (window == nullptr)
        return 1;
    const QString path = qEnvironmentVariable("NP_FRAME_STAMPS");
    if (!path.isEmpty()) {
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [path, stamped = false]() mutable {
                if (std::exchange(stamped, true))
                    return;
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                QFile file(path);
                if (file.open(QIODevice::WriteOnly | QIODevice::Append))
                    file.write("frame " + QByteArray::number(qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec)
                               + '\n');
            },
            Qt::DirectConnection);
    }
    return QGuiApplication::exec();
}
