// The device's TLS client certificate and key files, and the two values
// provisioned for the certificate request: the HMAC key and the pass phrase
// shared with the management server. The provisioned values live only in a
// root-only file and are never logged or shown.
#pragma once

#include <array>
#include <istream>
#include <stdexcept>
#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/property_tree/ptree_fwd.hpp>

namespace kyt {

// The provisioning file is missing, malformed or readable by others. The
// certificate request cannot be made; the state machine takes this as a
// failed authentication, not as a reason to end the program.
class ProvisioningError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ClientCredentials {
public:
    static constexpr const char* provisionPath = "/config/auth/kyt-client-provision";
    static constexpr std::size_t hmacKeyLength = 20;
    static constexpr std::size_t passPhraseLength = 12;
    using HmacKey = std::array<unsigned char, hmacKeyLength>;

    ClientCredentials();
    ~ClientCredentials();
    ClientCredentials(const ClientCredentials&) = default;
    ClientCredentials& operator=(const ClientCredentials&) = default;

    // Adds "client-cert" and "client-priv-key", stored into the two paths.
    void addOptions(boost::program_options::options_description& options);

    // Both files can be opened for reading (the key is checked only when
    // the certificate is there); with log each check is logged.
    bool exist(bool log) const;

    const std::string& getCertPath() const;
    const std::string& getKeyPath() const;

    // Whether the provisioning file holds valid values; when not, a level-3
    // line says why (missing, accessible by others, malformed).
    bool hasProvisioned() const;
    // The provisioned values, read from the provisioning file at each call;
    // throw ProvisioningError (after the level-3 line) when it is unusable.
    HmacKey getHmacKey() const;
    std::string getPassPhrase() const;

    // Deletes both files; failures are joined into one std::runtime_error.
    void purge() const;
    // Logs both files' contents at level 7 (the "show-client-creds" option).
    void show() const;
    std::string readCert() const;
    std::string readKey() const;

    // Stores certificate and key of the certificate request's reply
    // ("result.data.deviceCertificate"); the key file is written privately.
    void storeFromReply(const boost::property_tree::ptree& reply) const;
    void loadFromXml(std::istream& in) const;

private:
    std::string certPath_;
    std::string keyPath_;
};

} // namespace kyt
