// kyt::Curl: the one HTTPS transport of kyt-client towards its management
// server, on libcurl's easy and multi interfaces. It carries one request at a
// time (GET, or POST with a gzip-compressed body), waits for the transfer in a
// pselect loop that lets the control signals through, and describes the
// outcome in a result text and an error text. It knows nothing about XML:
// the REST actions build and read the documents.
//
// Failures of libcurl calls are std::runtime_error; a transfer that fails at
// the transfer or HTTP level is a false result, never an exception.
#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <iosfwd>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/select.h>
#include <vector>

namespace kyt {

class CurlGlobal;

// A terminate signal arrived while a transfer was running; the transfer has
// been taken off the multi handle. The program entry recognises this type.
class CurlInterrupted : public std::runtime_error {
public:
    CurlInterrupted() : std::runtime_error("select() returned -1 (signal?)") {}
};

class Curl {
public:
    // Largest reply body a transfer accepts; a longer one aborts it.
    static constexpr std::size_t maxReplySize = 32 * 1024 * 1024;

    virtual ~Curl();
    Curl(const Curl&) = delete;
    Curl& operator=(const Curl&) = delete;

    // The process-wide transport, created on first use.
    static boost::shared_ptr<Curl> getInstance();
    // A new process-wide transport; settings re-read since the last one
    // take effect here.
    static void reset();
    // A new transport that is not stored anywhere.
    static boost::shared_ptr<Curl> create();

    // GET option "url" + path into sink; true when the transfer completed
    // with an HTTP status of 200 to 299.
    bool get(const std::string& path, std::ostream* sink, const std::vector<std::string>& headers);
    // POST of body, gzip-compressed, as for get.
    bool post(const std::string& path, std::istream* body, std::ostream* sink,
              const std::vector<std::string>& headers);

    // Content type of the last reply that carried data, up to its first ';'.
    std::string getContentType() const;
    std::string getFullContentType() const { return contentType_; }

    void setConnectionReuse(bool reuse);
    // On: the credential files must both be readable, else
    // std::runtime_error "could not find client security credentials".
    void setClientCredentials(bool on);

    // What became of the client certificate in the transfers since the last
    // call: a transfer completed with it (accepted), or only TLS-level
    // refusals of it (refused: the server's alert about the certificate, or
    // libcurl unable to use the stored files), or it was not used (none).
    enum class ClientCertVerdict { none, accepted, refused };
    ClientCertVerdict takeClientCertVerdict();

    // Longest a file download may take, slow link or not.
    static constexpr std::chrono::seconds maxDownloadTime{600};

    // Downloads url (http or https only) into path: the data goes to a
    // temporary file next to path, renamed over it only after a complete
    // transfer, so a failure leaves any previous file untouched. A body
    // longer than maxSize bytes, or a transfer not done within deadline,
    // fails the download. Never throws for transfer problems; a terminate
    // request aborts the download and throws CurlInterrupted, as for the
    // REST transfers.
    static bool downloadFile(const std::string& url, const std::string& path,
                             std::size_t maxSize = maxReplySize,
                             std::chrono::seconds deadline = maxDownloadTime);

    long getResponseCode() const { return responseCode_; }
    // Whether the last transfer ended without a transfer-level failure, so
    // that what it received is a whole HTTP answer.
    bool isTransferComplete() const { return result_ == CURLE_OK; }
    bool isHttpSuccess() const { return responseCode_ >= 200 && responseCode_ <= 299; }
    std::string getErrorBuffer() const { return std::string(errorBuffer_); }
    std::string getConnectionInfo() const { return connectionInfo_; }
    void setTimeout(time_t seconds, long nanoseconds);

    const std::string& getErrorText() const { return errorText_; }
    const std::string& getResultText() const { return resultText_; }

    // One line describing a TLS client or server hello (empty when the
    // message is none or too short to carry a session id).
    static std::string describeTlsHello(const std::string& prefix, const unsigned char* data,
                                        std::size_t length);

private:
    Curl();

    void setup();
    void setUrl(const std::string& path);
    void setHeaders(const std::vector<std::string>& headers);
    bool finishRequest(const char* verb);
    void perform();
    void addHandle();
    void multiPerform();
    void updateTimeout();
    void fillFdSets();
    int waitForSockets();
    int waitWithoutSockets();
    void collectResult();
    void removeHandle(bool throwing);
    bool describeResult();
    bool describeConnection();

    static size_t writeCallback(char* data, size_t size, size_t nmemb, void* self);
    static size_t readCallback(char* data, size_t size, size_t nmemb, void* self);
    static int seekCallback(void* self, curl_off_t offset, int origin);
    static int markSocket(void*, curl_socket_t fd, curlsocktype);
    static int markSocketVrf(void*, curl_socket_t fd, curlsocktype);
    static int debugCallback(CURL*, curl_infotype type, char* data, size_t size, void*);
    void trace(curl_infotype type, const char* data, size_t size);

    // Checked wrappers: a failure throws "curl_easy_setopt() failed: ..." or
    // "curl_easy_getinfo() failed: ...".
    template <typename T>
    void setopt(CURLoption option, T value)
    {
        checkSetopt(curl_easy_setopt(easy_, option, value));
    }
    template <typename T>
    void getinfo(CURLINFO info, T* value)
    {
        checkGetinfo(curl_easy_getinfo(easy_, info, value));
    }
    static void checkSetopt(CURLcode rc);
    static void checkGetinfo(CURLcode rc);

    CurlGlobal* global_;
    CURL* easy_ = nullptr;
    CURLcode result_ = CURLE_OK;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    curl_slist* headerList_ = nullptr;
    int running_ = 0;
    struct timespec waitTime_ = {1, 0};
    fd_set readSet_;
    fd_set writeSet_;
    fd_set exceptSet_;
    int maxFd_ = -1;
    std::string url_;
    std::string errorText_;
    std::string resultText_;
    std::string connectionInfo_;
    std::string contentType_;
    boost::mutex mutex_;
    std::ostream* sink_ = nullptr;
    std::istream* requestBody_ = nullptr;
    long responseCode_ = 0;
    bool clientCertOn_ = false;
    ClientCertVerdict clientCertVerdict_ = ClientCertVerdict::none;

    // The compressed body of the running POST.
    std::stringstream compressedBody_;
    std::size_t received_ = 0;
    // Bodies of these requests stay out of the debug trace (keys, secrets).
    bool traceRecvData_ = true;
    bool traceSentData_ = true;
};

} // namespace kyt
