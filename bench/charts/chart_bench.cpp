// The chart at weeks and months of points, against a plain QCPGraph holding
// the same points. Each size runs in a process of its own (the program starts
// itself once per size), so that no size reuses heap that another freed.
//   chart_bench                 all sizes, a Markdown table
//   chart_bench --points N      one size, one table row
// Figures per size: heap and resident bytes per point (the growth while the
// points were appended); appending a point, for the series data alone and for
// the whole chart call (axis following, repaint scheduling), each as a ratio to
// QCPGraph doing the same; redrawing an 800x200 chart in full view and zoomed
// to the newest hour, median of 41 rounds, and the ratio to QCPGraph.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "components/chart.h"

namespace {
constexpr int kRounds = 41;
constexpr long kStart = 1700000000;  // seconds since the epoch of the first point

long ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// In use from the heap, the large blocks that malloc maps on their own included.
long HeapBytes() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>(m.uordblks + m.hblkhd);
}

// One point a second: a daily swing, noise and now and then a spike.
struct Feed {
    std::mt19937 random{7};
    std::normal_distribution<float> noise{0.f, 0.3f};
    long next = 0;
    float Value() {
        const double t = static_cast<double>(next);
        return static_cast<float>(20 + 8 * std::sin(t / 13751.0)) + noise(random) + (next % 50021 == 0 ? 35.f : 0.f);
    }
    ArrivalMs When() const { return (kStart + next) * 1000; }
};

double Seconds(const std::function<void()>& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double MedianMs(const std::function<void()>& work) {
    std::vector<double> ms;
    for (int r = 0; r < kRounds; ++r) ms.push_back(Seconds(work) * 1000);
    std::nth_element(ms.begin(), ms.begin() + kRounds / 2, ms.end());
    return ms[kRounds / 2];
}

struct Row {
    long n;
    double heapPerPoint, residentPerPoint, graphHeapPerPoint;
    double dataAppendNs, graphAppendNs, chartAppendNs, graphChartAppendNs;
    double full, graphFull, hour, graphHour;
};

// A QCustomPlot with one QCPGraph, its axes and background set up as the
// chart's, so that the plottable is the difference.
std::unique_ptr<QCustomPlot> PlainPlot() {
    auto plot = std::make_unique<QCustomPlot>();
    plot->setPlottingHint(QCP::phImmediateRefresh, false);
    plot->resize(800, 200);
    plot->setBackground(QBrush(QColor(255, 255, 255)));
    plot->axisRect()->setBackground(Qt::NoBrush);
    plot->yAxis->setLabel(QStringLiteral("Temperature °C"));
    plot->yAxis->setRange(-40, 60);
    plot->addGraph();
    plot->graph(0)->setPen(QPen(Qt::red));
    plot->show();
    return plot;
}

Row Measure(long n) {
    Row row{};
    row.n = n;

    // Memory: the chart filled with n points, in a fresh process.
    auto chart = std::make_unique<TChart>(nullptr, QStringLiteral("Temperature °C"), -40, 60);
    chart->resize(800, 200);
    chart->show();
    QApplication::processEvents();
    Feed feed;
    const long heap0 = HeapBytes(), resident0 = ResidentBytes();
    for (; feed.next < n; ++feed.next) chart->Series()->Add(feed.Value(), feed.When(), clRed);
    row.heapPerPoint = double(HeapBytes() - heap0) / double(n);
    row.residentPerPoint = double(ResidentBytes() - resident0) / double(n);

    auto plain = PlainPlot();
    QApplication::processEvents();
    Feed same;
    const long graphHeap0 = HeapBytes();
    for (; same.next < n; ++same.next) plain->graph(0)->addData(double(same.next), same.Value());
    row.graphHeapPerPoint = double(HeapBytes() - graphHeap0) / double(n);

    // Appending: 200,000 points, one call each, the values made beforehand.
    constexpr long kAppends = 200000;
    std::vector<float> values(kAppends);
    Feed source;
    for (float& v : values) v = source.Value(), ++source.next;
    const auto when = [](long i) { return (kStart + i) * 1000; };
    {
        SeriesData data;
        const double ours = Seconds([&] {
            for (long i = 0; i < kAppends; ++i) data.Append(values[i], when(i), clRed);
        });
        QCPGraphDataContainer container;
        const double theirs = Seconds([&] {
            for (long i = 0; i < kAppends; ++i) container.add(QCPGraphData(double(i), values[i]));
        });
        row.dataAppendNs = ours * 1e9 / kAppends;
        row.graphAppendNs = theirs * 1e9 / kAppends;
    }
    {
        TChart spare(nullptr, QStringLiteral("Temperature °C"), -40, 60);
        auto other = PlainPlot();
        const double ours = Seconds([&] {
            for (long i = 0; i < kAppends; ++i) spare.Series()->Add(values[i], when(i), clRed);
        });
        // The same work for a plain graph: the point, the view following it
        // and a repaint asked for.
        const double theirs = Seconds([&] {
            for (long i = 0; i < kAppends; ++i) {
                other->graph(0)->addData(double(i), values[i]);
                other->xAxis->setRange(0, double(i));
                other->replot(QCustomPlot::rpQueuedReplot);
            }
        });
        row.chartAppendNs = ours * 1e9 / kAppends;
        row.graphChartAppendNs = theirs * 1e9 / kAppends;
        QApplication::processEvents();
    }

    // Redrawing, all points in view and the newest hour.
    const double last = double(n - 1);
    const auto redraw = [](QCustomPlot& p) { return MedianMs([&] { p.replot(QCustomPlot::rpImmediateRefresh); }); };
    chart->xAxis->setRange(0, last);
    plain->xAxis->setRange(0, last);
    row.full = redraw(*chart);
    row.graphFull = redraw(*plain);
    chart->xAxis->setRange(last - 3599, last);
    plain->xAxis->setRange(last - 3599, last);
    row.hour = redraw(*chart);
    row.graphHour = redraw(*plain);
    return row;
}

void PrintHeader() {
    std::printf(
        "| Points | Heap B/pt | Resident B/pt | QCPGraph heap B/pt | Append: data (ns, ratio) | "
        "Append: chart (ns, ratio) | Full view ms (ratio) | Last hour ms (ratio) |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::fflush(stdout);
}

void PrintRow(const Row& r) {
    std::printf("| %ld | %.1f | %.1f | %.1f | %.1f (%.2fx) | %.1f (%.2fx) | %.3f (%.2fx) | %.3f (%.2fx) |\n", r.n,
                r.heapPerPoint, r.residentPerPoint, r.graphHeapPerPoint, r.dataAppendNs,
                r.dataAppendNs / r.graphAppendNs, r.chartAppendNs, r.chartAppendNs / r.graphChartAppendNs, r.full,
                r.full / r.graphFull, r.hour, r.hour / r.graphHour);
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc == 3 && std::strcmp(argv[1], "--points") == 0) {
        QApplication app(argc, argv);
        PrintRow(Measure(std::atol(argv[2])));
        return 0;
    }
    PrintHeader();
    for (const char* n : {"1000", "10000", "100000", "604800", "2592000"}) {
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/proc/self/exe", argv[0], "--points", n, static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "chart_bench: size %s failed\n", n);
    }
    return 0;
}
