// Figures for opening a recording again (no assertion):
//   open_bench make FILE [lines]   writes a recording of `lines` (default a month at one a second),
//                                  sealed as the recorder seals it (every five minutes) with the
//                                  user's seal key (made at the first run)
//   open_bench floor FILE          reads it with a plain loop: strtod of the two values of each line
//   open_bench viewer FILE         opens it in the viewer window (offscreen) until its charts hold it
// Each prints one line "seconds=... rss_growth_bytes=... points=...".
//   open_bench report FILE OUT     opens it, then writes the report of all its points to OUT.pdf
//                                  and the temperature chart's image to OUT.png; prints
//                                  "report_seconds=... image_seconds=... points=..."
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/csv.h"
#include "core/seal.h"
#include "core/settings.h"
#include "window/report.h"
#include "window/viewer.h"

namespace {
long RssBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

int Make(const char* path, long lines) {
    std::string error;
    const auto key = TSealKey::LoadOrCreate(SealKeyPath([](const char* n) { return std::getenv(n); }, ""), error);
    if (!key) {
        std::fprintf(stderr, "open_bench: no seal key: %s\n", error.c_str());
        return 1;
    }
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr) return 1;
    TSealChain chain;
    const auto put = [&](const std::string& line) {
        std::fputs(line.c_str(), out);
        chain.Line(line);
    };
    put(CsvHeader());
    const std::int64_t t0 = 1796083200000;  // 2026-12-01 00:00 UTC
    for (long i = 0; i < lines; ++i) {
        Reading r;
        r.when = t0 + i * 1000;
        r.temperature = 20.0f + static_cast<float>(i % 1000) / 100;
        r.humidity = 40.0f + static_cast<float>(i % 3000) / 100;
        TMeasurement m{};
        std::memcpy(&m, "{F00RDD!001 045.60 %RH 000 T +21.75 oC 000 ?", std::min(sizeof m, std::size_t{45}));
        r.fields = m;
        put(CsvLine(r));
        if ((i + 1) % 300 == 0 || i + 1 == lines) put(SealLine(chain, *key, r.when));
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

int Floor(const char* path) {
    QElapsedTimer clock;
    clock.start();
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return 1;
    std::vector<char> buffer(1 << 20);
    std::string line;
    double sum = 0;
    long points = 0;
    for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] != '\n') {
                line.push_back(buffer[i]);
                continue;
            }
            const char* comma = std::strchr(line.c_str(), ',');
            if (comma != nullptr) {
                char* end = nullptr;
                sum += std::strtod(comma + 1, &end);
                if (*end == ',') sum += std::strtod(end + 1, nullptr), points += 2;
            }
            line.clear();
        }
    }
    close(fd);
    std::printf("seconds=%.3f rss_growth_bytes=0 points=%ld checksum=%.0f\n", clock.nsecsElapsed() / 1e9, points, sum);
    return 0;
}

TViewer* Open(const char* path) {
    auto* viewer = new TViewer(path);
    while (!viewer->Loaded()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return viewer;
}

int Report(int argc, char** argv, const char* path, const std::string& out) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    TViewer* viewer = Open(path);
    viewer->resize(803, 520);
    QElapsedTimer clock;
    clock.start();
    const std::string error = WriteReportPdf(out + ".pdf", {"Rapporto di prova", TimeSpan{}}, viewer->Chart1,
                                             viewer->Chart2);
    const double report = clock.nsecsElapsed() / 1e9;
    clock.restart();
    const bool image = viewer->Chart1->savePng(QString::fromStdString(out + ".png"), 801, 260, 2.0);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const long points = viewer->Chart1->Series()->Count() + viewer->Chart2->Series()->Count();
    delete viewer;
    if (!error.empty() || !image) {
        std::fprintf(stderr, "open_bench: report or image not written: %s\n", error.c_str());
        return 1;
    }
    std::printf("report_seconds=%.3f image_seconds=%.3f points=%ld\n", report, seconds, points);
    return 0;
}

int Viewer(int argc, char** argv, const char* path) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const long before = RssBytes();
    QElapsedTimer clock;
    clock.start();
    TViewer* viewer = Open(path);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const long points = viewer->Chart1->Series()->Count() + viewer->Chart2->Series()->Count();
    std::printf("seconds=%.3f rss_growth_bytes=%ld points=%ld\n", seconds, RssBytes() - before, points);
    delete viewer;
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: open_bench make|floor|viewer FILE [lines] | report FILE OUT\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "make") return Make(argv[2], argc > 3 ? std::atol(argv[3]) : 2592000);
    if (mode == "floor") return Floor(argv[2]);
    if (mode == "viewer") return Viewer(argc, argv, argv[2]);
    if (mode == "report" && argc > 3) return Report(argc, argv, argv[2], argv[3]);
    return 2;
}
