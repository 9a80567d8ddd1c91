// The transport's view of a finished transfer (result and error texts,
// connection description) and libcurl's debug trace at level 7.
#include "Curl.h"

#include "Helpers.h"
#include "Logger.h"

#include <cstring>
#include <sstream>
#include <string.h>

namespace kyt {

namespace {

// The colon belongs to the match, so a longer header name that merely begins the same way is not
// masked.
const char* const authHeader = "quiren-auth:";

// Header and body text as lines for the log: the CR of each CR LF goes.
std::string withoutCarriageReturns(const char* data, size_t size)
{
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        // Only a CR directly before an LF is dropped here; a lone CR inside the text stays.
        if (data[i] == '\r' && i + 1 < size && data[i + 1] == '\n')
            continue;
        out += data[i];
    }
    // A piece can end between CR and LF, so a CR at the very end goes too: "a\r\nb\r" becomes
    // "a\nb".
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
    return out;
}

// The authentication header is traced without its value.
std::string maskAuthHeader(const std::string& headers)
{
    // Works line by line on text whose CRs are already gone, and keeps line ends as they were,
    // including a last line without one. Header names are compared without regard to case, and the
    // name is kept as sent: "Quiren-Auth: abc" becomes "Quiren-Auth: ".
    std::string out;
    std::string::size_type start = 0;
    while (start < headers.size()) {
        auto nl = headers.find('\n', start);
        const auto end = nl == std::string::npos ? headers.size() : nl;
        std::string line = headers.substr(start, end - start);
        if (line.size() >= std::strlen(authHeader)
            && strncasecmp(line.c_str(), authHeader, std::strlen(authHeader)) == 0)
            line = line.substr(0, std::strlen(authHeader)) + " ";
        out += line;
        if (nl == std::string::npos)
            break;
        out += '\n';
        start = nl + 1;
    }
    return out;
}

std::string hex(const unsigned char* data, size_t n)
{
    return toHexString(reinterpret_cast<const char*>(data), static_cast<int>(n));
}

} // namespace

// Turns result_ and libcurl's transfer data into resultText_ and returns whether the status was
// 2xx. With a failed transfer, errorText_ must already hold the reason, and responseCode_ and
// contentType_ keep their earlier values. A failing getinfo throws before resultText_ is replaced.
bool Curl::describeResult()
{
    std::ostringstream s;
    bool ok = false;
    if (result_ != CURLE_OK) {
        s << "failed (" << errorText_ << ")";
        long osErrno = 0;
        getinfo(CURLINFO_OS_ERRNO, &osErrno);
        if (osErrno != 0) {
            // The returned pointer is streamed, not buf: the GNU strerror_r used here may return a
            // fixed string and leave buf unwritten.
            char buf[256];
            s << " (errno: " << strerror_r(static_cast<int>(osErrno), buf, sizeof buf) << ")";
        }
        long verify = 0;
        getinfo(CURLINFO_SSL_VERIFYRESULT, &verify);
        if (verify != 0)
            s << " (ssl client/server auth failed)";
    } else {
        long code = 0;
        getinfo(CURLINFO_RESPONSE_CODE, &code);
        responseCode_ = code;
        // A completed transfer can still be a failure here: 204 gives true, 304 and 404 give
        // false.
        ok = code >= 200 && code <= 299;
        s << (ok ? "succeeded" : "failed") << " (http response code: " << code << ")";
        char buf[64];
        std::snprintf(buf, sizeof buf, "%ld", code);
        // Set for a 2xx status as well, so a non-empty errorText_ alone does not mean that the
        // request failed.
        errorText_ = std::string("http response code: ") + buf;
        if (describeConnection())
            s << " (" << connectionInfo_ << ")";
        curl_off_t sent = 0;
        getinfo(CURLINFO_SIZE_UPLOAD_T, &sent);
        if (sent > 0)
            s << " (" << static_cast<double>(sent) << " bytes sent to server)";
        curl_off_t got = 0;
        getinfo(CURLINFO_SIZE_DOWNLOAD_T, &got);
        // A reply without a body leaves contentType_ from an earlier reply in place. With a body
        // but no Content-Type header libcurl yields a null pointer, and the type ends up empty.
        if (got > 0) {
            s << " (" << static_cast<double>(got) << " bytes received from server)";
            contentType_.clear();
            char* type = nullptr;
            getinfo(CURLINFO_CONTENT_TYPE, &type);
            if (type)
                contentType_ = type;
        }
    }
    resultText_ = s.str();
    return ok;
}

