// The "Da… a…" fields of the export and report dialog: the part under the
// cursor steps, a whole date typed in another usual form is taken, and a time
// beyond the measurements goes to their nearest end with a word.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QWheelEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "window/chart_actions.h"

namespace {
using TAsk = TChartActions::TAsk;
// 14/12/2026 10:00:00.250 to 16/12/2026 12:00:00.750 local.
const QDateTime kStart(QDate(2026, 12, 14), QTime(10, 0, 0, 250));
const TimeSpan kAll{kStart.toMSecsSinceEpoch(), kStart.addDays(2).addSecs(7200).addMSecs(500).toMSecsSinceEpoch()};

struct Fixture {
    Fixture() : dialog(nullptr, TAsk::Report, {kAll, kAll, std::nullopt}, "Prova") {
        dialog.show();
        dialog.Between->setChecked(true);
    }
    // Types `text` over the whole field and takes it.
    void Type(TTimeEdit* edit, const QString& text) {
        edit->setFocus();
        edit->lineEdit()->selectAll();
        QTest::keyClicks(edit->lineEdit(), text);
        QFocusEvent leave(QEvent::FocusOut, Qt::TabFocusReason);  // leaving the field takes it
        QApplication::sendEvent(edit, &leave);
    }
    TOutputDialog dialog;
};
}  // namespace

TEST(OutputDialog, TheArrowsStepThePartUnderTheCursor) {
    Fixture f;
    TTimeEdit* from = f.dialog.From;
    from->setFocus();
    // Cursor in each part of "14/12/2026 10:00:00", then the up arrow.
    const struct {
        int cursor;
        QDateTime expected;
    } cases[] = {
        {1, QDateTime(QDate(2026, 12, 15), QTime(10, 0, 0))},   // day
        {12, QDateTime(QDate(2026, 12, 14), QTime(11, 0, 0))},  // hours
        {15, QDateTime(QDate(2026, 12, 14), QTime(10, 1, 0))},  // minutes
        {18, QDateTime(QDate(2026, 12, 14), QTime(10, 0, 1))},  // seconds
    };
    for (const auto& c : cases) {
        from->setDateTime(QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)));
        // A click on that part, after the seconds were the part last edited.
        from->setCurrentSection(QDateTimeEdit::SecondSection);
        from->lineEdit()->setCursorPosition(c.cursor);
        const QPoint at = from->lineEdit()->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        from->lineEdit()->setCursorPosition(19);
        from->setCurrentSection(QDateTimeEdit::SecondSection);
        QTest::mouseClick(from->lineEdit(), Qt::LeftButton, {}, at);
        QTest::keyClick(from, Qt::Key_Up);
        EXPECT_EQ(from->dateTime(), c.expected) << "cursor at " << c.cursor << ": "
                                              << from->dateTime().toString().toStdString();
        // The wheel over that part, the text cursor elsewhere.
        from->setDateTime(QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)));
        from->lineEdit()->setCursorPosition(19);
        const QPointF pointer = from->lineEdit()->mapTo(from, at);
        QWheelEvent wheel(pointer, from->mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(from, &wheel);
        EXPECT_EQ(from->dateTime(), c.expected) << "wheel at " << c.cursor << ": "
                                              << from->dateTime().toString().toStdString();
    }
}

TEST(OutputDialog, AWholeDateTypedInAUsualFormIsTakenAndKeptWithinTheMeasurements) {
    const struct {
        const char* typed;
        QDateTime expected;
        bool word;  // said to stand at an end
    } cases[] = {
        {"14/12/2026 11:30:15", QDateTime(QDate(2026, 12, 14), QTime(11, 30, 15)), false},
        {"14/12/2026 11:30", QDateTime(QDate(2026, 12, 14), QTime(11, 30, 0)), false},
        {"2026-12-14T10:45:00", QDateTime(QDate(2026, 12, 14), QTime(10, 45, 0)), false},
        {"16/12/2026 13:00:00", QDateTime(QDate(2026, 12, 16), QTime(12, 0, 1)), true},  // an hour past the end
        {"2026-12-16 13:00", QDateTime(QDate(2026, 12, 16), QTime(12, 0, 1)), true},
        {"01/01/2020", QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0)), true},        // years before
    };
    for (const auto& c : cases) {
        Fixture f;
        f.Type(f.dialog.From, QString::fromUtf8(c.typed));
        EXPECT_EQ(f.dialog.From->dateTime(), c.expected) << c.typed << " gave "
                                                         << f.dialog.From->dateTime().toString().toStdString() << " text "
                                                         << f.dialog.From->lineEdit()->text().toStdString();
        EXPECT_EQ(!f.dialog.Note->text().isEmpty(), c.word) << c.typed << ": " << f.dialog.Note->text().toStdString();
    }
}

TEST(OutputDialog, TheChoiceIsTheSpanBetweenTheTwoTimesWholeSeconds) {
    Fixture f;
    f.Type(f.dialog.From, QStringLiteral("14/12/2026 11:00:00"));
    f.Type(f.dialog.To, QStringLiteral("14/12/2026 10:30:00"));  // reversed: taken in order
    const TChartActions::TChoice choice = f.dialog.Choice();
    EXPECT_EQ(choice.span.from, QDateTime(QDate(2026, 12, 14), QTime(10, 30, 0)).toMSecsSinceEpoch());
    EXPECT_EQ(choice.span.to, QDateTime(QDate(2026, 12, 14), QTime(11, 0, 0)).toMSecsSinceEpoch() + 999);
    EXPECT_EQ(choice.title, "Prova");
    EXPECT_FALSE(choice.asViewed);
    f.dialog.InView->setChecked(true);
    EXPECT_TRUE(f.dialog.Choice().asViewed);
}

// A stretch picked on the charts is offered, with its times, and chosen
// first; without one the choice is there but cannot be taken.
TEST(OutputDialog, AStretchPickedOnTheChartsIsOfferedAndChosenFirst) {
    const TimeSpan picked{kStart.addSecs(600).toMSecsSinceEpoch(), kStart.addSecs(900).toMSecsSinceEpoch()};
    for (const TAsk what : {TAsk::Export, TAsk::Report}) {
        TOutputDialog with(nullptr, what, {kAll, kAll, picked}, "Prova");
        EXPECT_TRUE(with.Selected->isEnabled());
        EXPECT_TRUE(with.Selected->isChecked()) << "the stretch just picked is not the first choice";
        EXPECT_TRUE(with.Selected->text().contains(QStringLiteral("10:10:00")) &&
                    with.Selected->text().contains(QStringLiteral("10:15:00")))
            << with.Selected->text().toStdString();
        EXPECT_EQ(with.Choice().span.from, picked.from);
        EXPECT_EQ(with.Choice().span.to, picked.to);
        EXPECT_FALSE(with.Choice().asViewed) << "a picked stretch keeps the charts' zoom in a report";
        with.Everything->setChecked(true);
        EXPECT_EQ(with.Choice().span.from, TimeSpan{}.from);

        TOutputDialog without(nullptr, what, {kAll, kAll, std::nullopt}, "Prova");
        EXPECT_FALSE(without.Selected->isEnabled());
        EXPECT_TRUE(without.Everything->isChecked());
    }
}
