// The main window as built: geometry, layout rules, controls and start state.
#include <gtest/gtest.h>

#include <cmath>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include "support/modal.h"
#include "components/measurement_charts.h"
#include "window/Unit1.h"

namespace {
// Each test gets a fresh parentless TForm1, shown and exposed before the test body runs and
// deleted afterwards; deleting it also frees its child widgets.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        form = new TForm1(nullptr);
        form->show();
        // Waiting for exposure lets the layouts settle before the checks read any geometry.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
    }
    void TearDown() override { delete form; }

    // Geometry of `w` in the window's client coordinates.
    QRect InWindow(const QWidget* w) const { return QRect(w->mapTo(form, QPoint(0, 0)), w->size()); }

    TForm1* form = nullptr;
};
}  // namespace

TEST_F(MainWindow, StartsAtItsDesignPositionAndSize) {
    EXPECT_EQ(form->pos(), QPoint(253, 110));
    // Client 803 x 603 inside an outer frame of 811 x 630.
    EXPECT_EQ(form->size(), QSize(803, 603));
    // The title keeps its double space and the quotes around the name exactly.
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Brenvic  \" Ostrel \""));
    // An icon made from a resource that is not in the program is not null,
    // but it has no image of any size.
    const QList<QSize> sizes = form->windowIcon().availableSizes();
    // Both sizes must be present, which proves the icon's images were found and that it is not
    // just an empty icon.
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(128, 128)));
    EXPECT_EQ(form->font().pointSize(), 8);
}

TEST_F(MainWindow, CannotBeMadeSmallerThanItsMinimum) {
    // 753 - 8 = 745 wide and 479 - 27 = 452 high: 8 and 27 are the frame, the gap between the 811
    // x 630 outer size and the 803 x 603 client, taken off a minimum given for the outer size.
    EXPECT_EQ(form->minimumSize(), QSize(753 - 8, 479 - 27));
    // A request below the minimum is clamped to 745 x 452 once events are processed.
    form->resize(300, 200);
    QApplication::processEvents();
    EXPECT_EQ(form->size(), QSize(745, 452));
}

TEST_F(MainWindow, AreasFollowTheirAlignment) {
    // The stacked areas fill the 603-pixel client height: 35 + 402 ends at 437, a 3-pixel splitter
    // gap runs to 440, then 440 + 139 = 579 and the status bar adds 24 to reach 603. The charts
    // sit inside Panel2 one pixel in from each side, with another 3-pixel gap between them (36 +
    // 205 = 241, then 244 + 192 = 436).
    const struct {
        const char* name;
        QWidget* w;
        QRect where;
    } areas[] = {
        {"pnlSERIALE", form->pnlSERIALE, {0, 0, 803, 35}},
        {"Panel2", form->Panel2, {0, 35, 803, 402}},
        {"Panel1", form->Panel1, {0, 440, 803, 139}},
        {"StatusBar1", form->StatusBar1, {0, 579, 803, 24}},
        {"Chart1", form->Chart1, {1, 36, 801, 205}},
        {"Chart2", form->Chart2, {1, 244, 801, 192}},
        {"memTerm", form->memTerm, {1, 466, 801, 112}},
    };
    for (const auto& a : areas) EXPECT_EQ(InWindow(a.w), a.where) << a.name;
    EXPECT_EQ(form->Splitter2->handleWidth(), 3);
    EXPECT_EQ(form->Splitter3->handleWidth(), 3);
    EXPECT_EQ(form->StatusBar1->PanelCount(), 3);
    // A range-for with an initializer: i counts the panels while the list gives each panel's
    // width.
    for (int i = 0; const int width : {400, 60, 50}) EXPECT_EQ(form->StatusBar1->PanelWidth(i++), width);
}

TEST_F(MainWindow, OnlyTheTemperatureChartFollowsTheWindowHeight) {
    // The window is made both taller and shorter than its 603-pixel design height, so delta is
    // +200 or -103. All of that change goes to Panel2 and Chart1; at 500 high they become 299 and
    // 102, and every other area keeps its height.
    for (const int height : {803, 500}) {
        form->resize(803, height);
        QApplication::processEvents();
        const int delta = height - 603;
        EXPECT_EQ(form->pnlSERIALE->height(), 35);
        EXPECT_EQ(form->Panel2->height(), 402 + delta);
        EXPECT_EQ(form->Chart1->height(), 205 + delta);
        EXPECT_EQ(form->Chart2->height(), 192);
        EXPECT_EQ(form->Panel1->height(), 139);
        EXPECT_EQ(form->StatusBar1->height(), 24);
        // The status bar stays on the bottom edge: at 500 high its top is at 476.
        EXPECT_EQ(form->StatusBar1->y(), height - 24);
    }
}

