/*
 * Seals recordings with an Ed25519 signature over a running SHA-256 chain of their lines, and
 * checks those seals. TSealKey reads, loads or makes the key and signs or verifies base64
 * signatures. TSealChain hashes each line into one digest; Value ends a stretch and seeds the next
 * hash with that digest. SealLine writes a signed note with the line count, chain value and public
 * key, and ChainOpeningLine marks a chain starting at a byte offset. TSealVerifier is fed a file
 * in pieces, rebuilds the chain line by line, checks each opening and seal, and records unsealed
 * or altered stretches; VerifyRecordingFile drives it from disk and IntegrityText words its
 * verdict.
 */
#include "core/seal.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/csv.h"
#include "core/error_text.h"
#include "core/files.h"

namespace {
// The starts of the three note texts written here; the parsers match a note against them, so
// changing one stops files already written from parsing as seals or openings.
constexpr std::string_view kSeal = "sigillo ", kOpening = "sigillo: catena nuova dal byte ",
                           kUnsealed = "registrazione non sigillata: ";
// A key file is a few hundred bytes; anything much longer is no key of ours.
constexpr std::size_t kLongestKeyFile = 16 * 1024;

// pkey_ is held as a void pointer; this casts it back for the library calls.
EVP_PKEY* Pkey(void* p) { return static_cast<EVP_PKEY*>(p); }

std::string Base64(const unsigned char* bytes, std::size_t n) {
    // Base64 takes 4 characters per 3 bytes, rounded up: 32 bytes give 4 × 11 = 44 characters, 64
    // bytes give 88.
    std::string out(4 * ((n + 2) / 3), '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(len));
    return out;
}

// Exactly `n` bytes from base64 text, or none.
std::optional<std::vector<unsigned char>> FromBase64(std::string_view text, std::size_t n) {
    // Only the exact encoded length of n bytes passes: 44 characters for a 32-byte key, 88 for a
    // 64-byte signature.
    if (text.size() != 4 * ((n + 2) / 3)) return std::nullopt;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return std::nullopt;
    std::vector<unsigned char> out(text.size());
    // EVP_DecodeBlock counts padding as zero bytes: 44 characters ending in one '=' decode to 33
    // bytes, so the padding is counted and taken off before comparing with n.
    const int len = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                    static_cast<int>(text.size()));
    std::size_t padding = 0;
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
    if (len < 0 || static_cast<std::size_t>(len) < padding || static_cast<std::size_t>(len) - padding != n)
        return std::nullopt;
    // Drops the bytes the padding decoded to, leaving exactly n.
    out.resize(n);
    return out;
}

// Takes off a final '\n' and then a '\r', so lines with either line end compare alike.
std::string_view WithoutLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The text of a note line ("# " taken off); none for any other line.
std::optional<std::string_view> NoteText(std::string_view line) {
    line = WithoutLineEnd(line);
    // A note is at least the opening quote, '#', a space and a closing quote; the text between
    // them is returned.
    if (line.size() < 4 || line.substr(0, 3) != "\"# " || line.back() != '"') return std::nullopt;
    return line.substr(3, line.size() - 4);
}

// Splits on single spaces, so two spaces in a row give an empty word; at most 16 words are kept,
// so any note with more than 10 words fails the seal's count.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    while (!text.empty() && words.size() < 16) {
        const auto space = text.find(' ');
        words.push_back(text.substr(0, space));
        if (space == std::string_view::npos) break;
        text.remove_prefix(space + 1);
    }
    return words;
}

