#pragma once
// The dialog of "Allarmi…", the live window's and a viewer's: a high and a
// low limit for each quantity with hysteresis and delay, and a longest
// silence, showing those in force. None when cancelled.
#include <optional>

#include "core/alarms.h"

class QWidget;

std::optional<AlarmLimits> AlarmDialog(QWidget* parent, const AlarmLimits& now);
