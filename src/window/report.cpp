/*
 * Renders a TReport onto a paged device: the title and span, both charts, a summary table, the
 * span's mean kinetic temperature, then a day-by-day table, the alarms and gaps, the confirmations
 * and the sign-off lines, breaking onto further pages as needed. PaintPages does all the drawing.
 * PaintReport runs it twice: first on a throwaway PDF writer of the same resolution and layout
 * with `pages` at 0, which only counts pages, then on the real device with that count so each
 * footer can read "pagina N di M". WriteReportPdf wraps this in a QSaveFile so that a failed paint
 * leaves no file behind.
 */
#include "window/report.h"

#include <cmath>

#include <QBuffer>
#include <QDateTime>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPdfWriter>
#include <QSaveFile>
#include <QScreen>
#include <QTextOption>
#include <qcustomplot.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "components/chart.h"
#include "core/alarms.h"
#include "core/day_figures.h"
#include "core/readout.h"
#include "core/span_events.h"
#include "core/time_label.h"
#include "core/view_stats.h"

namespace {
// Used on all four sides by ReportPageLayout, so device coordinates start at this inset.
constexpr double kMarginMm = 15;

// What the report says of one quantity.
struct TQuantity {
    const char* name;
    // Carries its leading space (" °C") so it can be appended straight after a value; axisTitle
    // skips that first character to put the bare unit in parentheses.
    const char* unit;
    // The chart whose series supplies values and times, and whose marked stretches supply the
    // alarms for EventsOf.
    TChart* chart;
    std::pair<std::size_t, std::size_t> points;  // [begin, end) within the span
};

// Every std::string built by the report passes through here and is read as UTF-8, so literals such
// as "°C" or "ΔH" keep their characters.
QString Text(const std::string& s) { return QString::fromStdString(s); }

// The cells of a quantity's row.
std::vector<QString> RowOf(const TQuantity& q) {
    // The six cells follow the table header's order. When StatsOf yields nothing (an empty slice),
    // minimum, maximum and mean show a dash, while the point and gap counts are still shown.
    const SeriesData& data = q.chart->Series()->Data();
    const auto [begin, end] = q.points;
    const auto stats = StatsOf(data, begin, end);
    const std::string unit = q.unit;
    // Value, unit, a newline, then the value's date-time; the two lines are why data rows of this
    // table are drawn two lines tall.
    const auto at = [&unit](float v, ArrivalMs t) { return Text(ValueText(v) + unit + "\n" + DateTimeText(t)); };
    return {QString::fromUtf8(q.name),
            stats ? at(stats->min, stats->minTime) : QStringLiteral("—"),
            stats ? at(stats->max, stats->maxTime) : QStringLiteral("—"),
            stats ? Text(ValueText(stats->mean) + unit) : QStringLiteral("—"),
            QString::number(end - begin),
            QString::number(GapsWithin(data, begin, end))};
}

// The span as it is: the times of the first and last points within it.
std::optional<TimeSpan> HeldWithin(const std::vector<TQuantity>& quantities) {
    // Unions the times of the first and last point of each non-empty slice, so the result may be
    // narrower than report.span; it stays empty only when every slice is empty, and the header
    // then says there are no measurements.
    std::optional<TimeSpan> held;
    for (const TQuantity& q : quantities) {
        const auto [begin, end] = q.points;
        if (begin == end) continue;
        const TLineSeries* series = q.chart->Series();
        const ArrivalMs first = series->Time(static_cast<int>(begin)), last = series->Time(static_cast<int>(end - 1));
        held = held ? TimeSpan{std::min(held->from, first), std::max(held->to, last)} : TimeSpan{first, last};
    }
    return held;
}

// The alarms marked on each chart and the gaps, within the span.
SpanEvents EventsOf(const std::vector<TQuantity>& quantities) {
    std::vector<SpanQuantity> within;
    for (const TQuantity& q : quantities) {
        // The first quantity's events are labelled "T" and every other quantity's "RH"; the event
        // table later picks its unit by whether the label starts with "RH".
        SpanQuantity s{&q.chart->Series()->Data(), q.chart == quantities.front().chart ? "T" : "RH", {}, q.points};
        // Only stretches with a non-negative first index and last >= first are passed on,
        // converted to unsigned indices; any other stretch is dropped.
        for (const TChart::TStretch& m : q.chart->MarkedStretches())
            if (m.first >= 0 && m.last >= m.first)
                s.stretches.push_back(
                    {static_cast<std::size_t>(m.first), static_cast<std::size_t>(m.last), m.high, m.limit});
        within.push_back(std::move(s));
    }
    return EventsWithin(within);
}

// The value axis for the span's own values: their extent with a little room.
std::optional<QCPRange> FittedRange(const TQuantity& q) {
    // Room is 8% of the extent, at least 0.5: values 20..25 give 0.4, raised to 0.5, so
    // 19.5..25.5; values 0..100 give 8, so -8..108. An empty slice yields nullopt, and the chart
    // keeps its own axis.
    const ValueSpan v = q.chart->Series()->Data().Span(q.points.first, q.points.second);
    if (v.Empty()) return std::nullopt;
    const double room = std::max((static_cast<double>(v.max) - v.min) * 0.08, 0.5);
    return QCPRange(v.min - room, v.max + room);
}
}  // namespace

