#include "components/statusbar.h"

#include <QPainter>
#include <QStyle>

#include "components/application.h"

TStatusBar::TStatusBar(QWidget* parent, std::vector<int> panelWidths) : QWidget(parent), color_(clBtnFace) {
    for (int w : panelWidths) panels_.push_back({w, {}});
    // Black text on the button face or on sky blue, whatever the desktop's theme.
    setPalette(LegiblePalette(palette()));
}

void TStatusBar::SetColor(TColor c) {
    color_ = c;
    update();
}

void TStatusBar::SetPanelText(int index, const std::string& text) {
    panels_.at(index).text = text;
    Describe();
    update();
}

void TStatusBar::SetNote(const std::string& note) {
    note_ = note;
    Describe();
}

void TStatusBar::Describe() {
    // The panels are painted, not widgets: a screen reader gets their text here.
    QStringList texts;
    for (const Panel& p : panels_)
        if (!p.text.empty()) texts << QString::fromStdString(p.text);
    if (!note_.empty()) texts << QString::fromStdString(note_);
    setAccessibleDescription(texts.join(QStringLiteral("; ")));
}

void TStatusBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), color_ == clBtnFace ? palette().color(QPalette::Button) : ToQColor(color_));
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    int x = 0;
    for (const Panel& panel : panels_) {
        // Sunken panel: dark top-left edge, light bottom-right edge.
        const QRect r(x, 2, panel.width - 2, height() - 3);
        p.setPen(shadow);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(light);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(r.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, QString::fromStdString(panel.text));
        x += panel.width;
    }
}

// The meta-object code of statusbar.h, compiled with this file.
#include "moc_statusbar.cpp"
