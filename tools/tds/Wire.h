#pragma once
// The TDS wire as fornalha-tds reads and writes it: message types, token and DONE constants, the collation it
// reports, and the little-endian writer and bounds-checked reader of token streams and client messages.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tds {

// Message types.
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
// The SPID every packet header of the server names.
constexpr std::uint16_t kServerSpid = 0x0033;
inline const QString kServerName = u"FORNALHA"_qs;

// A client message the server cannot read; answered with a protocol error.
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
        for (QChar& c : s)
            c = QChar(U16());
        return s;
    }
};

QString FromUtf16Bytes(const std::vector<std::uint8_t>& v);

// Reads ALL_HEADERS at the start of a batch, RPC or transaction request: the transaction descriptor it
// carries, 0 when none.
std::uint64_t ReadHeaders(Reader& r);

} // namespace tds
