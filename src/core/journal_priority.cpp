#include "core/journal_priority.h"

#include <array>

namespace {
// What each kind of line says, as the logger's parts word it. The first
// match decides: "alarm over" is information although it names an alarm.
struct Words {
    std::string_view words;
    int priority;
};
constexpr std::array kWords{
    // A confirmation carries a person's comment, whatever words it has.
    Words{"alarm confirmed by", 5},
    Words{"alarm confirmation", 4},
    Words{"alarm over", 6},
    Words{"cannot ", 3},
    Words{"refused", 3},
    Words{"never written", 3},
    Words{"not created", 3},
    Words{"not opened", 3},
    Words{"another program records into", 3},
    Words{"another client connected as", 3},
    Words{"closed our session", 3},
    Words{"backfill stopped", 3},
    Words{"error:", 3},
    Words{"stopping", 3},
    Words{"were dropped", 3},
    Words{"alarm:", 4},
    Words{"the clock was set", 4},
    Words{" lost", 4},
    Words{"unreachable", 4},
    Words{"silent", 4},
    Words{"has not acknowledged", 4},
    Words{"queue full", 4},
    Words{"backfill: ", 4},
    Words{"was removed", 4},
    Words{"not sealed", 4},
    Words{"retrying", 4},
};
}  // namespace

int JournalPriority(std::string_view line) {
    for (const Words& w : kWords)
        if (line.find(w.words) != std::string_view::npos) return w.priority;
    return 6;
}
