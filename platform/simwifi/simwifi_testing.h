// Test helper: sets the simulated driver's state and reads its journal.
// Tests that use it run ISOLATED, so /run/simwifi is private to the case.
#pragma once

#include <string>
#include <vector>

namespace simwifi_testing {

// Replaces the whole state (lines as in simwifi.h) and empties the journal.
void reset(const std::string &state);
// Replaces the state and keeps the journal.
void setState(const std::string &state);
std::string state();
std::vector<std::string> journal();
void clearJournal();

// The data union of a journaled private request, decoded from its hex text
// (5,104 bytes, zero past what the journal holds).
std::vector<unsigned char> requestBytes(const std::string &journalLine);

// The driver's wireless events for ifname (see simwifi.py), multicast to
// the rtnetlink link group as an RTM_NEWLINK.  Throws outside a private
// network namespace, where every link listener of the machine would see them.
void injectWireless(const std::string &ifname, const std::vector<unsigned char> &events);
// A custom event of the driver, and the end of an active scan.
std::vector<unsigned char> customEvent(unsigned short id, const std::vector<unsigned char> &data);
std::vector<unsigned char> scanDone();

} // namespace simwifi_testing
