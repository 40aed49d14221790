#pragma once
// Seals that show any edit of a recording. Every line the recorder writes
// (its exact bytes) goes into a SHA-256 chain; every few minutes and at each
// close a seal note is written: the number of lines of the chain so far and
// the chain's value, signed with an Ed25519 key that only the recording
// program reads. Whoever edits the file can work the chain out again, but
// cannot sign it: a changed, removed, inserted or reordered line no longer
// matches the next seal. The seal lines are notes, so spreadsheets, the
// viewer and older versions read the file as before.
//
// A chain starts at the header of a new file, or, when a file is written
// again and does not end with a seal of the same key, at an opening note that
// says its own byte offset: bytes taken out of or put into what came before
// make that offset false.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An Ed25519 key pair, or a public key alone (verifying only).
class TSealKey {
public:
    ~TSealKey();
    TSealKey(const TSealKey&) = delete;
    TSealKey& operator=(const TSealKey&) = delete;

    // The private key in the PEM file at `path`; made there first when there
    // is none (the file 0600, its folder 0700, and the public key beside it
    // in `path`.pub). None, with the reason in `error`, when it can be
    // neither read nor made.
    static std::shared_ptr<const TSealKey> LoadOrCreate(const std::string& path, std::string& error);
    // A key to verify with: a PEM file (public or private), or the public key
    // as the seals write it (base64 of its 32 bytes).
    static std::shared_ptr<const TSealKey> FromText(std::string_view pemOrBase64);
    static std::shared_ptr<const TSealKey> FromFile(const std::string& path, std::string& error);

    bool CanSign() const { return private_; }
    // The public key as base64 of its 32 bytes (44 characters).
    const std::string& Public() const { return public_; }
    // The signature of `message`, base64; "" when this key cannot sign.
    std::string Sign(std::string_view message) const;
    bool Verify(std::string_view message, std::string_view signatureBase64) const;

private:
    TSealKey(void* pkey, bool isPrivate);
    void* pkey_;  // EVP_PKEY
    bool private_;
    std::string public_;
};

// The running SHA-256 chain of a recording's lines: the hash of the value
// it started from and of every line's bytes since. At each seal it starts
// again from its value there, so that it can go on from any seal in a file.
class TSealChain {
public:
    // A chain's start (a new file's header, a chain's opening note).
    TSealChain();
    // Goes on from a seal: its chain value (hex) after `lines` lines, the
    // seal's own line not yet in it.
    TSealChain(std::string_view hexValue, std::uint64_t lines);
    TSealChain(TSealChain&&) noexcept;
    TSealChain& operator=(TSealChain&&) noexcept;
    ~TSealChain();
    // One line, its line end included.
    void Line(std::string_view bytes);
    std::uint64_t Lines() const { return lines_; }
    // The value over the lines so far (hex), for a seal: the chain then goes
    // on from it, as from that seal.
    std::string Value();

private:
    void StartFrom(const unsigned char* bytes, std::size_t size);
    void* ctx_ = nullptr;  // EVP_MD_CTX
    std::uint64_t lines_ = 0;
};

// A seal note, CRLF included: "# sigillo <time> righe <n> catena <hex>
// chiave <key> firma <signature>"; the signature is over all that comes
// before " firma ". The chain goes on from it (its own line comes next).
std::string SealLine(TSealChain& chain, const TSealKey& key, std::int64_t nowMs);
// The note that opens a chain in a file that already has lines: "# sigillo:
// catena nuova dal byte <offset> chiave <key>", CRLF included.
std::string ChainOpeningLine(std::uint64_t offset, const TSealKey& key);
// The note of a recording that cannot be sealed, and why.
std::string UnsealedLine(std::string_view reason);

struct SealNote {
    std::string when;      // as written: the seal's local time
    std::uint64_t lines;   // lines of the chain before the seal
    std::string chain;     // hex
    std::string key;       // base64
    std::string signature; // base64
    std::string signedText;
};
// The seal in `line` (its line end may be there or not); none for any other line.
std::optional<SealNote> ParseSealLine(std::string_view line);
// The opening note's offset and key; none for any other line.
struct ChainOpening {
    std::uint64_t offset;
    std::string key;
};
std::optional<ChainOpening> ParseChainOpening(std::string_view line);

