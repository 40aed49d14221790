#pragma once
// The figures a quality report gives for a span and for each local day of
// it: minimum, maximum and mean of each quantity, the mean kinetic
// temperature, and how long each limit was crossed.
//
// Mean kinetic temperature (ICH Q1A(R2), USP <1079.2>):
//   MKT = (ΔH/R) / -ln( Σ wᵢ·exp(-ΔH/(R·Tᵢ)) / Σ wᵢ ),  Tᵢ in kelvin,
// each value weighted by the time it stands for: half the time to each
// neighbour, where a gap (longer than the series' gap threshold) stands for
// none, so that uneven spacing and outages weigh as they lasted.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "core/series_data.h"
#include "core/span_events.h"
#include "core/view_stats.h"

// ΔH by default, kJ/mol, and the gas constant, J/(mol·K): ΔH/R = 10,000 K.
constexpr double kMktActivationKjPerMol = 83.144;
constexpr double kGasConstant = 8.3144;
// The ΔH a report accepts, kJ/mol.
constexpr double kMktLowestActivation = 10, kMktHighestActivation = 1000;

// ΔH as OSTREL_MKT_DH gives it ("83.144", kJ/mol, a full stop); none unless
// the whole text is a number from kMktLowestActivation to kMktHighestActivation.
std::optional<double> MktActivationOf(const char* text);

// The MKT in °C of the points [begin, end); none when they hold no value.
// A lone value (or values with no time between them) gives itself.
std::optional<double> MeanKineticTemperature(const SeriesData& temperature, std::size_t begin, std::size_t end,
                                             double activationKjPerMol = kMktActivationKjPerMol);

struct DayFigures {
    ArrivalMs from = 0, to = 0;  // local midnight to the next (23, 24 or 25 hours)
    std::optional<ViewStats> temperature{}, humidity{};
    std::optional<double> mkt{};
    // Each limit crossed within the day: ms beyond it measured, and the
    // alarms' time within the day that nobody measured.
    std::vector<LimitTotal> beyond{};
};

// One entry per local day (the process's time zone) that holds a point of
// either quantity within its points [begin, end), in order. `events` are the
// span's (their alarms are clipped to each day).
std::vector<DayFigures> FiguresByDay(const SeriesData& temperature, std::pair<std::size_t, std::size_t> tPoints,
                                     const SeriesData& humidity, std::pair<std::size_t, std::size_t> rhPoints,
                                     const SpanEvents& events, double activationKjPerMol = kMktActivationKjPerMol);

// The local midnight at or before `ms`, and the one after it.
ArrivalMs LocalMidnightAtOrBefore(ArrivalMs ms);
ArrivalMs NextLocalMidnight(ArrivalMs ms);
