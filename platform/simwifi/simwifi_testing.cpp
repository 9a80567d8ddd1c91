/*
 * Gives tests their side of the simulated driver: they replace its state, read back its state and
 * journal, and send wireless events to programs listening on netlink. The helpers that touch the
 * files take the same lock as the driver's requests, each for its own duration. requestBytes()
 * turns a private request's journal line back into the bytes of its data union. customEvent() and
 * scanDone() build event bytes that injectWireless() wraps in a link message and multicasts, which
 * it refuses to do outside a private network namespace.
 */
#include "simwifi_testing.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
    // Also creates the directory, so it must come before the file is opened.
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

// Takes no lock itself: the two calls lock in turn, and holding one here would block them forever,
// as flock() treats each open of the lock file as a separate holder.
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

// A journal that does not exist yet gives an empty list.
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
    // The driver creates the file again at its next request.
    unlink(SIMWIFI_JOURNAL);
}

std::vector<unsigned char> requestBytes(const std::string &line)
{
    std::istringstream words(line);
    std::string kind, ifname, cmd, hex;
    words >> kind >> ifname >> cmd >> hex;
    // Starts as zeros, which restores the trailing ones the journal cuts off.
    std::vector<unsigned char> bytes(5104, 0);
    for (size_t i = 0; i + 1 < hex.size() && i / 2 < bytes.size(); i += 2)
        bytes[i / 2] = (unsigned char)std::stoul(hex.substr(i, 2), nullptr, 16);
    return bytes;
}

namespace {

using Bytes = std::vector<unsigned char>;

// Lowest byte first: 0x8C02 in two bytes gives 02 8c.
void putLe(Bytes &b, unsigned long v, int n)
{
    for (int i = 0; i < n; i++)
        b.push_back((unsigned char)(v >> (8 * i)));
}

void attr(Bytes &b, unsigned short type, const Bytes &payload)
{
    // The length counts the header but not the padding: "ath0" with its terminator gives 9, and
    // the attribute takes up 12 bytes. Padding is measured from the start of b, so b must be a
    // multiple of four long on entry.
    putLe(b, 4 + payload.size(), 2);
    putLe(b, type, 2);
    b.insert(b.end(), payload.begin(), payload.end());
    while (b.size() % 4)
        b.push_back(0);
}

// Our network namespace is not the parent's (which started us on the
// machine's namespace), nor the first process's when that can be read.
bool privateNetworkNamespace()
{
    struct stat self, other;
    std::string parent = "/proc/" + std::to_string(getppid()) + "/ns/net";

    // If either namespace cannot be read the answer is false, and injection is refused.
    if (stat("/proc/self/ns/net", &self) != 0 || stat(parent.c_str(), &other) != 0 ||
        self.st_ino == other.st_ino)
        return false;
    return stat("/proc/1/ns/net", &other) != 0 || self.st_ino != other.st_ino;
}

} // namespace

Bytes customEvent(unsigned short id, const Bytes &data)
{
    Bytes b;
    putLe(b, 8 + data.size(), 2);
    putLe(b, 0x8C02, 2);
    putLe(b, data.size(), 2);
    putLe(b, id, 2);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes scanDone()
{
    Bytes b;
    putLe(b, 8, 2);
    putLe(b, 0x8B19, 2);
    putLe(b, 0, 4);
    return b;
}

void injectWireless(const std::string &ifname, const Bytes &events)
{
    if (!privateNetworkNamespace())
        throw std::runtime_error("simwifi: wireless events are injected only in a private network namespace");
    Bytes body;
    putLe(body, 0, 4);         // family, pad, type
    putLe(body, 0, 4);         // index
    putLe(body, 1, 4); // flags
    putLe(body, 0, 4);         // change
    attr(body, IFLA_IFNAME, Bytes(ifname.c_str(), ifname.c_str() + ifname.size() + 1));
    attr(body, IFLA_WIRELESS, events);
    Bytes msg;
    // The length includes this 16-byte header, so the body must be complete by now.
    putLe(msg, 16 + body.size(), 4);
    putLe(msg, RTM_NEWLINK, 2);
    putLe(msg, 0, 2); // no NLM_F_REQUEST: the kernel ignores the copy addressed to it
    putLe(msg, 0, 4);
    putLe(msg, 0, 4);
    msg.insert(msg.end(), body.begin(), body.end());

    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        throw std::runtime_error("simwifi: cannot open a netlink socket");
    struct sockaddr_nl to = {};
    to.nl_family = AF_NETLINK;
    to.nl_groups = RTMGRP_LINK;
    ssize_t sent = sendto(fd, msg.data(), msg.size(), 0, (struct sockaddr *)&to, sizeof(to));
    // Closed before the check, so that the exception does not leak the socket.
    close(fd);
    if (sent != (ssize_t)msg.size())
        throw std::runtime_error("simwifi: cannot multicast the link message");
}

} // namespace simwifi_testing
