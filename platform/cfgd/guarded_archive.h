// Input archives that refuse absurd sizes before allocating for them.
//
// The stock archives trust every collection count and string length they
// read and allocate for it first, so a few hostile bytes can ask for
// terabytes.  These read exactly the same bytes, but check each count and
// length against what is left of the payload (every element takes at least
// one byte), and throw std::length_error instead.
//
// They also refuse a pointer's class id below the null-pointer tag (the
// library indexes its class table with it unchecked) and, in binary form, a
// bool byte other than 0 or 1 (the library would load it into a bool as is).
#pragma once

#include <boost/archive/binary_iarchive_impl.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>

#include <istream>
#include <stdexcept>
#include <string>

namespace cfgd {

void checkArchiveSize(unsigned long long wanted, std::streamsize left);
void checkClassId(const boost::archive::class_id_type& id);

class GuardedBinaryIArchive
    : public boost::archive::binary_iarchive_impl<GuardedBinaryIArchive, std::istream::char_type,
                                                  std::istream::traits_type> {
    using Base = boost::archive::binary_iarchive_impl<GuardedBinaryIArchive, std::istream::char_type,
                                                      std::istream::traits_type>;
    friend class boost::archive::detail::interface_iarchive<GuardedBinaryIArchive>;
    friend class boost::archive::basic_binary_iarchive<GuardedBinaryIArchive>;
    friend class boost::archive::basic_binary_iprimitive<GuardedBinaryIArchive, std::istream::char_type,
                                                         std::istream::traits_type>;
    friend class boost::archive::load_access;

public:
    explicit GuardedBinaryIArchive(std::istream& in) : Base(in, 0) { init(0); }

protected:
    template <class T>
    void load_override(T& t)
    {
        Base::load_override(t);
    }
    void load_override(boost::serialization::collection_size_type& t)
    {
        Base::load_override(t);
        checkArchiveSize(t, m_sb.in_avail());
    }
    void load_override(boost::archive::class_id_type& t)
    {
        Base::load_override(t);
        checkClassId(t);
    }
    void load_override(boost::archive::class_id_reference_type& t)
    {
        Base::load_override(t);
        checkClassId(t);
    }
    using Base::load;
    void load(bool& t)
    {
        unsigned char byte = 0;
        load_binary(&byte, 1);
        if (byte > 1)
            throw std::length_error("archive holds a bool of value " + std::to_string(byte));
        t = byte != 0;
    }
    void load(std::string& s)
    {
        std::size_t length = 0;
        load(length);
        checkArchiveSize(length, m_sb.in_avail());
        s.resize(length);
        if (length > 0)
            load_binary(&s[0], length);
    }
};

class GuardedTextIArchive : public boost::archive::text_iarchive_impl<GuardedTextIArchive> {
    using Base = boost::archive::text_iarchive_impl<GuardedTextIArchive>;
    friend class boost::archive::detail::interface_iarchive<GuardedTextIArchive>;
    friend class boost::archive::basic_text_iarchive<GuardedTextIArchive>;
    friend class boost::archive::load_access;

public:
    explicit GuardedTextIArchive(std::istream& in) : Base(in, 0) { init(); }

protected:
    template <class T>
    void load_override(T& t)
    {
        Base::load_override(t);
    }
    void load_override(boost::serialization::collection_size_type& t)
    {
        Base::load_override(t);
        checkArchiveSize(t, is.rdbuf()->in_avail());
    }
    void load_override(boost::archive::class_id_type& t)
    {
        Base::load_override(t);
        checkClassId(t);
    }
    void load_override(boost::archive::class_id_reference_type& t)
    {
        Base::load_override(t);
        checkClassId(t);
    }
    using Base::load;
    void load(std::string& s)
    {
        std::size_t length = 0;
        *this->This() >> length;
        checkArchiveSize(length, is.rdbuf()->in_avail());
        is.get(); // the separating space
        s.resize(length);
        if (length > 0)
            is.read(&s[0], static_cast<std::streamsize>(length));
    }
};

} // namespace cfgd

BOOST_SERIALIZATION_REGISTER_ARCHIVE(cfgd::GuardedBinaryIArchive)
BOOST_SERIALIZATION_REGISTER_ARCHIVE(cfgd::GuardedTextIArchive)
