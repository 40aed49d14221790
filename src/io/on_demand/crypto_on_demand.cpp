// The crypto library (OpenSSL's libcrypto) for the window, loaded when a
// recording is first sealed or a file's seals first checked rather than when
// the program starts: a plain run never maps it. Each function here stands in
// for the library's own of the same name and type; the window is linked with
// --as-needed, so that with these in it the library is not loaded at start.
// If the library cannot be loaded, that is said once on stderr and each call
// returns the library's own failure: no key is made, and the recording says
// that it is not sealed.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "library.h"

namespace {
void* Library() {
    static void* const handle = on_demand::Open(OSTREL_CRYPTO_LIBRARY, "crypto library");
    return handle;
}

template <typename F>
F* Find(const char* name) {
    return on_demand::Find<F>(Library(), name);
}
}  // namespace

// The real function's address, found at the first call (thread-safe).
#define OSTREL_REAL(name) static auto* const real = Find<decltype(name)>(#name)
// A function that returns a value, `failure` when the library is missing.
#define OSTREL_STAND_IN(type, name, failure, params, args) \
    extern "C" type name params {                         \
        OSTREL_REAL(name);                                \
        return real == nullptr ? failure : real args;     \
    }

OSTREL_STAND_IN(int, EVP_EncodeBlock, 0, (unsigned char* t, const unsigned char* f, int n), (t, f, n))
OSTREL_STAND_IN(int, EVP_DecodeBlock, -1, (unsigned char* t, const unsigned char* f, int n), (t, f, n))
OSTREL_STAND_IN(BIO*, BIO_new_mem_buf, nullptr, (const void* buf, int len), (buf, len))
OSTREL_STAND_IN(BIO*, BIO_new, nullptr, (const BIO_METHOD* type), (type))
OSTREL_STAND_IN(const BIO_METHOD*, BIO_s_mem, nullptr, (void), ())
OSTREL_STAND_IN(int, BIO_free, 0, (BIO* a), (a))
OSTREL_STAND_IN(long, BIO_ctrl, 0, (BIO* bp, int cmd, long larg, void* parg), (bp, cmd, larg, parg))
OSTREL_STAND_IN(EVP_PKEY*, PEM_read_bio_PrivateKey, nullptr, (BIO* bp, EVP_PKEY** x, pem_password_cb* cb, void* u),
                (bp, x, cb, u))
OSTREL_STAND_IN(EVP_PKEY*, PEM_read_bio_PUBKEY, nullptr, (BIO* bp, EVP_PKEY** x, pem_password_cb* cb, void* u),
                (bp, x, cb, u))
OSTREL_STAND_IN(int, PEM_write_bio_PrivateKey, 0,
                (BIO* bp, const EVP_PKEY* x, const EVP_CIPHER* enc, const unsigned char* kstr, int klen,
                 pem_password_cb* cb, void* u),
                (bp, x, enc, kstr, klen, cb, u))
OSTREL_STAND_IN(int, PEM_write_bio_PUBKEY, 0, (BIO* bp, const EVP_PKEY* x), (bp, x))
OSTREL_STAND_IN(int, EVP_PKEY_get_id, 0, (const EVP_PKEY* pkey), (pkey))
OSTREL_STAND_IN(int, EVP_PKEY_get_raw_public_key, 0, (const EVP_PKEY* pkey, unsigned char* pub, size_t* len),
                (pkey, pub, len))
OSTREL_STAND_IN(EVP_PKEY*, EVP_PKEY_new_raw_public_key, nullptr,
                (int type, ENGINE* e, const unsigned char* key, size_t keylen), (type, e, key, keylen))
OSTREL_STAND_IN(EVP_PKEY_CTX*, EVP_PKEY_CTX_new_id, nullptr, (int id, ENGINE* e), (id, e))
OSTREL_STAND_IN(int, EVP_PKEY_keygen_init, 0, (EVP_PKEY_CTX* ctx), (ctx))
OSTREL_STAND_IN(int, EVP_PKEY_keygen, 0, (EVP_PKEY_CTX* ctx, EVP_PKEY** ppkey), (ctx, ppkey))
OSTREL_STAND_IN(EVP_MD_CTX*, EVP_MD_CTX_new, nullptr, (void), ())
OSTREL_STAND_IN(int, EVP_DigestSignInit, 0,
                (EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
                (ctx, pctx, type, e, pkey))
OSTREL_STAND_IN(int, EVP_DigestSign, 0,
                (EVP_MD_CTX* ctx, unsigned char* sigret, size_t* siglen, const unsigned char* tbs, size_t tbslen),
                (ctx, sigret, siglen, tbs, tbslen))
OSTREL_STAND_IN(int, EVP_DigestVerifyInit, 0,
                (EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
                (ctx, pctx, type, e, pkey))
OSTREL_STAND_IN(int, EVP_DigestVerify, 0,
                (EVP_MD_CTX* ctx, const unsigned char* sigret, size_t siglen, const unsigned char* tbs,
                 size_t tbslen),
                (ctx, sigret, siglen, tbs, tbslen))
OSTREL_STAND_IN(const EVP_MD*, EVP_sha256, nullptr, (void), ())
OSTREL_STAND_IN(int, EVP_DigestInit_ex, 0, (EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl))
OSTREL_STAND_IN(int, EVP_DigestUpdate, 0, (EVP_MD_CTX* ctx, const void* d, size_t cnt), (ctx, d, cnt))
OSTREL_STAND_IN(int, EVP_DigestFinal_ex, 0, (EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s), (ctx, md, s))

extern "C" void EVP_PKEY_free(EVP_PKEY* pkey) {
    OSTREL_REAL(EVP_PKEY_free);
    if (real != nullptr) real(pkey);
}

extern "C" void EVP_PKEY_CTX_free(EVP_PKEY_CTX* ctx) {
    OSTREL_REAL(EVP_PKEY_CTX_free);
    if (real != nullptr) real(ctx);
}

extern "C" void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
    OSTREL_REAL(EVP_MD_CTX_free);
    if (real != nullptr) real(ctx);
}
