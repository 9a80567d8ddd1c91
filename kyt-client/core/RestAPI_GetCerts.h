// The certificate request: a device without client credentials asks the
// server for a certificate and key, proving itself with an HMAC over the
// request line, the request time and its device id.
#pragma once

#include "RestAPIAction.h"

#include <cstddef>
#include <string>

namespace kyt {

class RestAPI_GetCerts : public RestAPIAction {
public:
    RestAPI_GetCerts();
    ~RestAPI_GetCerts() override;

    // "Quiren-Auth: " + base64 of HMAC-SHA1(provisioned key, prefix), where
    // prefix is "GET " + url (less a final ":443") + the path, the request
    // time in seconds and the device id, each ended by a line feed. Throws
    // ProvisioningError when the provisioned key cannot be read; perform()
    // passes it on before anything is sent.
    std::string createAuthHeader() const;

protected:
    void buildRequest() override;
    // Stores the received certificate and key once the envelope says OK and
    // the two belong together.
    bool onResponse() override;
};

// Standard base64 with '=' fill, no line breaks (for short inputs).
std::string base64Encode(const unsigned char* data, std::size_t length);

} // namespace kyt
