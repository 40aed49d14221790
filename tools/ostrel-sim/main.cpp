// ostrel-sim: plays the temperature/humidity transmitter on a pseudo-terminal.
// It puts a link to the terminal's device at --link PATH, answers every request
// "{F00RDD[" CR with a measurement frame, and removes the link when it ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/request.h"

namespace {
constexpr const RequestFrameBytes& kRequest = kSentRequestFrame;
// Received compares its sliding window_ of the latest bytes read against this request frame from
// core/request.h and replies on each match.
constexpr int kLineRate = 1920;  // bytes per second at 19200 baud, 10 bits a byte

// OnSignal sets this from SIGTERM, SIGINT or SIGHUP; SleepMs, Send and Run all test it, so a
// signal ends Run and main still removes the link.
volatile sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }

struct Options {
    std::string link;
    std::string logPath;
    std::string answersPath;
    unsigned seed = 1;
    bool split = false, noise = false, valueLines = false, silent = false, flood = false;
    int everyMs = 0;  // answers unasked every this many ms (0: only when asked)
};

void Usage(std::FILE* out) {
    std::fputs(
        "usage: ostrel-sim --link PATH [options]\n"
        "Plays the transmitter on a pseudo-terminal linked at PATH (for OSTREL_COMn).\n"
        "  --link PATH     where to put the link to the terminal device (required)\n"
        "  --seed N        seed of the drifting values and the noise (default 1)\n"
        "  --split         send each answer in several writes with pauses\n"
        "  --noise         mix in control bytes, bytes above 0x7F, stray braces and\n"
        "                  carriage returns, short frames and \"---.-\" values\n"
        "  --value-lines   follow each answer with a value line \">23.5\" CR\n"
        "  --silent        read requests but never answer\n"
        "  --flood         send answers and noise at the full line rate, unasked\n"
        "  --every MS      send an answer every MS milliseconds, unasked (for a\n"
        "                  terminal that sends no requests)\n"
        "  --log FILE      write what was received, in hex, one line per read\n"
        "  --answers FILE  write the humidity and temperature text of every answer\n"
        "                  sent, one answer a line, as it leaves\n"
        "  --help          show this text\n",
        out);
}

// Returns false, so main prints usage and exits with 2, when an option lacks its value, --every is
// out of range, an option is unknown or --link was never given; --help exits with 0 at once.
bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the value and advances i past it, so a value such as "--log"
        // is never parsed as an option.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help") {
            Usage(stdout);
            std::exit(0);
        } else if (a == "--link") {
            if (!value(o.link)) return false;
        } else if (a == "--log") {
            if (!value(o.logPath)) return false;
        } else if (a == "--answers") {
            if (!value(o.answersPath)) return false;
        } else if (a == "--seed") {
            if (!value(v)) return false;
            o.seed = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
        } else if (a == "--split") {
            o.split = true;
        } else if (a == "--noise") {
            o.noise = true;
        } else if (a == "--value-lines") {
            o.valueLines = true;
        } else if (a == "--silent") {
            o.silent = true;
        } else if (a == "--flood") {
            o.flood = true;
        } else if (a == "--every") {
            if (!value(v)) return false;
            char* end = nullptr;
            const long ms = std::strtol(v.c_str(), &end, 10);
            // Rejects empty text, trailing characters and values outside 10 to 3600000; for
            // example "50ms" stops strtol at 'm', so *end is not '\0'.
            if (end == v.c_str() || *end != '\0' || ms < 10 || ms > 3600000) {
                std::fprintf(stderr, "ostrel-sim: --every takes 10 to 3600000 milliseconds\n");
                return false;
            }
            o.everyMs = static_cast<int>(ms);
        } else {
            std::fprintf(stderr, "ostrel-sim: unknown option %s\n", a.c_str());
            return false;
        }
    }
    return !o.link.empty();
}

// Splits the delay into seconds and nanoseconds, e.g. 1500 ms gives {1, 500000000}.
void SleepMs(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep writes the time still left into ts, so an interrupted sleep resumes with only the
    // remainder, unless a stop was requested.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR && !stopRequested) {
    }
}

