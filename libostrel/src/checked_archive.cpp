// Length-checked input archives: the library parts of the archive templates
// instantiated for them, and their string readers.
#include "checked_archive.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/detail/archive_serializer_map.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_iarchive.ipp>
#include <boost/archive/impl/basic_binary_iprimitive.ipp>
#include <boost/archive/impl/basic_text_iarchive.ipp>
#include <boost/archive/impl/text_iarchive_impl.ipp>

#include "ostrel.h"

namespace ostrel {
namespace archive {

void checkLength(unsigned long long length, std::size_t limit)
{
    // A length equal to the limit passes: with a limit of 100, 100 is accepted and 101 throws. The
    // limit is the whole answer, not what is left of it, so a length that passes can still run
    // past the end and must fail in the read that follows.
    if (length > limit)
        throw ProtocolError("answer announces a length beyond its own size");
}

void checkPointerClass(int id)
{
    if (id != -1 && id != 0)
        throw ProtocolError("answer holds a pointer of an unknown class");
}

void CheckedBinaryIArchive::load(bool& b)
{
    unsigned char byte = 0;
    // Throws when the input has ended, so the initial 0 is never taken for a stored false.
    load_binary(&byte, 1);
    if (byte > 1)
        throw ProtocolError("answer holds a bool that is neither 0 nor 1");
    b = byte != 0;
}

void CheckedBinaryIArchive::load(std::string& s)
{
    std::size_t length;
    Base::load(length);
    // Must come before resize, which would otherwise allocate whatever the input announces.
    checkLength(length, limit_);
    s.resize(length);
    if (length > 0)
        load_binary(&s[0], length);
}

void CheckedTextIArchive::load(std::string& s)
{
    unsigned long long length;
    Base::load(length);
    checkLength(length, limit_);
    // The characters follow one space after the length: from "5 ab cd", get drops that space and
    // read takes "ab cd", inner space included.
    is.get(); // the separating space
    s.resize(length);
    if (length > 0)
        is.read(&s[0], static_cast<std::streamsize>(length));
    // Catches both a missing separator, even for an empty string, and fewer characters than
    // announced.
    if (is.fail())
        boost::serialization::throw_exception(
            boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error));
}

void CheckedTextIArchive::load(boost::serialization::collection_size_type& t)
{
    unsigned long long count;
    Base::load(count);
    checkLength(count, limit_);
    // The cast loses nothing, since count is at most limit_, itself a size_t.
    t = boost::serialization::collection_size_type(static_cast<std::size_t>(count));
}

} // namespace archive
} // namespace ostrel

namespace boost {
namespace archive {

// Boost's library holds these members only for its own archives, so they are instantiated here
// from the .ipp files for other sources to link.
template class detail::archive_serializer_map<ostrel::archive::CheckedBinaryIArchive>;
template class basic_binary_iprimitive<ostrel::archive::CheckedBinaryIArchive, std::istream::char_type,
                                       std::istream::traits_type>;
template class basic_binary_iarchive<ostrel::archive::CheckedBinaryIArchive>;
template class binary_iarchive_impl<ostrel::archive::CheckedBinaryIArchive, std::istream::char_type,
                                    std::istream::traits_type>;

template class detail::archive_serializer_map<ostrel::archive::CheckedTextIArchive>;
template class basic_text_iarchive<ostrel::archive::CheckedTextIArchive>;
template class text_iarchive_impl<ostrel::archive::CheckedTextIArchive>;

} // namespace archive
} // namespace boost
