// Archive header version patching for the configuration daemon's wire.
//
// The platform's daemon and clients are built with a Boost whose archives
// carry library version 14; the Boost here writes 18.  A reader refuses an
// archive whose header names a newer library than its own, so everything we
// send must say 14.  The bytes that follow the header are the same for both
// versions for the records we exchange, so only the header field changes.
//
// Self-contained on purpose: the daemon does not share code with the client
// library, so a mistake on one side cannot hide the same mistake on the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace cfgd {

// Library version that every archive we write announces.
constexpr unsigned kWireArchiveVersion = 14;

namespace archive_detail {
constexpr char kSignature[] = "serialization::archive";
constexpr std::size_t kSignatureLength = sizeof(kSignature) - 1;
} // namespace archive_detail

// Binary archive header: the signature as a string (its length as a native
// size_t, then the 22 characters), then the library version as a native
// 16-bit integer.  Returns false, leaving the bytes alone, when the header is
// not the one expected.
inline bool patchBinaryArchiveVersion(std::string& bytes, unsigned version = kWireArchiveVersion)
{
    using namespace archive_detail;
    const std::size_t at = sizeof(std::size_t) + kSignatureLength;
    if (bytes.size() < at + sizeof(std::uint16_t) || version > 0xffff)
        return false;
    std::size_t length = 0;
    std::memcpy(&length, bytes.data(), sizeof length);
    if (length != kSignatureLength
        || bytes.compare(sizeof(std::size_t), kSignatureLength, kSignature) != 0)
        return false;
    const std::uint16_t v = static_cast<std::uint16_t>(version);
    std::memcpy(&bytes[at], &v, sizeof v);
    return true;
}

// Text archive header: "22 serialization::archive <version> ...".  The
// version field is rewritten in place (it may change length).  Returns false,
// leaving the text alone, when the header is not the one expected.
inline bool patchTextArchiveVersion(std::string& text, unsigned version = kWireArchiveVersion)
{
    using namespace archive_detail;
    const std::string prefix = std::to_string(kSignatureLength) + " " + kSignature + " ";
    if (text.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::size_t end = prefix.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    if (end == prefix.size() || end - prefix.size() > 5)
        return false;
    text.replace(prefix.size(), end - prefix.size(), std::to_string(version));
    return true;
}

// Library version named by an archive header, or -1 when the bytes do not
// start with a header of the given form.
inline long archiveVersion(const std::string& bytes, bool binary)
{
    using namespace archive_detail;
    if (binary) {
        const std::size_t at = sizeof(std::size_t) + kSignatureLength;
        if (bytes.size() < at + sizeof(std::uint16_t))
            return -1;
        std::size_t length = 0;
        std::memcpy(&length, bytes.data(), sizeof length);
        if (length != kSignatureLength
            || bytes.compare(sizeof(std::size_t), kSignatureLength, kSignature) != 0)
            return -1;
        std::uint16_t v = 0;
        std::memcpy(&v, &bytes[at], sizeof v);
        return v;
    }
    const std::string prefix = std::to_string(kSignatureLength) + " " + kSignature + " ";
    if (bytes.compare(0, prefix.size(), prefix) != 0)
        return -1;
    long v = 0;
    std::size_t i = prefix.size();
    for (; i < bytes.size() && i < prefix.size() + 5 && bytes[i] >= '0' && bytes[i] <= '9'; ++i)
        v = v * 10 + (bytes[i] - '0');
    return i == prefix.size() ? -1 : v;
}

} // namespace cfgd