// Where a chain can go on in a file that ends with `tail` (its last bytes,
// the last whole line among them): the seal's chain with the seal line in
// it, when the last line is a seal that `key` signed.
std::optional<TSealChain> ChainAfterLastSeal(std::string_view tail, const TSealKey& key);

// A stretch of lines that does not verify (numbers from 1).
struct SealProblem {
    bool altered;          // else only not sealed
    std::uint64_t first, last;
    std::string time;      // of the stretch's first measurement ("" for none)
    std::string why, perche;  // in English and in Italian
};

// What a recording's lines say about its seals, line by line as the file is
// read. Verifies with `key`, or, with none, with the key of the file's first
// seal (which proves the lines were not changed since that key sealed them,
// but not who held it: `KeyFromFile()` says so).
class TSealVerifier {
public:
    static constexpr std::size_t kProblemsKept = 100;

    explicit TSealVerifier(std::shared_ptr<const TSealKey> key);
    // One whole line, its line end included; `offset` the byte it starts at.
    void Line(std::string_view bytes, std::uint64_t offset);
    // The file's bytes as they are read, in pieces of any size (lines are
    // cut out of them; one longer than kLongestLine is taken cut short, and
    // so cannot verify).
    static constexpr std::size_t kLongestLine = 1 << 20;
    void Feed(std::string_view bytes);
    // The end of the file; `stillWritten` when a recorder holds it now, so
    // that lines after the last seal wait for theirs.
    void Finish(bool stillWritten);
    // Whether the first line is the header this program writes.
    bool OurHeader() const { return ourHeader_; }

    enum class TVerdict { Intact, Altered, NotSealed };
    // Altered when any stretch was altered; NotSealed when stretches only lack their seals.
    TVerdict Verdict() const;
    // The first ones, in file order, and how many there were.
    const std::vector<SealProblem>& Problems() const { return problems_; }
    std::size_t ProblemCount() const { return problemCount_; }
    // The seals that verified, the last line they cover (0: none) and that seal's time.
    std::uint64_t Seals() const { return seals_; }
    std::uint64_t SealedTo() const { return sealedTo_; }
    const std::string& SealedAt() const { return sealedAt_; }
    // Lines after the last seal while the file is still written (not a problem).
    std::uint64_t Waiting() const { return waiting_; }
    std::uint64_t Lines() const { return line_; }
    // The key the seals were checked with, and whether it came from the file.
    std::string Key() const { return key_ ? key_->Public() : std::string(); }
    bool KeyFromFile() const { return keyFromFile_; }

private:
    void Problem(bool altered, std::uint64_t first, std::uint64_t last, std::string why, std::string perche);
    // The lines since the last seal or the chain's start, if any, were not sealed.
    void UnsealedSoFar(std::uint64_t last, const char* why, const char* perche);

    std::shared_ptr<const TSealKey> key_;
    bool keyFromFile_ = false;
    std::optional<TSealChain> chain_;  // none after an alteration, until a chain opens again
    std::uint64_t line_ = 0, sealedTo_ = 0, seals_ = 0, waiting_ = 0;
    std::uint64_t stretchStart_ = 1;   // the first line not yet covered by a seal
    std::string stretchTime_;          // its first measurement's time
    std::string sealedAt_;
    std::vector<SealProblem> problems_;
    std::size_t problemCount_ = 0;
    bool altered_ = false;
    bool ourHeader_ = false;
    std::string partial_;
    std::uint64_t partialOffset_ = 0, partialCut_ = 0;  // where it starts; bytes left out of it
};

// The seals of the file at `path`, read through with `verifier`; false, with
// the reason in `error`, when it cannot be read. A recorder that holds the
// file's lock is writing it still.
bool VerifyRecordingFile(const std::string& path, TSealVerifier& verifier, std::string& error);

// What a report says of a recording's seals, in Italian: "Registrazione
// integra: …" with the lines, the last seal and the key, or where it was
// altered or left without a seal, and why.
std::string IntegrityText(const TSealVerifier& verifier);
