#pragma once
// A one-page report of the two charts' points within a span, to hand over:
// A4 portrait, the title, the span, both charts one above the other, a table
// of minimum, maximum (with their times) and mean for each quantity with the
// number of points and of gaps, and when the report was made; then how long
// each limit was crossed and a table of the alarms and gaps within the span,
// then the alarms' confirmations (who, when, why); on further pages when
// they do not fit.
#include <QPageLayout>
#include <string>
#include <vector>

#include "core/alarm_acks.h"
#include "core/day_figures.h"
#include "core/export.h"

class QPagedPaintDevice;
class TChart;

struct TReport {
    std::string title;
    TimeSpan span;  // the points that arrived within it
    // The value axes as the charts show them now (the user chose the view);
    // otherwise fitted to the span's values.
    bool asViewed = false;
    // What the file's seals say, for a report of a recording ("" for none).
    std::string integrity{};
    // The alarms' confirmations; those within the span are listed.
    std::vector<AlarmConfirmation> confirmations{};
    // The instrument and program ("Strumento: …") and the limits in force
    // ("Limiti: …"), each a line; "" for none.
    std::string instrument{}, limits{};
    // ΔH of the mean kinetic temperature, and why it is not the one asked
    // for (", OSTREL_MKT_DH non valido"), shown with the figure.
    double activationKjPerMol = kMktActivationKjPerMol;
    std::string activationNote{};
};

// Alarm and gap rows listed at most; beyond, the report says how many more.
constexpr std::size_t kReportEventRows = 500;

// The screen's resolution, for the page: the charts then lay out their labels
// as they do on screen, while lines and text stay vectors, sharp on paper.
int ReportResolution();
// A4 portrait with its margins.
QPageLayout ReportPageLayout();
// Paints the report on one page of `device` (a PDF or a printer); false when
// the device cannot be painted on.
bool PaintReport(QPagedPaintDevice& device, const TReport& report, TChart* temperature, TChart* humidity);
// Writes the report as a PDF file: whole, or not at all (an old file of that
// name stays as it was). "" when written, else what went wrong.
std::string WriteReportPdf(const std::string& path, const TReport& report, TChart* temperature, TChart* humidity);
