#pragma once
// A real mosquitto broker started by a test on a free loopback port, and
// mosquitto_sub reading what is published there.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "program_support.h"

int FreePort();
// A TCP socket bound to a free loopback port (its number in `port`), not yet listening.
int BindLoopback(int& port);
// Polls `done` every 50 ms for at most `ms`.
bool WaitUntil(const std::function<bool()>& done, int ms);

// mosquitto on a port of its own, with its sessions kept across a restart;
// `extraConfig` lines go into its configuration.
class Broker {
public:
    Broker(const std::string& dir, int port, const std::string& extraConfig = "allow_anonymous true\n");
    void Start();
    void Stop();
    // SIGKILL: no goodbye to clients, no last save of its sessions.
    void Kill();
    // SIGSTOP / SIGCONT: a broker that holds its connections and answers nothing.
    void Pause();
    void Resume();
    int Port() const { return port_; }
    std::string Url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

private:
    std::string dir_;
    int port_;
    std::unique_ptr<Child> child_;
};

// mosquitto_sub on every topic, one "topic payload" line each, its session
// kept (QoS 1, a fixed id) so that it gets what it missed while reconnecting.
class Subscriber {
public:
    Subscriber(const std::string& dir, int port, const std::string& id = "test-subscriber");
    struct Message {
        std::int64_t arrivedMs;  // when mosquitto_sub had it, ms since the epoch
        std::string topic, payload;
    };
    std::vector<Message> Received() const;
    std::vector<std::pair<std::string, std::string>> Messages() const;
    std::vector<std::string> On(const std::string& topic) const;
    std::string Last(const std::string& topic) const;

private:
    std::string out_;
    Child child_;
};
