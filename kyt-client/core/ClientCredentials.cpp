/*
 * Manages the client certificate and key files and reads the provisioned HMAC key and pass phrase.
 * The two file paths come from program options, so these must be parsed before the file methods
 * are used. Provisioned values are not cached: each query opens, checks and parses the
 * provisioning file again, hands out the requested value and wipes its own working record. A
 * server reply takes the opposite direction, from XML through storeFromReply into the two files.
 */
#include "ClientCredentials.h"

#include "Helpers.h"
#include "Logger.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace po = boost::program_options;

namespace kyt {

namespace {

const char* const defaultCertPath = "/config/auth/kyt-client-cert.pem";
const char* const defaultKeyPath = "/config/auth/kyt-client-privkey.pem";

// A string that is wiped before its memory is released.
struct SecretText {
    std::string text;
    // A plain memset on memory about to be freed may be removed by the optimiser; explicit_bzero
    // is not.
    ~SecretText() { explicit_bzero(text.data(), text.size()); }
};

struct Provisioned {
    // Both values are parsed together even when a caller wants only one, so either being invalid
    // makes the other unavailable too.
    ClientCredentials::HmacKey hmacKey{};
    std::string passPhrase;
    ~Provisioned()
    {
        explicit_bzero(hmacKey.data(), hmacKey.size());
        explicit_bzero(passPhrase.data(), passPhrase.size());
    }
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two digits make one byte, high half first: "3f" gives 3 << 4 | 15 = 63. Upper and lower case are
// both accepted. On failure the key may already be partly overwritten, so the caller must not use
// it.
bool parseHmacKey(const std::string& hex, ClientCredentials::HmacKey& key)
{
    if (hex.size() != 2 * key.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int hi = hexValue(hex[2 * i]);
        const int lo = hexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        key[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

bool parsePassPhrase(const std::string& text, std::string& pass)
{
    if (text.size() != ClientCredentials::passPhraseLength)
        return false;
    for (const char c : text)
        if (c < 0x20 || c > 0x7e)
            return false;
    pass = text;
    return true;
}

// Reads the provisioning file; on any problem logs one level-3 line and
// returns false. The file's content never reaches a log.
bool readProvisioned(Provisioned& out)
{
    const std::string path = ClientCredentials::provisionPath;
    const std::string what = "ClientCredentials: provisioning file " + path;
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The checks
    // that follow use the descriptor, so they apply to the very file that is read, even if the
    // path is changed meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Logger::log(3, what + " cannot be opened: " + std::strerror(errno));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Logger::log(3, what + " is not a regular file");
        return false;
    }
    // Any group or other permission bit is refused, so 0640 fails while 0600 and 0400 pass. The
    // owner is compared with the effective user, the identity that file access is judged by.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        Logger::log(3, what + " is accessible by others (must be mode 0600, owned by us)");
        return false;
    }
    SecretText content;
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // The size is tested before appending, so at most 4096 + 256 = 4352 bytes are kept. A read
        // error ends the loop like the end of the file, and the parser then judges what has
        // arrived.
        if (n <= 0 || content.text.size() > 4096)
            break;
        content.text.append(buf, static_cast<std::size_t>(n));
    }
    explicit_bzero(buf, sizeof buf);
    ::close(fd);

    bool haveKey = false;
    bool havePass = false;
    bool bad = false;
    std::size_t start = 0;
    while (start < content.text.size() && !bad) {
        auto nl = content.text.find('\n', start);
        // A last line without a newline is still parsed; start then moves past the end and stops
        // the loop.
        if (nl == std::string::npos)
            nl = content.text.size();
        SecretText line{content.text.substr(start, nl - start)};
        start = nl + 1;
        if (line.text.empty())
            continue;
        // Only the first '=' separates name and value, so a pass phrase may itself contain '='.
        const auto eq = line.text.find('=');
        if (eq == std::string::npos) {
            bad = true;
            break;
        }
        const std::string name = line.text.substr(0, eq);
        SecretText value{line.text.substr(eq + 1)};
        // The !haveKey test sends a second hmac-key line to the final branch, so a duplicate makes
        // the file malformed, just like an unknown name. The pass phrase is handled the same way.
        if (name == "hmac-key" && !haveKey) {
            haveKey = parseHmacKey(value.text, out.hmacKey);
            bad = !haveKey;
        } else if (name == "pass-phrase" && !havePass) {
            havePass = parsePassPhrase(value.text, out.passPhrase);
            bad = !havePass;
        } else {
            bad = true;
        }
    }
    // Both lines are required, in either order. The message describes the expected format and not
    // what was found, which keeps the values out of the log.
    if (bad || !haveKey || !havePass) {
        Logger::log(3, what + " is malformed (expected the lines hmac-key=<40 hex digits> and "
                           "pass-phrase=<12 printable characters>)");
        return false;
    }
    return true;
}

} // namespace

ClientCredentials::ClientCredentials() = default;
ClientCredentials::~ClientCredentials() = default;

void ClientCredentials::addOptions(po::options_description& options)
{
    // The options keep pointers to certPath_ and keyPath_ of this object. It must stay alive and
    // in place until the parsed options have been stored; until then both paths, defaults
    // included, are empty.
    options.add_options()
        ("client-cert", po::value<std::string>(&certPath_)->default_value(defaultCertPath),
         "Path to client certificate file (PEM)")
        ("client-priv-key", po::value<std::string>(&keyPath_)->default_value(defaultKeyPath),
         "Path to client private key (PEM)");
}

bool ClientCredentials::exist(bool log) const
{
    return fileExists(certPath_, log) && fileExists(keyPath_, log);
}

const std::string& ClientCredentials::getCertPath() const
{
    return certPath_;
}

const std::string& ClientCredentials::getKeyPath() const
{
    return keyPath_;
}

bool ClientCredentials::hasProvisioned() const
{
    Provisioned p;
    return readProvisioned(p);
}

ClientCredentials::HmacKey ClientCredentials::getHmacKey() const
{
    Provisioned p;
    if (!readProvisioned(p))
        throw ProvisioningError("ClientCredentials::getHmacKey(): no provisioned HMAC key");
    // The returned copy belongs to the caller, and only the local record is wiped on return.
    return p.hmacKey;
}

std::string ClientCredentials::getPassPhrase() const
{
    Provisioned p;
    if (!readProvisioned(p))
        throw ProvisioningError("ClientCredentials::getPassPhrase(): no provisioned pass phrase");
    return p.passPhrase;
}

void ClientCredentials::purge() const
{
    std::string errors;
    // Each deletion has its own try block, so a certificate that cannot be deleted does not keep
    // the key from being removed.
    for (const auto* path : {&certPath_, &keyPath_}) {
        try {
            deleteFile(*path);
        } catch (const std::runtime_error& e) {
            if (!errors.empty())
                errors += ", ";
            errors += e.what();
        }
    }
    if (!errors.empty())
        throw std::runtime_error(errors);
}

void ClientCredentials::show() const
{
    for (const auto* path : {&certPath_, &keyPath_}) {
        try {
            Logger::logLines(7, "file " + *path + ": ", readFile(*path));
        } catch (const std::runtime_error& e) {
            Logger::log(3, e.what());
        }
    }
}

std::string ClientCredentials::readCert() const
{
    return readFile(certPath_);
}

std::string ClientCredentials::readKey() const
{
    return readFile(keyPath_);
}

void ClientCredentials::storeFromReply(const boost::property_tree::ptree& reply) const
{
    std::string certificate;
    SecretText key;
    try {
        // Both values are taken out before either file is written, so a reply lacking one of them
        // leaves the existing pair as it was.
        const auto& node = reply.get_child("result.data.deviceCertificate");
        certificate = node.get_child("certificate").data();
        key.text = node.get_child("privateKey").data();
    } catch (const boost::property_tree::ptree_error& e) {
        throw std::runtime_error(std::string("parsing xml client security credentials, ") + e.what());
    }
    Logger::logOutsideLines(7, "client certificate: ", certificate);
    // Key first: a certificate file never sits next to an older key, and the
    // state machine only looks for both. Each file is replaced atomically.
    writePrivateFile(keyPath_, key.text);
    writePrivateFile(certPath_, certificate);
}

void ClientCredentials::loadFromXml(std::istream& in) const
{
    boost::property_tree::ptree tree;
    // Malformed XML throws the parser's own exception from here, before storeFromReply runs; it
    // does not get the message prefix used for missing nodes.
    boost::property_tree::read_xml(in, tree);
    storeFromReply(tree);
}

} // namespace kyt
