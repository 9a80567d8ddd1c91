/*
 * Instantiates the Boost archive templates for the two guarded archives and holds the checks their
 * load overrides call just after reading a count, length or class id, before that value is used.
 */
#include "guarded_archive.h"

// The archive library instantiates its archive templates only for its own
// archives; ours need the same instantiations.
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_iarchive.ipp>
#include <boost/archive/impl/basic_binary_iprimitive.ipp>
#include <boost/archive/impl/basic_text_iarchive.ipp>
#include <boost/archive/impl/text_iarchive_impl.ipp>

#include <stdexcept>

namespace boost {
namespace archive {
template class basic_binary_iarchive<cfgd::GuardedBinaryIArchive>;
template class basic_binary_iprimitive<cfgd::GuardedBinaryIArchive, std::istream::char_type,
                                       std::istream::traits_type>;
template class binary_iarchive_impl<cfgd::GuardedBinaryIArchive, std::istream::char_type,
                                    std::istream::traits_type>;
template class detail::archive_serializer_map<cfgd::GuardedBinaryIArchive>;
template class basic_text_iarchive<cfgd::GuardedTextIArchive>;
template class text_iarchive_impl<cfgd::GuardedTextIArchive>;
template class detail::archive_serializer_map<cfgd::GuardedTextIArchive>;
} // namespace archive
} // namespace boost

namespace cfgd {

void checkArchiveSize(unsigned long long wanted, std::streamsize left)
{
    // A negative left refuses even a wanted size of 0; testing it first keeps the cast from
    // turning -1 into a huge limit. With 10 bytes left, 10 passes and 11 throws.
    if (left < 0 || wanted > static_cast<unsigned long long>(left))
        throw std::length_error("archive announces " + std::to_string(wanted) + " elements with "
                                + std::to_string(left < 0 ? 0 : left) + " bytes left");
}

void checkClassId(const boost::archive::class_id_type& id)
{
    // -1 is Boost's tag for a null pointer, so it must pass; -2 and lower throw.
    if (static_cast<int>(id) < -1)
        throw std::length_error("archive names class id " + std::to_string(static_cast<int>(id)));
}

} // namespace cfgd