TEST_F(MainWindow, SplittersDragTheAreasBelowThem) {
    // 302 + 239 = 541 matches the design's 402 + 139 for Panel2 and Panel1, so the pane gets
    // exactly the 239 asked for.
    form->Splitter2->setSizes({302, 239});
    form->Splitter3->setSizes({100, 197});
    QApplication::processEvents();
    EXPECT_EQ(form->Panel1->height(), 239);
    EXPECT_EQ(form->Chart2->height(), 197);
}

TEST_F(MainWindow, ShowsOnlyTheCommandBarsVisibleControls) {
    // Geometries here are relative to the command bar, the controls' parent, unlike the window
    // coordinates used above. Hidden controls still keep their design places, and Label1 is
    // checked only for position because its size is read from itself.
    const struct {
        const char* name;
        QWidget* w;
        bool shown;
        QRect where;  // relative to the command bar
    } controls[] = {
        {"cboxSer", form->cboxSer, true, {160, 8, 65, 21}},
        {"SpeedButton1", form->SpeedButton1, true, {300, 7, 73, 22}},
        {"btnExit", form->btnExit, true, {723, 7, 75, 25}},
        {"btnCONNETTI", form->btnCONNETTI, false, {416, 8, 17, 20}},
        {"btnDISCONNETTI", form->btnDISCONNETTI, false, {439, 8, 20, 20}},
        {"editTimer", form->editTimer, false, {464, 8, 25, 21}},
        {"btnTimer", form->btnTimer, false, {513, 8, 20, 20}},
        {"btnData", form->btnData, false, {543, 7, 20, 20}},
        {"btnOra", form->btnOra, false, {569, 7, 20, 20}},
        {"btnSalva", form->btnSalva, false, {596, 7, 20, 20}},
        {"btnStayOnTop", form->btnStayOnTop, false, {624, 8, 20, 20}},
        {"edtCARATTERETRIGGER", form->edtCARATTERETRIGGER, false, {646, 7, 31, 21}},
        {"btnInvio", form->btnInvio, false, {685, 7, 20, 20}},
        {"Label1", form->Label1, false, {488, 12, form->Label1->width(), form->Label1->height()}},
        {"TrackBar1", form->TrackBar1, false, {0, 0, 25, 185}},
        {"TrackBar2", form->TrackBar2, false, {0, 0, 25, 185}},
    };
    for (const auto& c : controls) {
        EXPECT_EQ(c.w->isVisible(), c.shown) << c.name;
        EXPECT_EQ(c.w->geometry(), c.where) << c.name;
    }
    EXPECT_EQ(form->Label2->text(), "Selezionare la porta seriale");
    EXPECT_EQ(form->Label2->pos(), QPoint(32, 12));
    EXPECT_EQ(form->Label3->text(), "e cliccare su");
    EXPECT_EQ(form->Label3->pos(), QPoint(234, 12));
    EXPECT_EQ(form->Label4->text(), "Dati:");
    EXPECT_EQ(form->SpeedButton1->Caption(), "Connetti");
    EXPECT_EQ(form->btnExit->Caption(), "Uscita");
    EXPECT_EQ(form->Label1->text(), "sec");
    // Captions must fit: the label ends before the control that follows it.
    EXPECT_LE(form->Label2->x() + form->Label2->sizeHint().width(), form->cboxSer->x());
    EXPECT_LE(form->Label3->x() + form->Label3->sizeHint().width(), form->SpeedButton1->x());
}

