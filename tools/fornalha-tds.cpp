// fornalha-tds: a test and demo server that speaks TDS 7.4 on 127.0.0.1 and keeps its data in an SQLite
// kitchen database. It answers only the statements of the statement catalogue (matched by their SQL Server
// text) and runs their SQLite rendering, so the SQL Server path of the monitor can be tested end to end.
// It is never a way to run a kitchen.
//
//   fornalha-tds FILE.db [--port N] [--user U --password P] [--verbose] [--watch-stdin] [--ignore-noexec]
//
// Without --user/--password every login is accepted. --watch-stdin ends the server when its standard input
// closes, so one started by a test never outlives it; a line "requests" on that input is answered on stdout
// with "requests N statements M": the requests answered since the start (each one client round trip, login
// aside) and the catalogue statements run for them. --verbose (or FORNALHA_TDS_VERBOSE=1) logs every request
// on stderr.
//
// The first line on stdout is the port taken. Signals: SIGUSR1 toggles silence (connections stay open and
// nothing is answered until the next SIGUSR1), SIGUSR2 drops every connection, SIGHUP makes the next
// statement fail with a server error; each is acknowledged on stdout ("silent", "answering", "dropped",
// "failing next"). SIGSTOP / SIGCONT work as a silent server too.
//
// A station check compiles statements without running them, as a server does: SET NOEXEC ON makes the session
// prepare each statement's SQLite rendering without stepping it (SQLite also finds a missing table there, which
// SQL Server leaves for the run), a batch may start by declaring its int variables ("DECLARE @p_id int;"), and
// sp_describe_first_result_set describes a statement's result columns (its first nine columns, the numbers as int)
// or answers with the SQLite error as the server's. SELECT @@VERSION names this server and its SQLite. A batch
// may also be wrapped whole, exactly as
//     SET NOEXEC ON;\n<batch>;\nSET NOEXEC OFF;
// which compiles <batch> without running it and leaves the session's option off; <batch> may be SELECT 1 AS probe,
// and a statement inside "IF 1 = 0 BEGIN\n<statement>\nEND" is compiled and never run, NOEXEC or not.
// --ignore-noexec takes SET NOEXEC and does nothing with it, as a server or a layer that loses the option would:
// the wrapped batch then runs (SELECT 1 AS probe gives its row), and only IF 1 = 0 keeps a statement from running.
//
// Transactions come as Transaction Manager requests, as FreeTDS sends them for ODBC's autocommit switch and
// SQLEndTran: begin, commit and rollback (each optionally beginning the next), run as BEGIN IMMEDIATE, COMMIT and
// ROLLBACK on the session's SQLite connection (the next one that a commit or rollback begins is a deferred BEGIN)
// and answered with the ENVCHANGE tokens that carry the transaction descriptor. While a transaction is open, a
// request must carry its descriptor. A connection that ends rolls back what it left open.
#include "db/SqliteFunctions.h"
#include "db/StatementCatalogue.h"
#include "platform/CodePage.h"

#include "MssqlSchema.h"

#include <QDate>
#include <QMap>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- settings and shared state ------------------------------------------------------------------

struct Options {
    QString file;
    int port = 0;
    QString user, password;
    bool checkLogin = false;
    bool verbose = false;
    bool watchStdin = false;
    bool ignoreNoexec = false;
};
Options gOptions;

std::atomic<bool> gFailNext{false};
// The last transaction descriptor handed out; each transaction gets the next.
std::atomic<std::uint64_t> gTransactions{0};
// Requests after login and statements run, counted before the answer goes out.
std::atomic<std::uint64_t> gRequests{0}, gStatements{0};
std::mutex gStateMutex;
std::condition_variable gStateChanged;
bool gSilent = false;
std::uint64_t gDropEpoch = 0;
std::set<int> gClients;

void Log(const QString& text) {
    if (gOptions.verbose) std::fprintf(stderr, "fornalha-tds: %s\n", text.toUtf8().constData());
}

// ---- TDS constants -------------------------------------------------------------------------------

constexpr std::uint8_t kSqlBatch = 0x01, kRpc = 0x03, kReply = 0x04, kAttention = 0x06, kTransactionManager = 0x0E,
                       kLogin7 = 0x10, kPrelogin = 0x12;
// Transaction Manager requests, and the ENVCHANGE types that report a transaction's start and end.
constexpr std::uint16_t kTmBegin = 5, kTmCommit = 7, kTmRollback = 8;
constexpr std::uint8_t kEnvBeginTransaction = 8, kEnvCommitTransaction = 9, kEnvRollbackTransaction = 10;
constexpr std::uint16_t kDoneMore = 0x0001, kDoneError = 0x0002, kDoneCount = 0x0010, kDoneAttn = 0x0020;
constexpr std::uint8_t kTokDone = 0xFD, kTokDoneProc = 0xFE, kTokDoneInProc = 0xFF;
// Latin1_General_CI_AS, the kitchen's collation and the one the SQLite renderings compare text by: LCID 0x0409,
// case, kana and width ignored, sort id 0 (a Windows collation; code page 1252).
constexpr std::uint8_t kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x00};
const QString kServerName = u"FORNALHA"_qs;

