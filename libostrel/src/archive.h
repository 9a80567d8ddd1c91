// Archive encoding of the wire records: one record per archive, binary on
// the Unix transport, text on TCP.
#ifndef OSTREL_ARCHIVE_H
#define OSTREL_ARCHIVE_H

#include <cstddef>
#include <string>

#include <boost/asio/streambuf.hpp>

namespace ostrel {
namespace archive {

// Library version written in every archive header: the platform's daemon
// reads archives up to this version and refuses newer ones.
constexpr unsigned writeVersion = 14;

// Deepest tree accepted from the daemon.
constexpr unsigned maxTreeDepth = 1024;

// Serialises value as the single object of a fresh archive (header
// included, version patched to writeVersion).  Raises on failure.
template <class T> std::string encode(const T& value, bool text);

// Decodes one archive of type T from the whole of bytes into value.
// Raises boost::archive::archive_exception, ProtocolError or std::bad_alloc
// on malformed input; value is then left as it was.
template <class T> void decode(const char* bytes, std::size_t size, bool text, T& value);

} // namespace archive
} // namespace ostrel

#endif
