#include "components/richedit.h"

#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <tuple>
#include <utility>

#include "components/application.h"

namespace {
// A scroll bar that draws itself once for each look it takes and blits that
// picture afterwards. The pane's text grows and shrinks by a line many times a
// second, which changes the bar's range each time but its look seldom; drawn
// afresh, a tall bar cost more than all the text, and being transparent it
// made the panels beneath it paint too.
class CachedScrollBar : public QScrollBar {
public:
    CachedScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    // A style's polish clears the attribute for scroll bars (Fusion's does),
    // and it comes after the constructor: set again once it is done.
    bool event(QEvent* e) override {
        const bool done = QScrollBar::event(e);
        if (e->type() == QEvent::Polish || e->type() == QEvent::StyleChange) setAttribute(Qt::WA_OpaquePaintEvent);
        return done;
    }

    void paintEvent(QPaintEvent*) override {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const Look look{size(),
                        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                        static_cast<int>(option.state),
                        static_cast<int>(option.activeSubControls),
                        option.sliderPosition == option.minimum,
                        option.sliderPosition == option.maximum,
                        palette().cacheKey(),
                        devicePixelRatioF()};
        if (picture_.isNull() || !(look == look_)) {
            picture_ = QPixmap(size() * look.ratio);
            picture_.setDevicePixelRatio(look.ratio);
            picture_.fill(palette().color(QPalette::Window));
            QPainter p(&picture_);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &p, this);
            look_ = look;
        }
        QPainter(this).drawPixmap(0, 0, picture_);
    }

private:
    struct Look {
        QSize size;
        QRect handle;
        int state = 0, active = 0;
        bool atMinimum = false, atMaximum = false;
        qint64 palette = 0;
        qreal ratio = 1;
        bool operator==(const Look& o) const {
            return std::tie(size, handle, state, active, atMinimum, atMaximum, palette, ratio) ==
                   std::tie(o.size, o.handle, o.state, o.active, o.atMinimum, o.atMaximum, o.palette, o.ratio);
        }
    };
    Look look_;
    QPixmap picture_;
};

// Bytes to characters one for one; a carriage return becomes a paragraph break.
QString ToPaneText(std::string_view bytes) {
    QString s = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    s.replace(QLatin1Char('\r'), QChar::ParagraphSeparator);
    return s;
}
}  // namespace

// A plain-text edit with coloured character formats: its layout works line by
// line, so text added at the end and lines deleted at the top stay cheap at the
// size cap, where a rich-text edit lays out the whole document again.
TRichEdit::TRichEdit(QWidget* parent)
    : QPlainTextEdit(parent),
      throttle_(
          this,
          [this] {
              PutInWaiting();
              ReleaseGlyphsAboveView();
              setUpdatesEnabled(true);
          }) {
    setVerticalScrollBar(new CachedScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new CachedScrollBar(Qt::Horizontal, this));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // With both bars always shown, a change of their range cannot show or
    // hide one, yet the scroll area lays its children out again for each
    // (queued): the style asked for every size, the two bars' strips raised
    // in turn and marked for painting, with every line that goes in. A resize
    // or a change of style still lays them out.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
        disconnect(bar, SIGNAL(rangeChanged(int, int)), this, SLOT(_q_showOrHideScrollBars()));
    setUndoRedoEnabled(false);
    // A line's shaped glyphs are kept from its layout, which takes place as
    // the text goes in, to every paint that shows it: shaped once, not again
    // for each picture. Set before the layout sees the change.
    connect(document(), &QTextDocument::contentsChange, this, [this](int from, int, int added) {
        for (QTextBlock b = document()->findBlock(from); b.isValid() && b.position() <= from + added; b = b.next())
            b.layout()->setCacheEnabled(true);
    });
    // Blue and green text needs a light page, whatever the desktop's theme.
    setPalette(LegiblePalette(palette()));
}

int TRichEdit::GetTextLen() const {
    qsizetype length = document()->characterCount() - 1;
    for (const TRun& run : waiting_) length += run.text.size();
    return static_cast<int>(length);
}

