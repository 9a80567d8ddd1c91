// Archive encoding of the wire records: one record per archive, binary on
// the Unix transport, text on TCP.
#ifndef OSTREL_ARCHIVE_H
#define OSTREL_ARCHIVE_H

#include <cstddef>
#include <cstring>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

namespace ostrel {

class FlatTree;
struct FlatTreeSieve;

namespace archive {

// Library version written in every archive header: the platform's daemon
// reads archives up to this version and refuses newer ones.
constexpr unsigned writeVersion = 14;

// Deepest tree accepted from the daemon.
constexpr unsigned maxTreeDepth = 1024;

// Archive bytes in blocks that grow with the archive: a large archive is
// written once, never copied to grow, and leaves as it lies (gathered
// behind the request header).
class Payload : public std::streambuf {
public:
    Payload() { setp(first_, first_ + sizeof first_); }
    Payload(const Payload&) = delete;
    Payload& operator=(const Payload&) = delete;

    std::size_t size() const { return done_ + static_cast<std::size_t>(pptr() - pbase()); }
    // The bytes as buffers, in order; valid while the payload lives
    // unchanged.
    std::vector<boost::asio::const_buffer> buffers() const;
    std::string str() const;
    // The first count bytes, for patching the archive header in place.
    char* head(std::size_t count);
    // Appends bytes; the common case is one copy into the current block.
    void write(const void* data, std::size_t size)
    {
        if (static_cast<std::size_t>(epptr() - pptr()) >= size) {
            std::memcpy(pptr(), data, size);
            pbump(static_cast<int>(size));
        } else {
            xsputn(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        }
    }
    template <class T> void writeValue(T value) { write(&value, sizeof value); }
    // Back to empty, keeping nothing.
    void clear();

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    void grow();

    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t used;
    };
    // The first block is part of the payload, so a small request needs no
    // heap; it starts at the size of the many short requests.
    char first_[256];
    std::size_t firstUsed_ = 0; // once blocks_ holds the put area
    std::vector<Block> blocks_; // further blocks; the last one is the put area
    std::size_t done_ = 0;      // bytes before the put area
};

// Serialises value as the single object of a fresh archive (header
// included, version patched to writeVersion) into out, which must be
// empty.  Raises on failure.
template <class T> void encode(const T& value, bool text, Payload& out);

// The same as one string.
template <class T> std::string encode(const T& value, bool text)
{
    Payload out;
    encode(value, text, out);
    return out.str();
}

// Decodes one archive of type T from the whole of bytes into value.
// Raises boost::archive::archive_exception, ProtocolError or std::bad_alloc
// on malformed input; value is then left as it was.
template <class T> void decode(const char* bytes, std::size_t size, bool text, T& value);

// The same for a tree answer laid out flat, through the sieve if any.
void decode(const char* bytes, std::size_t size, bool text, FlatTree& value, const FlatTreeSieve* sieve = nullptr);

} // namespace archive
} // namespace ostrel

#endif