std::optional<std::uint64_t> Count(std::string_view text) {
    // Nineteen digits stay under 2^64 (about 1.8 × 10^19), so the sum cannot overflow; empty text
    // or any non-digit gives none.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

bool IsHex(std::string_view text, std::size_t n) {
    // Lowercase only, as Hex writes; a chain value is 64 digits for its 32 bytes.
    if (text.size() != n) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A measurement's time: the first field of a line that starts with a digit.
std::string MeasurementTime(std::string_view line) {
    // Only a line starting with a digit counts; for others the empty result leaves stretchTime_
    // empty, to be tried on the next line.
    if (line.empty() || line[0] < '0' || line[0] > '9') return {};
    // Up to the first comma, or 40 characters when the comma is absent or later.
    return std::string(line.substr(0, std::min(line.find(','), std::size_t{40})));
}

// "line 5" or "lines 2–61", and the same in Italian.
std::string Range(std::uint64_t first, std::uint64_t last, bool italian) {
    // An en dash joins the two numbers; the same range shows in both languages.
    if (first == last) return (italian ? "riga " : "line ") + std::to_string(first);
    return (italian ? "righe " : "lines ") + std::to_string(first) + "–" + std::to_string(last);
}

std::string ReadSmallFile(const std::string& path, std::string& error, struct stat* st) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path; O_NONBLOCK lets a FIFO open
    // at once, to be turned away by the regular-file check.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        error = ErrorText(errno);
        return {};
    }
    std::string text;
    // At most kLongestKeyFile bytes, read in one call; a short read is an error. st is filled for
    // the caller's permission check.
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode) || st->st_size > static_cast<off_t>(kLongestKeyFile)) {
        error = "not a key file";
    } else {
        text.resize(static_cast<std::size_t>(st->st_size));
        const ssize_t got = read(fd, text.data(), text.size());
        if (got != static_cast<ssize_t>(text.size())) error = got < 0 ? ErrorText(errno) : "read short";
    }
    close(fd);
    // The text comes back only when error is still empty, so callers must pass it empty.
    return error.empty() ? text : std::string();
}

// The caller owns the key returned; isPrivate tells which of the two reads found it.
EVP_PKEY* PemKey(std::string_view pem, bool& isPrivate) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return nullptr;
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    isPrivate = key != nullptr;
    if (!key) {
        // Rewinds the memory buffer so the public-key read starts from the beginning again.
        BIO_reset(bio);
        key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    }
    BIO_free(bio);
    // A key of any other type is freed and refused.
    if (key && EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return key;
}

std::string Pem(EVP_PKEY* key, bool isPrivate) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    // The private key is written without a cipher; an empty string means it could not be written.
    const int ok = isPrivate ? PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr)
                             : PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string text = ok == 1 && n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
    BIO_free(bio);
    return text;
}
}  // namespace

TSealKey::TSealKey(void* pkey, bool isPrivate) : pkey_(pkey), private_(isPrivate) {
    // Takes ownership of pkey; the destructor frees it. public_ is the 44-character base64 of the
    // 32 raw public bytes, left empty when they cannot be read.
    unsigned char raw[32];
    std::size_t n = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(Pkey(pkey_), raw, &n) == 1 && n == sizeof raw) public_ = Base64(raw, n);
}

TSealKey::~TSealKey() { EVP_PKEY_free(Pkey(pkey_)); }

std::shared_ptr<const TSealKey> TSealKey::FromText(std::string_view text) {
    // PEM text may hold a private or a public key; otherwise the text, trimmed, must be base64 of
    // 32 raw Ed25519 public bytes, the form a seal line carries after "chiave".
    if (text.find("-----BEGIN") != std::string_view::npos) {
        bool isPrivate = false;
        EVP_PKEY* key = PemKey(text, isPrivate);
        return key ? std::shared_ptr<const TSealKey>(new TSealKey(key, isPrivate)) : nullptr;
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    const auto raw = FromBase64(text, 32);
    if (!raw) return nullptr;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw->data(), raw->size());
    return key ? std::shared_ptr<const TSealKey>(new TSealKey(key, false)) : nullptr;
}

std::shared_ptr<const TSealKey> TSealKey::FromFile(const std::string& path, std::string& error) {
    struct stat st {};
    // error must be empty here, as ReadSmallFile requires.
    const std::string text = ReadSmallFile(path, error, &st);
    if (!error.empty()) return nullptr;
    auto key = FromText(text);
    if (!key) error = "no Ed25519 key in it";
    return key;
}