class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Little-endian integers and UTF-16LE text appended to a token stream.
struct Writer {
    std::vector<std::uint8_t> bytes;
    void U8(std::uint8_t v) { bytes.push_back(v); }
    void U16(std::uint16_t v) { U8(v & 0xFF), U8(v >> 8); }
    void U32(std::uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
    void U64(std::uint64_t v) { U32(static_cast<std::uint32_t>(v)), U32(static_cast<std::uint32_t>(v >> 32)); }
    void Raw(const void* p, size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void Utf16(const QString& s) {
        for (QChar c : s)
            U16(c.unicode());
    }
    void BVarchar(const QString& s) { U8(static_cast<std::uint8_t>(s.size())), Utf16(s); }
    void UsVarchar(const QString& s) { U16(static_cast<std::uint16_t>(s.size())), Utf16(s); }
    void Append(const Writer& w) { bytes.insert(bytes.end(), w.bytes.begin(), w.bytes.end()); }
};

// Bounds-checked reading of a client message.
struct Reader {
    const std::vector<std::uint8_t>& b;
    size_t at = 0;
    void Need(size_t n) const {
        if (at + n > b.size()) throw ProtocolError("message too short");
    }
    bool AtEnd() const { return at >= b.size(); }
    std::uint8_t U8() { return Need(1), b[at++]; }
    std::uint16_t U16() {
        Need(2);
        const std::uint16_t v = static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
        at += 2;
        return v;
    }
    std::uint32_t U32() { return U16() | static_cast<std::uint32_t>(U16()) << 16; }
    std::uint64_t U64() { return U32() | static_cast<std::uint64_t>(U32()) << 32; }
    std::vector<std::uint8_t> Bytes(size_t n) {
        Need(n);
        std::vector<std::uint8_t> out(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        at += n;
        return out;
    }
    void Skip(size_t n) { Need(n), at += n; }
    // UTF-16LE code units, read one by one whatever the host's byte order (surrogate pairs stay pairs).
    QString Utf16(size_t chars) {
        Need(chars * 2);
        QString s(static_cast<qsizetype>(chars), Qt::Uninitialized);
        for (QChar& c : s) c = QChar(U16());
        return s;
    }
};

QString FromUtf16Bytes(const std::vector<std::uint8_t>& v) {
    return QString(reinterpret_cast<const QChar*>(v.data()), static_cast<qsizetype>(v.size() / 2));
}

// ---- column types of the SQL Server tables ------------------------------------------------------

struct SqlType {
    enum Kind { Int, Decimal, DateTime, Varchar, NVarchar, Text, Float } kind = Int;
    int size = 0; // characters of varchar / nvarchar
    int precision = 19, scale = 4;
};

// Reads a type as written in a CREATE TABLE ("int", "decimal(19,4)", "varchar(50)", "DATETIME", ...).
std::optional<SqlType> ParseType(const QString& decl) {
    static const QRegularExpression re(uR"(^\s*(\w+)\s*(?:\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))?)"_qs);
    const auto m = re.match(decl);
    if (!m.hasMatch()) return std::nullopt;
    const QString name = m.captured(1).toLower();
    SqlType t;
    if (name == u"int"_qs || name == u"integer"_qs)
        t.kind = SqlType::Int;
    else if (name == u"decimal"_qs || name == u"numeric"_qs) {
        t.kind = SqlType::Decimal;
        t.precision = m.hasCaptured(2) ? m.captured(2).toInt() : 18;
        t.scale = m.hasCaptured(3) ? m.captured(3).toInt() : 0;
    } else if (name == u"datetime"_qs)
        t.kind = SqlType::DateTime;
    else if (name == u"varchar"_qs || name == u"char"_qs) {
        t.kind = SqlType::Varchar;
        t.size = m.hasCaptured(2) ? m.captured(2).toInt() : 8000;
    } else if (name == u"nvarchar"_qs || name == u"nchar"_qs) {
        t.kind = SqlType::NVarchar;
        t.size = m.hasCaptured(2) ? m.captured(2).toInt() : 4000;
    } else if (name == u"text"_qs)
        t.kind = SqlType::Text;
    else if (name == u"float"_qs || name == u"real"_qs)
        t.kind = SqlType::Float;
    else
        return std::nullopt;
    return t;
}

// table -> column -> type, read from the SQL Server schema built into the program.
using SchemaTypes = QMap<QString, QMap<QString, SqlType>>;
const SchemaTypes& Schema() {
    static const SchemaTypes schema = [] {
        SchemaTypes out;
        static const QRegularExpression table(uR"(CREATE TABLE (\w+) \(([^;]*)\);)"_qs);
        static const QRegularExpression column(uR"(^\s+(\w+)\s+(\w+(?:\(\d+(?:,\d+)?\))?))"_qs,
                                               QRegularExpression::MultilineOption);
        const QString text = QString::fromUtf8(kMssqlSchema);
        for (auto t = table.globalMatch(text); t.hasNext();) {
            const auto tm = t.next();
            for (auto c = column.globalMatch(tm.captured(2)); c.hasNext();) {
                const auto cm = c.next();
                if (auto type = ParseType(cm.captured(2)))
                    out[tm.captured(1).toLower()][cm.captured(1).toLower()] = *type;
            }
        }
        return out;
    }();
    return schema;
}

// ---- parameter values ---------------------------------------------------------------------------

struct Value {
    enum Kind { Null, Integer, Real, Text, Blob } kind = Null;
    qint64 i = 0;
    double d = 0;
    QString s;
    QByteArray blob;
};

QString DateTimeText(qint32 days, std::uint32_t ticks) {
    const QDate date = QDate(1900, 1, 1).addDays(days);
    const qint64 ms = static_cast<qint64>(std::llround(ticks * 10.0 / 3.0));
    return QStringLiteral("%1 %2").arg(date.toString(u"yyyy-MM-dd"_qs),
                                       QTime(0, 0).addMSecs(static_cast<int>(ms)).toString(u"HH:mm:ss.zzz"_qs));
}

// A TYPE_INFO and the value after it, as an RPC parameter carries them.
Value ReadTypedValue(Reader& r) {
    const std::uint8_t type = r.U8();
    Value v;
    auto fixedInt = [&](size_t n) {
        const auto bytes = r.Bytes(n);
        qint64 x = 0;
        for (size_t k = 0; k < n; ++k)
            x |= static_cast<qint64>(bytes[k]) << (8 * k);
        if (n < 8 && (bytes[n - 1] & 0x80) && n != 1) x -= qint64(1) << (8 * n); // sign-extend (tinyint is unsigned)
        v.kind = Value::Integer;
        v.i = x;
    };
    auto real = [&](size_t n) {
        const auto bytes = r.Bytes(n);
        v.kind = Value::Real;
        if (n == 4) {
            float f;
            std::memcpy(&f, bytes.data(), 4);
            v.d = f;
        } else {
            std::memcpy(&v.d, bytes.data(), 8);
        }
    };
    auto datetime = [&](size_t n) {
        Reader d{r.b, r.at};
        v.kind = Value::Text;
        if (n == 8) {
            const qint32 days = static_cast<qint32>(d.U32());
            v.s = DateTimeText(days, d.U32());
        } else {
            const std::uint16_t days = d.U16();
            v.s = DateTimeText(days, static_cast<std::uint32_t>(d.U16()) * 60 * 300);
        }
        r.Skip(n);
    };
    auto text = [&](const std::vector<std::uint8_t>& bytes, bool wide) {
        v.kind = Value::Text;
        v.s = wide ? FromUtf16Bytes(bytes)
                   : CodePage::FromWindows1252(
                         QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    };
    // Fixed-length types: tinyint, bit, smallint, int, bigint, real, float, datetime, smalldatetime.
    struct Fixed {
        std::uint8_t type;
        char kind; // i: integer, r: real, d: date-time
        size_t size;
    };
    static constexpr Fixed kFixed[] = {{0x30, 'i', 1}, {0x32, 'i', 1}, {0x34, 'i', 2}, {0x38, 'i', 4}, {0x7F, 'i', 8},
                                       {0x3B, 'r', 4}, {0x3E, 'r', 8}, {0x3D, 'd', 8}, {0x3A, 'd', 4}};
    auto fixed = [&](char kind, size_t n) {
        if (kind == 'i')
            fixedInt(n);
        else if (kind == 'r')
            real(n);
        else
            datetime(n);
    };
    if (type == 0x1F) return v; // the NULL type
    for (const Fixed& f : kFixed) {
        if (f.type != type) continue;
        fixed(f.kind, f.size);
        return v;
    }
    switch (type) {
    case 0x26:
    case 0x68:
    case 0x6D:
    case 0x6F: // intn, bitn, floatn, datetimen
    {
        r.U8(); // maximum length
        const std::uint8_t len = r.U8();
        if (len == 0) return v;
        fixed(type == 0x6D ? 'r' : type == 0x6F ? 'd' : 'i', len);
        return v;
    }
    case 0x6A:
    case 0x6C: { // decimal, numeric
        r.U8();
        r.U8(); // precision
        const int scale = r.U8();
        const std::uint8_t len = r.U8();
        if (len == 0) return v;
        const bool positive = r.U8() == 1;
        const auto mag = r.Bytes(len - 1u);
        unsigned __int128 x = 0;
        for (size_t k = mag.size(); k-- > 0;)
            x = x << 8 | mag[k];
        QString digits = QString::number(static_cast<qulonglong>(x)); // kitchen quantities fit in 64 bits
        while (digits.size() <= scale)
            digits.prepend(u'0');
        if (scale > 0) digits.insert(digits.size() - scale, u'.');
        v.kind = Value::Text;
        v.s = positive ? digits : u'-' + digits;
        return v;
    }
    case 0xA7:
    case 0xAF:
    case 0xE7:
    case 0xEF:
    case 0xA5:
    case 0xAD: { // (n)(var)char, (var)binary
        const std::uint16_t max = r.U16();
        const bool binary = type == 0xA5 || type == 0xAD;
        if (!binary) r.Skip(5); // collation
        std::vector<std::uint8_t> data;
        if (max == 0xFFFF) { // partially length-prefixed (max types)
            if (r.U64() == ~0ull) return v;
            for (std::uint32_t chunk; (chunk = r.U32()) != 0;) {
                const auto part = r.Bytes(chunk);
                data.insert(data.end(), part.begin(), part.end());
            }
        } else {
            const std::uint16_t len = r.U16();
            if (len == 0xFFFF) return v;
            data = r.Bytes(len);
        }
        if (binary) {
            v.kind = Value::Blob;
            v.blob = QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
        } else {
            text(data, type == 0xE7 || type == 0xEF);
        }
        return v;
    }
    case 0x23:
    case 0x63:
    case 0x22: { // text, ntext, image
        r.U32();
        if (type != 0x22) r.Skip(5);
        const std::uint32_t len = r.U32();
        if (len == 0xFFFFFFFF) return v;
        const auto data = r.Bytes(len);
        if (type == 0x22) {
            v.kind = Value::Blob;
            v.blob = QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
        } else {
            text(data, type == 0x63);
        }
        return v;
    }
    default:
        throw ProtocolError("parameter of type " + std::to_string(type) + " not supported");
    }
}

// ---- statements ---------------------------------------------------------------------------------

// What a received text resolves to: the SQLite statements to run and the catalogue's parameter names.
struct Plan {
    QStringList sqlite;
    QStringList names;    // the catalogue's marker names, in the order of the text
    bool setOnly = false; // SET statements: nothing to run
    std::optional<bool> nocount, noexec;
    bool wrapped = false; // between SET NOEXEC ON and OFF in its own batch
    bool guarded = false; // inside IF 1 = 0: compiled, never run
};

// Replaces the markers of a text by \x01 and collects their names.
QString Shape(const QString& text, const QRegularExpression& marker, QStringList* names,
              const QStringList& accepted = {}) {
    QString out;
    qsizetype last = 0;
    for (auto it = marker.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        if (!accepted.isEmpty() && !accepted.contains(m.captured(1), Qt::CaseInsensitive)) continue;
        out += text.mid(last, m.capturedStart() - last) + QChar(1);
        names->append(m.captured(1));
        last = m.capturedEnd();
    }
    return out + text.mid(last);
}

std::optional<Plan> Resolve(const QString& text, const QStringList& declared, QStringList* receivedOrder) {
    static const QRegularExpression catalogueMarker(uR"((?<![:\w]):([A-Za-z_]\w*))"_qs);
    static const QRegularExpression clientMarker(uR"(@(\w+))"_qs);
    // A batch wrapped whole in NOEXEC, in exactly the station check's shape.
    static const QRegularExpression wrapper(uR"(^SET NOEXEC ON;\n([\s\S]+);\nSET NOEXEC OFF;$)"_qs);
    if (const auto m = wrapper.match(text); declared.isEmpty() && m.hasMatch()) {
        std::optional<Plan> plan = Resolve(m.captured(1), {}, receivedOrder);
        if (!plan || plan->setOnly || plan->wrapped) return std::nullopt;
        plan->wrapped = true;
        return plan;
    }
    // A batch that declares its variables first: the rest is resolved with them as its parameters (left null).
    static const QRegularExpression declaration(uR"(^\s*DECLARE\s+(@\w+\s+int(?:\s*,\s*@\w+\s+int)*)\s*;\s*)"_qs,
                                                QRegularExpression::CaseInsensitiveOption);
    if (const auto m = declaration.match(text); declared.isEmpty() && m.hasMatch()) {
        QStringList names;
        for (auto it = clientMarker.globalMatch(m.captured(1)); it.hasNext();)
            names.append(it.next().captured(1));
        return Resolve(text.mid(m.capturedEnd()), names, receivedOrder);
    }
    // A statement in a branch that is never taken.
    static const QRegularExpression guard(uR"(^IF 1 = 0 BEGIN\n([\s\S]+)\nEND$)"_qs);
    if (const auto m = guard.match(text); m.hasMatch()) {
        std::optional<Plan> plan = Resolve(m.captured(1), declared, receivedOrder);
        if (!plan || plan->setOnly || plan->wrapped || plan->guarded) return std::nullopt;
        plan->guarded = true;
        return plan;
    }
    QStringList received;
    const QString shape = declared.isEmpty() ? text : Shape(text, clientMarker, &received, declared);
    for (const StatementDef& def : StatementCatalogue()) {
        if (def.lines.empty()) continue;
        Plan plan;
        if (Shape(SqlServerText(def), catalogueMarker, &plan.names) == shape && plan.names.size() == received.size()) {
            plan.sqlite = SqliteTexts(def);
            *receivedOrder = received;
            return plan;
        }
    }
    const QString trimmed = text.trimmed();
    if (declared.isEmpty() && trimmed.compare(u"SELECT @@VERSION"_qs, Qt::CaseInsensitive) == 0) {
        Plan plan;
        plan.sqlite = {u"SELECT 'fornalha-tds 15.0.2000, a TDS test server over SQLite ' || sqlite_version() AS version"_qs};
        return plan;
    }
    // The station check's test of NOEXEC.
    if (declared.isEmpty() && text == u"SELECT 1 AS probe"_qs) {
        Plan plan;
        plan.sqlite = {text};
        return plan;
    }
    // The schema upgrade, set at run time.
    if (declared.isEmpty() &&
        (trimmed.compare(u"SELECT TOP 1 * FROM pedidos"_qs, Qt::CaseInsensitive) == 0 ||
         trimmed.compare(u"ALTER TABLE pedidos ADD urgente int not NULL default 0"_qs, Qt::CaseInsensitive) == 0)) {
        Plan plan;
        plan.sqlite = SqliteTextsFor(trimmed);
        return plan;
    }
    // Session options: only SET statements, each "SET name value" (NOCOUNT is honoured, the rest ignored).
    static const QRegularExpression setStatement(uR"(^\s*SET\s+(\w+)(?:\s+[\w.\-']+)*\s*;?\s*$)"_qs,
                                                 QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression nocount(uR"(\bNOCOUNT\s+(ON|OFF)\b)"_qs, QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression noexec(uR"(\bNOEXEC\s+(ON|OFF)\b)"_qs, QRegularExpression::CaseInsensitiveOption);
    const QStringList lines = text.split(QRegularExpression(u"[\\n;]"_qs), Qt::SkipEmptyParts);
    bool allSet = !lines.isEmpty();
    for (const QString& line : lines)
        if (!line.trimmed().isEmpty() && !setStatement.match(line).hasMatch()) allSet = false;
    if (allSet && declared.isEmpty()) {
        Plan plan;
        plan.setOnly = true;
        for (auto it = nocount.globalMatch(text); it.hasNext();)
            plan.nocount = it.next().captured(1).compare(u"ON"_qs, Qt::CaseInsensitive) == 0;
        for (auto it = noexec.globalMatch(text); it.hasNext();)
            plan.noexec = it.next().captured(1).compare(u"ON"_qs, Qt::CaseInsensitive) == 0;
        return plan;
    }
    return std::nullopt;
}

// ---- the connection -----------------------------------------------------------------------------

class Session {
public:
    Session(int fd, std::uint64_t epoch) : fd_(fd), epoch_(epoch) {}
    ~Session() {
        if (db_) sqlite3_close(db_);
    }
    void Serve();

private:
    // ---- framing
    bool WaitWhileSilent() {
        std::unique_lock lock(gStateMutex);
        gStateChanged.wait(lock, [&] { return !gSilent || gDropEpoch != epoch_; });
        return gDropEpoch == epoch_;
    }
    bool ReadExactly(std::uint8_t* out, size_t n) {
        while (n > 0) {
            const ssize_t got = ::recv(fd_, out, n, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }
    std::optional<std::pair<std::uint8_t, std::vector<std::uint8_t>>> ReadMessage() {
        std::vector<std::uint8_t> body;
        for (;;) {
            std::uint8_t header[8];
            if (!ReadExactly(header, sizeof header)) return std::nullopt;
            const size_t length = static_cast<size_t>(header[2] << 8 | header[3]);
            if (length < 8) return std::nullopt;
            const size_t start = body.size();
            body.resize(start + length - 8);
            if (!ReadExactly(body.data() + start, length - 8)) return std::nullopt;
            if (header[1] & 0x01) return std::make_pair(header[0], std::move(body));
        }
    }
    // Sends a message in packets no larger than the packet size agreed at login.
    void Send(std::uint8_t type, const std::vector<std::uint8_t>& body) {
        const size_t room = packetSize_ - 8;
        size_t at = 0;
        std::uint8_t packetId = 1;
        do {
            const size_t n = std::min(room, body.size() - at);
            const bool last = at + n == body.size();
            const size_t length = n + 8;
            std::vector<std::uint8_t> packet{type,
                                             static_cast<std::uint8_t>(last ? 0x01 : 0x00),
                                             static_cast<std::uint8_t>(length >> 8),
                                             static_cast<std::uint8_t>(length & 0xFF),
                                             0,
                                             0x33,
                                             packetId++,
                                             0};
            packet.insert(packet.end(), body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + n));
            for (size_t sent = 0; sent < packet.size();) {
                const ssize_t k = ::send(fd_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
                if (k < 0 && errno == EINTR) continue;
                if (k <= 0) return;
                sent += static_cast<size_t>(k);
            }
            at += n;
        } while (at < body.size());
    }

    // ---- tokens
    static void Done(Writer& w, std::uint8_t token, std::uint16_t status, std::uint64_t rows = 0) {
        w.U8(token);
        w.U16(status);
        w.U16(0xC1); // current command: SELECT; clients read only the status and count
        w.U64(rows);
    }
    static void Error(Writer& w, std::uint32_t number, std::uint8_t severity, const QString& text) {
        Writer t;
        t.U32(number);
        t.U8(1);
        t.U8(severity);
        t.UsVarchar(text);
        t.BVarchar(kServerName);
        t.BVarchar({});
        t.U32(1);
        w.U8(0xAA);
        w.U16(static_cast<std::uint16_t>(t.bytes.size()));
        w.Append(t);
    }
    static void Info(Writer& w, std::uint32_t number, const QString& text) {
        Writer t;
        t.U32(number);
        t.U8(1);
        t.U8(10);
        t.UsVarchar(text);
        t.BVarchar(kServerName);
        t.BVarchar({});
        t.U32(1);
        w.U8(0xAB);
        w.U16(static_cast<std::uint16_t>(t.bytes.size()));
        w.Append(t);
    }
    static void EnvChange(Writer& w, std::uint8_t type, const QString& now, const QString& before) {
        Writer t;
        t.U8(type);
        t.BVarchar(now);
        t.BVarchar(before);
        w.U8(0xE3);
        w.U16(static_cast<std::uint16_t>(t.bytes.size()));
        w.Append(t);
    }
    // A transaction's start or end: the descriptors are 8 bytes each, or empty for none.
    static void TransactionChange(Writer& w, std::uint8_t type, std::uint64_t now, std::uint64_t before) {
        Writer t;
        t.U8(type);
        for (const std::uint64_t descriptor : {now, before}) {
            if (descriptor == 0) {
                t.U8(0);
            } else {
                t.U8(8);
                t.U64(descriptor);
            }
        }
        w.U8(0xE3);
        w.U16(static_cast<std::uint16_t>(t.bytes.size()));
        w.Append(t);
    }

    void Prelogin();
    bool Login(const std::vector<std::uint8_t>& body);
    void Batch(const std::vector<std::uint8_t>& body);
    void Rpc(const std::vector<std::uint8_t>& body);
    void Transaction(const std::vector<std::uint8_t>& body);
    // False, with the error written, when a request names another transaction than the open one.
    bool InOpenTransaction(std::uint64_t descriptor, Writer& w);
    // Runs BEGIN, COMMIT or ROLLBACK on the session's database; the error text when it fails.
    std::optional<QString> Exec(const char* sql);
    // Runs a resolved statement; false when it failed (the error token is written).
    bool Run(const Plan& plan, const QMap<QString, Value>& params, Writer& w, std::uint8_t doneToken, bool last);
    bool RunText(const QString& text, const QStringList& declared, const QMap<QString, Value>& byClientName, Writer& w,
                 std::uint8_t doneToken, bool last);
    // Describes a statement's first result without running it, as sp_describe_first_result_set does; false when
    // it failed (the error token is written).
    bool Describe(const QString& text, const QStringList& declared, Writer& w);
    // The server's error for an SQLite message: a missing table or column as SQL Server words it.
    static void SqliteError(Writer& w, const QString& message);
    void WriteColumns(Writer& w, sqlite3_stmt* st, std::vector<SqlType>& types);
    void WriteValue(Writer& w, sqlite3_stmt* st, int col, const SqlType& type);
    bool OpenDatabase();

    int fd_;
    std::uint64_t epoch_;
    size_t packetSize_ = 4096;
    sqlite3* db_ = nullptr;
    bool nocount_ = false;
    bool noexec_ = false; // statements are compiled and not run
    std::uint64_t transaction_ = 0; // the open transaction's descriptor; 0 in autocommit mode
    int nextHandle_ = 1;
    struct Prepared {
        QString text;
        QStringList declared;
    };
    QMap<int, Prepared> prepared_;
};

void Session::Prelogin() {
    // Version 15.0, no encryption, no instance, no thread id, no MARS.
    struct Option {
        std::uint8_t token;
        std::vector<std::uint8_t> data;
    };
    const std::vector<Option> options{
        {0x00, {0x0F, 0x00, 0x07, 0xD0, 0x00, 0x00}}, {0x01, {0x02}}, {0x02, {0x00}}, {0x03, {}}, {0x04, {0x00}}};
    std::vector<std::uint8_t> head, data;
    const size_t headSize = options.size() * 5 + 1;
    for (const Option& o : options) {
        const size_t offset = headSize + data.size();
        head.insert(head.end(), {o.token, static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset), 0,
                                 static_cast<std::uint8_t>(o.data.size())});
        data.insert(data.end(), o.data.begin(), o.data.end());
    }
    head.push_back(0xFF);
    head.insert(head.end(), data.begin(), data.end());
    Send(kReply, head);
}

bool Session::Login(const std::vector<std::uint8_t>& body) {
    Reader r{body};
    auto field = [&](size_t slot, bool obfuscated = false) {
        Reader f{body, slot};
        const size_t offset = f.U16(), chars = f.U16();
        if (!obfuscated) return Reader{body, offset}.Utf16(chars);
        // The password: the client swapped each byte's nibbles and XORed it with 0xA5, byte by byte of its
        // UTF-16LE text, so each byte is cleared before the code units are read.
        Reader t{body, offset};
        std::vector<std::uint8_t> clear = t.Bytes(chars * 2);
        for (std::uint8_t& b : clear) b = static_cast<std::uint8_t>(((b ^ 0xA5) << 4 | (b ^ 0xA5) >> 4) & 0xFF);
        return Reader{clear}.Utf16(chars);
    };
    r.at = 8;
    const std::uint32_t packetSize = r.U32();
    if (packetSize >= 512 && packetSize <= 32767) packetSize_ = packetSize;
    const QString user = field(40), password = field(44, true);
    QString database = field(68);
    if (database.isEmpty()) database = u"cozinha"_qs;
    Log(QStringLiteral("login of %1 to %2, packet size %3").arg(user, database).arg(packetSize_));

    Writer w;
    if (gOptions.checkLogin && (user != gOptions.user || password != gOptions.password)) {
        Error(w, 18456, 14, QStringLiteral("Login failed for user '%1'.").arg(user));
        Done(w, kTokDone, kDoneError);
        Send(kReply, w.bytes);
        return false;
    }
    if (!OpenDatabase()) {
        Error(w, 4060, 11,
              QStringLiteral("Cannot open database \"%1\" requested by the login. The login failed.").arg(database));
        Done(w, kTokDone, kDoneError);
        Send(kReply, w.bytes);
        return false;
    }
    EnvChange(w, 1, database, u"master"_qs);
    {
        Writer t;
        t.U8(7); // collation of the database
        t.U8(5);
        t.Raw(kCollation, 5);
        t.U8(0);
        w.U8(0xE3);
        w.U16(static_cast<std::uint16_t>(t.bytes.size()));
        w.Append(t);
    }
    EnvChange(w, 2, u"us_english"_qs, {});
    Writer ack;
    ack.U8(1);                                // T-SQL interface
    ack.Raw("\x74\x00\x00\x04", 4);           // TDS 7.4
    ack.BVarchar(u"Microsoft SQL Server"_qs); // the name clients key the dialect on
    ack.Raw("\x0F\x00\x07\xD0", 4);           // 15.0.2000
    w.U8(0xAD);
    w.U16(static_cast<std::uint16_t>(ack.bytes.size()));
    w.Append(ack);
    EnvChange(w, 4, QString::number(packetSize_), QString::number(packetSize_));
    Done(w, kTokDone, 0);
    Send(kReply, w.bytes);
    return true;
}

bool Session::OpenDatabase() {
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
        if (!WaitWhileSilent()) return;
        const auto& [type, body] = *message;
        if (loggedIn) ++gRequests;
        try {
            if (type == kPrelogin && !loggedIn) {
                Prelogin();
            } else if (type == kLogin7 && !loggedIn) {
                if (!Login(body)) return;
                loggedIn = true;
            } else if (!loggedIn) {
                return;
            } else if (type == kSqlBatch) {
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
                return;
            }
        } catch (const ProtocolError& e) {
            Log(QStringLiteral("protocol error: %1").arg(QString::fromUtf8(e.what())));
            Writer w;
            Error(w, 8009, 16,
                  QStringLiteral("The incoming tabular data stream (TDS) protocol stream is incorrect: %1")
                      .arg(QString::fromUtf8(e.what())));
            Done(w, kTokDone, kDoneError);
            Send(kReply, w.bytes);
        }
    }
}

// Reads ALL_HEADERS at the start of a batch, RPC or transaction request: the transaction descriptor it
// carries, 0 when none.
std::uint64_t ReadHeaders(Reader& r) {
    const size_t start = r.at;
    const std::uint32_t total = r.U32();
    if (total < 4) throw ProtocolError("bad headers");
    std::uint64_t descriptor = 0;
    while (r.at < start + total) {
        const size_t header = r.at;
        const std::uint32_t length = r.U32();
        if (length < 6 || header + length > start + total) throw ProtocolError("bad headers");
        if (r.U16() == 2 && length >= 14) descriptor = r.U64(); // transaction descriptor
        r.at = header;
        r.Skip(length);
    }
    return descriptor;
}

bool Session::InOpenTransaction(std::uint64_t descriptor, Writer& w) {
    if (transaction_ == 0 || descriptor == transaction_) return true;
    Log(QStringLiteral("request for transaction %1 while %2 is open").arg(descriptor).arg(transaction_));
    Error(w, 3910, 16, u"Transaction context in use by another session."_qs);
    Done(w, kTokDone, kDoneError);
    return false;
}

std::optional<QString> Session::Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return std::nullopt;
    const QString error = QString::fromUtf8(sqlite3_errmsg(db_));
    Log(u"SQLite: "_qs + error);
    return error;
}

void Session::Transaction(const std::vector<std::uint8_t>& body) {
    Reader r{body};
    const std::uint64_t descriptor = ReadHeaders(r);
    const std::uint16_t request = r.U16();
    auto skipName = [&] { r.Skip(r.U8() * 2u); };
    bool next = false; // begin another transaction once this one ends
    if (request == kTmBegin) {
        r.U8(); // isolation level: SQLite's is always serializable
        skipName();
    } else if (request == kTmCommit || request == kTmRollback) {
        skipName();
        next = (r.U8() & 0x01) != 0;
        if (next) r.U8(), skipName();
    }
    Log(QStringLiteral("transaction request %1%2").arg(request).arg(next ? u", then begin"_qs : u""_qs));

    Writer w;
    auto fail = [&](std::uint32_t number, const QString& text) {
        Error(w, number, 16, text);
        Done(w, kTokDone, kDoneError);
        return false;
    };
    // A transaction begun on request takes the write lock at once, as the monitor's own SQLite transactions do:
    // one that meets another writer waits for it (the busy timeout) and is refused with SQLite's error, instead
    // of failing later, half-way through its statements. The one a commit or rollback begins next is deferred:
    // the end of a transaction never waits for, or fails on, another writer.
    auto begin = [&](bool immediate) {
        if (const auto error = Exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN")) return fail(50000, *error);
        transaction_ = ++gTransactions;
        TransactionChange(w, kEnvBeginTransaction, transaction_, 0);
        return true;
    };
    // A commit or rollback ends the open transaction; a rollback with none open (how FreeTDS turns autocommit
    // back on) has nothing to undo.
    auto end = [&](bool commit) {
        if (transaction_ == 0) {
            return commit ? fail(3902, u"The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."_qs)
                          : true;
        }
        // Some failures (a full disk, a trigger's RAISE(ROLLBACK)) have rolled SQLite's transaction back already:
        // a commit then fails, a rollback only reports it.
        const bool open = !sqlite3_get_autocommit(db_);
        if (open || commit)
            if (const auto error = Exec(commit ? "COMMIT" : "ROLLBACK")) return fail(50000, *error);
        TransactionChange(w, commit ? kEnvCommitTransaction : kEnvRollbackTransaction, 0, transaction_);
        transaction_ = 0;
        return true;
    };
    if (!InOpenTransaction(descriptor, w)) {
        // refused, the error written
    } else if (request == kTmBegin) {
        if (transaction_ != 0)
            fail(50000, u"A transaction is already open on this connection."_qs);
        else if (begin(true))
            Done(w, kTokDone, 0);
    } else if (request == kTmCommit || request == kTmRollback) {
        if (end(request == kTmCommit) && (!next || begin(false))) Done(w, kTokDone, 0);
    } else {
        fail(50000, QStringLiteral("Transaction Manager request %1 is not supported.").arg(request));
    }
    Send(kReply, w.bytes);
}

void Session::Batch(const std::vector<std::uint8_t>& body) {
    Reader r{body};
    const std::uint64_t descriptor = ReadHeaders(r);
    const QString text = r.Utf16((body.size() - r.at) / 2);
    Writer w;
    if (InOpenTransaction(descriptor, w)) RunText(text, {}, {}, w, kTokDone, true);
    Send(kReply, w.bytes);
}

bool Session::RunText(const QString& text, const QStringList& declared, const QMap<QString, Value>& byClientName,
                      Writer& w, std::uint8_t doneToken, bool last) {
    Log(u"statement: "_qs + text);
    ++gStatements;
    QStringList order;
    const std::optional<Plan> plan = Resolve(text, declared, &order);
    if (!plan) {
        const QString first = text.simplified().section(u' ', 0, 0);
        Log(u"unknown statement refused"_qs);
        Error(w, 102, 15, QStringLiteral("Incorrect syntax near '%1'.").arg(first.left(40)));
        Done(w, doneToken, kDoneError | (last ? 0 : kDoneMore));
        return false;
    }
    QMap<QString, Value> params;
    for (int k = 0; k < order.size() && k < plan->names.size(); ++k) {
        for (auto it = byClientName.begin(); it != byClientName.end(); ++it)
            if (it.key().compare(order[k], Qt::CaseInsensitive) == 0) params[plan->names[k]] = it.value();
    }
    return Run(*plan, params, w, doneToken, last);
}

bool Session::Run(const Plan& plan, const QMap<QString, Value>& params, Writer& w, std::uint8_t doneToken, bool last) {
    const std::uint16_t more = last ? 0 : kDoneMore;
    if (plan.setOnly) {
        if (plan.nocount) nocount_ = *plan.nocount;
        if (plan.noexec && !gOptions.ignoreNoexec) noexec_ = *plan.noexec;
        Done(w, doneToken, more);
        return true;
    }
    if (gFailNext.exchange(false)) {
        Error(w, 50000, 16, u"Failure injected by the test server."_qs);
        Done(w, doneToken, kDoneError | more);
        return false;
    }
    // A wrapped batch ends with SET NOEXEC OFF, which runs once the batch compiled.
    const bool wrappedNoexec = plan.wrapped && !gOptions.ignoreNoexec;
    if (noexec_ || wrappedNoexec || plan.guarded) {
        // Compiled only: each rendering prepared and dropped unstepped.
        for (const QString& text : plan.sqlite) {
            const QByteArray sql = text.toUtf8();
            sqlite3_stmt* st = nullptr;
            const int rc = sqlite3_prepare_v2(db_, sql.constData(), static_cast<int>(sql.size()), &st, nullptr);
            sqlite3_finalize(st);
            if (rc != SQLITE_OK) {
                SqliteError(w, QString::fromUtf8(sqlite3_errmsg(db_)));
                Done(w, doneToken, kDoneError | more);
                return false;
            }
        }
        if (wrappedNoexec) noexec_ = false;
        Done(w, doneToken, more);
        return true;
    }
    const std::uint16_t count = nocount_ ? 0 : kDoneCount;
    for (int k = 0; k < plan.sqlite.size(); ++k) {
        const bool lastStatement = k + 1 == plan.sqlite.size();
        const QByteArray sql = plan.sqlite[k].toUtf8();
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.constData(), static_cast<int>(sql.size()), &st, nullptr);
        if (rc == SQLITE_OK) {
            for (auto it = params.begin(); it != params.end(); ++it) {
                const int index = sqlite3_bind_parameter_index(st, (u':' + it.key()).toUtf8().constData());
                if (index == 0) continue;
                const Value& v = it.value();
                switch (v.kind) {
                case Value::Null:
                    sqlite3_bind_null(st, index);
                    break;
                case Value::Integer:
                    sqlite3_bind_int64(st, index, v.i);
                    break;
                case Value::Real:
                    sqlite3_bind_double(st, index, v.d);
                    break;
                case Value::Text:
                    sqlite3_bind_text(st, index, v.s.toUtf8().constData(), -1, SQLITE_TRANSIENT);
                    break;
                case Value::Blob:
                    sqlite3_bind_blob(st, index, v.blob.constData(), static_cast<int>(v.blob.size()), SQLITE_TRANSIENT);
                    break;
                }
            }
            const bool query = sqlite3_column_count(st) > 0;
            std::vector<SqlType> types;
            std::uint64_t rows = 0;
            Writer result;
            rc = sqlite3_step(st);
            if (query && (rc == SQLITE_ROW || rc == SQLITE_DONE)) {
                WriteColumns(result, st, types);
                for (; rc == SQLITE_ROW; rc = sqlite3_step(st), ++rows) {
                    result.U8(0xD1);
                    for (int c = 0; c < static_cast<int>(types.size()); ++c)
                        WriteValue(result, st, c, types[c]);
                }
            }
            if (rc == SQLITE_DONE) {
                if (!query) rows = static_cast<std::uint64_t>(sqlite3_changes(db_));
                sqlite3_finalize(st);
                w.Append(result);
                // Each statement of a batch ends with a DONE (counted unless NOCOUNT is on); inside a procedure
                // NOCOUNT ON leaves out the DONEINPROC of statements without a result set.
                if (query || doneToken == kTokDone || !nocount_ || lastStatement)
                    Done(w, doneToken, count | (lastStatement ? more : kDoneMore), rows);
                continue;
            }
        }
        QString message = QString::fromUtf8(sqlite3_errmsg(db_));
        sqlite3_finalize(st);
        SqliteError(w, message);
        Done(w, doneToken, kDoneError | more);
        return false;
    }
    return true;
}

void Session::SqliteError(Writer& w, const QString& message) {
    Log(u"SQLite: "_qs + message);
    static const QRegularExpression table(u"^no such table: (?:\\w+\\.)?(\\w+)"_qs);
    static const QRegularExpression column(u"^no such column: (\\S+)"_qs);
    if (auto m = table.match(message); m.hasMatch())
        Error(w, 208, 16, QStringLiteral("Invalid object name '%1'.").arg(m.captured(1)));
    else if (auto c = column.match(message); c.hasMatch())
        Error(w, 207, 16, QStringLiteral("Invalid column name '%1'.").arg(c.captured(1)));
    else
        Error(w, 50000, 16, message);
}

// The name SQL Server gives a column's type, its type id and its length, precision and scale, as
// sp_describe_first_result_set reports them.
struct TypeDescription {
    QString name;
    int id, maxLength, precision, scale;
};
TypeDescription DescribeType(const SqlType& t) {
    switch (t.kind) {
    case SqlType::Int:
        return {u"int"_qs, 56, 4, 10, 0};
    case SqlType::Decimal:
        return {QStringLiteral("decimal(%1,%2)").arg(t.precision).arg(t.scale), 106,
                t.precision <= 9 ? 5 : t.precision <= 19 ? 9 : t.precision <= 28 ? 13 : 17, t.precision, t.scale};
    case SqlType::DateTime:
        return {u"datetime"_qs, 61, 8, 23, 3};
    case SqlType::Varchar:
        return {QStringLiteral("varchar(%1)").arg(t.size), 167, t.size, 0, 0};
    case SqlType::NVarchar:
        return {QStringLiteral("nvarchar(%1)").arg(t.size), 231, t.size * 2, 0, 0};
    case SqlType::Text:
        return {u"text"_qs, 35, 16, 0, 0};
    case SqlType::Float:
        return {u"float"_qs, 62, 8, 53, 0};
    }
    return {u"int"_qs, 56, 4, 10, 0};
}

bool Session::Describe(const QString& text, const QStringList& declared, Writer& w) {
    Log(u"describe: "_qs + text);
    ++gStatements;
    QStringList order;
    const std::optional<Plan> plan = Resolve(text, declared, &order);
    if (!plan || plan->setOnly) {
        Error(w, 102, 15, QStringLiteral("Incorrect syntax near '%1'.").arg(text.simplified().section(u' ', 0, 0).left(40)));
        return false;
    }
    if (gFailNext.exchange(false)) {
        Error(w, 50000, 16, u"Failure injected by the test server."_qs);
        return false;
    }
    // One row per column of the first rendering that has columns: is_hidden, column_ordinal, name, is_nullable,
    // system_type_id, system_type_name, max_length, precision, scale.
    std::vector<std::vector<QVariant>> rows;
    for (const QString& rendering : plan->sqlite) {
        const QByteArray sql = rendering.toUtf8();
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.constData(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            SqliteError(w, QString::fromUtf8(sqlite3_errmsg(db_)));
            return false;
        }
        if (rows.empty() && st && sqlite3_column_count(st) > 0) {
            // Typed as a result would be, from a statement never stepped: a computed column that no schema column
            // names reads as int.
            std::vector<SqlType> types;
            Writer ignored;
            WriteColumns(ignored, st, types);
            for (int k = 0; k < static_cast<int>(types.size()); ++k) {
                const TypeDescription d = DescribeType(types[k]);
                rows.push_back({0, k + 1, QString::fromUtf8(sqlite3_column_name(st, k)), 1, d.id, d.name, d.maxLength,
                                d.precision, d.scale});
            }
        }
        sqlite3_finalize(st);
    }
    static const char* const kNames[] = {"is_hidden", "column_ordinal", "name", "is_nullable", "system_type_id",
                                         "system_type_name", "max_length", "precision", "scale"};
    w.U8(0x81);
    w.U16(9);
    for (const char* name : kNames) {
        const bool text = std::strcmp(name, "name") == 0 || std::strcmp(name, "system_type_name") == 0;
        w.U32(0), w.U16(0x0001);
        if (text)
            w.U8(0xE7), w.U16(512), w.Raw(kCollation, 5);
        else
            w.U8(0x26), w.U8(4);
        w.BVarchar(QString::fromLatin1(name));
    }
    for (const auto& row : rows) {
        w.U8(0xD1);
        for (const QVariant& v : row) {
            if (v.typeId() == QMetaType::QString) {
                const QString s = v.toString().left(256);
                w.U16(static_cast<std::uint16_t>(s.size() * 2)), w.Utf16(s);
            } else {
                w.U8(4), w.U32(static_cast<std::uint32_t>(v.toInt()));
            }
        }
    }
    Done(w, kTokDoneInProc, kDoneCount | kDoneMore, rows.size());
    return true;
}

void Session::WriteColumns(Writer& w, sqlite3_stmt* st, std::vector<SqlType>& types) {
    const int n = sqlite3_column_count(st);
    w.U8(0x81);
    w.U16(static_cast<std::uint16_t>(n));
    for (int c = 0; c < n; ++c) {
        const QString name = QString::fromUtf8(sqlite3_column_name(st, c));
        const char* table = sqlite3_column_table_name(st, c);
        const char* origin = sqlite3_column_origin_name(st, c);
        std::optional<SqlType> type;
        if (table && origin) {
            const auto& cols = Schema().value(QString::fromUtf8(table).toLower());
            if (cols.contains(QString::fromUtf8(origin).toLower()))
                type = cols.value(QString::fromUtf8(origin).toLower());
            else if (const char* decl = sqlite3_column_decltype(st, c))
                type = ParseType(QString::fromUtf8(decl));
        } else {
            // A computed column: a sum of a decimal column is decimal(38, s) as SQL Server makes it; the rest
            // takes the type of the column of that name, or of the first value.
            for (const auto& cols : Schema())
                if (cols.contains(name.toLower())) type = cols.value(name.toLower());
            if (type && type->kind == SqlType::Decimal) type->precision = 38;
            if (!type) {
                const int t = sqlite3_column_type(st, c);
                type = SqlType{};
                if (t == SQLITE_FLOAT)
                    type->kind = SqlType::Float;
                else if (t == SQLITE_TEXT)
                    type->kind = SqlType::NVarchar, type->size = 4000;
            }
        }
        if (!type) type = SqlType{};
        types.push_back(*type);
        w.U32(0);      // user type
        w.U16(0x0001); // nullable
        switch (type->kind) {
        case SqlType::Int:
            w.U8(0x26), w.U8(4);
            break;
        case SqlType::Float:
            w.U8(0x6D), w.U8(8);
            break;
        case SqlType::DateTime:
            w.U8(0x6F), w.U8(8);
            break;
        case SqlType::Decimal: {
            const int p = type->precision;
            w.U8(0x6A),
                w.U8(p <= 9    ? 5
                     : p <= 19 ? 9
                     : p <= 28 ? 13
                               : 17),
                w.U8(static_cast<std::uint8_t>(p)), w.U8(static_cast<std::uint8_t>(type->scale));
            break;
        }
        case SqlType::Varchar:
            w.U8(0xA7), w.U16(static_cast<std::uint16_t>(type->size)), w.Raw(kCollation, 5);
            break;
        case SqlType::NVarchar:
            w.U8(0xE7), w.U16(static_cast<std::uint16_t>(type->size * 2)), w.Raw(kCollation, 5);
            break;
        case SqlType::Text:
            w.U8(0x23), w.U32(0x7FFFFFFF), w.Raw(kCollation, 5);
            w.U8(1); // table name in one part
            w.UsVarchar(table ? QString::fromUtf8(table) : u"t"_qs);
            break;
        }
        w.BVarchar(name);
    }
}

// Days since 1900-01-01 and 1/300 s of the day, from "YYYY-MM-DD[ T]HH:MM[:SS[.fff]]".
std::optional<std::pair<qint32, std::uint32_t>> SqlDateTime(const QString& text) {
    static const QRegularExpression re(
        uR"(^(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{1,2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?)?$)"_qs);
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid()) return std::nullopt;
    const double fraction = m.hasCaptured(7) ? QString(u"0."_qs + m.captured(7)).toDouble() : 0.0;
    const double seconds =
        m.captured(4).toInt() * 3600.0 + m.captured(5).toInt() * 60.0 + m.captured(6).toInt() + fraction;
    return std::make_pair(static_cast<qint32>(QDate(1900, 1, 1).daysTo(date)),
                          static_cast<std::uint32_t>(std::llround(seconds * 300.0)));
}

// Scaled magnitude and sign of a decimal given as SQLite holds it (integer, real or text).
std::optional<std::pair<bool, unsigned __int128>> ScaledDecimal(sqlite3_stmt* st, int col, int scale) {
    QString text;
    if (sqlite3_column_type(st, col) == SQLITE_FLOAT)
        text = QString::number(sqlite3_column_double(st, col), 'f', scale);
    else
        text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, col))).trimmed();
    static const QRegularExpression re(uR"(^([+-]?)(\d*)(?:\.(\d*))?$)"_qs);
    const auto m = re.match(text);
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty())) return std::nullopt;
    QString fraction = m.captured(3);
    bool roundUp = fraction.size() > scale && fraction[scale] >= u'5';
    fraction = fraction.left(scale).leftJustified(scale, u'0');
    unsigned __int128 x = 0;
    for (QChar ch : QString(m.captured(2) + fraction))
        x = x * 10 + static_cast<unsigned>(ch.unicode() - u'0');
    if (roundUp) ++x;
    return std::make_pair(m.captured(1) != u"-"_qs, x);
}