// The measured values: a slow random walk pulled back toward a mean.
class Climate {
public:
    // Holds a reference to the generator, which must outlive it; in Simulator rng_ is declared
    // before climate_, so it is constructed first.
    explicit Climate(std::mt19937& rng) : rng_(rng) {}
    // Each step adds Gaussian noise (sd 0.08 for temperature, 0.16 for humidity) plus 1% of the
    // distance to the means 21 and 45; at 26 degrees the pull is (21 - 26) * 0.01 = -0.05.
    void Step() {
        std::normal_distribution<double> d(0.0, 0.08);
        temperature_ += d(rng_) + (21.0 - temperature_) * 0.01;
        humidity_ += 2 * d(rng_) + (45.0 - humidity_) * 0.01;
        // These limits keep "%06.2f" and "%+06.2f" at six characters (e.g. "100.00", "-40.00"), so
        // the field offsets in ResponseFrame hold.
        temperature_ = std::clamp(temperature_, -40.0, 60.0);
        humidity_ = std::clamp(humidity_, 0.0, 100.0);
    }
    double Temperature() const { return temperature_; }
    double Humidity() const { return humidity_; }

private:
    std::mt19937& rng_;
    double temperature_ = 21.0;
    double humidity_ = 45.0;
};

// One answer, 45 bytes: "{F00RDD" (1+1+2+3), '!', status "001", humidity at
// 12..17 ("045.60"), "%RH", "000", 'T', temperature at 29..34 ("+21.75"),
// "oC", "000", a checksum at 43 and the CR at 44; spaces in between.
std::string ResponseFrame(double humidity, double temperature, bool brokenValue) {
    char f[64];
    // The '?' only reserves byte 43 for the checksum; with humidity 45.6 and temperature 21.75 the
    // fields read "045.60" and "+21.75".
    std::snprintf(f, sizeof f, "{F00RDD!001 %06.2f %%RH 000 T %+06.2f oC 000 ?\r", humidity, temperature);
    std::string s(f);
    // " ---.-" is six characters like the value it replaces, so the checksum position and the CR
    // stay at 43 and 44.
    if (brokenValue) s.replace(29, 6, " ---.-");
    // FrameChecksum is given all 45 bytes while '?' still stands at 43, and its result overwrites
    // that byte.
    s[43] = FrameChecksum(reinterpret_cast<const std::uint8_t*>(s.data()), 45);
    return s;
}

class Simulator {
public:
    // The generator is seeded from --seed, so the same seed and the same sequence of calls give
    // the same values and noise.
    Simulator(const Options& o, int master) : o_(o), master_(master), rng_(o.seed), climate_(rng_) {}

    // A few bytes of trouble, at random.
    std::string Noise() {
        std::uniform_int_distribution<int> kind(0, 5), byte(0, 255), ctl(0, 31);
        // The six kinds are equally likely: one control byte, one byte from 0x80 to 0xFF, a lone
        // brace, a lone CR, a truncated frame, or a frame with a broken temperature.
        switch (kind(rng_)) {
        case 0: {
            const int c = ctl(rng_);
            // A drawn CR (13) becomes 1, so this kind never ends a line; lone CRs come only from
            // kind 3.
            return std::string(1, static_cast<char>(c == '\r' ? 1 : c));
        }
        case 1: return std::string(1, static_cast<char>(0x80 + byte(rng_) % 0x80));
        case 2: return "{";
        case 3: return "\r";
        case 4: return "{F00RDD!001 04\r";  // cut short
        // Uses the current values without stepping the climate, so the broken frame carries the
        // previous humidity.
        default: return ResponseFrame(climate_.Humidity(), climate_.Temperature(), true);
        }
    }

