// Text conversions of the Python module.
#include "text.h"

namespace bp = boost::python;

namespace ostrel {
namespace python {

// Subclasses of str and bytes count as well; a bytearray does not.
bool isText(const bp::object& value)
{
    return PyBytes_Check(value.ptr()) || PyUnicode_Check(value.ptr());
}

namespace {

std::string encodeSkipping(PyObject* text)
{
    // Character by character: one that cannot be encoded is left out.
    std::string out;
    // The length counts code points, so each step takes one whole character, however many bytes it
    // encodes to.
    const Py_ssize_t length = PyUnicode_GetLength(text);
    for (Py_ssize_t i = 0; i < length; ++i) {
        PyObject* one = PyUnicode_Substring(text, i, i + 1);
        if (!one)
            bp::throw_error_already_set();
        PyObject* bytes = PyUnicode_AsEncodedString(one, "utf-8", "surrogateescape");
        Py_DECREF(one);
        if (!bytes) {
            // The error must be cleared before going on, or it would stay pending in the
            // interpreter. A lone U+D800 ends up here, so "a", U+D800, "b" comes out as "ab".
            PyErr_Clear();
            continue;
        }
        out.append(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes));
        Py_DECREF(bytes);
    }
    return out;
}

} // namespace

std::string toText(const bp::object& value)
{
    PyObject* p = value.ptr();
    if (PyBytes_Check(p))
        return std::string(PyBytes_AS_STRING(p), PyBytes_GET_SIZE(p));
    if (!PyUnicode_Check(p)) {
        PyErr_SetString(PyExc_TypeError, "libostrel: expected str or bytes");
        bp::throw_error_already_set();
    }
    PyObject* bytes = PyUnicode_AsEncodedString(p, "utf-8", "surrogateescape");
    // The slow pass runs only after the whole string has failed to encode.
    if (!bytes) {
        PyErr_Clear();
        return encodeSkipping(p);
    }
    // The explicit size keeps embedded zero bytes, and the copy must be made before the reference
    // is dropped.
    std::string out(PyBytes_AS_STRING(bytes), PyBytes_GET_SIZE(bytes));
    Py_DECREF(bytes);
    return out;
}

bp::object fromText(const std::string& text)
{
    PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                         "surrogateescape");
    if (!str)
        bp::throw_error_already_set();
    // handle takes over the new reference, so no Py_DECREF is needed here.
    return bp::object(bp::handle<>(str));
}

} // namespace python
} // namespace ostrel
