#pragma once
// A notice over a chart's plot, for a state the user must see at a glance
// ("Nessuna risposta da 12 s"): dark text on a pale amber box in the middle
// of the plot, seen from across the room on any theme.
#include <QFont>
#include <QPainter>
#include <QRect>
#include <QString>

class TChartNotice {
public:
    // False when it was already this; "" for none.
    bool Set(const QString& text);
    const QString& Text() const { return text_; }
    // Onto `painter` in the middle of the plot's `area`, in a larger bold `font`.
    void Draw(QPainter& painter, const QRect& area, const QFont& font) const;

private:
    QString text_;
};