    // Steps the climate once per answer, then may wrap the frame in noise before and after, each
    // with probability 0.3.
    std::string Answer() {
        climate_.Step();
        std::string out;
        std::bernoulli_distribution sometimes(0.3);
        if (o_.noise && sometimes(rng_)) out += Noise();
        const std::string frame = ResponseFrame(climate_.Humidity(), climate_.Temperature(), false);
        if (answers_ != nullptr) {
            // Records only the clean frame's humidity (bytes 12..17) and temperature (29..34),
            // before any noise is added or anything is sent.
            std::fprintf(answers_, "%s %s\n", frame.substr(12, 6).c_str(), frame.substr(29, 6).c_str());
            std::fflush(answers_);
        }
        out += frame;
        if (o_.noise && sometimes(rng_)) out += Noise();
        if (o_.valueLines) {
            char line[32];
            // Temperature rounded to one decimal, e.g. 23.46 gives ">23.5" followed by CR.
            std::snprintf(line, sizeof line, ">%.1f\r", climate_.Temperature());
            out += line;
        }
        return out;
    }

    // Writes what the line takes within a short wait; the rest is dropped, as
    // a transmitter talking to nobody would lose it.
    void Send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size() && !stopRequested) {
            // master_ is non-blocking (set in main), so a full line returns EAGAIN instead of
            // blocking.
            const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return;
            pollfd p{master_, POLLOUT, 0};
            // Waits at most 200 ms for room; a timeout, or any error other than EINTR or EAGAIN,
            // drops the unsent rest.
            if (poll(&p, 1, 200) <= 0) return;
        }
    }

    void Reply() {
        const std::string a = Answer();
        if (!o_.split) {
            Send(a);
            return;
        }
        // A 45-byte frame goes out as 16, 16 and 13 bytes, with 30 ms after each piece.
        for (std::size_t at = 0; at < a.size(); at += 16) {
            Send(a.substr(at, 16));
            SleepMs(30);
        }
    }

    void Received(const std::uint8_t* data, std::size_t n) {
        if (log_ != nullptr) {
            // Writes one line per read, bytes in hex separated by spaces, flushed at once so the
            // file can be followed live.
            for (std::size_t i = 0; i < n; ++i) std::fprintf(log_, i ? " %02X" : "%02X", data[i]);
            std::fputc('\n', log_);
            std::fflush(log_);
        }
        for (std::size_t i = 0; i < n; ++i) {
            // Shifts the window left by one for each byte, so a request is found at any offset,
            // even after noise or a partial frame.
            std::copy(window_.begin() + 1, window_.end(), window_.begin());
            window_.back() = data[i];
            // --silent and --flood both suppress replies here; flood output comes only from Run.
            if (window_ == kRequest && !o_.silent && !o_.flood) Reply();
        }
    }

    int Run() {
        if (!o_.logPath.empty() && (log_ = std::fopen(o_.logPath.c_str(), "w")) == nullptr) {
            std::perror("ostrel-sim: log");
            return 1;
        }
        if (!o_.answersPath.empty() && (answers_ = std::fopen(o_.answersPath.c_str(), "w")) == nullptr) {
            std::perror("ostrel-sim: answers");
            return 1;
        }
        std::string floodBuf;
        timespec last{};
        clock_gettime(CLOCK_MONOTONIC, &last);
        double budget = 0;
        int idleBackoff = 0;
        timespec nextAnswer = last;
        // Milliseconds from now until t on the monotonic clock; negative once t has passed.
        const auto msUntil = [](const timespec& t) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            return (t.tv_sec - now.tv_sec) * 1000 + (t.tv_nsec - now.tv_nsec) / 1000000;
        };
        while (!stopRequested) {
            pollfd p{master_, POLLIN, 0};
            int timeout = o_.flood ? 10 : 100;
            // With --every, poll returns no later than the next due answer, so answers are not
            // delayed by the 100 ms timeout.
            if (o_.everyMs > 0) timeout = static_cast<int>(std::clamp<long>(msUntil(nextAnswer), 0, timeout));
            const int r = poll(&p, 1, timeout);
            if (o_.everyMs > 0 && msUntil(nextAnswer) <= 0) {
                Reply();
                // Advancing from the previous due time rather than from now avoids drift; if Reply
                // ran late, the next answer is already due on the next pass.
                nextAnswer.tv_sec += o_.everyMs / 1000;
                nextAnswer.tv_nsec += (o_.everyMs % 1000) * 1000000L;
                if (nextAnswer.tv_nsec >= 1000000000L) {
                    nextAnswer.tv_sec += 1;
                    nextAnswer.tv_nsec -= 1000000000L;
                }
            }
            if (r > 0 && (p.revents & POLLIN) != 0) {
                std::uint8_t buf[512];
                const ssize_t n = read(master_, buf, sizeof buf);
                if (n > 0) {
                    Received(buf, static_cast<std::size_t>(n));
                    idleBackoff = 0;
                }
            } else if (r > 0) {
                // Hung up with no terminal side open: wait rather than spin.
                idleBackoff = std::min(idleBackoff + 50, 500);
                // The wait grows 50, 100, … up to 500 ms, and the first data read resets it.
                SleepMs(idleBackoff);
            }
            if (o_.flood) {
                timespec now{};
                clock_gettime(CLOCK_MONOTONIC, &now);
                // Adds the bytes the line could have carried since the last pass, e.g. 10 ms gives
                // 19.2 bytes.
                budget += ((now.tv_sec - last.tv_sec) + (now.tv_nsec - last.tv_nsec) / 1e9) * kLineRate;
                // Capped at kLineRate / 10 = 192 bytes, so a stall is not followed by a large
                // burst.
                budget = std::min(budget, kLineRate / 10.0);
                last = now;
                while (floodBuf.size() < budget) floodBuf += Answer() + Noise();
                const auto n = static_cast<std::size_t>(budget);
                Send(floodBuf.substr(0, n));
                floodBuf.erase(0, n);
                budget -= static_cast<double>(n);
            }
        }
        if (log_ != nullptr) std::fclose(log_);
        if (answers_ != nullptr) std::fclose(answers_);
        return 0;
    }

