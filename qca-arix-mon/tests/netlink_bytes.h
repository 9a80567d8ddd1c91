// Test support: rtnetlink link messages and wireless events as the kernel
// and the Wi-Fi driver put them on the wire.
#ifndef ARIX_TEST_NETLINK_BYTES_H
#define ARIX_TEST_NETLINK_BYTES_H

#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace nlbytes {

using Bytes = std::vector<uint8_t>;

inline void put(Bytes &b, uint64_t v, int n)
{
    for (int i = 0; i < n; i++)
        b.push_back((uint8_t)(v >> (8 * i)));
}

inline void pad4(Bytes &b)
{
    while (b.size() % 4)
        b.push_back(0);
}

// One attribute, padded; length the real one unless given.
inline Bytes attr(uint16_t type, const Bytes &payload, int length = -1)
{
    Bytes b;
    put(b, length >= 0 ? (uint64_t)length : 4 + payload.size(), 2);
    put(b, type, 2);
    b.insert(b.end(), payload.begin(), payload.end());
    pad4(b);
    return b;
}

inline Bytes text(const std::string &s, bool terminated = true)
{
    Bytes b(s.begin(), s.end());
    if (terminated)
        b.push_back(0);
    return b;
}

inline Bytes u32(uint32_t v)
{
    Bytes b;
    put(b, v, 4);
    return b;
}

inline Bytes ifname(const std::string &name)
{
    return attr(IFLA_IFNAME, text(name));
}

// A link message: header, link header (family, flags) and attributes.
inline Bytes link(uint16_t type, const std::vector<Bytes> &attrs, uint32_t flags = 1,
                  uint8_t family = 0, int length = -1)
{
    Bytes body;
    body.push_back(family);
    body.resize(8, 0);
    put(body, flags, 4);
    put(body, 0, 4);
    for (const Bytes &a : attrs)
        body.insert(body.end(), a.begin(), a.end());
    Bytes b;
    put(b, length >= 0 ? (uint64_t)length : 16 + body.size(), 4);
    put(b, type, 2);
    put(b, 0, 2);
    put(b, 1, 4);
    put(b, 0, 4);
    b.insert(b.end(), body.begin(), body.end());
    pad4(b);
    return b;
}

// A custom wireless event carrying data with the driver's id.
inline Bytes custom(uint16_t id, const Bytes &data, int dataLength = -1, int length = -1)
{
    Bytes b;
    put(b, length >= 0 ? (uint64_t)length : 8 + data.size(), 2);
    put(b, 0x8C02, 2);
    put(b, dataLength >= 0 ? (uint64_t)dataLength : data.size(), 2);
    put(b, id, 2);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// RTM_NEWLINK of name with its wireless events.
inline Bytes wireless(const std::string &name, const Bytes &events)
{
    return link(RTM_NEWLINK, { ifname(name), attr(IFLA_WIRELESS, events) });
}

} // namespace nlbytes

#endif
