/*
 * Builds and checks what goes to a time-series database over its HTTP write API. ParseInfluxUrl
 * checks a write address and records whether it uses TLS and the 2.x path. InfluxLine renders one
 * reading as a line with its time in nanoseconds. InfluxWords pulls a short error text out of a
 * reply body. ClassifyInfluxAnswer sorts a reply's status and body into written, retry, refused or
 * a bad line.
 */
#include "core/influx_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "core/readout.h"

namespace {
// The same rounding as the MQTT message: hundredths, shortest text.
std::string Value(double v) {
    char text[64];
    // to_chars without a precision gives the shortest text that reads back the same: 21.456 rounds
    // to 21.46 and prints "21.46", and 20.0 prints "20".
    const auto r = std::to_chars(text, text + sizeof text, std::round(v * 100) / 100);
    return std::string(text, r.ptr);
}

bool HostChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_'; }

// The value of `name` in a query "a=1&b=2", if it is there.
std::optional<std::string_view> Parameter(std::string_view query, std::string_view name) {
    // Pairs split on '&', then on '='. The first pair with the name wins, no percent-decoding is
    // done, and a name without '=' gives an empty value.
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

bool EndsWith(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}
}  // namespace

std::optional<InfluxUrl> ParseInfluxUrl(std::string_view url, std::string& why) {
    InfluxUrl u;
    u.url = std::string(url);
    std::string_view rest;
    // rfind(x, 0) can only match at position 0, so these are prefix tests.
    if (url.rfind("http://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("https://", 0) == 0) {
        rest = url.substr(8);
        u.tls = true;
    } else {
        why = "the address must begin with http:// or https://";
        return std::nullopt;
    }
    // The check covers the whole url, path and query included.
    if (std::any_of(url.begin(), url.end(), [](char c) { return c <= ' ' || c == 0x7F || c == '#'; })) {
        why = "the address holds a space, a control character or a '#'";
        return std::nullopt;
    }
    const auto slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    // The authority ends at the first '/', so an '@' in the path or query is not refused here.
    if (authority.find('@') != std::string_view::npos) {
        why = "no user name or password in the address: use OSTREL_INFLUX_USERNAME and OSTREL_INFLUX_TOKEN_FILE";
        return std::nullopt;
    }
    std::string_view host = authority, port;
    // A bracketed host: "[::1]:8086" gives host "::1" and port "8086". "[]" (close == 1) is
    // refused.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || close == 1) {
            why = "between '[' and ']' goes an IPv6 address";
            return std::nullopt;
        }
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                why = "after ']' only ':' and the port may follow";
                return std::nullopt;
            }
            port = authority.substr(close + 2);
        }
        if (!std::all_of(host.begin(), host.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; })) {
            why = "between '[' and ']' goes an IPv6 address";
            return std::nullopt;
        }
    } else {
        // The first ':' splits host from port, so an unbracketed IPv6 address fails the
        // host-character check.
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
        if (colon != std::string_view::npos && port.empty()) {
            why = "a port after ':'";
            return std::nullopt;
        }
        if (!std::all_of(host.begin(), host.end(), HostChar)) {
            why = "the host name holds a character that no host name has";
            return std::nullopt;
        }
    }
    if (host.empty()) {
        why = "no host in the address";
        return std::nullopt;
    }
    if (!port.empty()) {
        int n = 0;
        const auto r = std::from_chars(port.data(), port.data() + port.size(), n);
        // The whole text must be the number: "80x" and "+80" fail, as do 0 and 65536.
        if (r.ec != std::errc() || r.ptr != port.data() + port.size() || n < 1 || n > 65535) {
            why = "the port is a number from 1 to 65535";
            return std::nullopt;
        }
    }
    // No path after the host gives an empty target, which fails the /write test below.
    const std::string_view target = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    if (!EndsWith(path, "/write")) {
        why = "the address ends in the database's write path: /write?db=NAME (InfluxDB 1.x, VictoriaMetrics) or "
              "/api/v2/write?org=O&bucket=B (InfluxDB 2.x)";
        return std::nullopt;
    }
    // A precision parameter is refused even when it is empty.
    if (Parameter(query, "precision")) {
        why = "leave out precision: every line carries its time in nanoseconds";
        return std::nullopt;
    }
    u.v2 = EndsWith(path, "/api/v2/write");
    // VictoriaMetrics' own paths need no database; InfluxDB's always do.
    const bool victoria = path.find("/influx/") != std::string_view::npos;
    // For the 2.x path, org and bucket must both be present and non-empty, so "...?org=o&bucket="
    // is refused.
    if (!victoria && u.v2 && (!Parameter(query, "org") || !Parameter(query, "bucket") ||
                              Parameter(query, "org")->empty() || Parameter(query, "bucket")->empty())) {
        why = "InfluxDB 2.x writes to ...?org=ORGANISATION&bucket=BUCKET";
        return std::nullopt;
    }
    if (!victoria && !u.v2 && (!Parameter(query, "db") || Parameter(query, "db")->empty())) {
        why = "InfluxDB 1.x writes to .../write?db=DATABASE (VictoriaMetrics also takes /influx/write)";
        return std::nullopt;
    }
    return u;
}

