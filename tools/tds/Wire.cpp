/*
 * Decodes UTF-16 text, and the headers opening a client request, leaving the reader at what
 * follows them.
 */
#include "Wire.h"

namespace tds {

QString FromUtf16Bytes(const std::vector<std::uint8_t>& v) {
    return QString(reinterpret_cast<const QChar*>(v.data()), static_cast<qsizetype>(v.size() / 2));
}

std::uint64_t ReadHeaders(Reader& r) {
    const size_t start = r.at;
    const std::uint32_t total = r.U32();
    // The total counts its own 4 bytes.
    if (total < 4) throw ProtocolError("bad headers");
    std::uint64_t descriptor = 0;
    while (r.at < start + total) {
        const size_t header = r.at;
        const std::uint32_t length = r.U32();
        if (length < 6 || header + length > start + total) throw ProtocolError("bad headers");
        if (r.U16() == 2 && length >= 14) descriptor = r.U64(); // transaction descriptor
        // Rewinding lets the skip cover the whole header, however much was read: 14 of 18 bytes,
        // say.
        r.at = header;
        r.Skip(length);
    }
    return descriptor;
}

} // namespace tds
