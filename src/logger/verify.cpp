/*
 * Answers --verify by choosing the public key to check a recording with, running the file through
 * a TSealVerifier and printing one report to `out`. KeyToUse fills `from` for the report's key
 * line and `error` for a refusal. VerifyCommand stops with status 2 on that error, on a file it
 * cannot read, or on a first line that is not the header, all before any verdict. Otherwise it
 * prints "intact", or the first failing line with its time and each kept problem, then the counts
 * of lines and seals, and returns 0 only for Intact.
 */
#include "logger/verify.h"

#include <unistd.h>

#include "core/files.h"
#include "core/seal.h"

namespace {
// The key to check with, and where it came from.
std::shared_ptr<const TSealKey> KeyToUse(const std::string& given, const std::string& own, const std::string& path,
                                         std::string& from, std::string& error) {
    if (!given.empty()) {
        // An existing path wins over reading the argument as key text, so a key file's name is
        // never parsed as a key.
        if (access(given.c_str(), F_OK) == 0) {
            auto key = TSealKey::FromFile(given, error);
            if (key) from = "given with --key " + given;
            else error = "--key " + given + ": " + error;
            return key;
        }
        auto key = TSealKey::FromText(given);
        if (key) from = "given with --key";
        else error = "--key: neither a key file nor a key";
        return key;
    }
    const std::string beside = FolderOf(path) + "/seal.key.pub";
    for (const std::string& candidate : {own, own + ".pub", beside}) {
        // With `own` empty the second candidate is just ".pub" and is skipped like the first; a
        // candidate that cannot be read or parsed falls through to the next.
        if (candidate.empty() || candidate == ".pub" || access(candidate.c_str(), R_OK) != 0) continue;
        std::string why;
        if (auto key = TSealKey::FromFile(candidate, why)) {
            from = "from " + candidate;
            return key;
        }
    }
    // No candidate loaded: null, with `error` left empty, so the caller goes on instead of
    // refusing.
    return nullptr;
}
}  // namespace

int VerifyCommand(const std::string& path, const std::string& keyGiven, const std::string& ownKey, std::FILE* out) {
    std::string from, error;
    auto key = KeyToUse(keyGiven, ownKey, path, from, error);
    // Only the --key branches set `error`; a fruitless search of the candidates does not.
    if (!error.empty()) {
        std::fprintf(out, "ostrel-logger: %s\n", error.c_str());
        return 2;
    }
    TSealVerifier verifier(key);
    if (!VerifyRecordingFile(path, verifier, error)) {
        std::fprintf(out, "%s: cannot be read: %s\n", path.c_str(), error.c_str());
        return 2;
    }
    if (!verifier.OurHeader()) {
        std::fprintf(out, "%s: not a recording of ostrel (its first line is not the header)\n", path.c_str());
        return 2;
    }
    const auto verdict = verifier.Verdict();
    const auto& problems = verifier.Problems();
    if (verdict == TSealVerifier::TVerdict::Intact) {
        std::fprintf(out, "%s: intact\n", path.c_str());
    } else {
        const SealProblem& first = problems.front();
        std::fprintf(out, "%s: %s at line %llu%s%s\n", path.c_str(),
                     verdict == TSealVerifier::TVerdict::Altered ? "altered" : "not sealed",
                     static_cast<unsigned long long>(first.first), first.time.empty() ? "" : ", ",
                     first.time.c_str());
        for (const auto& p : problems) std::fprintf(out, "  %s\n", p.why.c_str());
        // Problems can hold fewer entries than ProblemCount: with 12 counted and 10 held, this
        // prints "and 2 more".
        if (verifier.ProblemCount() > problems.size())
            std::fprintf(out, "  and %zu more\n", verifier.ProblemCount() - problems.size());
    }
    std::fprintf(out, "  %llu lines, %llu %s verified", static_cast<unsigned long long>(verifier.Lines()),
                 static_cast<unsigned long long>(verifier.Seals()), verifier.Seals() == 1 ? "seal" : "seals");
    // With SealedTo at 0, the last seal's line and time are left out.
    if (verifier.SealedTo() > 0)
        std::fprintf(out, "; the last at line %llu, %s", static_cast<unsigned long long>(verifier.SealedTo()),
                     verifier.SealedAt().c_str());
    std::fprintf(out, "\n");
    if (verifier.Waiting() > 0)
        std::fprintf(out, "  %llu lines after it wait for their seal: the recording goes on\n",
                     static_cast<unsigned long long>(verifier.Waiting()));
    if (!verifier.Key().empty())
        std::fprintf(out, "  key %s (%s)\n", verifier.Key().c_str(),
                     verifier.KeyFromFile() ? "the file's own: compare it with the key kept elsewhere" : from.c_str());
    // Any verdict but Intact gives 1.
    return verdict == TSealVerifier::TVerdict::Intact ? 0 : 1;
}
