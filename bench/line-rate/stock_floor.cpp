// The least a window built from stock parts does with the same stream: a
// QPlainTextEdit that shows every byte, two QCustomPlot charts that get a
// point for each answer; what arrives within 100 ms is shown together, as
// ostrel-demo does.
// It asks every second as ostrel-demo does, parses nothing but the line start,
// and has no menus, locks, status bar or tooltips. run.sh measures it beside
// the program: what stock Qt costs for the same picture.
//
//   stock_floor DEVICE [x y]
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <qcustomplot.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: stock_floor DEVICE [x y]\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        cfsetspeed(&t, B19200);
        tcsetattr(fd, TCSANOW, &t);
    }

    QWidget window;
    window.setWindowTitle("stock floor");
    auto* layout = new QVBoxLayout(&window);
    auto* pane = new QPlainTextEdit;
    pane->setLineWrapMode(QPlainTextEdit::NoWrap);
    pane->setMaximumBlockCount(1000);  // about the program's 32,000 characters
    layout->addWidget(pane);
    std::array<QCustomPlot*, 2> charts{new QCustomPlot, new QCustomPlot};
    for (QCustomPlot* c : charts) {
        c->addGraph();
        layout->addWidget(c, 2);
    }
    window.resize(803, 603);
    if (argc >= 4) window.move(std::atoi(argv[2]), std::atoi(argv[3]));
    window.show();

    // What arrived within 100 ms goes into the pane and the charts together.
    QStringList lines;
    bool newPoints = false;
    QTimer paint;
    paint.setSingleShot(true);
    QObject::connect(&paint, &QTimer::timeout, [&] {
        if (!lines.isEmpty()) pane->appendPlainText(lines.join(QLatin1Char('\n')));
        lines.clear();
        if (!newPoints) return;
        newPoints = false;
        for (QCustomPlot* c : charts) {
            c->graph(0)->rescaleAxes();
            c->replot();
        }
    });
    auto changed = [&] {
        if (!paint.isActive()) paint.start(100);
    };

    QTimer ask;
    QObject::connect(&ask, &QTimer::timeout, [&] {
        static const char request[] = "{F00RDD[\r";
        if (write(fd, request, sizeof request - 1) < 0) return;
        lines << QStringLiteral("{F00RDD[");
        changed();
    });
    ask.start(1000);

    double n = 0;
    QString line;
    QSocketNotifier readable(fd, QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, [&] {
        std::array<char, 2048> buf;
        const ssize_t got = read(fd, buf.data(), buf.size());
        if (got <= 0) return;
        for (const char ch : std::string_view(buf.data(), static_cast<std::size_t>(got))) {
            // A line with no carriage return for long goes out as it is.
            if (ch != '\r' && line.size() < 4096) {
                line += QLatin1Char(ch);
                continue;
            }
            if (line.startsWith(QLatin1Char('{')) && line.size() > 30) {
                n += 1;
                for (QCustomPlot* c : charts) c->graph(0)->addData(n, static_cast<int>(n) % 17);
                newPoints = true;
            }
            lines << line;
            line.clear();
            if (ch != '\r') line += QLatin1Char(ch);
            changed();
        }
    });
    return app.exec();
}
