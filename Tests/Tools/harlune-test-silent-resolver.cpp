// A name server that takes every question and never answers, as a hung resolver does: it
// listens on UDP and TCP port 53 of the address given, prints "ready", and reads until killed.
// Usage: harlune-test-silent-resolver ADDRESS
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

int bound(int type, const char* address)
{
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(53);
    if (::inet_pton(AF_INET, address, &where.sin_addr) != 1)
        return -1;
    const int fd = ::socket(AF_INET, type, 0);
    const int yes = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0
        || ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
        return -1;
    if (type == SOCK_STREAM && ::listen(fd, 64) != 0)
        return -1;
    return fd;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ADDRESS\n", argv[0]);
        return 2;
    }
    const int udp = bound(SOCK_DGRAM, argv[1]);
    const int tcp = bound(SOCK_STREAM, argv[1]);
    if (udp < 0 || tcp < 0) {
        std::perror("harlune-test-silent-resolver: cannot listen on port 53");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::vector<pollfd> watched{{udp, POLLIN, 0}, {tcp, POLLIN, 0}};
    char buffer[4096];
    while (::poll(watched.data(), watched.size(), -1) >= 0) {
        for (size_t i = 0; i < watched.size(); ++i) {
            if (!(watched[i].revents & POLLIN))
                continue;
            if (watched[i].fd == tcp) // connections are kept open and never answered
                watched.push_back({::accept(tcp, nullptr, nullptr), POLLIN, 0});
            else if (::read(watched[i].fd, buffer, sizeof buffer) == 0 && watched[i].fd != udp)
                watched[i].events = 0;
        }
    }
    return 0;
}
