/*
 * Carries the client's HTTPS requests to the management server and downloads files from given
 * URLs. A request sets URL, headers and body on one long-lived easy handle, and perform() then
 * drives it through CurlGlobal's multi handle, waiting in pselect() so that signals can get in.
 * Static callbacks move the bytes between libcurl and the streams of the current request. What a
 * transfer reveals about the client certificate is kept until the state machine takes it after the
 * turn. downloadFile() stands apart, with an easy handle of its own and a temporary file that is
 * renamed when complete.
 */
#include "Curl.h"

#include "ClientCredentials.h"
#include "ClientGlobalVars.h"
#include "CurlGlobal.h"
#include "GlobalSettings.h"
#include "Helpers.h"
#include "Logger.h"
#include "Signals.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kyt {

namespace {

// The TLS alerts a server sends when it will not take the client's
// certificate (OpenSSL's texts), seen in the handshake or, with TLS 1.3,
// on the first read after it.
bool isClientCertRefusal(CURLcode rc, const std::string& text)
{
    // libcurl gives this code when the local certificate or key cannot be used, so it counts as a
    // refusal whatever the text says.
    if (rc == CURLE_SSL_CERTPROBLEM)
        return true;
    if (rc != CURLE_SSL_CONNECT_ERROR && rc != CURLE_RECV_ERROR && rc != CURLE_SEND_ERROR)
        return false;
    // Matched as substrings, since OpenSSL puts a protocol name in front: "tlsv1 alert unknown ca"
    // is found through "alert unknown ca". A match can lead to the stored credentials being purged
    // after repeated turns, so an alert with another cause does not belong in this list.
    static const char* const alerts[] = {
        "alert bad certificate",      "alert unsupported certificate", "alert certificate revoked",
        "alert certificate expired",  "alert certificate unknown",     "alert unknown ca",
        "alert certificate required", "alert access denied",
    };
    for (const char* alert : alerts)
        if (text.find(alert) != std::string::npos)
            return true;
    return false;
}

const char* const userAgent = "SolaQUIRLAgent-v2.0";
const char* const certificatePath = "/api/server/certificate/";
const char* const configurationPrefix = "/api/configuration/";
const char* const taskPath = "/api/task/all/";

boost::shared_ptr<Curl>& transportHolder()
{
    // Touch the multi handle's holder first: function-local statics die in
    // reverse order, so the transport is cleaned up before libcurl's globals.
    (void)CurlGlobal::current();
    static boost::shared_ptr<Curl> instance;
    return instance;
}

bool startsWith(const std::string& text, const char* prefix)
{
    // A text shorter than the prefix simply compares unequal, so no length check is needed.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

void recordFailure(const std::string& errorText)
{
    // Nothing here clears these fields after a success; they keep describing the latest failure.
    ClientStatistics& stats = ClientGlobalVars::getStatistics();
    stats.lastError = errorText;
    stats.lastErrorTime = std::time(nullptr);
}

void applyMark(curl_socket_t fd, long value)
{
    // SO_MARK takes a 32-bit value, hence the narrowing. The result is dropped: if the kernel
    // refuses the mark, the connection goes on without it.
    const uint32_t mark = static_cast<uint32_t>(value);
    (void)::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
}

int markWithMark(void*, curl_socket_t fd, curlsocktype)
{
    // Read for each new socket, so the value is the one in force when connecting, not when the
    // handle was set up.
    applyMark(fd, GlobalSettings::getMark());
    return CURL_SOCKOPT_OK;
}

int markWithVrfMark(void*, curl_socket_t fd, curlsocktype)
{
    applyMark(fd, GlobalSettings::getVrfMark());
    return CURL_SOCKOPT_OK;
}

// The socket-option callback the settings ask for, or none.
curl_sockopt_callback markCallback()
{
    // A plain mark wins over the VRF mark, and zero or less means not set. setup() makes the same
    // choice for the REST transport, so the two must change together.
    if (GlobalSettings::getMark() > 0)
        return markWithMark;
    if (GlobalSettings::getVrfMark() > 0)
        return markWithVrfMark;
    return nullptr;
}

// "if!eth1" or "host!10.0.0.1", or empty for no binding.
std::string bindingForSettings()
{
    // The prefix tells libcurl whether the name is an interface or an address; without it libcurl
    // has to guess.
    const std::string interface = GlobalSettings::getBindToLocalInterface();
    if (!interface.empty())
        return "if!" + interface;
    const std::string address = GlobalSettings::getBindToLocalAddress();
    if (!address.empty())
        return "host!" + address;
    return std::string();
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and process-wide instance

Curl::Curl() : global_(&CurlGlobal::reset())
{
    boost::mutex::scoped_lock lock(mutex_);
    // The initialiser above has already reset CurlGlobal, so building any Curl, also through
    // create(), takes the multi handle away from an older one, whose perform() then refuses to
    // run.
    Logger::log(7, "Curl::Curl()");
    Logger::log(7, "curl_easy_init");
    easy_ = curl_easy_init();
    if (!easy_)
        throw std::runtime_error("curl_easy_init() failed");
    FD_ZERO(&readSet_);
    FD_ZERO(&writeSet_);
    FD_ZERO(&exceptSet_);
    try {
        setup();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the handle must
        // be freed here.
        curl_easy_cleanup(easy_);
        easy_ = nullptr;
        throw;
    }
}

Curl::~Curl()
{
    boost::mutex::scoped_lock lock(mutex_);
    Logger::log(7, "Curl::~Curl()");
    curl_slist_free_all(headerList_);
    headerList_ = nullptr;
    Logger::log(7, "curl_easy_cleanup");
    curl_easy_cleanup(easy_);
}

boost::shared_ptr<Curl> Curl::getInstance()
{
    // Built on first use and again after a failed construction, because the holder stays empty
    // when the constructor throws.
    boost::shared_ptr<Curl>& instance = transportHolder();
    if (!instance)
        instance.reset(new Curl());
    return instance;
}

void Curl::reset()
{
    boost::shared_ptr<Curl>& instance = transportHolder();
    // The new transport is complete before the swap, so the holder never becomes empty. The old
    // one is destroyed on return, unless a caller still holds a pointer to it.
    boost::shared_ptr<Curl> fresh(new Curl());
    instance.swap(fresh);
}

boost::shared_ptr<Curl> Curl::create()
{
    return boost::shared_ptr<Curl>(new Curl());
}

void Curl::setup()
{
    // Without cached sessions a new connection makes a full handshake, so a change of client
    // credentials is not hidden by a resumed session.
    setopt(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    setopt(CURLOPT_PROTOCOLS_STR, "https");
    // libcurl keeps this pointer and writes through it during transfers, so the buffer has to be a
    // member that lives as long as the handle.
    setopt(CURLOPT_ERRORBUFFER, static_cast<void*>(errorBuffer_));
    setopt(CURLOPT_USERAGENT, userAgent);
    const std::string interface = GlobalSettings::getBindToLocalInterface();
    if (!interface.empty())
        setopt(CURLOPT_INTERFACE, ("if!" + interface).c_str());
    const std::string address = GlobalSettings::getBindToLocalAddress();
    if (!address.empty())
        setopt(CURLOPT_INTERFACE, ("host!" + address).c_str());
    // libcurl also unpacks the reply, so writeCallback() sees and counts the unpacked bytes.
    setopt(CURLOPT_ACCEPT_ENCODING, "gzip");
    setopt(CURLOPT_TCP_KEEPALIVE, 1L);
    setopt(CURLOPT_TCP_KEEPIDLE, 120L);
    setopt(CURLOPT_TCP_KEEPINTVL, 60L);
    // Half the poll interval in whole seconds, for connecting and for the entire transfer alike:
    // an interval of 60 gives 30.
    const long timeout = GlobalSettings::getPollInterval() / 2;
    setopt(CURLOPT_CONNECTTIMEOUT, timeout);
    setopt(CURLOPT_TIMEOUT, timeout);
    if (GlobalSettings::getMark() > 0)
        curl_easy_setopt(easy_, CURLOPT_SOCKOPTFUNCTION, markSocket);
    else if (GlobalSettings::getVrfMark() > 0)
        curl_easy_setopt(easy_, CURLOPT_SOCKOPTFUNCTION, markSocketVrf);
    // libcurl calls plain functions, so the callbacks are static and get the object back through
    // these data pointers.
    setopt(CURLOPT_READDATA, static_cast<void*>(this));
    setopt(CURLOPT_READFUNCTION, static_cast<curl_read_callback>(readCallback));
    // libcurl rewinds the body when it has to resend a request, for instance
    // after a reused connection turned out to be closed by the server.
    setopt(CURLOPT_SEEKDATA, static_cast<void*>(this));
    setopt(CURLOPT_SEEKFUNCTION, static_cast<curl_seek_callback>(seekCallback));
    setopt(CURLOPT_PRIVATE, static_cast<void*>(this));
    setopt(CURLOPT_WRITEDATA, static_cast<void*>(this));
    setopt(CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(writeCallback));
    // Decided once per object: a log level raised later brings a trace only after the next
    // reset().
    if (Logger::getInstance().isEnabled(7)) {
        setopt(CURLOPT_DEBUGFUNCTION, static_cast<curl_debug_callback>(debugCallback));
        setopt(CURLOPT_VERBOSE, 1L);
    }
    if (GlobalSettings::getServerAuth()) {
        // The first option checks the chain of the server's certificate, the second, at 2, that it
        // was issued for the host in the URL.
        setopt(CURLOPT_SSL_VERIFYPEER, 1L);
        setopt(CURLOPT_SSL_VERIFYHOST, 2L);
    } else {
        setopt(CURLOPT_SSL_VERIFYPEER, 0L);
        setopt(CURLOPT_SSL_VERIFYHOST, 0L);
        Logger::log(4, "server authentication is off: the management server's certificate "
                       "is not verified");
    }
}

// ---------------------------------------------------------------------------
// Requests

void Curl::setUrl(const std::string& path)
{
    url_ = GlobalSettings::getUrl() + path;
    setopt(CURLOPT_URL, url_.c_str());
    // The certificate reply carries the device's private key, a task may
    // carry URLs with user information and tokens, and configurations carry
    // secrets both ways: those bodies stay out of the debug trace.
    const bool configuration = startsWith(path, configurationPrefix);
    // Configuration paths match by prefix, the other two only as a whole. For /api/task/all/ the
    // reply is kept out but the sent body is traced; below /api/configuration/ neither is traced.
    // A new path that carries secrets needs an entry here.
    traceRecvData_ = !(configuration || path == certificatePath || path == taskPath);
    traceSentData_ = !configuration;
}

void Curl::setHeaders(const std::vector<std::string>& headers)
{
    // libcurl keeps a pointer to the list and does not copy it, so the list stays in a member
    // until the next request or the destructor. An empty vector leaves a null list, which removes
    // the headers of the request before.
    curl_slist_free_all(headerList_);
    headerList_ = nullptr;
    for (const auto& line : headers) {
        curl_slist* next = curl_slist_append(headerList_, line.c_str());
        if (!next)
            throw std::runtime_error("curl_slist_append() failed");
        headerList_ = next;
    }
    setopt(CURLOPT_HTTPHEADER, headerList_);
}

bool Curl::get(const std::string& path, std::ostream* sink, const std::vector<std::string>& headers)
{
    setUrl(path);
    setHeaders(headers);
    // The handle keeps its options between requests, so the method has to be set back after a
    // post().
    setopt(CURLOPT_POST, 0L);
    setopt(CURLOPT_UPLOAD, 0L);
    sink_ = sink;
    Logger::log(6, "HTTP GET " + url_);
    perform();
    return finishRequest("HTTP GET ");
}

bool Curl::post(const std::string& path, std::istream* body, std::ostream* sink,
                const std::vector<std::string>& headers)
{
    setUrl(path);
    setHeaders(headers);
    setopt(CURLOPT_POST, 1L);
    setopt(CURLOPT_UPLOAD, 0L);
    // With a null pointer here libcurl fetches the body through readCallback().
    setopt(CURLOPT_POSTFIELDS, static_cast<void*>(nullptr));
    // str() empties the buffer but leaves the stream's error flags, so clear() is needed as well
    // before the stream is used again.
    compressedBody_.str(std::string());
    compressedBody_.clear();
    if (body) {
        gzipCompress(*body, compressedBody_);
    } else {
        // A null body is sent as compressed empty input, so the body is gzip in either case. No
        // Content-Encoding header is added here; it has to come with the caller's headers.
        std::istringstream empty;
        gzipCompress(empty, compressedBody_);
    }
    // The size after compression, because that is what readCallback() will deliver and libcurl
    // announces.
    const long size = static_cast<long>(compressedBody_.str().size());
    setopt(CURLOPT_POSTFIELDSIZE, size);
    compressedBody_.seekg(0);
    requestBody_ = &compressedBody_;
    sink_ = sink;
    Logger::log(6, "HTTP POST " + url_);
    perform();
    return finishRequest("HTTP POST ");
}

bool Curl::finishRequest(const char* verb)
{
    // A failure counts as level 3 when the server answered with a status and as level 4 when no
    // response code came. Only failures reach the statistics.
    const bool ok = describeResult();
    if (ok)
        Logger::log(6, verb + resultText_);
    else
        Logger::log(responseCode_ != 0 ? 3 : 4, verb + resultText_);
    if (!ok)
        recordFailure(errorText_);
    return ok;
}

std::string Curl::getContentType() const
{
    // "text/plain; charset=utf-8" gives "text/plain". Without a semicolon find() returns npos and
    // the whole value is kept.
    return contentType_.substr(0, contentType_.find(';'));
}

void Curl::setConnectionReuse(bool reuse)
{
    // Forbidding reuse makes libcurl close the connection when the transfer ends. The state
    // machine does so while disconnected and allows reuse from the update state on.
    setopt(CURLOPT_FORBID_REUSE, reuse ? 0L : 1L);
}

void Curl::setClientCredentials(bool on)
{
    // collectResult() reads this flag, so that a transfer made without the certificate says
    // nothing about it.
    clientCertOn_ = on;
    if (on) {
        const ClientCredentials creds = GlobalSettings::getClientCredentials();
        if (!creds.exist(false))
            throw std::runtime_error("could not find client security credentials");
        setopt(CURLOPT_SSLCERTTYPE, "PEM");
        setopt(CURLOPT_SSLKEYTYPE, "PEM");
        setopt(CURLOPT_KEYPASSWD, static_cast<const char*>(nullptr));
        // libcurl copies string options, so the temporary paths may go once the call returns.
        setopt(CURLOPT_SSLCERT, creds.getCertPath().c_str());
        setopt(CURLOPT_SSLKEY, creds.getKeyPath().c_str());
    } else {
        setopt(CURLOPT_SSLCERTTYPE, "PEM");
        setopt(CURLOPT_SSLKEYTYPE, "PEM");
        setopt(CURLOPT_KEYPASSWD, static_cast<const char*>(nullptr));
        // Null takes the paths set earlier off the handle; otherwise requests made while
        // disconnected would still offer the certificate.
        setopt(CURLOPT_SSLCERT, static_cast<const char*>(nullptr));
        setopt(CURLOPT_SSLKEY, static_cast<const char*>(nullptr));
    }
}

// Reading clears the verdict, so one refusal is counted for one turn only. A turn without a
// transfer that shows anything gives none.
Curl::ClientCertVerdict Curl::takeClientCertVerdict()
{
    const ClientCertVerdict verdict = clientCertVerdict_;
    clientCertVerdict_ = ClientCertVerdict::none;
    return verdict;
}

void Curl::setTimeout(time_t seconds, long nanoseconds)
{
    waitTime_.tv_sec = seconds;
    waitTime_.tv_nsec = nanoseconds;
}

// ---------------------------------------------------------------------------
// Transfer loop

void Curl::perform()
{
    // A transport replaced by reset() lost its multi handle with the old
    // CurlGlobal; running a transfer on it would touch freed memory.
    if (CurlGlobal::current() != global_)
        throw std::runtime_error("Curl::perform(): transport has been replaced");
    result_ = CURLE_OK;
    // libcurl writes here only on an error. Text left from an earlier transfer would otherwise be
    // reported as the reason for this one.
    errorBuffer_[0] = '\0';
    received_ = 0;
    addHandle();
    try {
        // The first call starts the transfer, which gives the loop sockets and a timeout to wait
        // for.
        multiPerform();
        do {
            updateTimeout();
            fillFdSets();
            const int rc = maxFd_ == -1 ? waitWithoutSockets() : waitForSockets();
            // An interrupted wait ends the transfer unless a reload is pending; in that case the
            // loop goes on and the reload is handled between turns.
            if (rc == -1 && !isReloadRequested())
                throw CurlInterrupted();
            multiPerform();
        } while (running_ != 0);
        // This must come before the handle is removed, because removal also discards its finished
        // message.
        collectResult();
    } catch (const std::runtime_error&) {
        // A failed removal is only logged here, so that the error which ended the transfer is the
        // one the caller sees. The handle has to come off all the same, or the next addHandle()
        // would be refused.
        removeHandle(false);
        throw;
    }
    removeHandle(true);
}

void Curl::addHandle()
{
    const CURLMcode rc = curl_multi_add_handle(global_->getMultiHandle(), easy_);
    if (rc != CURLM_OK)
        throw std::runtime_error(std::string("curl_multi_add_handle() failed: ") + curl_multi_strerror(rc));
}

void Curl::multiPerform()
{
    const CURLMcode rc = curl_multi_perform(global_->getMultiHandle(), &running_);
    if (rc != CURLM_OK)
        throw std::runtime_error(std::string("curl_multi_perform() failed: ") + curl_multi_strerror(rc));
}

void Curl::updateTimeout()
{
    long t = -1;
    const CURLMcode rc = curl_multi_timeout(global_->getMultiHandle(), &t);
    if (rc != CURLM_OK)
        throw std::runtime_error(std::string("curl_multi_timeout() failed: ") + curl_multi_strerror(rc));
    // Milliseconds are split into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns. A
    // negative value means that libcurl has no timer set, and the wait is then capped at 0.98 s.
    if (t >= 0) {
        waitTime_.tv_sec = t / 1000;
        waitTime_.tv_nsec = (t % 1000) * 1000000;
    } else {
        waitTime_.tv_sec = 0;
        waitTime_.tv_nsec = 980000000;
    }
}

void Curl::fillFdSets()
{
    FD_ZERO(&readSet_);
    FD_ZERO(&writeSet_);
    FD_ZERO(&exceptSet_);
    // The value stays -1 when libcurl has no socket to watch, for instance during a name lookup,
    // and perform() then chooses the short pause.
    maxFd_ = -1;
    const CURLMcode rc = curl_multi_fdset(global_->getMultiHandle(), &readSet_, &writeSet_,
                                          &exceptSet_, &maxFd_);
    if (rc != CURLM_OK)
        throw std::runtime_error(std::string("curl_multi_fdset() failed: ") + curl_multi_strerror(rc));
}

int Curl::waitForSockets()
{
    // pselect() swaps in the saved signal mask for just the length of the wait, so a signal that
    // arrived while blocked interrupts it at once instead of being noticed after the timeout.
    return ::pselect(maxFd_ + 1, &readSet_, &writeSet_, &exceptSet_, &waitTime_,
                     getSavedSignalMask());
}

int Curl::waitWithoutSockets()
{
    // A tenth of a second: with no socket to wake the loop, libcurl has to be called again soon.
    const struct timespec pause = {0, 100000000};
    return ::pselect(0, nullptr, nullptr, nullptr, &pause, getSavedSignalMask());
}

void Curl::collectResult()
{
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(global_->getMultiHandle(), &left)) {
        if (msg->msg != CURLMSG_DONE || msg->easy_handle != easy_)
            continue;
        result_ = msg->data.result;
        if (result_ != CURLE_OK) {
            errorText_ = errorBuffer_;
            // Not every failure fills the error buffer, so the general text for the code stands
            // in.
            if (errorText_.empty())
                errorText_ = curl_easy_strerror(result_);
        }
        if (!clientCertOn_)
            continue;
        // Success wins over refusal within a turn, in either order: refused then accepted gives
        // accepted, and a later refusal does not replace it. Accepted means only that the transfer
        // completed, whatever the HTTP status was.
        if (result_ == CURLE_OK)
            clientCertVerdict_ = ClientCertVerdict::accepted;
        else if (clientCertVerdict_ == ClientCertVerdict::none && isClientCertRefusal(result_, errorText_))
            clientCertVerdict_ = ClientCertVerdict::refused;
    }
}

// Throws on failure only when asked to, so that the clean-up after an error can use it too.
void Curl::removeHandle(bool throwing)
{
    const CURLMcode rc = curl_multi_remove_handle(global_->getMultiHandle(), easy_);
    if (rc == CURLM_OK)
        return;
    const std::string text = std::string("curl_multi_remove_handle() failed: ") + curl_multi_strerror(rc);
    if (throwing)
        throw std::runtime_error(text);
    Logger::log(3, text);
}

// ---------------------------------------------------------------------------
// Callbacks

size_t Curl::writeCallback(char* data, size_t size, size_t nmemb, void* self)
{
    Curl* c = static_cast<Curl*>(self);
    const size_t n = size * nmemb;
    // Counted over the whole reply and checked before writing, so the chunk that crosses the limit
    // does not reach the sink. Returning fewer bytes than were offered makes libcurl fail the
    // transfer.
    c->received_ += n;
    if (c->received_ > maxReplySize) {
        Logger::log(3, "Curl receive buffer limit of " + std::to_string(maxReplySize)
                           + " bytes exceeded");
        return 0;
    }
    // A caller that passes no sink can take only an empty reply; the first body byte ends the
    // transfer as an error.
    if (!c->sink_) {
        Logger::log(3, "Curl receive buffer stream error");
        return 0;
    }
    c->sink_->write(data, static_cast<std::streamsize>(n));
    if (c->sink_->bad() || c->sink_->fail()) {
        Logger::log(3, "Curl receive buffer stream error");
        return 0;
    }
    return n;
}

size_t Curl::readCallback(char* data, size_t size, size_t nmemb, void* self)
{
    Curl* c = static_cast<Curl*>(self);
    std::istream* in = c->requestBody_;
    if (!in)
        return 0;
    // The rest is measured by going to the end and back, so read() is never asked for more than
    // there is and does not set the end-of-file flags. With 100 bytes left and room for 64, the
    // calls deliver 64, then 36, then 0, which ends the body.
    const std::streampos here = in->tellg();
    in->seekg(0, std::ios::end);
    const std::streampos end = in->tellg();
    in->seekg(here);
    if (here < 0 || end < 0)
        return 0;
    const size_t remaining = static_cast<size_t>(end - here);
    const size_t n = std::min(size * nmemb, remaining);
    if (n == 0)
        return 0;
    in->read(data, static_cast<std::streamsize>(n));
    if (in->bad() || in->fail()) {
        Logger::log(3, "Curl send buffer stream error");
        return 0;
    }
    return n;
}

int Curl::seekCallback(void* self, curl_off_t offset, int origin)
{
    Curl* c = static_cast<Curl*>(self);
    // Only positions from the start are supported; this answer lets libcurl look for another way,
    // while a failed seek ends the request.
    if (!c->requestBody_ || origin != SEEK_SET)
        return CURL_SEEKFUNC_CANTSEEK;
    // Seeking does nothing on a stream whose fail flag is set, so the flags are cleared first.
    c->requestBody_->clear();
    c->requestBody_->seekg(static_cast<std::streamoff>(offset));
    return c->requestBody_->fail() ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

int Curl::markSocket(void* user, curl_socket_t fd, curlsocktype purpose)
{
    return markWithMark(user, fd, purpose);
}

int Curl::markSocketVrf(void* user, curl_socket_t fd, curlsocktype purpose)
{
    return markWithVrfMark(user, fd, purpose);
}

// ---------------------------------------------------------------------------
// Checked option wrappers

void Curl::checkSetopt(CURLcode rc)
{
    // An option that did not take would leave libcurl's default in force unnoticed, so it becomes
    // an exception.
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("curl_easy_setopt() failed: ") + curl_easy_strerror(rc));
}

void Curl::checkGetinfo(CURLcode rc)
{
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("curl_easy_getinfo() failed: ") + curl_easy_strerror(rc));
}

// ---------------------------------------------------------------------------
// File download

namespace {

// The file of a download and what it may still take.
struct DownloadSink {
    FILE* file;
    // Bytes still allowed, counting down from the limit. The two flags below record why a callback
    // stopped the transfer, since libcurl's own code does not tell.
    std::size_t left;
    bool tooLarge = false;
    bool terminated = false;
};

// libcurl calls this about once a second even while no byte arrives. The
// control signals are blocked outside the waits; this is one: a pending
// SIGTERM, SIGINT or SIGHUP is taken here, and a terminate request stops
// the transfer (a reload waits for its end, as during the REST transfers).
int downloadProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* sink = static_cast<DownloadSink*>(p);
    const struct timespec now = {0, 0};
    // A zero timeout looks for a pending signal without waiting. An interruption alone does not
    // stop the download, because SIGHUP causes one too.
    if (::pselect(0, nullptr, nullptr, nullptr, &now, getSavedSignalMask()) != -1 || !isTerminateRequested())
        return 0;
    sink->terminated = true;
    return 1;
}

size_t writeDownload(char* data, size_t size, size_t nmemb, void* p)
{
    auto* sink = static_cast<DownloadSink*>(p);
    const size_t n = size * nmemb;
    // A file of exactly the limit passes. With 100 bytes left, a chunk of 200 is refused whole.
    if (n > sink->left) {
        sink->tooLarge = true;
        return 0; // stops the transfer
    }
    sink->left -= n;
    return std::fwrite(data, 1, n, sink->file);
}

} // namespace

bool Curl::downloadFile(const std::string& url, const std::string& path, std::size_t maxSize,
                        std::chrono::seconds deadline)
{
    // The separate handle leaves the REST transport's options, client certificate and verdict
    // alone. From the settings it takes only the socket mark and the binding.
    CURL* h = curl_easy_init();
    if (!h)
        return false;
    // The temporary file lies in the target's directory, so the final rename stays within one file
    // system and replaces the target in one step. "/tmp/a.bin" gives
    // "/tmp/.a.bin.download.XXXXXX", and a bare "a.bin" gives "./.a.bin.download.XXXXXX".
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmp = dir + (dir.back() == '/' ? "" : "/") + "." + base + ".download.XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w");
    if (!file) {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
        }
        curl_easy_cleanup(h);
        Logger::log(4, "Curl::downloadFile(): cannot create a file next to " + path + ": "
                           + std::strerror(errno));
        return false;
    }
    // mkostemp makes the file private; give it the mode a plain create would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd, 0666 & ~mask);

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    DownloadSink sink{file, maxSize};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeDownload);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // Makes a status of 400 or above a failure, so that an error page is not stored as the file.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    // A server that stops sending must not hold the task handler for ever.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
    // Fewer than 1 byte per second on average for 60 seconds ends the transfer.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    // Nor one that sends a few bytes a second, above the speed floor.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(deadline.count()));
    // libcurl calls the progress function only when progress is switched on, and the reaction to a
    // terminate request depends on it.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, downloadProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
    if (curl_sockopt_callback cb = markCallback())
        curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, cb);
    const std::string binding = bindingForSettings();
    if (!binding.empty())
        curl_easy_setopt(h, CURLOPT_INTERFACE, binding.c_str());

    const CURLcode rc = curl_easy_perform(h);
    // Closing writes out what is still buffered, so a full disk may show only here. The rename
    // therefore needs a clean close as well as a good transfer; until then an existing target is
    // untouched.
    const bool closed = std::fclose(file) == 0;
    curl_easy_cleanup(h);
    if (rc == CURLE_OK && closed && ::rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    // The URL comes from the server.
    const std::string why = sink.terminated ? "aborted by SIGTERM/SIGINT"
                            : sink.tooLarge ? "larger than " + std::to_string(maxSize) + " bytes"
                            : rc != CURLE_OK ? curl_easy_strerror(rc)
                                             : std::strerror(errno);
    Logger::log(4, "Curl::downloadFile(): " + urlForLog(url) + ": " + why);
    ::unlink(tmp.c_str());
    // Thrown after the temporary file is gone, so a terminate request reaches the state machine's
    // loop as an aborted transfer and not as an ordinary failed download.
    if (sink.terminated)
        throw CurlInterrupted();
    return false;
}

} // namespace kyt