// Only the lines a screenful from the end keep their glyphs: a line further
// up lets them go and is laid out once more without, so what is kept is a
// screenful's worth, not the whole text's (which made a full pane hold up to
// twice as much). A line scrolled back into view is shaped for each picture,
// as any is without. The layout takes a change that ends past its line for
// one over several lines, which it would only lay out when shown: the length
// marked is half the line's, so that it ends within it.
void TRichEdit::ReleaseGlyphsAboveView() {
    const int kept = viewport()->height() / std::max(1, fontMetrics().lineSpacing()) + 2;
    QTextBlock b = document()->lastBlock();
    for (int i = 0; i < kept && b.isValid(); ++i) b = b.previous();
    // Above the first line that has let its glyphs go, all have.
    for (; b.isValid() && b.layout()->cacheEnabled(); b = b.previous()) {
        b.layout()->setCacheEnabled(false);
        if (b.length() > 1) document()->markContentsDirty(b.position(), b.length() / 2);
    }
}

int TRichEdit::LineCount() const {
    qsizetype lines = document()->blockCount();
    for (const TRun& run : waiting_) lines += run.text.count(QChar::ParagraphSeparator);
    return static_cast<int>(lines);
}

bool TRichEdit::AtEndUnselected() const {
    const QTextCursor c = textCursor();
    return !c.hasSelection() && c.position() == document()->characterCount() - 1;
}

// Text waits only while the caret stays where it left it, at the end with no
// selection: anything else that moved it (the user, a caller of the edit's own
// interface) has the text put in before it counts.
bool TRichEdit::Waits() const { return next_.has_value() && AtEndUnselected(); }

void TRichEdit::Wait() {
    if (next_) return;
    next_ = textCursor().charFormat();
    next_->clearProperty(QTextFormat::ObjectType);
}

void TRichEdit::Append(const QString& text) {
    if (!waiting_.empty() && waiting_.back().format == *next_)
        waiting_.back().text += text;
    else
        waiting_.push_back({text, *next_});
}

// Waiting runs are never empty: the last one ends the last line.
bool TRichEdit::LastLineEmpty() const {
    if (!waiting_.empty()) return waiting_.back().text.back() == QChar::ParagraphSeparator;
    return document()->lastBlock().text().isEmpty();
}

void TRichEdit::ChangedNow() {
    throttle_.Changed();
    setUpdatesEnabled(false);
}

void TRichEdit::SetFocus() {
    if (!hasFocus()) ChangedNow();
    setFocus(Qt::OtherFocusReason);
}

void TRichEdit::PutInWaiting() const {
    if (!next_) return;
    auto* self = const_cast<TRichEdit*>(this);
    const std::vector<TRun> runs = std::exchange(waiting_, {});
    const QTextCharFormat next = *std::exchange(next_, std::nullopt);
    if (!runs.empty()) {
        QTextCursor c = textCursor();
        const bool moved = c.hasSelection() || !c.atEnd();
        if (moved) {  // moved since: the text still goes at the end
            c.clearSelection();
            c.movePosition(QTextCursor::End);
        }
        c.beginEditBlock();
        for (const TRun& run : runs) c.insertText(run.text, run.format);
        c.endEditBlock();
        if (moved) return;  // the caret's format is the one where it was moved to
        self->setTextCursor(c);
    }
    // A colour set after the last text is the caret's, for what comes next.
    if (self->currentCharFormat().foreground() != next.foreground()) {
        QTextCharFormat colour;
        colour.setForeground(next.foreground());
        self->mergeCurrentCharFormat(colour);
    }
}

void TRichEdit::keyPressEvent(QKeyEvent* event) {
    PutInWaiting();
    QPlainTextEdit::keyPressEvent(event);
}

void TRichEdit::inputMethodEvent(QInputMethodEvent* event) {
    PutInWaiting();
    QPlainTextEdit::inputMethodEvent(event);
}

void TRichEdit::insertFromMimeData(const QMimeData* source) {
    PutInWaiting();
    QPlainTextEdit::insertFromMimeData(source);
}

