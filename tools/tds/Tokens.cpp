#include "Tokens.h"

namespace tds {

namespace {

// A token of a 16-bit length followed by its data.
void LengthPrefixed(Writer& w, std::uint8_t token, const Writer& data) {
    w.U8(token);
    w.U16(static_cast<std::uint16_t>(data.bytes.size()));
    w.Append(data);
}

// The body an ERROR and an INFO token share: number, state 1, class, text, server, no procedure, line 1.
void Message(Writer& w, std::uint8_t token, std::uint32_t number, std::uint8_t severity, const QString& text) {
    Writer t;
    t.U32(number);
    t.U8(1);
    t.U8(severity);
    t.UsVarchar(text);
    t.BVarchar(kServerName);
    t.BVarchar({});
    t.U32(1);
    LengthPrefixed(w, token, t);
}

} // namespace

void Done(Writer& w, std::uint8_t token, std::uint16_t status, std::uint64_t rows) {
    w.U8(token);
    w.U16(status);
    w.U16(0xC1); // current command: SELECT; clients read only the status and count
    w.U64(rows);
}

void Error(Writer& w, std::uint32_t number, std::uint8_t severity, const QString& text) {
    Message(w, 0xAA, number, severity, text);
}

void Info(Writer& w, std::uint32_t number, const QString& text) {
    Message(w, 0xAB, number, 10, text);
}

void EnvChange(Writer& w, std::uint8_t type, const QString& now, const QString& before) {
    Writer t;
    t.U8(type);
    t.BVarchar(now);
    t.BVarchar(before);
    LengthPrefixed(w, 0xE3, t);
}

void CollationChange(Writer& w) {
    Writer t;
    t.U8(7); // collation of the database
    t.U8(5);
    t.Raw(kCollation, 5);
    t.U8(0);
    LengthPrefixed(w, 0xE3, t);
}

void TransactionChange(Writer& w, std::uint8_t type, std::uint64_t now, std::uint64_t before) {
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
    LengthPrefixed(w, 0xE3, t);
}

void LoginAck(Writer& w) {
    Writer ack;
    ack.U8(1);                                // T-SQL interface
    ack.Raw("\x74\x00\x00\x04", 4);           // TDS 7.4
    ack.BVarchar(u"Microsoft SQL Server"_qs); // the name clients key the dialect on
    ack.Raw("\x0F\x00\x07\xD0", 4);           // 15.0.2000
    LengthPrefixed(w, 0xAD, ack);
}

} // namespace tds
