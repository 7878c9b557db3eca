#pragma once
// fornalha-tds, the TDS test server, on a kitchen database file, for suites that run on both engines.
#include "support/TestSupport.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>
#include <stdexcept>

// The two ways to the kitchen database: SQLite directly, or SQL Server's path (QODBC -> unixODBC ->
// FreeTDS) against fornalha-tds serving the same kind of file on 127.0.0.1.
enum class Engine { Sqlite, Tds };
inline void PrintTo(Engine e, std::ostream* os) {
    *os << (e == Engine::Sqlite ? "SQLite" : "TDS");
}

// fornalha-tds on a database file; the port is the first line it prints.
class TdsServer {
public:
    static inline const QStringList kLogin{QStringLiteral("--user"), QStringLiteral("cozinha"),
                                           QStringLiteral("--password"), QStringLiteral("Forno#24")};

    explicit TdsServer(const QString& file, const QStringList& extra = kLogin) {
        process_.setProgram(BuildPath("tds"));
        process_.setArguments(QStringList{file, QStringLiteral("--watch-stdin")} + extra);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(5000)) throw std::runtime_error("fornalha-tds did not start");
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(5000)) throw std::runtime_error("fornalha-tds printed no port");
        port_ = process_.readLine().trimmed().toInt();
    }
    ~TdsServer() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
        process_.kill();
        process_.waitForFinished(5000);
    }
    int Port() const { return port_; }
    // Sends a signal; with an acknowledgement, waits until the server printed it.
    void Signal(int sig, const QByteArray& acknowledgement = {}) {
        ::kill(static_cast<pid_t>(process_.processId()), sig);
        if (acknowledgement.isEmpty()) return;
        for (;;) {
            while (!process_.canReadLine())
                if (!process_.waitForReadyRead(5000)) throw std::runtime_error("fornalha-tds did not acknowledge");
            if (process_.readLine().trimmed() == acknowledgement) return;
        }
    }
    // Requests the server has answered since it started (each one client round trip, logins included).
    long long Requests() {
        process_.write("requests\n");
        process_.waitForBytesWritten(5000);
        for (;;) {
            while (!process_.canReadLine())
                if (!process_.waitForReadyRead(5000)) throw std::runtime_error("fornalha-tds did not count");
            const QByteArray line = process_.readLine().trimmed();
            if (line.startsWith("requests ")) return line.split(' ').value(1).toLongLong();
        }
    }
    QString InitString(const QString& user = QStringLiteral("cozinha"),
                       const QString& password = QStringLiteral("Forno#24")) const {
        return QStringLiteral("Provider=SQLOLEDB.1;User ID=%1;Password=%2;Initial Catalog=cozinha;"
                              "Data Source=127.0.0.1,%3;Connect Timeout=5")
            .arg(user, password)
            .arg(port_);
    }

private:
    QProcess process_;
    int port_ = 0;
};