int ReportResolution() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Falls back to 96 dots per inch when there is no primary screen.
    return screen != nullptr ? static_cast<int>(screen->logicalDotsPerInchY()) : 96;
}

QPageLayout ReportPageLayout() {
    // A4 portrait with kMarginMm on every side, in millimetres.
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                       QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm), QPageLayout::Millimeter);
}

namespace {
// The report on `device`: `pages` is how many there are, 0 while they are
// counted (the charts are then left out: they never change the layout).
// Returns the pages used, 0 when the device cannot be painted on.
int PaintPages(QPagedPaintDevice& device, const TReport& report, TChart* temperature, TChart* humidity, int pages) {
    // A QCPPainter, so that the same painter can be handed to the charts' RenderPoints.
    QCPPainter painter;
    if (!painter.begin(&device)) return 0;
    // The painter starts at the margins' corner; device pixels throughout.
    const double mm = device.logicalDpiY() / 25.4;
    // No ligatures: the PDF's text then reads and searches as written ("Verificato", not "Veriﬁcato").
    QFont unshaped = painter.font();
    unshaped.setStyleStrategy(QFont::PreferNoShaping);
    painter.setFont(unshaped);
    // Kept for the footer, so that it is drawn in the unshaped starting font whatever font the
    // body has set by then.
    const QFont base = painter.font();
    const int line0 = painter.fontMetrics().height();
    // Each page ends with its footer: the title, "pagina N di M", the program.
    const int footer = line0 + static_cast<int>(3 * mm);
    const QRect page(0, 0, device.width(), device.height() - footer);
    const int width = page.width();
    int pageNo = 1;
    // Draws nothing in the counting pass, where the page total is not yet known. The title is
    // elided in the middle to two thirds of the width so that it leaves room for the page count on
    // the right.
    const auto drawFooter = [&] {
        if (pages == 0) return;
        painter.save();
        painter.setFont(base);
        const QRect box(0, device.height() - line0, width, line0);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(Text(report.title), Qt::ElideMiddle, width * 2 / 3));
        painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter,
                         Text("pagina " + std::to_string(pageNo) + " di " + std::to_string(pages)));
        painter.restore();
    };

    std::vector<TQuantity> quantities = {{"Temperatura", " °C", temperature, {}},
                                         {"Umidità relativa", " %RH", humidity, {}}};
    // Each slice is found once; the charts, tables, events, MKT and daily figures all use these
    // index pairs.
    for (TQuantity& q : quantities)
        q.points = PointsWithin(q.chart->Series()->Data(), report.span.from, report.span.to);

    QFont font = painter.font();
    int y = 0;
    // The title and the span.
    QFont title = font;
    title.setPointSizeF(font.pointSizeF() * 1.6);
    title.setBold(true);
    painter.setFont(title);
    // Between words, and inside a word longer than the line (a path, say).
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Measured with the same wrap option it is drawn with, so that y can move below its last
    // wrapped line, plus 2 mm.
    const QRectF titleBox = painter.boundingRect(QRectF(0, y, width, page.height()), Text(report.title), wrap);
    painter.drawText(titleBox, Text(report.title), wrap);
    y = static_cast<int>(std::ceil(titleBox.bottom())) + static_cast<int>(2 * mm);
    painter.setFont(font);
    const auto held = HeldWithin(quantities);
    const QString span = held ? Text(std::string("Misure dal ") + DateTimeText(held->from) + " al " +
                                     DateTimeText(held->to))
                              : QStringLiteral("Nessuna misura nel periodo scelto.");
    const int line = painter.fontMetrics().height();
    painter.drawText(QRect(0, y, width, line), Qt::AlignLeft, span);
    y += line;
    // What the file's seals say, the instrument and program, the limits.
    for (const std::string& said : {report.integrity, report.instrument, report.limits}) {
        // A blank string is skipped, leaving no empty line.
        if (said.empty()) continue;
        const QRectF box = painter.boundingRect(QRectF(0, y, width, page.height()), Text(said), wrap);
        painter.drawText(box, Text(said), wrap);
        y = static_cast<int>(std::ceil(box.bottom()));
    }
    y += static_cast<int>(4 * mm);

    const SpanEvents events = EventsOf(quantities);
    // Both charts, the points of the span across their width; a little
    // lower when events follow, so that the first of them share the page.
    const int chartHeight = static_cast<int>((events.events.empty() ? 70 : 64) * mm);
    // For example "Temperatura (°C)": the unit without its leading space.
    const auto axisTitle = [](const TQuantity& q) { return Text(std::string(q.name) + " (" + (q.unit + 1) + ")"); };
    const auto valueRange = [&](const TQuantity& q) {
        // asViewed gives nullopt, which keeps the chart's current value axis; otherwise the axis
        // is fitted to the span.
        return report.asViewed ? std::nullopt : FittedRange(q);
    };
    // Both plots start at the same x, so that their times line up.
    int leftMargin = 0;
    // Only when painting: both charts are then rendered with the widest left margin either needs,
    // so their plots start at the same x.
    if (pages != 0)
        for (const TQuantity& q : quantities)
            leftMargin = std::max(leftMargin, q.chart->PictureMargin(QSize(width, chartHeight), q.points.first,
                                                                     q.points.second, axisTitle(q), valueRange(q)));
    for (const TQuantity& q : quantities) {
        // The counting pass advances y by exactly what a drawn chart takes without rendering it,
        // so page breaks fall in the same places in both passes.
        if (pages == 0) {
            y += chartHeight + static_cast<int>(4 * mm);
            continue;
        }
        painter.save();
        // Translated so that the chart draws from its own origin; save and restore undo the
        // translation afterwards.
        painter.translate(0, y);
        // The axis named in Italian, as the table below it (the window's
        // own charts keep their titles).
        q.chart->RenderPoints(&painter, QSize(width, chartHeight), q.points.first, q.points.second, axisTitle(q),
                              valueRange(q), leftMargin);
        painter.restore();
        y += chartHeight + static_cast<int>(4 * mm);
    }

    // The table.
    const std::vector<QString> header = {QStringLiteral("Grandezza"), QStringLiteral("Minimo"),
                                         QStringLiteral("Massimo"),   QStringLiteral("Media"),
                                         QStringLiteral("Punti"),     QStringLiteral("Interruzioni")};
    // Shares of the width per column, summing to 1.00.
    const double share[] = {0.19, 0.23, 0.23, 0.13, 0.08, 0.14};
    const int pad = static_cast<int>(1.2 * mm);
    std::vector<std::vector<QString>> rows;
    for (const TQuantity& q : quantities) rows.push_back(RowOf(q));
    // Each column at least as wide as its widest line ("Punti" of a month
    // runs to seven digits), the rest of the width shared as usual: what does
    // not fit is taken from the columns that have room to spare.
    std::vector<int> need, want;
    for (std::size_t c = 0; c < header.size(); ++c) {
        QFont bold = font;
        bold.setBold(true);
        // Headers are measured in bold because they are drawn bold; cells are split at newlines
        // because minimum and maximum cells hold two lines.
        int widest = QFontMetrics(bold, painter.device()).horizontalAdvance(header[c]);
        for (const auto& row : rows)
            for (const QString& part : row[c].split(QLatin1Char('\n')))
                widest = std::max(widest, QFontMetrics(font, painter.device()).horizontalAdvance(part));
        // The widest text, padding on both sides, and 2 pixels for the borders.
        need.push_back(widest + 2 * pad + 2);
        want.push_back(std::max(need.back(), static_cast<int>(share[c] * width)));
    }
    // Worked example: width 1000, wants summing to 1060 and needs to 900 give over 60, spare 160
    // and take 60; a column wanting 300 but needing 220 then loses 60*80/160 = 30. When spare is
    // smaller than over, every column shrinks to its need and the table stays wider than the page.
    int over = std::accumulate(want.begin(), want.end(), 0) - width;
    const int spare = std::accumulate(want.begin(), want.end(), 0) - std::accumulate(need.begin(), need.end(), 0);
    if (over > 0 && spare > 0) {
        const int take = std::min(over, spare);
        for (std::size_t c = 0; c < want.size(); ++c)
            want[c] -= static_cast<int>(static_cast<long long>(take) * (want[c] - need[c]) / spare);
    }
    // Column edges, one more than the columns. The last edge is stretched to the full width when
    // the columns fall short; it is never pulled in.
    std::vector<int> left = {0};
    for (const int w : want) left.push_back(left.back() + w);
    left.back() = std::max(left.back(), width);
    // Draws bordered cells with text centred vertically inside the padding, then advances y. It
    // uses whatever `left` holds at the time, which each later table reassigns, and stops at
    // whichever runs out first, cells or columns.
    const auto drawRow = [&](const std::vector<QString>& cells, bool bold, int height) {
        QFont f = font;
        f.setBold(bold);
        painter.setFont(f);
        for (std::size_t c = 0; c < cells.size() && c + 1 < left.size(); ++c) {
            const QRect cell(left[c], y, left[c + 1] - left[c], height);
            painter.drawRect(cell);
            painter.drawText(cell.adjusted(pad, pad, -pad, -pad), Qt::AlignLeft | Qt::AlignVCenter, cells[c]);
        }
        y += height;
    };
    // Pen width 0 is Qt's cosmetic one-pixel line. NoBrush leaves the cells unfilled.
    painter.setPen(QPen(Qt::black, 0));
    painter.setBrush(Qt::NoBrush);
    drawRow(header, true, line + 2 * pad);
    for (const auto& row : rows) drawRow(row, false, 2 * line + 2 * pad);

    // The mean kinetic temperature of the span, with its ΔH.
    y += static_cast<int>(2 * mm);
    painter.setFont(font);
    const SeriesData& tData = temperature->Series()->Data();
    // Over the temperature slice only; with no value the figure shows a dash.
    const auto mkt = MeanKineticTemperature(tData, quantities[0].points.first, quantities[0].points.second,
                                            report.activationKjPerMol);
    painter.drawText(QRect(0, y, width, line), Qt::AlignLeft,
                     Text("Temperatura cinetica media (MKT, ΔH " + ShortestText(report.activationKjPerMol) +
                          " kJ/mol" + report.activationNote + "): " + (mkt ? ValueText(*mkt) + " °C" : "—")));
    y += line;

    // When it was made.
    y += static_cast<int>(2 * mm);
    // The version macro is joined to the literal at compile time.
    painter.drawText(QRect(0, y, width, line), Qt::AlignLeft,
                     Text("Rapporto creato il " + DateTimeText(QDateTime::currentMSecsSinceEpoch()) +
                          " con Ostrel demo " OSTREL_VERSION));
    y += line + static_cast<int>(6 * mm);

    // What follows flows over as many pages as it needs, each titled.
    bool painted = true;
    // Finishes the page being left with its footer, counts the next page, and starts it with a
    // bold "(continua)" heading elided to the full width.
    const auto newPage = [&] {
        drawFooter();
        painted = painted && device.newPage();
        ++pageNo;
        y = 0;
        QFont f = font;
        f.setBold(true);
        painter.setFont(f);
        painter.drawText(QRect(0, y, width, line), Qt::AlignLeft,
                         painter.fontMetrics().elidedText(Text(report.title + " (continua)"), Qt::ElideMiddle, width));
        painter.setFont(font);
        y += line + static_cast<int>(3 * mm);
    };
    // Breaks before a block that would cross into the footer area; a block taller than a whole
    // page is still drawn after the break.
    const auto room = [&](int height) {
        if (y + height > page.height()) newPage();
    };
    const auto say = [&](const QString& text, bool bold) {
        room(line);
        QFont f = font;
        f.setBold(bold);
        painter.setFont(f);
        painter.drawText(QRect(0, y, width, line), Qt::AlignLeft, text);
        y += line;
    };
    // Each local day: its values, its MKT and how long each limit was crossed.
    const auto days = FiguresByDay(tData, quantities[0].points, humidity->Series()->Data(), quantities[1].points,
                                   events, report.activationKjPerMol);
    if (!days.empty()) {
        // Asks for four lines so that the heading is not left alone at the bottom of a page.
        room(4 * line);
        say(QStringLiteral("Giorno per giorno"), true);
        y += static_cast<int>(2 * mm);
        // Sums to 1.00; edges are truncated to whole pixels, and forcing the last edge to the
        // width absorbs the rounding.
        const double dayShare[] = {0.12, 0.16, 0.10, 0.10, 0.19, 0.12, 0.21};
        left = {0};
        for (double s : dayShare) left.push_back(left.back() + static_cast<int>(s * width));
        left.back() = width;
        const std::vector<QString> dayHeader = {QStringLiteral("Giorno"),       QStringLiteral("T min / max"),
                                                QStringLiteral("T media"),      QStringLiteral("MKT"),
                                                QStringLiteral("RH min / max"), QStringLiteral("RH media"),
                                                QStringLiteral("Oltre i limiti")};
        const int headerHeight = line + 2 * pad;
        room(2 * headerHeight);
        drawRow(dayHeader, true, headerHeight);
        for (const DayFigures& d : days) {
            const auto range = [](const std::optional<ViewStats>& v, const char* unit) {
                return v ? Text(ValueText(v->min) + " / " + ValueText(v->max) + unit) : QStringLiteral("—");
            };
            const auto mean = [](const std::optional<ViewStats>& v, const char* unit) {
                return v ? Text(ValueText(v->mean) + unit) : QStringLiteral("—");
            };
            std::string beyond;
            for (const LimitTotal& b : d.beyond)
                beyond += (beyond.empty() ? "" : "\n") + b.what + ": " + DurationText(b.outside) +
                          (b.unmeasured > 0 ? " (+" + DurationText(b.unmeasured) + " senza misure)" : std::string());
            // One line per limit crossed that day, at least one.
            const int lines = std::max<int>(1, static_cast<int>(d.beyond.size()));
            const int height = lines * line + 2 * pad;
            room(height);
            // The day is the first ten characters of the date-time text of the day's start.
            drawRow({Text(DateTimeText(d.from).substr(0, 10)), range(d.temperature, " °C"), mean(d.temperature, " °C"),
                     d.mkt ? Text(ValueText(*d.mkt) + " °C") : QStringLiteral("—"), range(d.humidity, " %RH"),
                     mean(d.humidity, " %RH"), beyond.empty() ? QStringLiteral("—") : Text(beyond)},
                    false, height);
        }
        y += static_cast<int>(6 * mm);
    }

    room(3 * line);
    say(QStringLiteral("Allarmi e interruzioni nel periodo"), true);
    if (events.events.empty()) say(QStringLiteral("Nessun allarme e nessuna interruzione."), false);
    for (const LimitTotal& t : events.totals)
        say(Text("Oltre il limite " + t.what + ": " + DurationText(t.outside) + " in " + std::to_string(t.alarms) +
                 (t.alarms == 1 ? " allarme" : " allarmi") +
                 (t.unmeasured > 0 ? ", più " + DurationText(t.unmeasured) + " senza misure durante gli allarmi"
                                   : std::string())),
            false);
    if (!events.events.empty()) {
        y += static_cast<int>(2 * mm);
        const double eventShare[] = {0.18, 0.21, 0.21, 0.24, 0.16};
        left = {0};
        for (double s : eventShare) left.push_back(left.back() + static_cast<int>(s * width));
        left.back() = width;
        const std::vector<QString> eventHeader = {QStringLiteral("Evento"), QStringLiteral("Inizio"),
                                                  QStringLiteral("Fine"), QStringLiteral("Durata"),
                                                  QStringLiteral("Valore estremo")};
        const int rowHeight = line + 2 * pad;
        // Room for the header, one row and a line, so that the header never ends a page alone.
        room(2 * rowHeight + line);
        drawRow(eventHeader, true, rowHeight);
        // At most kReportEventRows rows; the rest are only counted in a line after the table.
        const std::size_t listed = std::min(events.events.size(), kReportEventRows);
        for (std::size_t i = 0; i < listed; ++i) {
            const SpanEvent& e = events.events[i];
            // Here room always breaks, because two rows are taller than a row plus a line; the
            // header is then repeated at the top of the new page.
            if (y + rowHeight + line > page.height()) {
                room(2 * rowHeight);
                drawRow(eventHeader, true, rowHeight);
            }
            // By the label prefix set in EventsOf: "RH..." takes %RH, and everything else °C.
            const char* unit = e.what.rfind("RH", 0) == 0 ? " %RH" : " °C";
            drawRow({e.gap ? QStringLiteral("Interruzione") : Text("Allarme " + e.what), Text(DateTimeText(e.from)),
                     e.open ? QStringLiteral("in corso") : Text(DateTimeText(e.to)),
                     Text(DurationText(e.to - e.from) + (e.open ? "+" : "") +
                          (e.unmeasured > 0 ? "\n" + DurationText(e.unmeasured) + " senza misure" : std::string())),
                     e.extreme ? Text(ValueText(*e.extreme) + unit) : QStringLiteral("—")},
                    false, e.unmeasured > 0 ? rowHeight + line : rowHeight);
        }
        if (listed < events.events.size())
            say(Text("… e altri " + std::to_string(events.events.size() - listed) + " eventi non elencati."), false);
    }

    // Who confirmed which alarms, when and why.
    std::vector<const AlarmConfirmation*> confirmations;
    for (const AlarmConfirmation& c : report.confirmations)
        if (report.span.Contains(c.when)) confirmations.push_back(&c);
    if (!confirmations.empty()) {
        y += static_cast<int>(4 * mm);
        room(3 * line);
        say(QStringLiteral("Conferme degli allarmi"), true);
        y += static_cast<int>(2 * mm);
        const double share[] = {0.19, 0.17, 0.24, 0.40};
        left = {0};
        for (double s : share) left.push_back(left.back() + static_cast<int>(s * width));
        left.back() = width;
        const std::vector<QString> confirmHeader = {QStringLiteral("Confermato il"), QStringLiteral("Da"),
                                                    QStringLiteral("Allarmi"), QStringLiteral("Nota")};
        const int headerHeight = line + 2 * pad;
        room(2 * headerHeight);
        drawRow(confirmHeader, true, headerHeight);
        const std::size_t listed = std::min(confirmations.size(), kReportEventRows);
        for (std::size_t i = 0; i < listed; ++i) {
            const AlarmConfirmation& c = *confirmations[i];
            std::string alarms;
            for (const WaitingAlarm& a : c.alarms)
                alarms += (alarms.empty() ? "" : "\n") + a.what + (a.times > 1 ? " (" + std::to_string(a.times) + " volte)" : "");
            const std::vector<QString> cells = {Text(DateTimeText(c.when)), Text(c.by + "\n" + c.via), Text(alarms),
                                                Text(c.comment)};
            painter.setFont(font);
            // As tall as its longest cell, the comment wrapped in its column.
            int height = headerHeight;
            for (std::size_t k = 0; k < cells.size(); ++k) {
                const QRect r = painter.boundingRect(QRect(0, 0, left[k + 1] - left[k] - 2 * pad, page.height()),
                                                     Qt::AlignLeft | Qt::TextWordWrap, cells[k]);
                // The row is as tall as its tallest cell once each cell is word-wrapped to its
                // column's inner width.
                height = std::max(height, r.height() + 2 * pad);
            }
            // Capped so that a row always fits under a repeated header on a fresh page.
            height = std::min(height, page.height() - headerHeight);
            // Unlike room, a break here also repeats the header and restores the body font for the
            // cells.
            if (y + height > page.height()) {
                newPage();
                drawRow(confirmHeader, true, headerHeight);
                painter.setFont(font);
            }
            for (std::size_t k = 0; k < cells.size(); ++k) {
                const QRect cell(left[k], y, left[k + 1] - left[k], height);
                painter.drawRect(cell);
                // Top-aligned and word-wrapped, unlike drawRow's single vertically centred block.
                painter.drawText(cell.adjusted(pad, pad, -pad, -pad), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                                 cells[k]);
            }
            y += height;
        }
        if (listed < confirmations.size())
            say(Text("… e altre " + std::to_string(confirmations.size() - listed) + " conferme non elencate."), false);
    }

    // Lines for whoever checks and signs it.
    y += static_cast<int>(5 * mm);
    room(3 * line);
    const int third = width / 3;
    for (int i = 0; i < 3; ++i) {
        static const char* const labels[] = {"Verificato da", "Data", "Firma"};
        const int x = i * third;
        painter.drawText(QRect(x, y, third, line), Qt::AlignLeft, QString::fromUtf8(labels[i]));
        painter.drawLine(QLineF(x, y + 2.5 * line, x + third - 6 * mm, y + 2.5 * line));
    }
    y += 3 * line;
    // The last page's footer; every earlier page gets its footer in newPage.
    drawFooter();
    // pageNo is the number of pages used; 0 when the painter cannot finish or any page break
    // failed.
    return painter.end() && painted ? pageNo : 0;
}
}  // namespace

