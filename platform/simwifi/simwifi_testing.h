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

} // namespace simwifi_testing