bool Curl::describeConnection()
{
    // These strings belong to libcurl and must not be freed; they are copied into connectionInfo_.
    // If either address is null or empty the result is false and connectionInfo_ keeps its
    // previous text.
    char* localIp = nullptr;
    char* remoteIp = nullptr;
    long localPort = 0;
    long remotePort = 0;
    getinfo(CURLINFO_LOCAL_IP, &localIp);
    getinfo(CURLINFO_LOCAL_PORT, &localPort);
    getinfo(CURLINFO_PRIMARY_IP, &remoteIp);
    getinfo(CURLINFO_PRIMARY_PORT, &remotePort);
    if (!localIp || !remoteIp || !*localIp || !*remoteIp)
        return false;
    connectionInfo_ = std::string("local: ") + localIp + ":" + std::to_string(localPort)
                      + " remote: " + remoteIp + ":" + std::to_string(remotePort);
    return true;
}

int Curl::debugCallback(CURL* handle, curl_infotype type, char* data, size_t size, void*)
{
    // Nothing may be thrown back into libcurl.
    try {
        // The Curl object is found through the handle's private pointer, not the callback's user
        // argument, so a handle without that pointer is simply not traced.
        Curl* self = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_PRIVATE, &self) == CURLE_OK && self)
            self->trace(type, data, size);
    } catch (...) {
    }
    // libcurl requires 0 from a debug callback, whether or not the line could be logged.
    return 0;
}

void Curl::trace(curl_infotype type, const char* data, size_t size)
{
    switch (type) {
    case CURLINFO_TEXT:
        Logger::logOutsideLines(7, "libcurl: ", withoutCarriageReturns(data, size));
        break;
    case CURLINFO_HEADER_IN:
        Logger::logOutsideLines(7, "libcurl recv header: ", withoutCarriageReturns(data, size));
        break;
    case CURLINFO_HEADER_OUT:
        // The CRs go first, then the mask is applied, so that the masking sees plain LF-separated
        // lines.
        Logger::logOutsideLines(7, "libcurl sent header: ",
                                maskAuthHeader(withoutCarriageReturns(data, size)));
        break;
    case CURLINFO_DATA_IN:
        if (traceRecvData_)
            Logger::logOutsideLines(7, "libcurl recv data: ", withoutCarriageReturns(data, size));
        else
            Logger::log(7, "libcurl recv data: " + std::to_string(size) + " bytes, not traced");
        break;
    case CURLINFO_DATA_OUT: {
        if (!traceSentData_) {
            Logger::log(7, "libcurl sent data (gz): " + std::to_string(size) + " bytes, not traced");
            break;
        }
        // libcurl may hand the body over in pieces, and a piece is no
        // complete gzip stream of its own.
        std::string plain;
        // Decompressed into a local string first, so a stream that breaks off halfway logs its
        // size and no partial text.
        try {
            std::istringstream in(std::string(data, size));
            std::ostringstream out;
            gzipDecompress(in, out);
            plain = out.str();
        } catch (...) {
            Logger::log(7, "libcurl sent data (gz): " + std::to_string(size)
                               + " bytes, not a complete gzip stream");
            break;
        }
        Logger::logOutsideLines(7, "libcurl sent data (gz): ", withoutCarriageReturns(plain.data(), plain.size()));
        break;
    }
    case CURLINFO_SSL_DATA_IN:
        // describeTlsHello writes the log line itself, so its return value is not needed here.
        describeTlsHello("libcurl recv ssl data: ", reinterpret_cast<const unsigned char*>(data), size);
        break;
    case CURLINFO_SSL_DATA_OUT:
        describeTlsHello("libcurl sent ssl data: ", reinterpret_cast<const unsigned char*>(data), size);
        break;
    default:
        break;
    }
}

// Reads a TLS handshake message by fixed offsets: type in byte 0 (1 client, 2 server), length in
// bytes 1 to 3, version in 4 and 5, 32 random bytes, session id length in byte 38 and the id from
// byte 39. Each read is preceded by a check of n.
std::string Curl::describeTlsHello(const std::string& prefix, const unsigned char* data, std::size_t n)
{
    if (n == 0 || (data[0] != 1 && data[0] != 2))
        return std::string();
    std::string line = prefix + (data[0] == 1 ? "client_hello" : "server_hello");
    if (n > 3) {
        // The length is big-endian: bytes 00 01 fc give 256 + 252 = 508.
        const unsigned long length = (static_cast<unsigned long>(data[1]) << 16)
                                     | (static_cast<unsigned long>(data[2]) << 8) | data[3];
        line += "[" + std::to_string(length) + " bytes]";
    }
    if (n > 5)
        line += ": version=" + hex(data + 4, 2);
    // The first test makes data[38] readable, the second makes the whole id readable: a 32-byte id
    // needs n of at least 71. Otherwise the line built so far is dropped and nothing is logged.
    if (!(n > 38 && n > 38u + data[38]))
        return std::string();
    line += ", session-id='" + hex(data + 39, data[38]) + "'";
    Logger::log(7, line);
    return line;
}

} // namespace kyt
