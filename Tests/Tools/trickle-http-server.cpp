// A web server on 127.0.0.1 for downloads of the tests.
//   trickle-http-server SIZE                   downloads that never finish: every request gets a
//                                              body of SIZE bytes, sent a kilobyte at a time, ten
//                                              times a second, all but the last kilobyte
//   trickle-http-server --file PATH [--no-length]
//                                              every request gets the file at once; without its
//                                              length, the body then ends as the connection closes
// Prints "port N" once it listens, then the request line of each request. Runs until killed.
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <sstream>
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

// Reads the request and prints its first line; false when the client went away first.
bool takeRequest(int client)
{
    const std::string request = readHead(client);
    if (request.empty())
        return false;
    std::printf("%s\n", request.substr(0, request.find("\r\n")).c_str());
    std::fflush(stdout);
    return true;
}

void trickle(int client, long long size)
{
    if (!takeRequest(client))
        return;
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

void serveFile(int client, const std::string& body, bool withLength)
{
    if (!takeRequest(client))
        return;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    if (withLength)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    sendAll(client, head + "\r\n" + body);
}

// What to answer each client with, from the command line; empty when it makes no sense.
std::function<void(int)> answerFrom(int argc, char** argv)
{
    const std::string mode = argc >= 2 ? argv[1] : "";
    if (mode == "--file" && (argc == 3 || (argc == 4 && std::string(argv[3]) == "--no-length"))) {
        std::ifstream file(argv[2], std::ios::binary);
        std::ostringstream body;
        body << file.rdbuf();
        if (!file)
            return {};
        return [body = body.str(), withLength = argc == 3](int client) { serveFile(client, body, withLength); };
    }
    const long long size = argc == 2 ? std::atoll(argv[1]) : 0;
    if (size <= 0)
        return {};
    return [size](int client) { trickle(client, size); };
}

} // namespace

int main(int argc, char** argv)
{
    const std::function<void(int)> answer = answerFrom(argc, argv);
    if (!answer) {
        std::fprintf(stderr, "usage: %s <announced body size> | --file <path> [--no-length]\n", argv[0]);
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
        answer(client);
        ::close(client);
    }
}
