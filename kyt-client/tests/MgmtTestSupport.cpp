/*
 * Runs end-to-end tests against one server process that is kept for the whole binary, and rebuilds
 * the client's global state around it for each test. SetUpTestSuite starts the server and has its
 * CA trusted; SetUp then resets the server, rewrites the provisioning file, starts the log capture
 * and renews the session record before configure() builds the settings from a made-up command
 * line. A test scripts replies, runs client code and reads back what arrived through requestsTo.
 * The free functions build reply XML and compute expected values without the client's code.
 */
#include "MgmtTestSupport.h"

#include "ClientGlobalVars.h"
#include "Curl.h"
#include "GlobalSettings.h"
#include "Logger.h"
#include "RestAPI_GetCerts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <dirent.h>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace kyt_test {

const char* const hmacKeyHex = "0f23f96098e4daeb2b56eea95b6bd10814934b74";
const char* const serialNumber = "SN-TEST-0001";

std::unique_ptr<mgmtsrv::ServerProcess> MgmtTest::server_;
std::string MgmtTest::workDir_;

// rdbuf(new) returns the buffer it replaces, so one call both redirects cerr and saves the old
// target. buffer_ has to stay declared before old_, because members are initialised in declaration
// order and this initialiser uses it.
LogCapture::LogCapture() : old_(std::cerr.rdbuf(buffer_.rdbuf()))
{
}

LogCapture::~LogCapture()
{
    // Runs before buffer_ is destroyed, so cerr never points to a dead buffer. Nested captures
    // have to end in reverse order.
    std::cerr.rdbuf(old_);
}

void writeProvisioning(const std::string& keyHex)
{
    ::mkdir("/config", 0755);
    ::mkdir("/config/auth", 0700);
    const std::string path = "/config/auth/kyt-client-provision";
    {
        // The inner scope closes and flushes the stream before the mode is set. Truncating lets a
        // repeated call replace an earlier key.
        std::ofstream out(path, std::ios::trunc);
        out << "hmac-key=" << keyHex << "\npass-phrase=abcdefghijkl\n";
    }
    ::chmod(path.c_str(), 0600);
}

std::string expectedAuth(const std::string& keyHex, const std::string& prefix)
{
    unsigned char key[20];
    // Byte i comes from hex digits 2i and 2i+1, so "0f1e" starts the key with 0x0f, 0x1e. A string
    // too short to reach a byte's digits ends in an exception from substr or stoi.
    for (int i = 0; i < 20; ++i)
        key[i] = static_cast<unsigned char>(std::stoi(keyHex.substr(2 * i, 2), nullptr, 16));
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), key, sizeof key, reinterpret_cast<const unsigned char*>(prefix.data()),
         prefix.size(), mac, &len);
    // The 20-byte SHA-1 MAC becomes 28 base64 characters plus a terminating NUL, which n does not
    // count.
    unsigned char out[64];
    const int n = EVP_EncodeBlock(out, mac, static_cast<int>(len));
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

std::string readAll(const std::string& path)
{
    // A file that cannot be opened gives an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // A final line feed adds no empty entry: "a\nb\n" and "a\nb" both give two lines.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> dirEntries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    // readdir promises no order, so sorting is what lets tests compare whole lists. A directory
    // that cannot be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string xmlText(const std::string& text)
{
    std::string out;
    // Each source character is handled once, so the & of an inserted entity is not escaped again:
    // "a<&" becomes "a&lt;&amp;".
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

std::string envelope(const std::string& data)
{
    // data goes in as markup, unescaped; plain text has to pass through xmlText first.
    return "<?xml version=\"1.0\"?><result><status>OK</status><data>" + data + "</data></result>";
}

std::string loadTask(const std::string& id, const std::string& param1)
{
    return envelope("<task><name>LOAD_CONFIGURATION</name><param>" + id + "</param><param1>" + param1
                    + "</param1></task>");
}

std::string configurationReply(const std::string& document)
{
    return envelope("<configuration><configuration>" + xmlText(document) + "</configuration></configuration>");
}

void MgmtTest::SetUpTestSuite()
{
    // The server outlives its suite, so a further suite in the same binary finds it here and
    // shares it.
    if (server_)
        return;
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/kyt-mgmt-XXXXXX";
    if (!::mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    workDir_ = tmpl;
    server_ = std::make_unique<mgmtsrv::ServerProcess>(workDir_ + "/server", hmacKeyHex);
    // Once per process: the namespace stays for the process's life.
    static bool trusted = false;
    if (!trusted) {
        mgmtsrv::trustCaPrivately(server_->caFile(), workDir_);
        trusted = true;
    }
}

void MgmtTest::TearDownTestSuite()
{
    // The server lives until the binary ends; every test resets it.
}

void MgmtTest::configure(const std::vector<std::string>& extra)
{
    std::vector<std::pair<std::string, std::string>> options = {
        {"--url", server_->url()},       {"--role", "ap"},
        {"--serial-number", serialNumber}, {"--base-mac", "00:11:22:33:44:55"},
        {"--log-verbosity", "6"},        {"--poll-interval", "20"},
    };
    // Stops before an unpaired last item, which is ignored. "--role" with a value replaces the
    // default; an option not in the list is appended.
    for (std::size_t i = 0; i + 1 < extra.size(); i += 2) {
        auto it = std::find_if(options.begin(), options.end(),
                               [&](const auto& o) { return o.first == extra[i]; });
        if (it != options.end())
            it->second = extra[i + 1];
        else
            options.emplace_back(extra[i], extra[i + 1]);
    }
    std::vector<std::string> args = {"kyt-client"};
    for (const auto& o : options) {
        args.push_back(o.first);
        args.push_back(o.second);
    }
    // These pointers lead into the strings of args, which must not change or grow until init has
    // returned.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // The closing null is not part of the count: with the defaults, argc is 13 and argv has 14
    // entries.
    argv.push_back(nullptr);
    kyt::GlobalSettings::init(static_cast<int>(args.size()), argv.data());
    kyt::Curl::reset();
}

void MgmtTest::enrol()
{
    if (!kyt::RestAPI_GetCerts().perform())
        throw std::runtime_error("enrolment with the stand-in server failed");
    kyt::Curl::getInstance()->setClientCredentials(true);
    // Drops the enrolment's own requests, so requestsTo shows what the test itself causes.
    server_->clearLog();
}

void MgmtTest::scriptReply(const std::string& path, const std::string& body, int status)
{
    server_->script(mgmtsrv::Script(path, "reply", status, std::string("application/xml"), body, 0, 1));
}

std::vector<mgmtsrv::Request> MgmtTest::requestsTo(const std::string& path)
{
    std::vector<mgmtsrv::Request> out;
    for (auto& r : server_->requests())
        if (r.path == path)
            out.push_back(r);
    return out;
}

void MgmtTest::SetUp()
{
    server_->reset();
    writeProvisioning(hmacKeyHex);
    ::unlink("/config/auth/kyt-client-cert.pem");
    ::unlink("/config/auth/kyt-client-privkey.pem");
    // Installed before the record and the settings are built, so what they log is captured too.
    log_ = std::make_unique<LogCapture>();
    kyt::ClientGlobalVars::init();
    configure();
}

void MgmtTest::TearDown()
{
    log_.reset();
    // The logger is shared by the whole process; a mask changed by one test would otherwise reach
    // the next.
    kyt::Logger::getInstance().setLogMask(15);
}

} // namespace kyt_test
