// Text between Python and the library: str or bytes in, str out.
#ifndef OSTREL_PYTHON_TEXT_H
#define OSTREL_PYTHON_TEXT_H

#include <boost/python.hpp>

#include <string>

namespace ostrel {
namespace python {

// bytes unchanged; str as UTF-8 (surrogateescape, so bytes that came in
// through fromText go back unchanged; what still cannot be encoded is
// skipped).  Anything else raises TypeError.
std::string toText(const boost::python::object& value);
// True for str and bytes.
bool isText(const boost::python::object& value);
// Daemon bytes as str; bytes that are not UTF-8 decode with
// surrogateescape, so odd values never raise and round-trip.
boost::python::object fromText(const std::string& text);

} // namespace python
} // namespace ostrel

#endif