void Session::WriteValue(Writer& w, sqlite3_stmt* st, int col, const SqlType& type) {
    const bool null = sqlite3_column_type(st, col) == SQLITE_NULL;
    auto text = [&] { return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, col))); };
    switch (type.kind) {
    case SqlType::Int:
        if (null) return w.U8(0);
        w.U8(4), w.U32(static_cast<std::uint32_t>(sqlite3_column_int64(st, col)));
        return;
    case SqlType::Float: {
        if (null) return w.U8(0);
        const double d = sqlite3_column_double(st, col);
        w.U8(8), w.Raw(&d, 8);
        return;
    }
    case SqlType::DateTime: {
        const auto dt = null ? std::nullopt : SqlDateTime(text());
        if (!dt) return w.U8(0);
        w.U8(8), w.U32(static_cast<std::uint32_t>(dt->first)), w.U32(dt->second);
        return;
    }
    case SqlType::Decimal: {
        const auto dec = null ? std::nullopt : ScaledDecimal(st, col, type.scale);
        if (!dec) return w.U8(0);
        const int p = type.precision;
        const int len = p <= 9 ? 5 : p <= 19 ? 9 : p <= 28 ? 13 : 17;
        w.U8(static_cast<std::uint8_t>(len)), w.U8(dec->first ? 1 : 0);
        unsigned __int128 x = dec->second;
        for (int k = 1; k < len; ++k, x >>= 8)
            w.U8(static_cast<std::uint8_t>(x & 0xFF));
        return;
    }
    case SqlType::Varchar: {
        if (null) return w.U16(0xFFFF);
        const QByteArray bytes = CodePage::ToWindows1252(text()).left(type.size);
        w.U16(static_cast<std::uint16_t>(bytes.size())), w.Raw(bytes.constData(), static_cast<size_t>(bytes.size()));
        return;
    }
    case SqlType::NVarchar: {
        if (null) return w.U16(0xFFFF);
        const QString s = text().left(type.size);
        w.U16(static_cast<std::uint16_t>(s.size() * 2)), w.Utf16(s);
        return;
    }
    case SqlType::Text: {
        if (null) return w.U8(0);
        const QByteArray bytes = CodePage::ToWindows1252(text());
        w.U8(16);
        for (int k = 0; k < 16; ++k)
            w.U8(0xFF); // text pointer
        for (int k = 0; k < 8; ++k)
            w.U8(0); // timestamp
        w.U32(static_cast<std::uint32_t>(bytes.size())), w.Raw(bytes.constData(), static_cast<size_t>(bytes.size()));
        return;
    }
    }
}