void TRichEdit::TrimTo(int length) {
    PutInWaiting();
    int remaining = GetTextLen();
    if (remaining <= length) return;
    ChangedNow();
    QTextBlock block = document()->begin();
    while (block.next().isValid() && remaining > length) {
        remaining -= block.length();
        block = block.next();
    }
    QTextCursor c(document());
    if (remaining > length)
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);  // the last line too
    else
        c.setPosition(block.position(), QTextCursor::KeepAnchor);
    c.removeSelectedText();
}

int TRichEdit::SelStart() const { return Waits() ? GetTextLen() : textCursor().selectionStart(); }

// Every chunk sets the caret, the selection and the colour before it goes in,
// mostly to what they already are (the caret at the end, where the last chunk
// left it): handing the widget a cursor costs a layout query, an input method
// update and a scroll check even when nothing moves, so an unchanged one is
// not handed over. One that changes is shown with the text that follows it,
// not in a picture of its own (a caret moved, or the echo's new colour, had
// the window painted and flushed once more for every request).
void TRichEdit::SetSelStart(int pos) {
    if (Waits() && pos >= GetTextLen()) return;
    PutInWaiting();
    QTextCursor c = textCursor();
    pos = std::clamp(pos, 0, GetTextLen());
    if (!c.hasSelection() && c.position() == pos) return;
    ChangedNow();
    c.setPosition(pos);
    setTextCursor(c);
}

void TRichEdit::SetSelLength(int length) {
    if (Waits() && length >= 0) return;
    PutInWaiting();
    QTextCursor c = textCursor();
    const int start = c.selectionStart();
    const int end = std::clamp(start + length, 0, GetTextLen());
    if (c.anchor() == start && c.position() == end) return;
    ChangedNow();
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    setTextCursor(c);
}

void TRichEdit::SetSelColor(TColor color) {
    QTextCharFormat f;
    f.setForeground(ToQColor(color));
    // At the end, the colour is the next text's: it waits with it.
    if (AtEndUnselected()) {
        Wait();
        next_->setForeground(f.foreground());
        return;
    }
    PutInWaiting();
    const QTextCursor c = textCursor();
    if (!c.hasSelection() && c.charFormat().foreground() == f.foreground()) return;
    ChangedNow();
    // The widget's own cursor takes the colour, for its selection and for
    // what is typed next: handing it a copy asked for its place on screen,
    // its visibility and the input method again, for a caret that stays.
    mergeCurrentCharFormat(f);
}

void TRichEdit::SetSelText(std::string_view bytes) {
    if (bytes.empty() && !textCursor().hasSelection()) return;
    if (!Waits()) PutInWaiting();
    if (AtEndUnselected()) {
        // Shown with the next picture, in the format the cursor would
        // insert with.
        throttle_.Changed();
        Wait();
        Append(ToPaneText(bytes));
        return;
    }
    ChangedNow();
    QTextCursor c = textCursor();
    c.insertText(ToPaneText(bytes));
    setTextCursor(c);
}

void TRichEdit::LinesAdd(std::string_view bytes, TAwaits awaits) {
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    if (!Waits()) PutInWaiting();
    if (AtEndUnselected()) {  // a line at the end waits like received text
        // A request's echo: the reply is shown with it, as soon as it is read.
        throttle_.Changed(awaits == TAwaits::Reply);
        Wait();
        Append((LastLineEmpty() ? QString() : QString(QChar::ParagraphSeparator)) + ToPaneText(bytes) +
               QChar::ParagraphSeparator);
        return;
    }
    ChangedNow();
    QTextCursor c = textCursor();
    const QTextCharFormat format = c.charFormat();
    c.movePosition(QTextCursor::End);
    if (!document()->lastBlock().text().isEmpty()) c.insertText(QString(QChar::ParagraphSeparator), format);
    c.insertText(ToPaneText(bytes) + QChar::ParagraphSeparator, format);
    setTextCursor(c);
}

void TRichEdit::Clear() {
    ChangedNow();
    waiting_.clear();
    next_.reset();
    clear();
}

std::string TRichEdit::Text() const {
    PutInWaiting();
    QString s = document()->toPlainText();
    s.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    return s.toLatin1().toStdString();
}

// The meta-object code of richedit.h, compiled with this file.
#include "moc_richedit.cpp"
