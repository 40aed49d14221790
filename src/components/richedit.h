#pragma once
// The terminal pane: a plain-text edit with coloured character formats that
// takes text as bytes (one character per byte), in which a carriage return
// starts a new line. Lengths and positions
// count one character per line break.
#include <QPlainTextEdit>
#include <optional>
#include <string_view>
#include <vector>

#include "components/caret_blink.h"
#include "components/paint_throttle.h"
#include "core/color.h"

class TRichEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TRichEdit(QWidget* parent);

    // Its caret, shown with the focus, appears in the next picture with the
    // text that took the focus, not in a picture of its own.
    void SetFocus();
    // Length of the whole text.
    int GetTextLen() const;
    int LineCount() const;
    // Deletes whole lines from the top, in one edit, until the text is at most
    // `length` characters long (or one line is left).
    void TrimTo(int length);
    int SelStart() const;
    void SetSelStart(int pos);
    void SetSelLength(int length);
    // Colour of text inserted from now on at the selection.
    void SetSelColor(TColor c);
    // Replaces the selection with `bytes`.
    void SetSelText(std::string_view bytes);
    // What follows a line added at the end: nothing, or the reply to a
    // request whose echo the line is (shown with it, in the turn that reads it).
    enum class TAwaits { Nothing, Reply };
    // Adds `bytes` as a line of its own at the end. The carriage return that ends
    // a line (as the request echo does) is its line break, not an extra one.
    void LinesAdd(std::string_view bytes, TAwaits awaits = TAwaits::Nothing);
    void Clear();
    // The whole text as bytes, line breaks as carriage returns (for tests and
    // readers); what waits to be shown is put in first.
    std::string Text() const;
    // Puts in the text that waits to be shown.
    void PutInWaiting() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // Text that follows on at the end, with the caret after it (a request's
    // echo, received text, the colour each goes in with), waits here and goes
    // in as one edit when it is shown: the edit, the layout and the scroll
    // bars' update once a picture, not once a chunk, a line split over chunks
    // is laid out once, and the pane's frame is not painted again for it.
    struct TRun {
        QString text;
        QTextCharFormat format;
    };
    bool AtEndUnselected() const;
    bool Waits() const;
    // Starts waiting with the caret's own format, if nothing waits yet.
    void Wait();
    void Append(const QString& text);
    bool LastLineEmpty() const;
    // A change made at once: the pane paints nothing until the picture.
    void ChangedNow();
    void ReleaseGlyphsAboveView();
    mutable std::vector<TRun> waiting_;
    // The format the next waiting text takes (the caret's, with the colours
    // set since); set while anything waits.
    mutable std::optional<QTextCharFormat> next_;
    // The pane shows what changed at most every 100 ms.
    PaintThrottle throttle_;
    std::shared_ptr<CaretBlinkTimeout> caretBlink_ = CaretBlinkTimeout::Shared();
};