TEST_F(MainWindow, HiddenControlsHoldTheirSettings) {
    // The hidden controls keep their design values as text: an interval of 1 and the trigger
    // character written 0x0D.
    EXPECT_EQ(form->editTimer->Text(), "1");
    EXPECT_EQ(form->edtCARATTERETRIGGER->Text(), "0x0D");
    EXPECT_TRUE(form->btnInvio->Down());
    // Only btnInvio starts down; every toggle in this list starts up.
    for (TSpeedButton* up : {form->SpeedButton1, form->btnTimer, form->btnData, form->btnOra, form->btnSalva,
                             form->btnStayOnTop})
        EXPECT_FALSE(up->Down()) << up->objectName().toStdString();
    EXPECT_TRUE(form->btnCONNETTI->isEnabled());
    EXPECT_FALSE(form->btnDISCONNETTI->isEnabled());
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_EQ(form->btnInvio->Hint(), "Aggiunge avanzamento riga a ogni carattere esadecimale di trigger ricevuto");
    EXPECT_EQ(form->btnOra->Hint(), "Visualizza l' ora");
    EXPECT_EQ(form->edtCARATTERETRIGGER->Hint(), "Carattere esadecimale di trigger");
    EXPECT_EQ(form->StatusBar1->Hint(), "Conteggio incrementale, doppio click reset");
    // Hints are kept but not shown; only the hidden connect button shows its own.
    EXPECT_EQ(form->btnCONNETTI->toolTip(), "Connetti");
    EXPECT_TRUE(form->btnStayOnTop->toolTip().isEmpty());

    // The index checks below depend on this exact order of four entries.
    const QList<QAction*> items = form->menuSALVATAGGIO->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0]->text(), "Apri cartella del file Log");
    EXPECT_FALSE(items[1]->isEnabled());
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_EQ(items[3]->text(), "Data e Ora -> Log");
    EXPECT_TRUE(items[3]->isCheckable());
    EXPECT_FALSE(items[3]->isChecked());
    // btnSalva opens this same menu object.
    EXPECT_EQ(form->btnSalva->menu(), form->menuSALVATAGGIO);
}