// Only a private key is accepted; a missing file makes one.
std::shared_ptr<const TSealKey> TSealKey::LoadOrCreate(const std::string& path, std::string& error) {
    error.clear();
    struct stat st {};
    std::string text = ReadSmallFile(path, error, &st);
    if (error.empty()) {
        // A key that others can read seals nothing: they could sign an edit.
        if ((st.st_mode & 077) != 0) {
            error = "the key " + path + " can be read by other users: chmod 600 it";
            return nullptr;
        }
        bool isPrivate = false;
        EVP_PKEY* key = PemKey(text, isPrivate);
        if (!key || !isPrivate) {
            if (key) EVP_PKEY_free(key);
            error = "no Ed25519 private key in " + path;
            return nullptr;
        }
        return std::shared_ptr<const TSealKey>(new TSealKey(key, true));
    }
    // A read failure of a path that exists is reported; only a missing key is made anew.
    if (errno != ENOENT && access(path.c_str(), F_OK) == 0) {
        error = "cannot read the key " + path + ": " + error;
        return nullptr;
    }
    // The key's folder is made readable by its owner alone.
    if (const int e = MakeFolders(FolderOf(path), 0700); e != 0) {
        error = "cannot make the key's folder " + FolderOf(path) + ": " + ErrorText(e);
        return nullptr;
    }
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    if (!key) {
        error = "cannot make an Ed25519 key";
        return nullptr;
    }
    // made owns the key from here on, and the PEM below reads it through the same pointer.
    std::shared_ptr<const TSealKey> made(new TSealKey(key, true));
    const std::string pem = Pem(key, true);
    // Written whole beside it, then linked in place: a crash leaves no half
    // key, and of two programs making one at once, the first one's is kept.
    const std::string temp = path + ".new." + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot write the key " + path + ": " + ErrorText(errno);
        return nullptr;
    }
    // fsync before linking, so the name never points at a file whose bytes are not yet on disk.
    const bool written = !pem.empty() && write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size()) &&
                         fsync(fd) == 0;
    // errno is saved before close can change it.
    const int writeError = errno;
    close(fd);
    if (!written) {
        unlink(temp.c_str());
        error = "cannot write the key " + path + ": " + ErrorText(writeError);
        return nullptr;
    }
    // Unlike rename, link fails with EEXIST when the path already exists, so a key already in
    // place is never replaced.
    const bool linked = link(temp.c_str(), path.c_str()) == 0;
    const int linkError = errno;
    unlink(temp.c_str());
    if (!linked) {
        // Another program linked its key first: that key is loaded instead, and this one is
        // dropped with made.
        if (linkError == EEXIST) return LoadOrCreate(path, error);
        error = "cannot write the key " + path + ": " + ErrorText(linkError);
        return nullptr;
    }
    // Syncs the folder so the new name itself survives a crash.
    SyncFolder(path);
    // The public key beside it, for the lab to keep elsewhere; the seals carry it too.
    ReplaceFileText(path + ".pub", Pem(key, false));
    return made;
}

std::string TSealKey::Sign(std::string_view message) const {
    // A public-only key signs nothing and gives an empty string.
    if (!private_) return {};
    unsigned char signature[64];
    std::size_t n = sizeof signature;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 signs the message in one call, with no separate digest, so the message digest
    // argument is null; the 64-byte signature is 88 base64 characters.
    const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, Pkey(pkey_)) == 1 &&
                    EVP_DigestSign(ctx, signature, &n, reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok ? Base64(signature, n) : std::string();
}

