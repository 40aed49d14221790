/*
 * Makes a TLS client handshake of its own with OpenSSL and reports two things: whether TCP reached
 * the broker, and, if the handshake or the certificate check fails, a sentence saying why. Connect
 * tries each resolved address with a non-blocking connect bounded by ms. It then makes the socket
 * blocking, with read and write timeouts, so that SSL_connect cannot hang. Verification is told
 * not to abort the handshake, so a refused certificate can be told apart from a failed handshake.
 * The socket is closed on every path after connecting, while the context and the session are freed
 * by their unique_ptrs.
 */
#include "io/tls_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {
// A connected TCP socket to host:port within `ms`, blocking from then on; -1 for none.
int Connect(const std::string& host, int port, int ms) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // If the name lookup fails, the result is -1 and reached stays false.
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int connected = -1;
    // The loop stops at the first address that connects. Each attempt may take up to ms, so
    // several unreachable addresses can take longer than ms in total.
    for (addrinfo* a = found; a != nullptr && connected < 0; a = a->ai_next) {
        const int s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) continue;
        bool ok = connect(s, a->ai_addr, a->ai_addrlen) == 0;
        if (!ok && errno == EINPROGRESS) {
            pollfd p{s, POLLOUT, 0};
            int error = 0;
            socklen_t len = sizeof error;
            // The socket is writable once the connect ends, and SO_ERROR then tells whether it
            // succeeded. A poll timeout or error drops this address.
            ok = poll(&p, 1, ms) == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
        }
        if (ok) {
            connected = s;
        } else {
            close(s);
        }
    }
    freeaddrinfo(found);
    if (connected < 0) return -1;
    // Blocking, each read and write bounded.
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    setsockopt(connected, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(connected, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int flags = fcntl(connected, F_GETFL);
    fcntl(connected, F_SETFL, flags & ~O_NONBLOCK);
    return connected;
}

bool IsAddress(const std::string& host) {
    unsigned char bytes[16];
    // Accepts a literal IPv4 or IPv6 address; 16 bytes hold an IPv6 address.
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}
}  // namespace

TlsProbe ProbeTls(const std::string& host, int port, const std::string& caFile, const std::string& certFile,
                  const std::string& keyFile, int ms) {
    TlsProbe probe;
    const int fd = Connect(host, port, ms);
    // A probe with reached false and an empty problem: the caller tells this case apart by
    // reached.
    if (fd < 0) return probe;
    probe.reached = true;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) {
        close(fd);
        return probe;
    }
    // An empty caFile means the system's default store is used.
    if (caFile.empty()) SSL_CTX_set_default_verify_paths(ctx.get());
    else SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr);
    // The client certificate is loaded only when both the certificate and the key are given.
    if (!certFile.empty() && !keyFile.empty()) {
        SSL_CTX_use_certificate_chain_file(ctx.get(), certFile.c_str());
        SSL_CTX_use_PrivateKey_file(ctx.get(), keyFile.c_str(), SSL_FILETYPE_PEM);
    }
    // The handshake goes through whatever the certificate; its check is read after.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    if (!ssl) {
        close(fd);
        return probe;
    }
    SSL_set_fd(ssl.get(), fd);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    // A literal address is checked against the certificate's IP entries. A name is sent as SNI and
    // checked against the certificate's host names.
    if (IsAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl.get(), host.c_str());
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    }
    // The queue is cleared so that the error peeked after a failed handshake belongs to this
    // handshake.
    ERR_clear_error();
    if (SSL_connect(ssl.get()) != 1) {
        const unsigned long error = ERR_peek_last_error();
        const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
        // A failure with no queued error, such as the peer closing the connection, gets a generic
        // reason.
        const std::string why = reason != nullptr ? reason : "the connection was closed";
        probe.problem = "no TLS handshake with the broker (" + why + "): does this port speak TLS, or does it " +
                        "want a client certificate?";
    } else if (const long verified = SSL_get_verify_result(ssl.get()); verified != X509_V_OK) {
        probe.problem = std::string("the broker's certificate is not accepted: ") +
                        X509_verify_cert_error_string(verified) + " (for " + host + ")";
    }
    ERR_clear_error();
    // SSL_set_fd does not give the session ownership of the descriptor, so it is closed here.
    close(fd);
    return probe;
}
