// The MQTT client library (Paho, and OpenSSL with it) for the window, loaded
// when the publisher first calls it rather than when the program starts: a
// window that never publishes never maps or relocates them (some 5 ms of
// every start). Each function here stands in for the library's own of the
// same name and type, and calls it through the address looked up once in the
// loaded library, whose dependencies give OpenSSL's. If the library cannot be
// loaded, that is said once on stderr and each call returns the library's own
// failure: the client is not created, the TLS probe finds no context.
#include <MQTTAsync.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>

#include "library.h"

namespace {
void* Library() {
    static void* const handle = on_demand::Open(OSTREL_PAHO_LIBRARY, "MQTT client library");
    return handle;
}

template <typename F>
F* Find(const char* name) {
    return on_demand::Find<F>(Library(), name);
}
}  // namespace

// The real function's address, found at the first call (thread-safe: the
// stopping clients and the TLS probe call from threads of their own).
#define OSTREL_REAL(name) \
    static auto* const real = Find<decltype(name)>(#name)

#define OSTREL_FORWARD(type, name, failure, params, args) \
    extern "C" type name params {                          \
        OSTREL_REAL(name);                                 \
        return real == nullptr ? failure : real args;      \
    }

#define OSTREL_FORWARD_VOID(name, params, args) \
    extern "C" void name params {               \
        OSTREL_REAL(name);                      \
        if (real != nullptr) real args;         \
    }

OSTREL_FORWARD(int, MQTTAsync_createWithOptions, MQTTASYNC_FAILURE,
               (MQTTAsync * handle, const char* serverURI, const char* clientId, int persistence_type,
                void* persistence_context, MQTTAsync_createOptions* options),
               (handle, serverURI, clientId, persistence_type, persistence_context, options))
OSTREL_FORWARD(int, MQTTAsync_setCallbacks, MQTTASYNC_FAILURE,
               (MQTTAsync handle, void* context, MQTTAsync_connectionLost* cl, MQTTAsync_messageArrived* ma,
                MQTTAsync_deliveryComplete* dc),
               (handle, context, cl, ma, dc))
OSTREL_FORWARD(int, MQTTAsync_setDisconnected, MQTTASYNC_FAILURE,
               (MQTTAsync handle, void* context, MQTTAsync_disconnected* co), (handle, context, co))
OSTREL_FORWARD(int, MQTTAsync_connect, MQTTASYNC_FAILURE,
               (MQTTAsync handle, const MQTTAsync_connectOptions* options), (handle, options))
OSTREL_FORWARD(int, MQTTAsync_disconnect, MQTTASYNC_FAILURE,
               (MQTTAsync handle, const MQTTAsync_disconnectOptions* options), (handle, options))
OSTREL_FORWARD(int, MQTTAsync_isConnected, 0, (MQTTAsync handle), (handle))
OSTREL_FORWARD(int, MQTTAsync_subscribe, MQTTASYNC_FAILURE,
               (MQTTAsync handle, const char* topic, int qos, MQTTAsync_responseOptions* response),
               (handle, topic, qos, response))
OSTREL_FORWARD(int, MQTTAsync_sendMessage, MQTTASYNC_FAILURE,
               (MQTTAsync handle, const char* destinationName, const MQTTAsync_message* msg,
                MQTTAsync_responseOptions* response),
               (handle, destinationName, msg, response))
OSTREL_FORWARD(int, MQTTAsync_waitForCompletion, MQTTASYNC_FAILURE,
               (MQTTAsync handle, MQTTAsync_token token, unsigned long timeout), (handle, token, timeout))
OSTREL_FORWARD_VOID(MQTTAsync_destroy, (MQTTAsync * handle), (handle))
OSTREL_FORWARD_VOID(MQTTAsync_free, (void* ptr), (ptr))
OSTREL_FORWARD_VOID(MQTTAsync_freeMessage, (MQTTAsync_message * *msg), (msg))
OSTREL_FORWARD(int, MQTTProperties_add, -1, (MQTTProperties * props, const MQTTProperty* prop), (props, prop))
OSTREL_FORWARD_VOID(MQTTProperties_free, (MQTTProperties * properties), (properties))
OSTREL_FORWARD(const char*, MQTTReasonCode_toString, nullptr, (enum MQTTReasonCodes value), (value))

OSTREL_FORWARD(const SSL_METHOD*, TLS_client_method, nullptr, (void), ())
OSTREL_FORWARD(SSL_CTX*, SSL_CTX_new, nullptr, (const SSL_METHOD* meth), (meth))
OSTREL_FORWARD_VOID(SSL_CTX_free, (SSL_CTX * ctx), (ctx))
OSTREL_FORWARD(int, SSL_CTX_set_default_verify_paths, 0, (SSL_CTX * ctx), (ctx))
OSTREL_FORWARD(int, SSL_CTX_load_verify_locations, 0, (SSL_CTX * ctx, const char* CAfile, const char* CApath),
               (ctx, CAfile, CApath))
OSTREL_FORWARD(int, SSL_CTX_use_certificate_chain_file, 0, (SSL_CTX * ctx, const char* file), (ctx, file))
OSTREL_FORWARD(int, SSL_CTX_use_PrivateKey_file, 0, (SSL_CTX * ctx, const char* file, int type), (ctx, file, type))
OSTREL_FORWARD_VOID(SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback), (ctx, mode, callback))
OSTREL_FORWARD(SSL*, SSL_new, nullptr, (SSL_CTX * ctx), (ctx))
OSTREL_FORWARD_VOID(SSL_free, (SSL * ssl), (ssl))
OSTREL_FORWARD(int, SSL_set_fd, 0, (SSL * s, int fd), (s, fd))
OSTREL_FORWARD(long, SSL_ctrl, 0, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))
OSTREL_FORWARD(X509_VERIFY_PARAM*, SSL_get0_param, nullptr, (SSL * ssl), (ssl))
OSTREL_FORWARD(int, X509_VERIFY_PARAM_set1_host, 0, (X509_VERIFY_PARAM * param, const char* name, size_t namelen),
               (param, name, namelen))
OSTREL_FORWARD(int, X509_VERIFY_PARAM_set1_ip_asc, 0, (X509_VERIFY_PARAM * param, const char* ipasc),
               (param, ipasc))
OSTREL_FORWARD(int, SSL_connect, -1, (SSL * ssl), (ssl))
OSTREL_FORWARD(long, SSL_get_verify_result, X509_V_ERR_UNSPECIFIED, (const SSL* ssl), (ssl))
OSTREL_FORWARD(const char*, X509_verify_cert_error_string, "", (long n), (n))
OSTREL_FORWARD_VOID(ERR_clear_error, (void), ())
OSTREL_FORWARD(unsigned long, ERR_peek_last_error, 0, (void), ())
OSTREL_FORWARD(const char*, ERR_reason_error_string, nullptr, (unsigned long e), (e))
