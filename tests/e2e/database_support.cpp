/*
 * Starts influxd or victoria-metrics as a child process on free loopback ports, waits until it
 * answers its health check, and reads back what it stores through its query or export API. The
 * rows are folded into one point per millisecond time, with a count of how often each time
 * appeared. All HTTP goes through HttpRequest, a blocking HTTP/1.0 exchange that reads until the
 * peer closes, so every server it talks to must end the connection after answering. FailingProxy's
 * single background thread accepts and serves one connection at a time, either forwarding the
 * request upstream or answering with the status last given to AnswerWith. Stop, Kill, Pause and
 * Resume act on the child from the last Start.
 */
#include "database_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstring>
#include <fstream>
#include <sstream>

#include "broker_support.h"
#include "serial/link_support.h"

namespace {
// The timeouts set here also bound the later send and recv, so a peer frozen by SIGSTOP makes recv
// fail after timeoutMs instead of blocking; 10000 ms becomes tv {10, 0}. A failed connect gives
// -1.
int ConnectLoopback(int port, int timeoutMs) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the test process.
bool SendAll(int s, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = send(s, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Stops at the peer's close, an error or the receive timeout, returning whatever arrived before
// that.
std::string ReadToEnd(int s) {
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    return all;
}
}  // namespace

// The first line is skipped as the header. A line counts only when its first comma field parses as
// an ISO time with milliseconds and it has at least three fields; the second field is the
// temperature and the third the humidity.
std::vector<StoredPoint> RecordedPoints(const std::string& path) {
    std::vector<StoredPoint> rows;
    std::istringstream in(ReadFile(path));
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        const QStringList f = QString::fromStdString(line).split(QLatin1Char(','));
        const QDateTime t = QDateTime::fromString(f.value(0), Qt::ISODateWithMs);
        if (!t.isValid() || f.size() < 3) continue;  // a note
        rows.emplace_back(t.toMSecsSinceEpoch(), f[1].toDouble(), f[2].toDouble());
    }
    return rows;
}

// Keeps the unreserved characters and percent-encodes every other byte, so a space becomes "%20"
// and a single quote "%27".
std::string UrlEncoded(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            // hex holds '%', two hex digits and the terminator.
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Returns 0 when the connect fails or the response does not begin with an HTTP status line.
// Because the request is HTTP/1.0 without keep-alive, the server closes after answering, which is
// what ReadToEnd waits for. `answer` is left untouched whenever 0 is returned.
int HttpRequest(int port, const std::string& method, const std::string& target, const std::string& body,
                std::string* answer, int timeoutMs) {
    const int s = ConnectLoopback(port, timeoutMs);
    if (s < 0) return 0;
    const std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string response;
    if (SendAll(s, request)) response = ReadToEnd(s);
    close(s);
    int status = 0;
    // %*s skips the version, so "HTTP/1.1 204 No Content" yields 204.
    if (std::sscanf(response.c_str(), "HTTP/%*s %d", &status) != 1) return 0;
    const auto head = response.find("\r\n\r\n");
    if (answer != nullptr) *answer = head == std::string::npos ? "" : response.substr(head + 4);
    return status;
}

std::string TimeSeriesDb::Program(Kind kind) { return OnPath(kind == Kind::Influx ? "influxd" : "victoria-metrics"); }

// InfluxDB also needs a free port for its RPC bind address. Its metadata, data and WAL are put
// under dir, and usage reporting, query and HTTP logging and the monitor store are turned off.
TimeSeriesDb::TimeSeriesDb(Kind kind, const std::string& dir) : kind_(kind), dir_(dir), port_(FreePort()) {
    if (kind_ == Kind::Influx) {
        rpcPort_ = FreePort();
        std::ofstream(dir_ + "/influxdb.conf")
            << "reporting-disabled = true\nbind-address = \"127.0.0.1:" << rpcPort_ << "\"\n"
            << "[meta]\n  dir = \"" << dir_ << "/meta\"\n  logging-enabled = false\n"
            << "[data]\n  dir = \"" << dir_ << "/data\"\n  wal-dir = \"" << dir_ << "/wal\"\n"
            << "  query-log-enabled = false\n"
            << "[monitor]\n  store-enabled = false\n"
            << "[http]\n  bind-address = \"127.0.0.1:" << port_ << "\"\n  log-enabled = false\n";
    }
    Start();
    // Both WriteUrl and Points name the database test, so it is created once the server answers;
    // the result is not checked.
    if (kind_ == Kind::Influx)
        HttpRequest(port_, "POST", "/query?q=" + UrlEncoded("CREATE DATABASE test"), "");
}

void TimeSeriesDb::Start() {
    std::vector<std::string> argv;
    if (kind_ == Kind::Influx) {
        argv = {Program(kind_), "-config", dir_ + "/influxdb.conf"};
    } else {
        // A point written twice (a batch sent again after a lost answer) is
        // one point, as InfluxDB keeps it.
        argv = {Program(kind_), "-httpListenAddr", "127.0.0.1:" + std::to_string(port_), "-storageDataPath",
                dir_ + "/vm", "-dedup.minScrapeInterval", "1ms", "-retentionPeriod", "100y"};
    }
    child_ = std::make_unique<Child>(argv, std::vector<std::string>{}, dir_ + "/database.log");
    // Waits up to 30 s for any 2xx answer (dividing by 100 accepts both 200 and 204); a 0 for no
    // answer fails the test. The wait's result is ignored.
    WaitUntil([&] { return HttpRequest(port_, "GET", kind_ == Kind::Influx ? "/ping" : "/health", "") / 100 == 2; },
              30000);
}

// SIGTERM lets the database shut down in order, within at most 20 s; Kill below gives it no
// shutdown at all.
void TimeSeriesDb::Stop() {
    kill(child_->Pid(), SIGTERM);
    child_->WaitFor(20000);
    child_.reset();
}

void TimeSeriesDb::Kill() {
    kill(child_->Pid(), SIGKILL);
    child_->WaitFor(10000);
    child_.reset();
}

// A stopped process keeps its sockets, so the kernel still completes connections while no answer
// ever comes, and clients wait until their own timeouts.
void TimeSeriesDb::Pause() { kill(child_->Pid(), SIGSTOP); }
void TimeSeriesDb::Resume() { kill(child_->Pid(), SIGCONT); }

std::string TimeSeriesDb::Log() const { return ReadFile(dir_ + "/database.log"); }

// Port 0 means the database's own port, anything else a proxy's. VictoriaMetrics takes the same
// line protocol at /influx/write.
std::string TimeSeriesDb::WriteUrl(int port) const {
    const std::string at = "http://127.0.0.1:" + std::to_string(port != 0 ? port : port_);
    return kind_ == Kind::Influx ? at + "/write?db=test" : at + "/influx/write";
}

// Rows are keyed by time, so a repeated time keeps the last values read while seen counts every
// row. The std::map yields the points oldest first. Any non-200 answer gives an empty result.
std::vector<StoredPoint> TimeSeriesDb::Points(const std::string& node, std::map<std::int64_t, int>* copies) const {
    std::map<std::int64_t, std::pair<double, double>> byTime;  // temperature, humidity
    std::map<std::int64_t, int> seen;
    std::string body;
    if (kind_ == Kind::Influx) {
        const std::string q = "SELECT temperature, humidity FROM ostrel WHERE node = '" + node + "'";
        if (HttpRequest(port_, "GET", "/query?db=test&epoch=ms&q=" + UrlEncoded(q), "", &body) != 200) return {};
        const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
        // Only the first statement's result is read; each row is [time, temperature, humidity] in
        // the order the SELECT names them, with times in ms because of epoch=ms.
        for (const auto series : answer[QStringLiteral("results")].toArray()[0].toObject()[QStringLiteral("series")].toArray())
            for (const auto row : series.toObject()[QStringLiteral("values")].toArray()) {
                const QJsonArray r = row.toArray();
                const auto t = static_cast<std::int64_t>(r[0].toDouble());
                byTime[t] = {r[1].toDouble(), r[2].toDouble()};
                ++seen[t];
            }
    } else {
        // Forcing a flush lets export see recently written samples. Export sends one JSON series
        // per line, with parallel values and timestamps arrays. Copies are counted from the
        // temperature series only, so a point is counted once although it lives in two series; a
        // time that only one series has keeps 0 for the other value.
        HttpRequest(port_, "GET", "/internal/force_flush", "");
        const std::string match = "{__name__=~\"ostrel_(temperature|humidity)\",node=\"" + node + "\"}";
        if (HttpRequest(port_, "GET", "/api/v1/export?match[]=" + UrlEncoded(match), "", &body) != 200) return {};
        std::istringstream lines(body);
        for (std::string line; std::getline(lines, line);) {
            const QJsonObject series = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            const bool temperature =
                series[QStringLiteral("metric")].toObject()[QStringLiteral("__name__")].toString() ==
                QStringLiteral("ostrel_temperature");
            const QJsonArray values = series[QStringLiteral("values")].toArray();
            const QJsonArray times = series[QStringLiteral("timestamps")].toArray();
            for (qsizetype i = 0; i < times.size(); ++i) {
                const auto t = static_cast<std::int64_t>(times[i].toDouble());
                (temperature ? byTime[t].first : byTime[t].second) = values[i].toDouble();
                if (temperature) ++seen[t];
            }
        }
    }
    std::vector<StoredPoint> points;
    for (const auto& [t, v] : byTime) points.emplace_back(t, v.first, v.second);
    if (copies != nullptr) *copies = seen;
    return points;
}

FailingProxy::FailingProxy(int upstream) : upstream_(upstream) {
    // BindLoopback fills port_. The 100 ms poll timeout lets the thread notice quit_ within about
    // that long; clients are served one at a time, so a slow upstream delays the next accept.
    listener_ = BindLoopback(port_);
    listen(listener_, 16);
    thread_ = std::thread([this] {
        while (!quit_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) Serve(client);
        }
    });
}

// The join also waits for a Serve in progress, which is bounded by its socket timeouts.
FailingProxy::~FailingProxy() {
    quit_ = true;
    thread_.join();
    close(listener_);
}

void FailingProxy::Serve(int client) {
    // The 5 s receive timeout keeps a client that never finishes its request from holding the
    // thread; without a complete head the connection is closed unanswered.
    timeval tv{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The request's head, then as much of its body as it says it has.
    std::string request;
    char buffer[65536];
    std::size_t headEnd = std::string::npos;
    while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    if (headEnd == std::string::npos) {
        close(client);
        return;
    }
    std::size_t length = 0;
    // "Content-Length: " is 16 characters and is searched for only inside the head. A head ending
    // at offset 100 with a length of 50 means reading until 154 bytes are held.
    if (const auto at = request.find("Content-Length: "); at != std::string::npos && at < headEnd)
        length = std::strtoul(request.c_str() + at + 16, nullptr, 10);
    while (request.size() < headEnd + 4 + length) {
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string response;
    // status_ is read once per request. Every answer given by the proxy itself is counted and
    // closes the connection.
    if (const int status = status_; status != 0) {
        ++answered_;
        response = "HTTP/1.1 " + std::to_string(status) + " Trouble\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else if (const int up = ConnectLoopback(upstream_, 15000); up >= 0) {
        // headEnd + 2 falls just after the last header line's CRLF. The added header makes
        // upstream close after answering, which ReadToEnd needs in order to return. An unreachable
        // upstream leaves response empty, so the client sees a close with no answer.
        request.insert(headEnd + 2, "Connection: close\r\n");
        if (SendAll(up, request)) response = ReadToEnd(up);
        close(up);
    }
    SendAll(client, response);
    close(client);
}
