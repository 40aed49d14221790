#pragma once
// A status bar of fixed-width panels on a background of its own colour.
#include <QWidget>
#include <string>
#include <vector>

#include "core/color.h"

class TStatusBar : public QWidget {
    Q_OBJECT
public:
    TStatusBar(QWidget* parent, std::vector<int> panelWidths);

    TColor Color() const { return color_; }
    void SetColor(TColor c);
    std::string PanelText(int index) const { return panels_.at(index).text; }
    void SetPanelText(int index, const std::string& text);
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    int PanelWidth(int index) const { return panels_.at(index).width; }
    // A state beyond the panels' texts (a device that is gone, say): read out
    // with them by screen readers; "" for none.
    void SetNote(const std::string& note);
    const std::string& Note() const { return note_; }
    std::string Hint() const { return hint_; }
    void SetHint(const std::string& hint) { hint_ = hint; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    struct Panel {
        int width;
        std::string text;
    };
    std::vector<Panel> panels_;
    void Describe();
    TColor color_;
    std::string hint_;
    std::string note_;
};