private:
    const Options& o_;
    int master_;
    std::mt19937 rng_;
    Climate climate_;
    // Starts all zero, so no request can match before nine bytes have arrived.
    std::array<std::uint8_t, 9> window_{};
    std::FILE* log_ = nullptr;
    std::FILE* answers_ = nullptr;
};

// Removes the link only while it still points at our terminal: a newer
// simulator may have put its own there.
void RemoveLink(const std::string& link, const std::string& target) {
    char buf[512];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target) unlink(link.c_str());
}
}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        Usage(stderr);
        return 2;
    }
    // The same handler covers all three signals, and no flags are set.
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
    // With SIGPIPE ignored, a failing write returns an error to Send instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr) {
        std::perror("ostrel-sim: pseudo-terminal");
        return 1;
    }
    const std::string slavePath = ptsname(master);
    // Holding the terminal side open keeps its settings and spares the master
    // the hang-up state while no client is connected.
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave < 0 || tcgetattr(slave, &t) != 0) {
        std::perror("ostrel-sim: terminal side");
        return 1;
    }
    // Raw mode at 19200 baud on the terminal side, which stays open for the process's lifetime and
    // so keeps these settings for clients.
    cfmakeraw(&t);
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    tcsetattr(slave, TCSANOW, &t);
    // Non-blocking, so read in Run and write in Send never stall the loop.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    char old[512];
    // readlink succeeds only on a symlink, so an old link is replaced, while a regular file at
    // PATH is kept and symlink then fails.
    if (readlink(o.link.c_str(), old, sizeof old) >= 0) unlink(o.link.c_str());  // a link left behind
    if (symlink(slavePath.c_str(), o.link.c_str()) != 0) {
        std::fprintf(stderr, "ostrel-sim: cannot link %s: %s\n", o.link.c_str(), std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "ostrel-sim: %s linked at %s\n", slavePath.c_str(), o.link.c_str());

    Simulator sim(o, master);
    const int rc = sim.Run();
    // Removes the link before closing the terminal so clients stop finding a dead device.
    RemoveLink(o.link, slavePath);
    close(slave);
    close(master);
    return rc;
}
