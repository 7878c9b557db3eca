// PRELOGIN and LOGIN7: the server's version without encryption, the login's check (when a user is set), the
// session's database connection, and the environment a client expects after logging in.
#include "ServerState.h"
#include "Session.h"
#include "Tokens.h"

namespace tds {

namespace {

// A text field of LOGIN7, by the slot of its offset and length.
QString LoginField(const std::vector<std::uint8_t>& body, size_t slot) {
    Reader f{body, slot};
    const size_t offset = f.U16(), chars = f.U16();
    return Reader{body, offset}.Utf16(chars);
}

// The password: the client swapped each byte's nibbles and XORed it with 0xA5, byte by byte of its UTF-16LE
// text, so each byte is cleared before the code units are read.
QString LoginPassword(const std::vector<std::uint8_t>& body, size_t slot) {
    Reader f{body, slot};
    const size_t offset = f.U16(), chars = f.U16();
    Reader t{body, offset};
    std::vector<std::uint8_t> clear = t.Bytes(chars * 2);
    for (std::uint8_t& b : clear)
        b = static_cast<std::uint8_t>(((b ^ 0xA5) << 4 | (b ^ 0xA5) >> 4) & 0xFF);
    return Reader{clear}.Utf16(chars);
}

} // namespace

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

void Session::RefuseLogin(std::uint32_t number, std::uint8_t severity, const QString& text) {
    Writer w;
    Error(w, number, severity, text);
    Done(w, kTokDone, kDoneError);
    Send(kReply, w.bytes);
}

bool Session::Login(const std::vector<std::uint8_t>& body) {
    Reader r{body};
    r.at = 8;
    const std::uint32_t packetSize = r.U32();
    if (packetSize >= 512 && packetSize <= 32767) packetSize_ = packetSize;
    const QString user = LoginField(body, 40), password = LoginPassword(body, 44);
    QString database = LoginField(body, 68);
    if (database.isEmpty()) database = u"cozinha"_qs;
    Log(QStringLiteral("login of %1 to %2, packet size %3").arg(user, database).arg(packetSize_));

    if (gOptions.checkLogin && (user != gOptions.user || password != gOptions.password)) {
        RefuseLogin(18456, 14, QStringLiteral("Login failed for user '%1'.").arg(user));
        return false;
    }
    if (!OpenDatabase()) {
        RefuseLogin(
            4060, 11,
            QStringLiteral("Cannot open database \"%1\" requested by the login. The login failed.").arg(database));
        return false;
    }
    Writer w;
    EnvChange(w, 1, database, u"master"_qs);
    CollationChange(w);
    EnvChange(w, 2, u"us_english"_qs, {});
    LoginAck(w);
    EnvChange(w, 4, QString::number(packetSize_), QString::number(packetSize_));
    Done(w, kTokDone, 0);
    Send(kReply, w.bytes);
    return true;
}

} // namespace tds
