#pragma once
// Debian's real time-series databases started by a test on free loopback
// ports (InfluxDB 1.x's influxd, VictoriaMetrics), what they hold read back
// over their HTTP APIs, and a proxy that can stand between a writer and one
// of them and answer for it with an error of its own.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "program_support.h"

// A plain HTTP/1.0 request to 127.0.0.1:`port`: the status (0 for no
// answer) and the body into `body`.
int HttpRequest(int port, const std::string& method, const std::string& target, const std::string& body,
                std::string* answer = nullptr, int timeoutMs = 10000);
// "a b" as a query parameter's value ("a%20b").
std::string UrlEncoded(const std::string& text);

// A measurement as a database or a recording holds it: its time (ms), its
// temperature and its humidity.
using StoredPoint = std::tuple<std::int64_t, double, double>;
// The measurements of a recording, in its order; notes and the header left out.
std::vector<StoredPoint> RecordedPoints(const std::string& path);

class TimeSeriesDb {
public:
    enum class Kind { Influx, Victoria };
    TimeSeriesDb(Kind kind, const std::string& dir);
    // The program's name on PATH, "" when it is not installed.
    static std::string Program(Kind kind);
    static const char* Name(Kind kind) { return kind == Kind::Influx ? "InfluxDB 1.x" : "VictoriaMetrics"; }
    void Start();
    void Stop();
    void Kill();
    void Pause();
    void Resume();
    int Port() const { return port_; }
    // The write address a logger is given (port: another, a proxy's).
    std::string WriteUrl(int port = 0) const;
    // Every point of `node`, oldest first, and how many each time has (a
    // copy of one is two).
    std::vector<StoredPoint> Points(const std::string& node, std::map<std::int64_t, int>* copies = nullptr) const;
    // What the database said on its output.
    std::string Log() const;

private:
    Kind kind_;
    std::string dir_;
    int port_;
    int rpcPort_ = 0;
    std::unique_ptr<Child> child_;
};

// Forwards each request to 127.0.0.1:`upstream`, one connection a request,
// unless told to answer them itself with `status`.
class FailingProxy {
public:
    explicit FailingProxy(int upstream);
    ~FailingProxy();
    int Port() const { return port_; }
    // 0: forward; else answer every request with this status.
    void AnswerWith(int status) { status_ = status; }
    int Answered() const { return answered_; }  // requests answered with the status

private:
    void Serve(int client);
    int upstream_, port_ = 0, listener_ = -1;
    std::atomic<int> status_{0}, answered_{0};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};
