/*
 * Runs the management server script as a child process and drives it over its control port. The
 * constructor asks for port 0, waits up to 60 seconds for one line on the child's stdout, and
 * takes the real ports and the CA path from it. Scripting, clearing, resetting and reading the log
 * are then thin wrappers around control(), which turns a failed transfer or a status other than
 * 200 into std::runtime_error. trustCaPrivately() stands apart: it changes which CA bundle the
 * calling process sees and needs no more from the server than its CA file.
 */
#include "MgmtServerProcess.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef MGMT_SERVER_SCRIPT
#error "MGMT_SERVER_SCRIPT must name mgmt_server.py"
#endif

namespace mgmtsrv {

namespace {

const char* const systemBundle = "/etc/ssl/certs/ca-certificates.crt";

std::string sysError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// libcurl write callback; user is the std::string given as CURLOPT_WRITEDATA. Returning anything
// but size * n would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* user)
{
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// Reads one line from fd within the time limit.
std::string readLine(int fd, std::chrono::seconds limit)
{
    std::string line;
    // One deadline covers the whole line, so a child that prints slowly cannot extend the wait
    // with each byte. A poll that times out goes round once more and ends in the check below.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("mgmt server did not report READY in time");
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue;
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        // Zero means end of file: the child has gone and no write end of the pipe is left. A
        // failed execv shows up here too.
        if (n <= 0)
            throw std::runtime_error("mgmt server exited before READY");
        if (c == '\n')
            return line;
        line += c;
    }
}

} // namespace

std::string Request::header(const std::string& name) const
{
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

ServerProcess::ServerProcess(const std::string& dir, const std::string& hmacKeyHex,
                             const std::vector<std::string>& extraArgs)
{
    ::mkdir(dir.c_str(), 0700);
    logFile_ = dir + "/requests.log";
    std::vector<std::string> args = {"/usr/bin/python3", MGMT_SERVER_SCRIPT, "--dir", dir,
                                     "--port", "0", "--log", logFile_,
                                     "--hmac-key", hmacKeyHex};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // execv needs the closing null. The pointers lead into the strings of args, which must not
    // change from here on.
    argv.push_back(nullptr);

    int fds[2];
    // With O_CLOEXEC both pipe ends close at exec, and only the dup2 copy on stdout, which does
    // not inherit the flag, stays open in the server. Once the parent has closed its own write
    // end, the death of the child gives readLine() an end of file instead of a long wait.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(sysError("pipe2"));
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error(sysError("fork"));
    }
    if (pid_ == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        // The sanitizer runtime of the test must not follow into Python.
        ::unsetenv("LD_PRELOAD");
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(fds[1]);
    std::string line;
    try {
        line = readLine(fds[0], std::chrono::seconds(60));
    } catch (...) {
        ::close(fds[0]);
        // No destructor runs for an object whose constructor throws, so the child is ended and
        // reaped here.
        stop();
        throw;
    }
    ::close(fds[0]);
    std::istringstream in(line);
    std::string word;
    in >> word;
    // The first word has been skipped unchecked; the rest are key=value pairs in any order, and
    // unknown keys are ignored. "https=8443" sets port_ to 8443. The split is at the first '=', so
    // a value may contain more of them, but a blank would end it. A key that is missing leaves its
    // member at 0 or empty, which the check after the loop catches.
    while (in >> word) {
        const auto eq = word.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        if (key == "https")
            port_ = std::stoi(value);
        else if (key == "control")
            controlPort_ = std::stoi(value);
        else if (key == "ca")
            caFile_ = value;
    }
    if (port_ <= 0 || controlPort_ <= 0 || caFile_.empty()) {
        stop();
        throw std::runtime_error("mgmt server: unexpected READY line: " + line);
    }
}

ServerProcess::~ServerProcess()
{
    stop();
}

void ServerProcess::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // 100 rounds of 50 ms give the server about 5 seconds to exit before SIGKILL. Each way out
    // reaps the child and sets pid_ to -1, so a second call, such as the destructor's, does
    // nothing.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string ServerProcess::url() const
{
    return "https://127.0.0.1:" + std::to_string(port_);
}

std::string ServerProcess::control(const std::string& method, const std::string& path,
                                   const std::string& body)
{
    CURL* h = curl_easy_init();
    if (!h)
        throw std::runtime_error("curl_easy_init failed");
    std::string reply;
    const std::string u = "http://127.0.0.1:" + std::to_string(controlPort_) + path;
    curl_easy_setopt(h, CURLOPT_URL, u.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
    // Any method other than "POST" goes out as libcurl's default GET, without the body. libcurl
    // does not copy POSTFIELDS, so body must live until the transfer is done; the explicit size
    // lets it contain null bytes.
    if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    const CURLcode rc = curl_easy_perform(h);
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    // Cleaned up before the checks, so that the handle is released on the throwing paths too.
    curl_easy_cleanup(h);
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("mgmt server control: ") + curl_easy_strerror(rc));
    if (code != 200)
        throw std::runtime_error("mgmt server control " + path + ": " + reply);
    return reply;
}

void ServerProcess::script(const Script& s)
{
    std::ostringstream j;
    // An absent contentType is sent as a JSON null, which keeps it distinct from an empty string.
    // Strings go through jsonString(), so quotes and line feeds in a body do not break the JSON.
    j << "{\"path\":" << jsonString(s.path) << ",\"action\":" << jsonString(s.action)
      << ",\"status\":" << s.status << ",\"content_type\":"
      << (s.contentType ? jsonString(*s.contentType) : std::string("null"))
      << ",\"body\":" << jsonString(s.body) << ",\"delay\":" << s.delay
      << ",\"times\":" << s.times << ",\"gzip\":" << (s.gzip ? "true" : "false")
      << ",\"repeat\":" << s.repeat << ",\"head\":" << jsonString(s.head)
      << ",\"tail\":" << jsonString(s.tail) << ",\"rate\":" << s.rate << "}";
    control("POST", "/script", j.str());
}

void ServerProcess::refuseClientCertificates(bool on)
{
    control("POST", "/tls", std::string("{\"refuse_client_certs\":") + (on ? "true" : "false") + "}");
}

void ServerProcess::clearLog()
{
    control("POST", "/clear", "");
}

void ServerProcess::reset()
{
    control("POST", "/reset", "");
}

std::vector<Request> ServerProcess::requests()
{
    namespace pt = boost::property_tree;
    std::istringstream in(control("GET", "/log", ""));
    pt::ptree root;
    // property_tree keeps each JSON scalar as text, so true and null arrive as the words "true"
    // and "null"; the gzip and client_cert tests below depend on that. A get without a default
    // throws when its key is missing.
    pt::read_json(in, root);
    std::vector<Request> out;
    for (const auto& item : root.get_child("requests")) {
        const pt::ptree& e = item.second;
        Request r;
        r.seq = e.get<int>("seq");
        r.conn = e.get<int>("conn");
        r.method = e.get<std::string>("method");
        r.path = e.get<std::string>("path");
        // Header names are taken from the iteration as sent, so header() must be asked with the
        // same upper and lower case. If a name occurs twice, the last value stays.
        for (const auto& h : e.get_child("headers"))
            r.headers[h.first] = h.second.data();
        r.body = e.get<std::string>("body", "");
        r.gzip = e.get<std::string>("gzip", "false") == "true";
        r.bodyLen = e.get<long>("body_len", 0);
        const std::string cert = e.get<std::string>("client_cert", "null");
        if (cert != "null")
            r.clientCert = cert;
        r.hmac = e.get<std::string>("hmac", "");
        r.scripted = e.get<std::string>("scripted", "");
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<std::string> ServerProcess::tlsErrors()
{
    namespace pt = boost::property_tree;
    std::istringstream in(control("GET", "/log", ""));
    pt::ptree root;
    pt::read_json(in, root);
    std::vector<std::string> out;
    for (const auto& item : root.get_child("tls_errors"))
        out.push_back(item.second.data());
    return out;
}

void trustCaPrivately(const std::string& caFile, const std::string& workDir)
{
    const std::string bundle = workDir + "/ca-bundle.crt";
    {
        std::ifstream sys(systemBundle, std::ios::binary);
        std::ifstream ca(caFile, std::ios::binary);
        std::ofstream out(bundle, std::ios::binary | std::ios::trunc);
        if (!ca || !out)
            throw std::runtime_error("cannot build the CA bundle " + bundle);
        // The line feed keeps the last line of the system's bundle from running into the first
        // line of the added certificate.
        if (sys)
            out << sys.rdbuf() << "\n";
        out << ca.rdbuf();
        if (!out.flush())
            throw std::runtime_error("cannot write the CA bundle " + bundle);
    }
    if (::unshare(CLONE_NEWNS) != 0)
        throw std::runtime_error(sysError("unshare(CLONE_NEWNS)"));
    // A new namespace starts with the propagation settings of the old one. Where the root mount is
    // shared, the bind mount below would spread to the rest of the system, so this step must come
    // before it.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        throw std::runtime_error(sysError("mount(MS_PRIVATE)"));
    if (::mount(bundle.c_str(), systemBundle, nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error(sysError(std::string("bind mount over ") + systemBundle));
}

} // namespace mgmtsrv
