// The anchor of the start-up benchmark: a bare Qt Quick window showing one
// text, at the application window's size. With NP_FRAME_STAMPS naming a file
// it appends "swap <ns>" (CLOCK_MONOTONIC) at every swapped frame and
// "frame <ns>" at its first, as the application's host does.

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
        auto *file = new QFile(path, window);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return 1;
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [file, first = true]() mutable {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const QByteArray ns = QByteArray::number(qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
                QByteArray lines = "swap " + ns + '\n';
                if (std::exchange(first, false))
                    lines += "frame " + ns + '\n';
                file->write(lines);
            },
            Qt::DirectConnection);
    }
    return QGuiApplication::exec();
}
