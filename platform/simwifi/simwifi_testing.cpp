#include "simwifi_testing.h"

#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "simwifi.h"
#include "simwifi_lock.h"

namespace simwifi_testing {

using simwifi_internal::Lock;

void setState(const std::string &text)
{
    Lock lock;
    std::string tmp = std::string(SIMWIFI_STATE) + ".test";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        if (!out)
            throw std::runtime_error("cannot write " + tmp);
    }
    if (rename(tmp.c_str(), SIMWIFI_STATE) != 0)
        throw std::runtime_error("cannot replace " SIMWIFI_STATE);
}

void reset(const std::string &text)
{
    setState(text);
    clearJournal();
}

std::string state()
{
    Lock lock;
    std::ifstream in(SIMWIFI_STATE);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> journal()
{
    Lock lock;
    std::vector<std::string> lines;
    std::ifstream in(SIMWIFI_JOURNAL);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void clearJournal()
{
    Lock lock;
    unlink(SIMWIFI_JOURNAL);
}

std::vector<unsigned char> requestBytes(const std::string &line)
{
    std::istringstream words(line);
    std::string kind, ifname, cmd, hex;
    words >> kind >> ifname >> cmd >> hex;
    std::vector<unsigned char> bytes(5104, 0);
    for (size_t i = 0; i + 1 < hex.size() && i / 2 < bytes.size(); i += 2)
        bytes[i / 2] = (unsigned char)std::stoul(hex.substr(i, 2), nullptr, 16);
    return bytes;
}

} // namespace simwifi_testing
