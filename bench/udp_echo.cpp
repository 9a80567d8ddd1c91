// The reference of the running daemon's benchmark: a process that does the
// least a UDP daemon does per datagram (wait, receive, answer with what it
// received).
//
//     udp_echo ADDRESS PORT
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: udp_echo ADDRESS PORT\n");
        return 2;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(atoi(argv[2])));
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (inet_pton(AF_INET, argv[1], &sa.sin_addr) != 1 || fd < 0 ||
        bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        perror("udp_echo");
        return 1;
    }
    char buf[4096];
    for (;;) {
        // Waits as a daemon's loop does, with a time limit.
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1000) != 1)
            continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n >= 0)
            sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr *>(&from), len);
    }
}
