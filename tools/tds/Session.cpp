/*
 * Reads framed messages off a socket, routes each by its type and sends replies back in packets.
 * Serve is the loop: it waits out any silence, reads one whole message, waits again, then hands it
 * to the login steps or, once logged in, to Dispatch. A ProtocolError thrown by a handler is
 * answered with an error and the loop goes on, while a failed read or a false result from a wait,
 * Login or Dispatch ends the session.
 */
#include "Session.h"

#include "ServerState.h"
#include "TdsPacket.h"
#include "Tokens.h"

#include "db/SqliteFunctions.h"

#include <sys/socket.h>

#include <cerrno>

namespace tds {

bool Session::WaitWhileSilent() {
    std::unique_lock lock(gStateMutex);
    // The epoch is part of the condition so that a dropped connection wakes up even while the
    // silence lasts.
    gStateChanged.wait(lock, [&] { return !gSilent || gDropEpoch != epoch_; });
    return gDropEpoch == epoch_;
}

bool Session::ReadExactly(std::uint8_t* out, size_t n) {
    while (n > 0) {
        // recv may deliver fewer bytes than asked for, so the loop runs until n is used up; a
        // closed peer (0) or an error other than EINTR gives false.
        const ssize_t got = ::recv(fd_, out, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

std::optional<std::pair<std::uint8_t, std::vector<std::uint8_t>>> Session::ReadMessage() {
    std::vector<std::uint8_t> body;
    for (;;) {
        std::uint8_t header[8];
        if (!ReadExactly(header, sizeof header)) return std::nullopt;
        // The length is big-endian and counts the 8 header bytes: 0x01 0x2C is 300, so 292 body
        // bytes follow. A length below 8 would make that subtraction wrap.
        const size_t length = static_cast<size_t>(header[2] << 8 | header[3]);
        if (length < 8) return std::nullopt;
        const size_t start = body.size();
        body.resize(start + length - 8);
        if (!ReadExactly(body.data() + start, length - 8)) return std::nullopt;
        // Bit 0x01 marks the last packet of a message; until it is seen, the bodies are joined in
        // order of arrival.
        if (header[1] & 0x01) return std::make_pair(header[0], std::move(body));
    }
}

void Session::Send(std::uint8_t type, const std::vector<std::uint8_t>& body) {
    for (const std::vector<std::uint8_t>& packet : SplitIntoPackets(type, body, packetSize_, kServerSpid)) {
        for (size_t sent = 0; sent < packet.size();) {
            const ssize_t k = ::send(fd_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return;
            sent += static_cast<size_t>(k);
        }
    }
}

bool Session::OpenDatabase() {
    // Without the create flag a missing file is an error and not a new, empty database.
    if (sqlite3_open_v2(gOptions.file.toUtf8().constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        Log(QStringLiteral("cannot open %1").arg(gOptions.file));
        return false;
    }
    // The catalogue's SQLite renderings compare text as SQL Server does and sort date-times by time, with what
    // the program registers on its own connections.
    if (RegisterSqliteFunctions(db_) != SQLITE_OK) {
        Log(QStringLiteral("cannot register the SQLite functions: %1").arg(QString::fromUtf8(sqlite3_errmsg(db_))));
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    return true;
}

void Session::Serve() {
    bool loggedIn = false;
    for (;;) {
        if (!WaitWhileSilent()) return;
        auto message = ReadMessage();
        if (!message) return;
        // Silence may have begun while the read was blocking, so the answer is held back here too;
        // after a drop the message is neither counted nor run.
        if (!WaitWhileSilent()) return;
        const auto& [type, body] = *message;
        if (loggedIn) ++gRequests;
        try {
            if (loggedIn) {
                if (!Dispatch(type, body)) return;
            } else if (type == kPrelogin) {
                Prelogin();
            } else if (type == kLogin7) {
                if (!Login(body)) return;
                loggedIn = true;
            } else {
                return;
            }
        } catch (const ProtocolError& e) {
            ProtocolFault(e);
        }
    }
}

bool Session::Dispatch(std::uint8_t type, const std::vector<std::uint8_t>& body) {
    if (type == kSqlBatch) {
        Batch(body);
    } else if (type == kRpc) {
        Rpc(body);
    } else if (type == kTransactionManager) {
        Transaction(body);
    } else if (type == kAttention) {
        // Every request is answered in full before the next is read, so only the acknowledgement is left.
        Writer w;
        Done(w, kTokDone, kDoneAttn);
        Send(kReply, w.bytes);
    } else {
        Log(QStringLiteral("message type %1 not served").arg(type));
        return false;
    }
    return true;
}

void Session::ProtocolFault(const ProtocolError& e) {
    Log(QStringLiteral("protocol error: %1").arg(QString::fromUtf8(e.what())));
    Writer w;
    Error(w, 8009, 16,
          QStringLiteral("The incoming tabular data stream (TDS) protocol stream is incorrect: %1")
              .arg(QString::fromUtf8(e.what())));
    Done(w, kTokDone, kDoneError);
    Send(kReply, w.bytes);
}

} // namespace tds
