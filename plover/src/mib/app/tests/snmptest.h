/* Shared helpers of the SNMP codec's tests: byte strings written as hex
 * text, and a small BER writer of their own, so that hand-made messages
 * do not depend on the encoder under test. */
#ifndef PLOVER_SNMPTEST_H
#define PLOVER_SNMPTEST_H

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;
using Oid = std::vector<uint32_t>;

/* "30 0a 02 01 ..." -> bytes; blanks are ignored. */
inline Bytes hex(const std::string &text)
{
    Bytes out;
    std::string digits;
    for (char ch : text)
        if (ch != ' ')
            digits += ch;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

inline Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

/* tag, definite length (short or long form), content */
inline Bytes tlv(int tag, const Bytes &content)
{
    Bytes out{static_cast<uint8_t>(tag)};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes len;
        for (; n; n >>= 8)
            len.insert(len.begin(), static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out = out + len;
    }
    return out + content;
}

inline Bytes ber_oid(const Oid &oid)
{
    Bytes content;
    auto put = [&](uint64_t v) {
        Bytes digits{static_cast<uint8_t>(v & 0x7F)};
        for (v >>= 7; v; v >>= 7)
            digits.insert(digits.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
        content = content + digits;
    };
    put(40ull * oid.at(0) + oid.at(1));
    for (size_t i = 2; i < oid.size(); i++)
        put(oid[i]);
    return tlv(0x06, content);
}

/* A small non-negative integer. */
inline Bytes ber_int(int tag, uint8_t v)
{
    return v & 0x80 ? tlv(tag, Bytes{0, v}) : tlv(tag, Bytes{v});
}

/* SEQUENCE { version, community, pdu } */
inline Bytes ber_message(int version, const std::string &community, const Bytes &pdu)
{
    return tlv(0x30, ber_int(0x02, static_cast<uint8_t>(version)) + tlv(0x04, text(community)) +
                         pdu);
}

/* PDU of a request with its variable list given as encoded variables. */
inline Bytes ber_request(int type, const Bytes &vars)
{
    return tlv(0xA0 | type, ber_int(0x02, 7) + ber_int(0x02, 0) + ber_int(0x02, 0) +
                                tlv(0x30, vars));
}

inline Bytes ber_var(const Oid &name, const Bytes &value)
{
    return tlv(0x30, ber_oid(name) + value);
}

#endif