void Session::Rpc(const std::vector<std::uint8_t>& body) {
    Reader r{body};
    Writer w;
    if (!InOpenTransaction(ReadHeaders(r), w)) return Send(kReply, w.bytes);
    while (!r.AtEnd()) {
        const std::uint16_t nameLength = r.U16();
        int procId = 0;
        QString procName;
        if (nameLength == 0xFFFF)
            procId = r.U16();
        else
            procName = r.Utf16(nameLength).toLower();
        r.U16(); // option flags
        struct Param {
            QString name;
            Value value;
        };
        std::vector<Param> params;
        while (!r.AtEnd() && r.b[r.at] != 0xFF && r.b[r.at] != 0x80) {
            Param p;
            p.name = r.Utf16(r.U8());
            r.U8(); // status: output or default
            p.value = ReadTypedValue(r);
            params.push_back(std::move(p));
        }
        const bool last = r.AtEnd() || (r.U8(), r.AtEnd());
        if (procName == u"sp_cursoropen"_qs)
            procId = 2;
        else if (procName == u"sp_cursorclose"_qs)
            procId = 9;
        else if (procName == u"sp_executesql"_qs)
            procId = 10;
        else if (procName == u"sp_prepare"_qs)
            procId = 11;
        else if (procName == u"sp_execute"_qs)
            procId = 12;
        else if (procName == u"sp_prepexec"_qs)
            procId = 13;
        else if (procName == u"sp_unprepare"_qs)
            procId = 15;
        else if (procName == u"sp_describe_first_result_set"_qs)
            procId = -1; // a system procedure without an id of its own
        Log(QStringLiteral("RPC %1 (%2) with %3 parameters").arg(procId).arg(procName).arg(params.size()));
        for (const Param& p : params)
            Log(QStringLiteral("  %1 kind %2: %3")
                    .arg(p.name)
                    .arg(p.value.kind)
                    .arg(p.value.kind == Value::Integer ? QString::number(p.value.i) : p.value.s));

        auto textOf = [&](size_t k) { return k < params.size() ? params[k].value.s : QString(); };
        auto declaredIn = [](const QString& defs) {
            static const QRegularExpression name(uR"(@(\w+))"_qs);
            QStringList out;
            for (auto it = name.globalMatch(defs); it.hasNext();)
                out.append(it.next().captured(1));
            return out;
        };
        // Parameter values from `first` on, by name, or by the declared order when they come unnamed.
        auto valuesFrom = [&](size_t first, const QStringList& declared) {
            QMap<QString, Value> out;
            for (size_t k = first; k < params.size(); ++k) {
                QString name = params[k].name;
                if (name.startsWith(u'@')) name.remove(0, 1);
                if (name.isEmpty() && k - first < static_cast<size_t>(declared.size()))
                    name = declared[static_cast<qsizetype>(k - first)];
                out[name] = params[k].value;
            }
            return out;
        };
        // An int output parameter sent back (handles, cursor options).
        auto returnInt = [&](size_t ordinal, std::int32_t value) {
            w.U8(0xAC);
            w.U16(static_cast<std::uint16_t>(ordinal));
            w.BVarchar(ordinal < params.size() ? params[ordinal].name : QString());
            w.U8(0x01); // output parameter
            w.U32(0), w.U16(0x0001);
            w.U8(0x26), w.U8(4);
            w.U8(4), w.U32(static_cast<std::uint32_t>(value));
        };
        auto returnHandle = [&](int handle) {
            w.U8(0x79), w.U32(0); // return status
            returnInt(0, handle);
        };
        const std::uint16_t more = last ? 0 : kDoneMore;
        bool ok = true;
        switch (procId) {
        case 10: { // sp_executesql stmt, defs, values...
            const QStringList declared = declaredIn(textOf(1));
            ok = RunText(textOf(0), declared, valuesFrom(2, declared), w, kTokDoneInProc, false);
            w.U8(0x79), w.U32(ok ? 0 : 1);
            break;
        }
        case 11: { // sp_prepare handle OUTPUT, defs, stmt
            const int handle = nextHandle_++;
            prepared_[handle] = {textOf(2), declaredIn(textOf(1))};
            returnHandle(handle);
            break;
        }
        case 13: { // sp_prepexec handle OUTPUT, defs, stmt, values...
            const int handle = nextHandle_++;
            const QStringList declared = declaredIn(textOf(1));
            prepared_[handle] = {textOf(2), declared};
            ok = RunText(textOf(2), declared, valuesFrom(3, declared), w, kTokDoneInProc, false);
            returnHandle(handle);
            break;
        }
        case 12: { // sp_execute handle, values...
            const int handle = params.empty() ? 0 : static_cast<int>(params[0].value.i);
            if (!prepared_.contains(handle)) {
                Error(w, 8179, 16, QStringLiteral("Could not find prepared statement with handle %1.").arg(handle));
                ok = false;
            } else {
                const Prepared& p = prepared_[handle];
                ok = RunText(p.text, p.declared, valuesFrom(1, p.declared), w, kTokDoneInProc, false);
            }
            w.U8(0x79), w.U32(ok ? 0 : 1);
            break;
        }
        case 2: { // sp_cursoropen cursor OUTPUT, stmt, scrollopt OUTPUT, ccopt OUTPUT, rowcount OUTPUT
            // Only statements without a result set are served, as SQL Server does them: run directly, no cursor.
            const QString text = textOf(1);
            QStringList order;
            const std::optional<Plan> plan = Resolve(text, {}, &order);
            Writer result;
            if (plan && (plan->setOnly || !text.trimmed().startsWith(u"SELECT"_qs, Qt::CaseInsensitive))) {
                Info(w, 16954, u"Executing SQL directly; no cursor."_qs);
                ok = Run(*plan, {}, w, kTokDoneInProc, false);
            } else {
                Error(w, 16937, 16,
                      u"A server cursor cannot be opened on the given statement or statements. Use a "
                      u"default result set or client cursor."_qs);
                ok = false;
            }
            w.U8(0x79), w.U32(ok ? 0 : 1);
            for (size_t k : {size_t(0), size_t(2), size_t(3), size_t(4)})
                if (k < params.size())
                    returnInt(k, k == 4 ? -1 : k == 0 ? 0 : static_cast<std::int32_t>(params[k].value.i));
            break;
        }
        case -1: // sp_describe_first_result_set tsql, params
            ok = Describe(textOf(0), declaredIn(textOf(1)), w);
            w.U8(0x79), w.U32(ok ? 0 : 1);
            break;
        case 9: // sp_cursorclose cursor
            w.U8(0x79), w.U32(0);
            break;
        case 15: // sp_unprepare handle
            if (!params.empty()) prepared_.remove(static_cast<int>(params[0].value.i));
            w.U8(0x79), w.U32(0);
            break;
        default:
            Error(w, 2812, 16, QStringLiteral("Could not find stored procedure '%1'.").arg(procName));
            ok = false;
        }
        Done(w, kTokDoneProc, (ok ? 0 : kDoneError) | more);
        if (last) break;
    }
    Send(kReply, w.bytes);
}

