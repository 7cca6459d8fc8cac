// A web server on 127.0.0.1 whose downloads never finish: it answers every request with a
// body of the size given on the command line and sends it a kilobyte at a time, ten times a
// second, all but the last kilobyte. Prints "port N" once it listens, then the request line
// of each request. Runs until killed.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

bool sendAll(int socket, const std::string& data)
{
    for (size_t sent = 0; sent < data.size();) {
        const ssize_t n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// The request's head, or empty when the client went away first.
std::string readHead(int socket)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(socket, buffer, sizeof buffer);
        if (n <= 0)
            return {};
        request.append(buffer, size_t(n));
    }
    return request;
}

void trickle(int client, long long size)
{
    const std::string request = readHead(client);
    if (request.empty())
        return;
    std::printf("%s\n", request.substr(0, request.find("\r\n")).c_str());
    std::fflush(stdout);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
        + std::to_string(size) + "\r\n\r\n";
    if (!sendAll(client, head))
        return;
    const std::string chunk(1024, 'x');
    for (long long sent = 0; sent + 2 * (long long)chunk.size() <= size; sent += (long long)chunk.size()) {
        if (!sendAll(client, chunk))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Held open, the last bytes never sent, until the client gives up.
    readHead(client);
}

} // namespace

int main(int argc, char** argv)
{
    const long long size = argc == 2 ? std::atoll(argv[1]) : 0;
    if (size <= 0) {
        std::fprintf(stderr, "usage: %s <announced body size>\n", argv[0]);
        return 2;
    }
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(server, 8) != 0 || ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("trickle-http-server");
        return 1;
    }
    std::printf("port %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept(server, nullptr, nullptr);
        if (client < 0)
            continue;
        trickle(client, size);
        ::close(client);
    }
}