TEST_F(MainWindow, PortListOffersCom1ToCom16AndNoTyping) {
    // The items are COM1 to COM16, with item i named i + 1. The first is selected, and the list is
    // not editable, so only these names can be chosen.
    ASSERT_EQ(form->cboxSer->count(), 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(form->cboxSer->itemText(i), QStringLiteral("COM%1").arg(i + 1));
    EXPECT_EQ(form->cboxSer->Text(), "COM1");
    EXPECT_FALSE(form->cboxSer->isEditable());
}

TEST_F(MainWindow, FormCreateSetsTheStartState) {
    EXPECT_EQ(form->RxColor, 0xFF0000u);
    EXPECT_EQ(form->TxColor, 0x008000u);
    const RequestFrameBytes expected = {0x7B, 0x46, 0x30, 0x30, 0x52, 0x44, 0x44, 0x00, 0x0D};
    EXPECT_EQ(form->RequestFrame, expected);
    // No frame is in progress at start: the length is zero and every buffer byte is zero.
    EXPECT_EQ(form->FrameLen, 0u);
    EXPECT_TRUE(std::all_of(form->FrameBuf.begin(), form->FrameBuf.end(), [](auto b) { return b == 0; }));
    // The port starts closed, matching the "Disconnesso" status panel below.
    EXPECT_FALSE(form->PortOpen());
    EXPECT_FALSE(form->StampPending);
    EXPECT_EQ(form->StatusBar1->PanelText(0), "Disconnesso");
    EXPECT_EQ(form->StatusBar1->PanelText(1), "");
    EXPECT_EQ(form->StatusBar1->Color(), clBtnFace);
    EXPECT_EQ(form->memTerm->GetTextLen(), 0);
    EXPECT_EQ(form->Series1->Count(), 0);
    EXPECT_EQ(form->LineSeries1->Count(), 0);
}

TEST_F(MainWindow, TypingInTheTerminalPaneEditsOnlyItsText) {
    form->memTerm->setFocus();
    QTest::keyClicks(form->memTerm, "abc");
    EXPECT_EQ(form->memTerm->Text(), "abc");
    EXPECT_FALSE(form->memTerm->isReadOnly());
    EXPECT_EQ(form->memTerm->lineWrapMode(), QPlainTextEdit::NoWrap);
}

TEST_F(MainWindow, StayOnTopFollowsItsButton) {
    // Changing window flags hides a shown widget in Qt until it is shown again, so visibility is
    // checked after each switch.
    form->btnStayOnTop->click();
    EXPECT_TRUE(form->btnStayOnTop->Down());
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(form->isVisible());
    form->btnStayOnTop->click();
    EXPECT_FALSE(form->btnStayOnTop->Down());
    EXPECT_FALSE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(form->isVisible());
}

TEST_F(MainWindow, SharedGroupsReleaseEachOther) {
    // SpeedButton1 and btnStayOnTop share group 6, and btnTimer and btnOra share group 8; the
    // SetDown calls below show that one going down puts its partner up.
    EXPECT_EQ(form->SpeedButton1->GroupIndex(), 6);
    EXPECT_EQ(form->btnStayOnTop->GroupIndex(), 6);
    EXPECT_EQ(form->btnTimer->GroupIndex(), 8);
    EXPECT_EQ(form->btnOra->GroupIndex(), 8);
    for (TSpeedButton* own : {form->btnData, form->btnSalva, form->btnInvio})
        EXPECT_NE(own->GroupIndex(), 0);
    // Group 0 means no group, so these two act as plain push buttons.
    EXPECT_EQ(form->btnCONNETTI->GroupIndex(), 0);
    EXPECT_EQ(form->btnDISCONNETTI->GroupIndex(), 0);

    form->btnTimer->SetDown(true);
    form->btnOra->SetDown(true);
    EXPECT_FALSE(form->btnTimer->Down());
    form->btnStayOnTop->SetDown(true);
    form->SpeedButton1->SetDown(true);
    EXPECT_FALSE(form->btnStayOnTop->Down());
}

TEST_F(MainWindow, ScreenReadersGetANameForEveryControlAndTheChartsNewestValue) {
    // queryAccessibleInterface may give null, and both helpers then return an empty string, so the
    // checks fail instead of crashing.
    const auto name = [](QWidget* w) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        return a != nullptr ? a->text(QAccessible::Name) : QString();
    };
    const auto description = [](QWidget* w) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        return a != nullptr ? a->text(QAccessible::Description) : QString();
    };
    const struct {
        const char* what;
        QWidget* w;
        QString name;
    } named[] = {
        {"toggle", form->SpeedButton1, QStringLiteral("Connetti")},
        {"exit", form->btnExit, QStringLiteral("Uscita")},
        {"pane", form->memTerm, QStringLiteral("Dati")},
        {"temperature chart", form->Chart1, QStringLiteral("Grafico della temperatura")},
        {"humidity chart", form->Chart2, QString::fromUtf8("Grafico dell'umidità relativa")},
        {"status bar", form->StatusBar1, QStringLiteral("Stato della connessione")},
    };
    for (const auto& n : named) {
        EXPECT_EQ(name(n.w), n.name) << n.what;
        EXPECT_FALSE(description(n.w).isEmpty()) << n.what;
    }
    // A drop-down list: on Linux its accessible name is the item it shows,
    // and readers name the list after the label it has as buddy.
    EXPECT_EQ(form->cboxSer->accessibleName(), QStringLiteral("Porta seriale"));
    EXPECT_FALSE(description(form->cboxSer).isEmpty());
    EXPECT_EQ(form->Label2->buddy(), form->cboxSer);
    bool labelled = false;
    // relations gives interface and relation pairs; any pair whose object is Label2 marks the list
    // as labelled.
    for (const auto& [other, relation] :
         QAccessible::queryAccessibleInterface(form->cboxSer)->relations(QAccessible::Label))
        labelled = labelled || other->object() == form->Label2;
    EXPECT_TRUE(labelled) << "the port list is not labelled by its caption";
    // The toggle's description must mention its F5 key.
    EXPECT_TRUE(description(form->SpeedButton1).contains(QStringLiteral("F5")));
    // At start the status bar's description is its connection state, "Disconnesso".
    EXPECT_EQ(description(form->StatusBar1), QStringLiteral("Disconnesso"));

    // With no points the chart says it has no data. After one point the description must change,
    // and the update may come later, hence the wait.
    EXPECT_EQ(description(form->Chart1), QStringLiteral("Nessun dato"));
    form->AddTemperaturePoint(21.75f);
    ASSERT_TRUE(QTest::qWaitFor([&] { return description(form->Chart1) != QStringLiteral("Nessun dato"); }, 5000));
    const QString newest = description(form->Chart1);
    // The expected number is formatted with the default QLocale, so the check holds whatever
    // decimal separator that locale uses; the label of Series1's only point must appear too.
    EXPECT_TRUE(newest.contains(QLocale().toString(21.75) + QString::fromUtf8(" °C"))) << newest.toStdString();
    EXPECT_TRUE(newest.contains(QString::fromStdString(form->Series1->Label(0)))) << newest.toStdString();
}

namespace {
// WCAG's contrast ratio of two colours.
double Contrast(const QColor& a, const QColor& b) {
    // Relative luminance: each channel from 0 to 1 is linearised (divided by 12.92 up to 0.03928,
    // otherwise raised to 2.4) and then weighted, so black gives 0 and white gives 1.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // Adding 0.05 to both and dividing the larger by the smaller gives a ratio from 1 to 21: white
    // on black is 1.05 / 0.05 = 21.
    const double la = luminance(a) + 0.05, lb = luminance(b) + 0.05;
    return la > lb ? la / lb : lb / la;
}
}  // namespace

