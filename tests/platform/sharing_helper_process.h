#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace np::test {

// The helper process of native_sharing_helper.cpp. The real-time waits only
// bound how long a broken helper can stall a test.
class SharingHelperProcess {
public:
    explicit SharingHelperProcess(const QStringList &arguments)
        : SharingHelperProcess(QStringLiteral(NP_NATIVE_SHARING_HELPER), arguments)
    {
    }

    // Another helper program that answers one line per command, with extra
    // environment variables.
    SharingHelperProcess(const QString &program, const QStringList &arguments,
                         const QList<std::pair<QString, QString>> &environment = {})
    {
        auto variables = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : environment)
            variables.insert(name, value);
        m_process.setProcessEnvironment(variables);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
    }

    ~SharingHelperProcess() { finish(); }

    SharingHelperProcess(const SharingHelperProcess &) = delete;
    SharingHelperProcess &operator=(const SharingHelperProcess &) = delete;

    // The helper's next line, or "(none)" when it gave none in time.
    QString nextLine()
    {
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000)) {
                return QStringLiteral("(none)");
            }
        }
        return QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }

    // Sends a command and returns the helper's answer.
    QString ask(const QString &command)
    {
        m_process.write((command + QLatin1Char('\n')).toLocal8Bit());
        return nextLine();
    }

    // Ends the helper's input and waits until it has exited, so whatever it
    // held is released.
    void finish()
    {
        if (m_process.state() == QProcess::NotRunning) {
            return;
        }
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            ADD_FAILURE() << "the helper did not end";
            m_process.kill();
            m_process.waitForFinished();
        }
    }

private:
    QProcess m_process;
};

} // namespace np::test
