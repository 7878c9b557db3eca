#pragma once
// One client connection of fornalha-tds: its packets, its login, and the batches, RPCs and transaction requests
// it sends, run on an SQLite connection of its own to the kitchen file.

#include "Rendering.h"
#include "SqlTypes.h"
#include "Values.h"
#include "Wire.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tds {

struct RpcCall;

class Session {
public:
    Session(int fd, std::uint64_t epoch) : fd_(fd), epoch_(epoch) {}
    ~Session() {
        if (db_) sqlite3_close(db_);
    }
    // Answers the connection's messages until it ends, is dropped or sends what the server does not serve.
    void Serve();

private:
    // ---- framing (Session.cpp)
    // Waits while the server is silent; false once the connection was dropped meanwhile.
    bool WaitWhileSilent();
    bool ReadExactly(std::uint8_t* out, size_t n);
    // A whole message of one or more packets: its type and body.
    std::optional<std::pair<std::uint8_t, std::vector<std::uint8_t>>> ReadMessage();
    // Sends a message in packets no larger than the packet size agreed at login.
    void Send(std::uint8_t type, const std::vector<std::uint8_t>& body);
    // One message of a logged-in client; false when the connection is to end.
    bool Dispatch(std::uint8_t type, const std::vector<std::uint8_t>& body);
    void ProtocolFault(const ProtocolError& e);
    bool OpenDatabase();

    // ---- login (Login.cpp)
    void Prelogin();
    bool Login(const std::vector<std::uint8_t>& body);
    // The error and final DONE of a refused login.
    void RefuseLogin(std::uint32_t number, std::uint8_t severity, const QString& text);

    // ---- transactions (Transactions.cpp)
    void Transaction(const std::vector<std::uint8_t>& body);
    // False, with the error written, when a request names another transaction than the open one.
    bool InOpenTransaction(std::uint64_t descriptor, Writer& w);
    // Runs BEGIN, COMMIT or ROLLBACK on the session's database; the error text when it fails.
    std::optional<QString> Exec(const char* sql);
    // Opens a transaction (BEGIN IMMEDIATE, or a deferred BEGIN); false with the error written.
    bool BeginTransaction(Writer& w, bool immediate);
    // Ends the open transaction; false with the error written.
    bool EndTransaction(Writer& w, bool commit);

    // ---- statements (Statements.cpp)
    void Batch(const std::vector<std::uint8_t>& body);
    // Runs a resolved statement; false when it failed (the error token is written).
    bool Run(const Plan& plan, const QMap<QString, Value>& params, Writer& w, std::uint8_t doneToken, bool last);
    // Prepares each rendering without stepping it; false when one does not compile (the error token is written).
    bool CompileOnly(const Plan& plan, Writer& w, std::uint8_t doneToken, std::uint16_t more);
    // Runs one rendering and writes its rows and DONE; false when it failed (the error token is written).
    bool RunRendering(const QString& rendering, const QMap<QString, Value>& params, Writer& w, std::uint8_t doneToken,
                      std::uint16_t more, bool lastStatement);
    bool RunText(const QString& text, const QStringList& declared, const QMap<QString, Value>& byClientName, Writer& w,
                 std::uint8_t doneToken, bool last);
    // Describes a statement's first result without running it, as sp_describe_first_result_set does; false when
    // it failed (the error token is written).
    bool Describe(const QString& text, const QStringList& declared, Writer& w);
    // The description's rows for a plan's first rendering with columns; false when one does not compile.
    bool DescribeColumns(const Plan& plan, Writer& w, std::vector<std::vector<QVariant>>& rows);

    // ---- remote procedure calls (Rpc.cpp)
    void Rpc(const std::vector<std::uint8_t>& body);
    // Runs one procedure of an RPC request; false when it failed.
    bool Call(const RpcCall& call, Writer& w);
    bool ExecuteSql(const RpcCall& call, Writer& w);
    bool Prepare(const RpcCall& call, Writer& w, bool execute);
    bool Execute(const RpcCall& call, Writer& w);
    bool CursorOpen(const RpcCall& call, Writer& w);

    int fd_;
    std::uint64_t epoch_;
    size_t packetSize_ = 4096;
    sqlite3* db_ = nullptr;
    bool nocount_ = false;
    bool noexec_ = false;           // statements are compiled and not run
    std::uint64_t transaction_ = 0; // the open transaction's descriptor; 0 in autocommit mode
    int nextHandle_ = 1;
    struct Prepared {
        QString text;
        QStringList declared;
    };
    QMap<int, Prepared> prepared_;
};

// The server's error for an SQLite message: a missing table or column as SQL Server words it.
void SqliteError(Writer& w, const QString& message);

} // namespace tds