// The counting pass paints into a QBuffer through a QPdfWriter with the target's resolution and
// page layout, so that fonts, line heights and therefore page breaks match the real pass. It
// returns false when either pass fails.
bool PaintReport(QPagedPaintDevice& device, const TReport& report, TChart* temperature, TChart* humidity) {
    // How many pages first, on a page of the same size and resolution, for
    // "pagina N di M".
    QBuffer discard;
    discard.open(QIODevice::WriteOnly);
    QPdfWriter counter(&discard);
    counter.setResolution(device.logicalDpiY());
    counter.setPageLayout(device.pageLayout());
    const int pages = PaintPages(counter, report, temperature, humidity, 0);
    if (pages == 0) return false;
    return PaintPages(device, report, temperature, humidity, pages) != 0;
}

std::string WriteReportPdf(const std::string& path, const TReport& report, TChart* temperature, TChart* humidity) {
    // QSaveFile writes aside and replaces the named file only on commit.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return file.errorString().toStdString();
    {
        // In its own scope so that the writer is destroyed, and its output ended, before commit.
        QPdfWriter pdf(&file);
        pdf.setResolution(ReportResolution());
        pdf.setPageLayout(ReportPageLayout());
        pdf.setTitle(QString::fromStdString(report.title));
        pdf.setCreator(QStringLiteral("Ostrel demo"));
        if (!PaintReport(pdf, report, temperature, humidity)) {
            // Discards what was written; any file already at that path is left as it was.
            file.cancelWriting();
            return "la pagina non si lascia disegnare";
        }
    }
    if (!file.commit()) return file.errorString().toStdString();
    // An empty string means the file was written.
    return {};
}
