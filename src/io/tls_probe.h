#pragma once
// A TLS handshake of our own with the broker, to say why the client library's
// failed: the library reports a certificate it does not accept, a host name
// the certificate does not name and a port that does not speak TLS all alike.
// Blocking (a name lookup, a connect, a handshake): never on an event loop's
// thread nor on the library's.
#include <string>

struct TlsProbe {
    bool reached = false;  // the broker took a TCP connection
    std::string problem;   // why the handshake or the certificate fails; "" when both are fine
};

// With the same CA (the system's store when ""), client certificate and key
// as the client, checking the certificate for `host`, within about `ms`.
TlsProbe ProbeTls(const std::string& host, int port, const std::string& caFile, const std::string& certFile,
                  const std::string& keyFile, int ms = 3000);
