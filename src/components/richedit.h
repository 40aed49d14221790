#pragma once
// The terminal pane: a plain-text edit with coloured character formats that
// takes text as bytes (one character per byte), in which a carriage return
// starts a new line. Lengths and positions
// count one character per line break.
#include <QPlainTextEdit>
#include <string_view>

#include "components/caret_blink.h"
#include "components/paint_throttle.h"
#include "core/color.h"

class TRichEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TRichEdit(QWidget* parent);

    void SetFocus() { setFocus(Qt::OtherFocusReason); }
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
    // Adds `bytes` as a line of its own at the end. The carriage return that ends
    // a line (as the request echo does) is its line break, not an extra one.
    void LinesAdd(std::string_view bytes);
    void Clear();
    // The whole text as bytes, line breaks as carriage returns (for tests and readers).
    std::string Text() const;

private:
    // Text goes in as it comes; the pane shows it at most every 100 ms.
    PaintThrottle throttle_;
    std::shared_ptr<CaretBlinkTimeout> caretBlink_ = CaretBlinkTimeout::Shared();
};