bool TSealKey::Verify(std::string_view message, std::string_view signatureBase64) const {
    // A signature that does not decode to exactly 64 bytes fails before any library check.
    const auto signature = FromBase64(signatureBase64, 64);
    if (!signature) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, Pkey(pkey_)) == 1 &&
                    EVP_DigestVerify(ctx, signature->data(), signature->size(),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

namespace {
std::string Hex(const unsigned char* bytes, std::size_t n) {
    // Two lowercase digits per byte, high nibble first: 32 bytes give 64 digits, the form IsHex
    // checks.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < n; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

EVP_MD_CTX* Ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }
}  // namespace

// One hash a stretch between seals, each line added as it comes: a month of
// lines costs what hashing its bytes once does.
TSealChain::TSealChain() : ctx_(EVP_MD_CTX_new()) {
    // The first chain starts from this fixed text; changing it changes every chain value, and no
    // earlier seal would match.
    constexpr std::string_view kStart = "ostrel sigillo 1";
    StartFrom(reinterpret_cast<const unsigned char*>(kStart.data()), kStart.size());
}

// Resumes a chain from a seal: its 64-digit value (lowercase, as the parser checks) seeds the hash
// and lines_ continues the seal's count, so counts are cumulative across seals.
TSealChain::TSealChain(std::string_view hexValue, std::uint64_t lines) : ctx_(EVP_MD_CTX_new()), lines_(lines) {
    unsigned char value[32] = {};
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    // Only whole digit pairs are read; bytes beyond the text stay zero.
    for (std::size_t i = 0; i < sizeof value && 2 * i + 1 < hexValue.size(); ++i)
        value[i] = static_cast<unsigned char>(nibble(hexValue[2 * i]) << 4 | nibble(hexValue[2 * i + 1]));
    StartFrom(value, sizeof value);
}

// The moved-from chain is left with a null context, which StartFrom, Line and Value all accept.
TSealChain::TSealChain(TSealChain&& other) noexcept : ctx_(other.ctx_), lines_(other.lines_) { other.ctx_ = nullptr; }

TSealChain& TSealChain::operator=(TSealChain&& other) noexcept {
    if (this != &other) {
        // The old context is freed before taking the other's.
        EVP_MD_CTX_free(Ctx(ctx_));
        ctx_ = other.ctx_;
        lines_ = other.lines_;
        other.ctx_ = nullptr;
    }
    return *this;
}

TSealChain::~TSealChain() { EVP_MD_CTX_free(Ctx(ctx_)); }

// Restarts SHA-256 with the seed as its first bytes, so each stretch's hash includes the previous
// value.
void TSealChain::StartFrom(const unsigned char* bytes, std::size_t size) {
    if (ctx_ == nullptr) return;  // no library: a chain that no seal matches
    EVP_DigestInit_ex(Ctx(ctx_), EVP_sha256(), nullptr);
    EVP_DigestUpdate(Ctx(ctx_), bytes, size);
}

void TSealChain::Line(std::string_view bytes) {
    // Counted even without a context, so counts stay right whatever the hash does.
    ++lines_;
    if (ctx_ != nullptr) EVP_DigestUpdate(Ctx(ctx_), bytes.data(), bytes.size());
}

// Finishes the hash and restarts from its result, so a second call gives a different value; call
// it once per seal.
std::string TSealChain::Value() {
    unsigned char value[32] = {};
    unsigned int n = 0;
    if (ctx_ != nullptr) EVP_DigestFinal_ex(Ctx(ctx_), value, &n);
    StartFrom(value, sizeof value);
    return Hex(value, sizeof value);
}

// The line count is read before Value; the signed text is everything before " firma ", which
// ParseSealLine cuts out again.
std::string SealLine(TSealChain& chain, const TSealKey& key, std::int64_t nowMs) {
    const std::uint64_t lines = chain.Lines();
    // The words must come out as ten: the time has to be one word, or every later word shifts and
    // the line no longer parses as a seal.
    const std::string text = std::string(kSeal) + IsoLocalTime(nowMs) + " righe " + std::to_string(lines) +
                             " catena " + chain.Value() + " chiave " + key.Public();
    return CsvNoteLine(text + " firma " + key.Sign(text));
}

// offset is the byte at which this line stands; the verifier compares it with where the line is
// found.
std::string ChainOpeningLine(std::uint64_t offset, const TSealKey& key) {
    return CsvNoteLine(std::string(kOpening) + std::to_string(offset) + " chiave " + key.Public());
}

std::string UnsealedLine(std::string_view reason) { return CsvNoteLine(std::string(kUnsealed) + std::string(reason)); }

std::optional<SealNote> ParseSealLine(std::string_view line) {
    const auto text = NoteText(line);
    if (!text || text->substr(0, kSeal.size()) != kSeal) return std::nullopt;
    const auto w = Words(*text);
    // Words: 0 the prefix, 1 the time, 3 the count, 5 the chain, 7 the key, 9 the signature, with
    // the labels between.
    if (w.size() != 10 || w[2] != "righe" || w[4] != "catena" || w[6] != "chiave" || w[8] != "firma") return std::nullopt;
    const auto lines = Count(w[3]);
    if (!lines || !IsHex(w[5], 64) || w[7].size() != 44 || w[9].size() != 88) return std::nullopt;
    // The text before "firma", less its space: if "firma" begins 150 characters into the text, the
    // first 149 are what was signed.
    const std::size_t signedLength = static_cast<std::size_t>(w[8].data() - text->data()) - 1;
    return SealNote{std::string(w[1]),    *lines,           std::string(w[5]), std::string(w[7]),
                    std::string(w[9]), std::string(text->substr(0, signedLength))};
}

std::optional<ChainOpening> ParseChainOpening(std::string_view line) {
    const auto text = NoteText(line);
    if (!text || text->substr(0, kOpening.size()) != kOpening) return std::nullopt;
    // After the prefix: the offset, the word "chiave", then the key.
    const auto w = Words(text->substr(kOpening.size()));
    if (w.size() != 3 || w[1] != "chiave") return std::nullopt;
    const auto offset = Count(w[0]);
    if (!offset) return std::nullopt;
    return ChainOpening{*offset, std::string(w[2])};
}

std::optional<TSealChain> ChainAfterLastSeal(std::string_view tail, const TSealKey& key) {
    // The tail must end with a line end; searching from the character before it finds the start of
    // the last line.
    if (tail.empty() || tail.back() != '\n') return std::nullopt;
    const auto before = tail.find_last_of('\n', tail.size() - 2);
    const std::string_view last = before == std::string_view::npos ? tail : tail.substr(before + 1);
    const auto seal = ParseSealLine(last);
    // Only a seal of this key, with a valid signature, is continued from.
    if (!seal || seal->key != key.Public() || !key.Verify(seal->signedText, seal->signature)) return std::nullopt;
    TSealChain chain(seal->chain, seal->lines);
    // The seal line, line end included, is the first line of the new stretch, as the verifier
    // hashes it.
    chain.Line(last);
    return chain;
}

TSealVerifier::TSealVerifier(std::shared_ptr<const TSealKey> key) : key_(std::move(key)) {}

TSealVerifier::TVerdict TSealVerifier::Verdict() const {
    // Any altered stretch outweighs unsealed ones; no problem at all means intact.
    if (altered_) return TVerdict::Altered;
    return problemCount_ > 0 ? TVerdict::NotSealed : TVerdict::Intact;
}

void TSealVerifier::Problem(bool altered, std::uint64_t first, std::uint64_t last, std::string why,
                            std::string perche) {
    // Altered stays set once any problem is; all problems are counted, but only the first
    // kProblemsKept are kept.
    altered_ = altered_ || altered;
    if (problemCount_++ < kProblemsKept)
        problems_.push_back({altered, first, last, stretchTime_, std::move(why), std::move(perche)});
}

void TSealVerifier::UnsealedSoFar(std::uint64_t last, const char* why, const char* perche) {
    // stretchStart_ past last means the stretch holds no lines and there is nothing to report.
    if (stretchStart_ > last) return;
    const std::string lines = Range(stretchStart_, last, false) + ": ", righe = Range(stretchStart_, last, true) + ": ";
    // With no chain (after a seal not signed by the key), the lines cannot be checked and count as
    // altered.
    if (!chain_)
        Problem(true, stretchStart_, last, lines + "after an altered stretch, cannot be verified",
                righe + "dopo un tratto alterato, non verificabili");
    else
        Problem(false, stretchStart_, last, lines + why, righe + perche);
}

void TSealVerifier::Feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        // Each piece keeps its '\n', so the chain hashes the line end, and the offsets count it.
        const std::string_view piece = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
        // partial_ is capped at kLongestLine; bytes beyond it are only counted in partialCut_, so
        // a line of L bytes over the cap still moves the next offset by L.
        const std::size_t room = kLongestLine - std::min(kLongestLine, partial_.size());
        partial_.append(piece.substr(0, std::min(room, piece.size())));
        partialCut_ += piece.size() - std::min(room, piece.size());
        bytes.remove_prefix(piece.size());
        if (end == std::string_view::npos) break;
        Line(partial_, partialOffset_);
        partialOffset_ += partial_.size() + partialCut_;
        partial_.clear();
        partialCut_ = 0;
    }
}

