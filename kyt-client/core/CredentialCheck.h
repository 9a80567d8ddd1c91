// Checks a client certificate and private key received from the server
// before they replace the stored ones.
#pragma once

#include <cstddef>
#include <string>

namespace kyt {

// Certificates that may follow the device's own in the certificate text.
constexpr std::size_t maxChainCertificates = 4;

// True when the certificate text holds one certificate for the device (valid
// now, not a CA, not self-signed) followed by at most a short chain, and the
// key parses and belongs to that certificate; otherwise false with the
// reason in why. Such credentials could never open a session, and once stored
// the client would not ask for others. Never asks for a pass phrase.
bool checkCredentialPair(const std::string& certPem, const std::string& keyPem, std::string& why);

// Turns in a row on which the server refuses the stored client certificate
// before it is given up.
constexpr int clientCertRefusalsBeforePurge = 3;

// Called after each turn of the state machine with what the transport saw of
// the client certificate on that turn. Refusals on consecutive turns are
// counted and logged; at clientCertRefusalsBeforePurge the stored
// credentials are purged, so that the next turn enrols again (at the pace of
// the turns' waits). A turn on which the certificate was accepted starts
// the count anew. Answers true when it purged.
bool noteClientCertTurn(bool refused, bool accepted);

} // namespace kyt
