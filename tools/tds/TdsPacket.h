#pragma once
// TDS packet framing, shared by fornalha-tds and the tests' bare client: a message is cut into packets of at
// most the agreed packet size, each behind an 8-byte header, the last one marked end of message.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tds {

// The packets that carry `body` as one message of `type`: at least one (an empty body gives a bare header),
// numbered from 1, each no larger than `packetSize` bytes with its header; `spid` is the server process id the
// header names (0 from a client).
std::vector<std::vector<std::uint8_t>> SplitIntoPackets(std::uint8_t type, const std::vector<std::uint8_t>& body,
                                                        std::size_t packetSize, std::uint16_t spid);

} // namespace tds