// ---- process ------------------------------------------------------------------------------------

void SignalLoop(sigset_t set) {
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        // Each change is acknowledged with a line on stdout, so a test knows when it took effect.
        if (sig == SIGUSR1) {
            std::lock_guard lock(gStateMutex);
            gSilent = !gSilent;
            std::printf(gSilent ? "silent\n" : "answering\n");
            gStateChanged.notify_all();
        } else if (sig == SIGUSR2) {
            std::lock_guard lock(gStateMutex);
            ++gDropEpoch;
            for (int fd : gClients)
                ::shutdown(fd, SHUT_RDWR);
            std::printf("dropped\n");
            gStateChanged.notify_all();
        } else if (sig == SIGHUP) {
            gFailNext = true;
            std::printf("failing next\n");
        } else {
            std::fflush(stdout);
            std::_Exit(0);
        }
        std::fflush(stdout);
    }
}

bool ParseArguments(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        auto next = [&]() -> QString {
            if (k + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return QString::fromLocal8Bit(argv[++k]);
        };
        if (a == "--port")
            gOptions.port = next().toInt();
        else if (a == "--user")
            gOptions.user = next(), gOptions.checkLogin = true;
        else if (a == "--password")
            gOptions.password = next(), gOptions.checkLogin = true;
        else if (a == "--verbose")
            gOptions.verbose = true;
        else if (a == "--ignore-noexec")
            gOptions.ignoreNoexec = true;
        else if (a == "--watch-stdin")
            gOptions.watchStdin = true;
        else if (!a.empty() && a[0] != '-' && gOptions.file.isEmpty())
            gOptions.file = QString::fromLocal8Bit(argv[k]);
        else
            throw std::invalid_argument("unknown argument " + a);
    }
    if (qEnvironmentVariableIsSet("FORNALHA_TDS_VERBOSE")) gOptions.verbose = true;
    return !gOptions.file.isEmpty();
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (!ParseArguments(argc, argv)) {
            std::fprintf(
                stderr, "usage: fornalha-tds FILE.db [--port N] [--user U --password P] [--verbose] [--watch-stdin] "
                         "[--ignore-noexec]\n");
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fornalha-tds: %s\n", e.what());
        return 2;
    }
    if (sqlite3* probe = nullptr;
        sqlite3_open_v2(gOptions.file.toUtf8().constData(), &probe, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "fornalha-tds: cannot open %s\n", gOptions.file.toUtf8().constData());
        sqlite3_close(probe);
        return 1;
    } else {
        sqlite3_close(probe);
    }

    // Signals are taken by one thread with sigwait, so the connection threads never see them.
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGUSR1, SIGUSR2, SIGHUP, SIGINT, SIGTERM})
        sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(SignalLoop, set).detach();
    if (gOptions.watchStdin) {
        std::thread([] {
            std::string line;
            char buffer[256];
            for (ssize_t n; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) {
                line.append(buffer, static_cast<size_t>(n));
                for (size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1)) {
                    if (line.compare(0, end, "requests") != 0) continue;
                    std::printf("requests %llu statements %llu\n", static_cast<unsigned long long>(gRequests.load()),
                                static_cast<unsigned long long>(gStatements.load()));
                    std::fflush(stdout);
                }
            }
            std::_Exit(0);
        }).detach();
    }

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(gOptions.port));
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::fprintf(stderr, "fornalha-tds: cannot listen on 127.0.0.1:%d: %s\n", gOptions.port, std::strerror(errno));
        return 1;
    }
    std::printf("%d\n", ntohs(addr.sin_port));
    std::fflush(stdout);

    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        // A reply of several packets goes out at once, as a server's does: without this, its last short
        // packet waits for the client's delayed acknowledgement of the first (tens of milliseconds).
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::uint64_t epoch;
        {
            std::lock_guard lock(gStateMutex);
            gClients.insert(client);
            epoch = gDropEpoch;
        }
        std::thread([client, epoch] {
            {
                Session session(client, epoch);
                session.Serve();
            }
            std::lock_guard lock(gStateMutex);
            gClients.erase(client);
            ::close(client);
        }).detach();
    }
}
