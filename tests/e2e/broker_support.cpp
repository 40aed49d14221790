/*
 * Helpers for end-to-end tests that run a real mosquitto broker and a mosquitto_sub client as
 * child processes on the loopback interface, then read back what the client wrote. Broker writes a
 * configuration into the given folder, starts the broker and polls its port until it accepts a
 * connection. Stop, Kill, Pause and Resume signal that child process; Stop and Kill also release
 * the Child, so the other calls need a Start in between. Subscriber logs every message it receives
 * to a text file. Received parses that file on each call, and Messages, On and Last narrow its
 * result.
 */
#include "broker_support.h"

#include <cstdlib>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <fstream>
#include <sstream>

#include "serial/link_support.h"

namespace {
// Returns whether a TCP connect to the loopback port succeeds; the socket is closed either way.
bool Accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}
}  // namespace

// The zeroed address asks for port 0, so the kernel chooses a port, which getsockname reads back
// into port. The socket is returned still bound.
int BindLoopback(int& port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return s;
}

int FreePort() {
    int port = 0;
    close(BindLoopback(port));
    return port;
}

// Polls every 50 ms until done returns true. It returns false once more than ms milliseconds have
// passed, and calls done at least once.
bool WaitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        SleepMs(50);
    }
    return true;
}

// extraConfig is written just before the persistence lines, so it must end with a newline.
// Persistence files go into the test folder, so a broker restarted on the same folder finds them.
Broker::Broker(const std::string& dir, int port, const std::string& extraConfig) : dir_(dir), port_(port) {
    // Run as root, mosquitto would change to its own user, who cannot read
    // the test's folder.
    std::ofstream(dir_ + "/mosquitto.conf") << (geteuid() == 0 ? "user root\n" : "") << "listener " << port_
                                            << " 127.0.0.1\n"
                                            << extraConfig << "persistence true\npersistence_location " << dir_
                                            << "/\n";
    Start();
}

void Broker::Start() {
    child_ = std::make_unique<Child>(std::vector<std::string>{OnPath("mosquitto"), "-c", dir_ + "/mosquitto.conf"},
                                     std::vector<std::string>{}, dir_ + "/broker.log");
    // Start returns once the port accepts a connection, or after 10 s.
    WaitUntil([&] { return Accepts(port_); }, 10000);
}

void Broker::Stop() {
    // SIGTERM lets the broker shut down in its own way, while Kill's SIGKILL does not. Each waits
    // up to 10 s for the process to end.
    kill(child_->Pid(), SIGTERM);
    child_->WaitFor(10000);
    child_.reset();
}

void Broker::Kill() {
    kill(child_->Pid(), SIGKILL);
    child_->WaitFor(10000);
    child_.reset();
}

// SIGSTOP freezes the broker while its sockets stay open, until Resume sends SIGCONT.
void Broker::Pause() { kill(child_->Pid(), SIGSTOP); }

void Broker::Resume() { kill(child_->Pid(), SIGCONT); }

// The -F format writes a timestamp, the topic and the payload on each line. -c with a fixed -i id
// keeps the session, so a subscriber restarted with the same id can get messages queued for it.
Subscriber::Subscriber(const std::string& dir, int port, const std::string& id)
    : out_(dir + "/" + id + ".txt"),
      child_({OnPath("mosquitto_sub"), "-h", "127.0.0.1", "-p", std::to_string(port), "-t", "#", "-F", "%U %t %p",
              "-q", "1", "-c", "-i", id},
             {}, out_) {}

std::vector<Subscriber::Message> Subscriber::Received() const {
    std::vector<Message> all;
    std::istringstream in(ReadFile(out_));
    for (std::string line; std::getline(in, line);) {
        // "<seconds>.<nanoseconds> <topic> <payload>"
        const auto first = line.find(' ');
        const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) continue;
        // The seconds, with their fraction, times 1000 are truncated to milliseconds. The payload
        // is everything after the second space, so "12.5 a/b x y" gives 12500, "a/b" and "x y".
        const double at = std::atof(line.substr(0, first).c_str());
        all.push_back({static_cast<std::int64_t>(at * 1000), line.substr(first + 1, second - first - 1),
                       line.substr(second + 1)});
    }
    return all;
}

std::vector<std::pair<std::string, std::string>> Subscriber::Messages() const {
    std::vector<std::pair<std::string, std::string>> all;
    for (const Message& m : Received()) all.emplace_back(m.topic, m.payload);
    return all;
}

std::vector<std::string> Subscriber::On(const std::string& topic) const {
    std::vector<std::string> payloads;
    for (const auto& [t, p] : Messages())
        if (t == topic) payloads.push_back(p);
    return payloads;
}

// Returns the empty string when nothing arrived on the topic.
std::string Subscriber::Last(const std::string& topic) const {
    const auto all = On(topic);
    return all.empty() ? "" : all.back();
}
