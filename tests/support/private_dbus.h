#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <memory>
#include <vector>

// A D-Bus daemon of the test's own, with python3-dbusmock templates on it
// standing in for system services; the machine's own buses are never touched.
class PrivateDbus {
public:
    PrivateDbus() = default;
    PrivateDbus(const PrivateDbus &) = delete;
    PrivateDbus &operator=(const PrivateDbus &) = delete;

    ~PrivateDbus()
    {
        for (auto it = m_processes.rbegin(); it != m_processes.rend(); ++it) {
            QProcess *p = it->get();
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000))
                    p->kill();
                p->waitForFinished(3000);
            }
        }
        if (!m_connectionName.isEmpty())
            QDBusConnection::disconnectFromBus(m_connectionName);
    }

    static QString python() { return QStringLiteral("/usr/bin/python3"); }

    const QString &address() const { return m_address; }

    // A client connection to this bus, under a name of its own.
    QDBusConnection connection()
    {
        if (m_connectionName.isEmpty())
            m_connectionName = QStringLiteral("private-dbus-") + m_address;
        return QDBusConnection::connectToBus(m_address, m_connectionName);
    }

    bool start(QString *why)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() || !QFile::exists(python())) {
            *why = QStringLiteral("dbus-daemon or python3 missing");
            return false;
        }
        auto &daemon = m_processes.emplace_back(std::make_unique<QProcess>());
        daemon->start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (!daemon->waitForReadyRead(10000)) {
            *why = QStringLiteral("dbus-daemon did not start");
            return false;
        }
        m_address = QString::fromUtf8(daemon->readLine()).trimmed();
        return true;
    }

    // Runs `python3 -m dbusmock --template <name>` with this bus as its system
    // bus and waits until it owns `service`.
    bool startTemplate(const QString &name, const QString &service, QString *why)
    {
        auto &mock = m_processes.emplace_back(std::make_unique<QProcess>());
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
        mock->setProcessEnvironment(env);
        mock->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock->start(python(), {"-m", "dbusmock", "--template", name});
        // Waiting for a process to come up, not a test delay.
        QDBusConnection bus = connection();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            if (bus.interface() && bus.interface()->isServiceRegistered(service))
                return true;
            if (mock->state() == QProcess::NotRunning)
                break;
            QThread::msleep(50);
        }
        *why = QStringLiteral("python3-dbusmock did not come up with ") + name;
        return false;
    }

    // Runs python code with `b`, a connection to this bus, already bound;
    // with `out`, what the code prints goes there.
    bool script(const QString &body, QByteArray *out = nullptr) const
    {
        QProcess p;
        p.setProcessChannelMode(out ? QProcess::ForwardedErrorChannel : QProcess::ForwardedChannels);
        const QString code =
            QStringLiteral("import dbus\nb = dbus.bus.BusConnection('%1')\n").arg(m_address) + body;
        p.start(python(), {"-c", code});
        const bool ok = p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (out)
            *out = p.readAllStandardOutput();
        return ok;
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QString m_address;
    QString m_connectionName;
};
