/*
 * Pairs libcurl's global initialisation with one multi handle and keeps the newest pair as the
 * process-wide instance. The constructor undoes the global step when the multi handle fails, and
 * the destructor releases both in reverse order.
 */
#include "CurlGlobal.h"

#include "Logger.h"

#include <stdexcept>
#include <string>

namespace kyt {

CurlGlobal::CurlGlobal()
{
    Logger::log(7, "curl_global_init()");
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
        throw std::runtime_error("curl_global_init() failed");
    Logger::log(7, "curl_multi_init()");
    multi_ = curl_multi_init();
    if (!multi_) {
        curl_global_cleanup();
        throw std::runtime_error("curl_multi_init() failed");
    }
}

CurlGlobal::~CurlGlobal()
{
    if (multi_) {
        Logger::log(7, "curl_multi_cleanup()");
        const CURLMcode rc = curl_multi_cleanup(multi_);
        if (rc != CURLM_OK)
            Logger::log(3, std::string("curl_multi_cleanup failed: ") + curl_multi_strerror(rc));
        multi_ = nullptr;
    }
    Logger::log(7, "curl_global_cleanup()");
    curl_global_cleanup();
}

boost::shared_ptr<CurlGlobal>& CurlGlobal::holder()
{
    static boost::shared_ptr<CurlGlobal> instance;
    return instance;
}

CurlGlobal* CurlGlobal::current()
{
    return holder().get();
}

CurlGlobal& CurlGlobal::reset()
{
    // Built before the old instance is touched, so a throwing constructor leaves the current one
    // in place. libcurl counts its global initialisations, so the old instance's cleanup does not
    // undo the new one's.
    boost::shared_ptr<CurlGlobal> fresh(new CurlGlobal());
    holder().swap(fresh);
    // fresh now holds the previous instance, released here.
    return *holder();
}

} // namespace kyt
