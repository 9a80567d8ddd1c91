// Checks a client certificate and private key received from the server
// before they replace the stored ones.
#pragma once

#include <string>

namespace kyt {

// True when both PEM texts parse and the key belongs to the certificate;
// otherwise false with the reason in why. Never asks for a pass phrase.
bool checkCredentialPair(const std::string& certPem, const std::string& keyPem, std::string& why);

} // namespace kyt
