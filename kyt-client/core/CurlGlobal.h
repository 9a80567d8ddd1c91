// libcurl's global initialisation and the multi handle of the newest HTTPS
// transport. Each transport construction replaces the process-wide instance,
// so a replaced transport no longer has a multi handle to run transfers on.
#pragma once

#include <boost/shared_ptr.hpp>
#include <curl/curl.h>

namespace kyt {

class CurlGlobal {
public:
    // curl_global_init and curl_multi_init; throw std::runtime_error
    // "curl_global_init() failed" / "curl_multi_init() failed".
    CurlGlobal();
    virtual ~CurlGlobal();
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;

    // Makes a new instance the process-wide one and releases the previous.
    static CurlGlobal& reset();

    CURLM* getMultiHandle() const { return multi_; }

    // The process-wide instance, or null before the first reset.
    static CurlGlobal* current();

private:
    // A function-local static: whoever calls current() before creating its
    // own static holder is destroyed before it at exit.
    static boost::shared_ptr<CurlGlobal>& holder();

    CURLM* multi_ = nullptr;
};

} // namespace kyt