void TSealVerifier::Line(std::string_view bytes, std::uint64_t offset) {
    ++line_;
    if (line_ == 1) {
        // The comparison includes the line end, as the bytes passed here carry it.
        ourHeader_ = bytes == CsvHeader();
        // The header opens the first chain.
        chain_.emplace();
        chain_->Line(bytes);
        return;
    }
    if (const auto opening = ParseChainOpening(bytes)) {
        // The lines since the last seal or opening, up to the one before this opening, had no
        // seal.
        UnsealedSoFar(line_ - 1, "no seal, the recording stopped before it (a crash, a power cut, a full disk)",
                      "senza sigillo, la registrazione si è fermata prima (un arresto, un'interruzione di "
                      "corrente, un disco pieno)");
        stretchStart_ = line_;
        stretchTime_.clear();
        // The opening says where it was written: a different byte means bytes before it were added
        // or removed.
        if (opening->offset != offset) {
            const std::string n = std::to_string(line_);
            Problem(true, line_, line_,
                    "bytes before line " + n + " were taken out or put in: it opens a chain at byte " +
                        std::to_string(opening->offset) + " but stands at byte " + std::to_string(offset),
                    "byte prima della riga " + n + " sono stati tolti o aggiunti: apre una catena al byte " +
                        std::to_string(opening->offset) + " ma sta al byte " + std::to_string(offset));
        }
        // A new chain from the fixed start, beginning with the opening line itself.
        chain_.emplace();
        chain_->Line(bytes);
        return;
    }
    if (const auto seal = ParseSealLine(bytes)) {
        // With no key given, the first seal's own key checks this seal and every later one;
        // KeyFromFile tells the report.
        if (!key_) {
            key_ = TSealKey::FromText(seal->key);
            keyFromFile_ = true;
        }
        const std::string n = std::to_string(line_);
        const bool signedByKey = key_ && seal->key == key_->Public() && key_->Verify(seal->signedText, seal->signature);
        if (!signedByKey) {
            Problem(true, stretchStart_, line_,
                    Range(stretchStart_, line_, false) + ": the seal at line " + n + " is not signed by the key " +
                        Key(),
                    Range(stretchStart_, line_, true) + ": il sigillo della riga " + n +
                        " non è firmato con la chiave " + Key());
            // Nothing more verifies until a seal of the key gives the chain again.
            chain_.reset();
        } else if (!chain_) {
            // The previous seal failed: the lines between it and this good seal are reported, as
            // altered, by UnsealedSoFar.
            UnsealedSoFar(line_ - 1, "", "");
        } else if (const std::uint64_t lines = chain_->Lines(); seal->lines != lines || seal->chain != chain_->Value()) {
            // When two seals are adjacent stretchStart_ equals line_, and the range is the seal
            // line itself.
            const std::uint64_t last = std::max(stretchStart_, line_ - 1);  // none between: the seal itself
            Problem(true, stretchStart_, last,
                    Range(stretchStart_, last, false) + ": not as the seal at line " + n +
                        " has them (a line changed, removed, put in or moved)",
                    Range(stretchStart_, last, true) + ": non come le ha il sigillo della riga " + n +
                        " (una riga cambiata, tolta, aggiunta o spostata)");
        } else {
            ++seals_;
            sealedTo_ = line_;
            sealedAt_ = seal->when;
        }
        // A seal of the key says what the chain was: the lines after it verify on their own.
        if (signedByKey) {
            // Restarts from the seal's signed values rather than the computed ones, so one altered
            // stretch does not spoil the ones after it.
            chain_.emplace(seal->chain, seal->lines);
            chain_->Line(bytes);
        }
        // The next stretch starts after the seal, with its time unknown until a measurement line.
        stretchStart_ = line_ + 1;
        stretchTime_.clear();
        return;
    }
    // Ordinary lines are hashed only while a chain exists; the first measurement time names the
    // stretch in problem reports.
    if (chain_) chain_->Line(bytes);
    if (stretchTime_.empty()) stretchTime_ = MeasurementTime(bytes);
}

