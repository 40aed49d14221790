#pragma once
// What the programs write to a time-series database, as text: the write
// address (InfluxDB 1.x and 2.x, VictoriaMetrics) and one line of InfluxDB's
// line protocol per measurement. No network here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/reading.h"

struct InfluxUrl {
    std::string url;  // as given: what every request is sent to
    bool tls = false;
    bool v2 = false;  // .../api/v2/write: its token goes as "Token ..."
};
// "http[s]://host[:port]/write?db=NAME" (InfluxDB 1.x),
// "http[s]://host[:port]/api/v2/write?org=O&bucket=B" (2.x), or
// VictoriaMetrics' "/write", "/influx/write", "/api/v2/write" (which need no
// database). A prefix before the path is kept (a proxy's). None, with the
// reason, for anything else: another scheme, a user or password in the
// address, a precision of its own (the lines carry nanoseconds), no database.
std::optional<InfluxUrl> ParseInfluxUrl(std::string_view url, std::string& why);

// "ostrel,node=room1 temperature=21.75,humidity=45.6,dew_point=9.12,seq=41i 1797385624405000000\n":
// the node as a tag, each value the reading holds as a field (the same
// values as the MQTT message), the node's sequence number, and the
// measurement's own time in nanoseconds (InfluxDB's default precision).
std::string InfluxLine(const Reading& reading, const std::string& node, std::uint64_t seq);

// How a database's answer to a write is taken.
enum class InfluxAnswer {
    Written,   // 2xx: every line is in
    Retry,     // away, slow, 5xx, 429: the same lines again later
    BadLine,   // 400/422 for what a line holds: that line can never be written
    Refused,   // any other 4xx (authorisation, no such database): again later, said
};
// `status` the HTTP status (0: no answer at all), `body` what it said.
InfluxAnswer ClassifyInfluxAnswer(long status, std::string_view body);
// The database's words from an answer's body, on one line and at most
// `most` bytes: the "error" or "message" of a JSON answer, else the text.
std::string InfluxWords(std::string_view body, std::size_t most = 300);
