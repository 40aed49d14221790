/*
 * Stores a notice's text, reporting changes, and paints it centred on the plot in a rounded box.
 */
#include "components/chart_notice.h"

bool TChartNotice::Set(const QString& text) {
    if (text == text_) return false;
    text_ = text;
    return true;
}

void TChartNotice::Draw(QPainter& p, const QRect& area, const QFont& font) const {
    if (text_.isEmpty()) return;
    QFont big = font;
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    p.setFont(big);
    // Measured in the enlarged font, padded 12 px across and 6 down, then recentred on the plot.
    QRect box = p.fontMetrics().boundingRect(area, Qt::AlignCenter, text_).adjusted(-12, -6, 12, 6);
    box.moveCenter(area.center());
    p.setPen(QPen(QColor(150, 90, 0), 2));
    p.setBrush(QColor(255, 236, 179));
    p.drawRoundedRect(box, 6, 6);
    p.setPen(QColor(60, 40, 0));
    p.drawText(box, Qt::AlignCenter, text_);
}