void TSealVerifier::Finish(bool stillWritten) {
    // A last line without its end: no seal, and no line the recorder finished.
    if (!partial_.empty() || partialCut_ > 0) Line(partial_, partialOffset_);
    partial_.clear();
    partialCut_ = 0;
    // Nothing to report for an empty file, or when the last line was a seal.
    if (line_ == 0 || stretchStart_ > line_) return;
    // While the recorder still writes, the lines after the last seal are waiting for it, not
    // faulty.
    if (chain_ && stillWritten) {
        waiting_ = line_ - stretchStart_ + 1;
    } else if (chain_ && seals_ == 0 && problemCount_ == 0) {
        Problem(false, 1, line_, "not sealed: no seal in the file (a recording of an older version, or one made "
                                 "without its key)",
                "non sigillata: nessun sigillo nel file (una registrazione di una versione precedente, o fatta "
                "senza la sua chiave)");
    } else {
        UnsealedSoFar(line_, "no seal after them: the file was cut, or the recording ended without its seal (a "
                             "crash, a power cut)",
                      "senza sigillo dopo: il file è stato tagliato, o la registrazione è finita senza il suo "
                      "sigillo (un arresto, un'interruzione di corrente)");
    }
}

bool VerifyRecordingFile(const std::string& path, TSealVerifier& verifier, std::string& error) {
    // O_NONBLOCK lets a FIFO open at once, to be turned away by the regular-file check; O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = ErrorText(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = "not a regular file";
        return false;
    }
    // The recorder holds its file's lock while it writes.
    const bool stillWritten = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = ErrorText(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        verifier.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    close(fd);
    // Finish comes after the whole file, so a last line without its end is judged then.
    verifier.Finish(stillWritten);
    // true only says the file was read; the verdict is in verifier.
    return true;
}

