/*
 * Cuts a message body into packets, each with an 8-byte header of its own, and marks the last one
 * so that the receiver knows where the message ends.
 */
#include "TdsPacket.h"

#include <algorithm>

namespace tds {

std::vector<std::vector<std::uint8_t>> SplitIntoPackets(std::uint8_t type, const std::vector<std::uint8_t>& body,
                                                        std::size_t packetSize, std::uint16_t spid) {
    std::vector<std::vector<std::uint8_t>> packets;
    // packetSize includes the header and must be above 8. At 4096 there is room for 4088 bytes, so
    // a body of 5000 is split into 4088 and 912.
    const std::size_t room = packetSize - 8;
    std::size_t at = 0;
    std::uint8_t packetId = 1;
    // The body of the loop runs at least once, so an empty message still yields one packet of
    // length 8, marked as last.
    do {
        const std::size_t n = std::min(room, body.size() - at);
        const bool last = at + n == body.size();
        const std::size_t length = n + 8;
        std::vector<std::uint8_t> packet{type,
                                         static_cast<std::uint8_t>(last ? 0x01 : 0x00),
                                         static_cast<std::uint8_t>(length >> 8),
                                         static_cast<std::uint8_t>(length & 0xFF),
                                         static_cast<std::uint8_t>(spid >> 8),
                                         static_cast<std::uint8_t>(spid & 0xFF),
                                         packetId++,
                                         0};
        packet.insert(packet.end(), body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + n));
        packets.push_back(std::move(packet));
        at += n;
    } while (at < body.size());
    return packets;
}

} // namespace tds