// A reading at 1000 ms with only temperature 21.5 and seq 7 gives "ostrel,node=N
// temperature=21.5,seq=7i 1000000000\n".
std::string InfluxLine(const Reading& r, const std::string& node, std::uint64_t seq) {
    std::string line = "ostrel,node=" + node + " ";
    const auto field = [&line](const char* name, std::optional<double> v) {
        // A missing or non-finite value leaves its field out. Each field ends in ',', which is why
        // seq always comes last.
        if (!v || !std::isfinite(*v)) return;
        line += name;
        line += '=';
        line += Value(*v);
        line += ',';
    };
    field("temperature", r.temperature);
    field("humidity", r.humidity);
    // The dew point is written only when both values are present; field drops it if it is not
    // finite.
    if (r.temperature && r.humidity) field("dew_point", DewPoint(*r.temperature, *r.humidity));
    line += "seq=" + std::to_string(seq) + "i ";
    // Milliseconds times 10^6 give nanoseconds.
    line += std::to_string(static_cast<long long>(r.when) * 1000000LL);
    return line + "\n";
}

std::string InfluxWords(std::string_view body, std::size_t most) {
    // {"error":"..."} (1.x), {"code":"invalid","message":"..."} (2.x), plain text (VictoriaMetrics).
    std::string words(body);
    // Keys are tried in order and the first found wins. Its text runs to the next unescaped quote,
    // and each backslash keeps the next character as it is, so \" stays a quote but \n becomes the
    // letter n.
    for (const char* key : {"\"error\":\"", "\"message\":\""}) {
        const auto at = body.find(key);
        if (at == std::string_view::npos) continue;
        const std::size_t from = at + std::char_traits<char>::length(key);
        std::string text;
        for (std::size_t i = from; i < body.size() && body[i] != '"'; ++i) {
            if (body[i] == '\\' && i + 1 < body.size()) ++i;
            text += body[i];
        }
        words = text;
        break;
    }
    // Control characters become spaces so the text stays on one line, and trailing spaces are then
    // trimmed.
    for (char& c : words)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    while (!words.empty() && words.back() == ' ') words.pop_back();
    // Longer text is cut to `most` bytes and "..." is appended.
    if (words.size() > most) words = words.substr(0, most) + "...";
    return words;
}

InfluxAnswer ClassifyInfluxAnswer(long status, std::string_view body) {
    if (status >= 200 && status < 300) return InfluxAnswer::Written;
    // 0, 408, 429 and any status of 500 or above give Retry.
    if (status == 0 || status == 408 || status == 429 || status >= 500) return InfluxAnswer::Retry;
    if (status == 400 || status == 413 || status == 422) {
        // What is wrong with the request as a whole, whatever its lines.
        std::string lower(body);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Matching is by lowercase substring, so "authoriz" covers both "authorization" and
        // "unauthorized".
        for (const char* whole : {"database", "bucket", "organization", "retention policy not found", "authoriz",
                                  "token", "precision"})
            if (lower.find(whole) != std::string::npos) return InfluxAnswer::Refused;
        // No target-wide problem was named, so the lines themselves were rejected.
        return InfluxAnswer::BadLine;
    }
    // Any other status, such as 401 or 404, refuses the write as a whole.
    return InfluxAnswer::Refused;
}