std::string IntegrityText(const TSealVerifier& v) {
    const auto verdict = v.Verdict();
    if (verdict == TSealVerifier::TVerdict::Intact) {
        // The report is in Italian: lines, how far sealed and when, lines waiting, and the key.
        std::string text = "Registrazione integra: " + std::to_string(v.Lines()) + " righe";
        if (v.SealedTo() > 0) text += ", sigillata fino alla riga " + std::to_string(v.SealedTo()) + " (" + v.SealedAt() + ")";
        if (v.Waiting() > 0) text += "; " + std::to_string(v.Waiting()) + " righe in corso di registrazione attendono il sigillo";
        return text + "; chiave " + v.Key() + (v.KeyFromFile() ? " (quella scritta nel file)" : "") + ".";
    }
    // A verdict other than Intact means Problem was called, and the first problem found is shown,
    // as the earliest are kept.
    const SealProblem& first = v.Problems().front();
    std::string text = std::string(verdict == TSealVerifier::TVerdict::Altered ? "Registrazione alterata" : "Registrazione non sigillata") +
                       " dalla riga " + std::to_string(first.first) + (first.time.empty() ? "" : " (" + first.time + ")") +
                       ": " + first.perche;
    // The count of the rest includes problems not kept.
    if (v.ProblemCount() > 1) text += "; e altri " + std::to_string(v.ProblemCount() - 1) + " tratti";
    return text + ".";
}