// A dark desktop theme (Adwaita-dark, qt6ct "darker"): the pane's blue and
// green text and the status bar's text stay readable on their own light
// backgrounds.
TEST(DarkTheme, ThePaneAndTheStatusBarStayLegible) {
    // The application palette is global, so it is saved here and restored at the end; otherwise
    // later tests would run dark.
    const QPalette saved = QApplication::palette();
    QPalette dark;
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
        dark.setColor(role, QColor(40, 40, 40));
    dark.setColor(QPalette::Light, QColor(90, 90, 90));  // what such themes give
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, QColor(230, 230, 230));
    QApplication::setPalette(dark);
    {
        // The form is built under the dark palette and destroyed by the inner scope before the
        // palette is restored.
        TForm1 form;
        const QColor page = form.memTerm->palette().color(QPalette::Base);
        // 4.5:1 is WCAG's minimum for normal text.
        EXPECT_GE(Contrast(ToQColor(form.RxColor), page), 4.5);
        EXPECT_GE(Contrast(ToQColor(form.TxColor), page), 4.5);
        const QPalette bar = form.StatusBar1->palette();
        EXPECT_GE(Contrast(bar.color(QPalette::WindowText), bar.color(QPalette::Button)), 4.5);
        EXPECT_GE(Contrast(bar.color(QPalette::WindowText), ToQColor(clSkyBlue)), 4.5);
        // The charts stand on the pane's light ground, the lines keep their contrast.
        for (TChart* chart : {form.Chart1, form.Chart2}) {
            // The pixel at (3, 3), a few pixels in from the edge, is sampled as the chart's
            // ground.
            const QColor ground = chart->grab().toImage().pixelColor(3, 3);
            EXPECT_EQ(ground, page) << chart->objectName().toStdString();
        }
        EXPECT_GE(Contrast(ToQColor(kTemperatureColor), page), 3.0) << "lines are graphics: 3:1";
    }
    QApplication::setPalette(saved);
}

// At a desktop scale of 1.5 on a 1280x800 screen the window has about 803x500
// logical pixels (533 high less a title bar): the pane gives up height first,
// and each chart keeps a plot of at least 150 screen pixels, time labels
// shown. Run by ctest with QT_SCALE_FACTOR=1.5 (window_tests_scaled).
TEST(ScaledDesktop, BothChartsKeepAReadablePlotThePaneShrinksFirst) {
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // A device pixel ratio above 1 shows that the scale is in effect.
    if (!(form.devicePixelRatioF() > 1.0))
        GTEST_SKIP() << "SKIPPED LOUDLY: the desktop is not scaled here (QT_SCALE_FACTOR unset); "
                        "window_tests_scaled runs this with 1.5";
    for (int i = 0; i < 20; ++i) {
        // Twenty points a second apart give both charts data and time labels to lay out.
        form.Series1->Add(20, 1765000000000 + 1000LL * i, clRed, true);
        form.LineSeries1->Add(50, 1765000000000 + 1000LL * i, clBlue, true);
    }
    const double scale = form.devicePixelRatioF();
    // The sizes are the scaled screen's space, the design size, and a window wider but shorter
    // than both.
    for (const QSize size : {QSize(803, 500), QSize(803, 603), QSize(853, 470)}) {
        form.resize(size);
        // The areas settle over a few turns of the event loop.
        const auto readable = [&] {
            // rpImmediateRefresh replots at once, so axisRect() reflects the current size.
            for (TChart* chart : {form.Chart1, form.Chart2}) chart->replot(QCustomPlot::rpImmediateRefresh);
            // Heights are in logical pixels, and multiplying by the scale gives screen pixels: 100
            // logical at 1.5 is 150.
            return form.Chart1->axisRect()->height() * scale >= 150 && form.Chart2->axisRect()->height() * scale >= 150;
        };
        EXPECT_TRUE(QTest::qWaitFor(readable, 2000));
        ASSERT_FALSE(form.Chart1->xAxis->tickVector().isEmpty()) << "time labels shown";
        EXPECT_GE(form.Chart1->axisRect()->height() * scale, 150) << size.width() << "x" << size.height() << ": charts "
                                                           << form.Chart1->height() << " and " << form.Chart2->height()
                                                           << ", pane " << form.Panel1->height();
        EXPECT_GE(form.Chart2->axisRect()->height() * scale, 150) << size.width() << "x" << size.height();
        // The pane may shrink, but it must keep room for two lines of its font.
        EXPECT_GE(form.memTerm->height(), 2 * form.memTerm->fontMetrics().height()) << "the pane keeps two lines";
    }
}
