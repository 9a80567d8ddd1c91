// Input archives for answers from the daemon.  They read exactly the
// standard binary and text archive formats, but every length read from the
// input (a string's size, a collection's count) is checked against the size
// of the answer before anything is allocated: an answer is outside input,
// and a forged length must give an error, not an allocation of exabytes.
#ifndef OSTREL_CHECKED_ARCHIVE_H
#define OSTREL_CHECKED_ARCHIVE_H

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include <boost/archive/binary_iarchive_impl.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/nvp.hpp>

namespace ostrel {
namespace archive {

// Raises ProtocolError when length exceeds what the answer can hold.
void checkLength(unsigned long long length, std::size_t limit);

// Raises ProtocolError unless a pointer's class id is the null tag or the
// tree node's class.  Boost indexes its class table with a negative id
// unchecked, and a class without pointer support there (the child vector)
// has no loader to follow.  The only pointers in an answer are tree nodes,
// and the node is the first class every tree answer meets (id 0).
void checkPointerClass(int id);

class CheckedBinaryIArchive
    : public boost::archive::binary_iarchive_impl<CheckedBinaryIArchive, std::istream::char_type,
                                                  std::istream::traits_type> {
    using Base = boost::archive::binary_iarchive_impl<CheckedBinaryIArchive, std::istream::char_type,
                                                      std::istream::traits_type>;
    friend class boost::archive::detail::interface_iarchive<CheckedBinaryIArchive>;
    friend class boost::archive::basic_binary_iarchive<CheckedBinaryIArchive>;
    friend class boost::archive::basic_binary_iprimitive<CheckedBinaryIArchive, std::istream::char_type,
                                                         std::istream::traits_type>;
    friend class boost::archive::load_access;

public:
    // limit: the size of the whole answer.
    // Binary primitives come straight from the stream buffer: no locale of
    // the archive's own on the stream (costly, and of no use here).
    CheckedBinaryIArchive(std::istream& is, std::size_t limit)
        : Base(is, boost::archive::no_codecvt), limit_(limit)
    {
        init(0);
    }
    std::size_t limit() const { return limit_; }

    template <class T> void load(T& t) { Base::load(t); }
    void load(std::string& s);
    // Boost loads the byte into the bool as it is; anything but 0 or 1 is
    // refused before it becomes an invalid bool.
    void load(bool& b);

protected:
    template <class T> void load_override(T& t) { Base::load_override(t); }
    void load_override(boost::archive::class_id_type& t)
    {
        Base::load_override(t);
        checkPointerClass(t);
    }
    void load_override(boost::archive::class_id_reference_type& t)
    {
        Base::load_override(t);
        checkPointerClass(t);
    }

private:
    std::size_t limit_;
};

class CheckedTextIArchive : public boost::archive::text_iarchive_impl<CheckedTextIArchive> {
    using Base = boost::archive::text_iarchive_impl<CheckedTextIArchive>;
    friend class boost::archive::detail::interface_iarchive<CheckedTextIArchive>;
    friend class boost::archive::basic_text_iarchive<CheckedTextIArchive>;
    friend class boost::archive::load_access;

public:
    CheckedTextIArchive(std::istream& is, std::size_t limit) : Base(is, 0), limit_(limit) { init(); }
    std::size_t limit() const { return limit_; }

    template <class T> void load(T& t) { Base::load(t); }
    void load(std::string& s);
    // Counts and lengths in text are read at full width: where size_t has
    // 32 bits, a forged count must still be refused as too long, not fail
    // as a number that does not parse.
    void load(boost::serialization::collection_size_type& t);

protected:
    template <class T> void load_override(T& t) { Base::load_override(t); }
    void load_override(boost::archive::class_id_type& t)
    {
        Base::load_override(t);
        checkPointerClass(t);
    }
    void load_override(boost::archive::class_id_reference_type& t)
    {
        Base::load_override(t);
        checkPointerClass(t);
    }

private:
    std::size_t limit_;
};

// Vectors read element by element after their count is checked; the same
// wire form as the generic loader (count, item version, elements), found by
// argument-dependent lookup through the archive type.
template <class Archive, class U, class Allocator>
void loadVector(Archive& ar, std::vector<U, Allocator>& t)
{
    boost::serialization::collection_size_type count;
    ar >> BOOST_SERIALIZATION_NVP(count);
    boost::serialization::item_version_type itemVersion(0);
    if (boost::serialization::library_version_type(3) < ar.get_library_version())
        ar >> BOOST_SERIALIZATION_NVP(itemVersion);
    checkLength(count, ar.limit());
    t.clear();
    for (std::size_t i = 0; i < count; ++i) {
        U item{};
        ar >> boost::serialization::make_nvp("item", item);
        t.push_back(std::move(item));
    }
}

template <class U, class Allocator>
void load(CheckedBinaryIArchive& ar, std::vector<U, Allocator>& t, const unsigned int)
{
    loadVector(ar, t);
}

template <class U, class Allocator>
void load(CheckedTextIArchive& ar, std::vector<U, Allocator>& t, const unsigned int)
{
    loadVector(ar, t);
}

} // namespace archive
} // namespace ostrel

BOOST_SERIALIZATION_REGISTER_ARCHIVE(ostrel::archive::CheckedBinaryIArchive)
BOOST_SERIALIZATION_REGISTER_ARCHIVE(ostrel::archive::CheckedTextIArchive)

#endif
