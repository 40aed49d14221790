#include "window/Unit1.h"

#include <cstring>

#include "core/csv.h"
#include "window/chart_actions.h"
#include "components/measurement_charts.h"

#include <QFontDatabase>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QShortcut>
#include <QStyle>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

TForm1* Form1 = nullptr;

namespace {
// Client area of the window; the outer frame adds 8 x 27 pixels around it.
constexpr QSize kClientSize{803, 603};
constexpr QSize kMinimumClientSize{753 - 8, 479 - 27};

// "MS Sans Serif" 8 point where it exists; otherwise a sans-serif face of about
// its width, so the captions fit the places the layout gives them.
QFont WindowFont() {
    const QStringList installed = QFontDatabase::families();
    QString family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    for (const char* wanted : {"MS Sans Serif", "Liberation Sans", "Arial"})
        if (installed.contains(QLatin1String(wanted))) {
            family = QLatin1String(wanted);
            break;
        }
    QFont font(family);
    font.setPointSize(8);
    font.setStretch(QFont::SemiCondensed);
    return font;
}

TSpeedButton* MakeSpeedButton(QWidget* parent, QRect geometry, int group, const std::string& hint,
                              QStyle::StandardPixmap glyph) {
    auto* b = new TSpeedButton(parent);
    b->setGeometry(geometry);
    b->SetGroupIndex(group);
    b->SetAllowAllUp(group != 0);
    b->SetHint(hint);
    b->SetGlyph(glyph);
    return b;
}

// The program's icon up to 128 pixels. The window hands every size to the
// desktop at start, converted and sent in one property: the 256-pixel image
// would be three quarters of it (some 5 ms of every start), and a desktop that
// draws the icon that large takes it from the installed theme, which has it.
// The files are read as PNG: a reader left to tell the format loads every
// image plugin installed to ask it.
QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128}) {
        QImageReader reader(QStringLiteral(":/icons/ostrel-demo-%1.png").arg(size), "png");
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}

QSplitter* MakeSplitter(QWidget* parent) {
    auto* s = new QSplitter(Qt::Vertical, parent);
    s->setHandleWidth(3);
    s->setChildrenCollapsible(false);
    return s;
}
}  // namespace

TForm1::TForm1(QWidget* owner) : QWidget(owner) {
    setWindowTitle(QStringLiteral("Brenvic  \" Ostrel \""));
    setWindowIcon(ProgramIcon());
    setFont(WindowFont());
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(clBtnFace));
    setPalette(pal);
    move(253, 110);
    resize(kClientSize);
    setMinimumSize(kMinimumClientSize);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnlSERIALE = new TPanel(this, true);
    pnlSERIALE->setFixedHeight(35);
    Splitter2 = MakeSplitter(this);
    Panel2 = new TPanel(Splitter2, true);
    Panel1 = new TPanel(Splitter2, true);
    Splitter2->addWidget(Panel2);
    Splitter2->addWidget(Panel1);
    // Only the chart area follows the window's height.
    Splitter2->setStretchFactor(0, 1);
    Splitter2->setStretchFactor(1, 0);
    Splitter2->setSizes({402, 139});
    StatusBar1 = new TStatusBar(this, {400, 60, 50});
    StatusBar1->setFixedHeight(24);
    StatusBar1->SetHint("Conteggio incrementale, doppio click reset");
    layout->addWidget(pnlSERIALE);
    layout->addWidget(Splitter2, 1);
    layout->addWidget(StatusBar1);

    BuildCommandBar();
    BuildTerminalArea();
    BuildChartArea();

    cpdrv = new TCommPortDriver(this);
    Link = new TLink(this, *cpdrv, Pipeline);
    Timer1 = new TTimer(this);
    Timer1->SetEnabled(false);
    Recorder = new TRecorder(this, CsvHeader());
    SilenceClock = new QTimer(this);
    SilenceClock->setInterval(1000);
    connect(SilenceClock, &QTimer::timeout, this, [this] { Dispatch([this] { ShowSilence(); }); });

    menuSALVATAGGIO = new TPopupMenu(this);
    Apricartella1 = menuSALVATAGGIO->addAction(QStringLiteral("Apri cartella del file Log"));
    AprifileLog1 = menuSALVATAGGIO->addAction(QStringLiteral("Apri file Log"));
    AprifileLog1->setEnabled(false);
    N3 = menuSALVATAGGIO->addSeparator();
    DataOrainLog1 = menuSALVATAGGIO->addAction(QStringLiteral("Data e Ora -> Log"));
    DataOrainLog1->setCheckable(true);
    btnSalva->setMenu(menuSALVATAGGIO);

    setTabOrder(edtCARATTERETRIGGER, editTimer);
    setTabOrder(editTimer, cboxSer);
    setTabOrder(cboxSer, btnExit);
    DescribeForAccessibility();

    BindEvents();
    WireSinks();
    FormCreate(this);
    RefreshPortList();
    BuildChartMenus();
    BuildAlarms();
    RecordFromEnvironment();
    StartFromEnvironment();
}

TForm1::~TForm1() {
    // Closed some other way than "Uscita" (the window manager, the session's end).
    StopRecording("fine del programma");
    // The serial component closes its device when it goes, with the window.
    delete cpdrv;
    cpdrv = nullptr;
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildCommandBar() {
    QWidget* bar = pnlSERIALE;
    Label2 = new TLabel(bar, "Selezionare la porta seriale");
    Label2->move(32, 12);

    cboxSer = new TComboBox(bar);
    cboxSer->setGeometry(160, 8, 65, 21);
    for (int n = 1; n <= 16; ++n) cboxSer->addItem(QStringLiteral("COM%1").arg(n));
    cboxSer->SetItemIndex(0);

    Label3 = new TLabel(bar, "e cliccare su");
    Label3->move(234, 12);

    SpeedButton1 = new TSpeedButton(bar);
    SpeedButton1->setGeometry(300, 7, 73, 22);
    SpeedButton1->SetCaption("Connetti");
    SpeedButton1->SetGroupIndex(6);
    SpeedButton1->SetAllowAllUp(true);

    btnCONNETTI = MakeSpeedButton(bar, {416, 8, 17, 20}, 0, "Connetti", QStyle::SP_MediaPlay);
    btnCONNETTI->SetShowHint(true);
    btnDISCONNETTI = MakeSpeedButton(bar, {439, 8, 20, 20}, 0, "Disconnetti", QStyle::SP_MediaStop);
    btnDISCONNETTI->setEnabled(false);

    editTimer = new TEdit(bar);
    editTimer->setGeometry(464, 8, 25, 21);
    editTimer->SetText("1");
    editTimer->setLayoutDirection(Qt::LeftToRight);
    Label1 = new TLabel(bar, "sec");
    Label1->move(488, 12);

    btnTimer = MakeSpeedButton(bar, {513, 8, 20, 20}, 8, "Avvia richieste dati", QStyle::SP_BrowserReload);
    btnData = MakeSpeedButton(bar, {543, 7, 20, 20}, 7, "Visualizza la data", QStyle::SP_FileDialogDetailedView);
    btnOra = MakeSpeedButton(bar, {569, 7, 20, 20}, 8, "Visualizza l' ora", QStyle::SP_FileDialogInfoView);
    btnSalva = MakeSpeedButton(bar, {596, 7, 20, 20}, 9, "Log in file", QStyle::SP_DialogSaveButton);
    btnStayOnTop = MakeSpeedButton(bar, {624, 8, 20, 20}, 6, "Sempre in primo piano", QStyle::SP_TitleBarShadeButton);

    edtCARATTERETRIGGER = new TMaskEdit(bar);
    edtCARATTERETRIGGER->setGeometry(646, 7, 31, 21);
    edtCARATTERETRIGGER->SetHint("Carattere esadecimale di trigger");
    // "0x" and two letters or digits; '_' marks an empty place.
    edtCARATTERETRIGGER->setInputMask(QStringLiteral("\\0\\xNN;_"));
    edtCARATTERETRIGGER->setMaxLength(4);
    edtCARATTERETRIGGER->SetText("0x0D");

    btnInvio = MakeSpeedButton(bar, {685, 7, 20, 20}, 4,
                               "Aggiunge avanzamento riga a ogni carattere esadecimale di trigger ricevuto",
                               QStyle::SP_ArrowDown);
    btnInvio->SetDown(true);

    btnExit = new TButton(bar);
    btnExit->setGeometry(723, 7, 75, 25);
    btnExit->SetCaption("Uscita");

    for (QWidget* hidden : std::initializer_list<QWidget*>{btnCONNETTI, btnDISCONNETTI, editTimer, Label1, btnTimer,
                                                           btnData, btnOra, btnSalva, btnStayOnTop,
                                                           edtCARATTERETRIGGER, btnInvio})
        hidden->setVisible(false);
}

void TForm1::BuildTerminalArea() {
    auto* outer = new QVBoxLayout(Panel1);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    Panel3 = new TPanel(Panel1, false);
    outer->addWidget(Panel3);

    auto* inner = new QVBoxLayout(Panel3);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(0);
    Panel4 = new TPanel(Panel3, false);
    Panel4->setFixedHeight(25);
    Label4 = new TLabel(Panel4, "Dati:");
    Label4->move(24, 8);
    memTerm = new TRichEdit(Panel3);
    memTerm->setFont(font());
    // Tab goes on to the next control: never typed into the received data.
    memTerm->setTabChangesFocus(true);
    inner->addWidget(Panel4);
    inner->addWidget(memTerm, 1);
}

void TForm1::BuildChartArea() {
    auto* outer = new QVBoxLayout(Panel2);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    Splitter3 = MakeSplitter(Panel2);
    outer->addWidget(Splitter3);

    Chart1 = MakeTemperatureChart(Splitter3);
    Chart2 = MakeHumidityChart(Splitter3);
    Chart1->AlignLeftEdgeWith(Chart2);
    Splitter3->addWidget(Chart1);
    Splitter3->addWidget(Chart2);
    // Only the temperature chart follows the chart area's height.
    Splitter3->setStretchFactor(0, 1);
    Splitter3->setStretchFactor(1, 0);
    Splitter3->setSizes({205, 192});
    Series1 = Chart1->Series();
    LineSeries1 = Chart2->Series();

    TrackBar1 = new TTrackBar(Chart1);
    TrackBar1->setGeometry(0, 0, 25, 185);
    TrackBar1->setVisible(false);
    TrackBar2 = new TTrackBar(Chart2);
    TrackBar2->setGeometry(0, 0, 25, 185);
    TrackBar2->setVisible(false);
}

void TForm1::DescribeForAccessibility() {
    Label2->setBuddy(cboxSer);
    cboxSer->setAccessibleName(QStringLiteral("Porta seriale"));
    cboxSer->setAccessibleDescription(QStringLiteral("La porta seriale da aprire, da COM1 a COM16"));
    SpeedButton1->setAccessibleDescription(QStringLiteral("Apre o chiude la porta seriale scelta (F5)"));
    btnExit->setAccessibleDescription(QStringLiteral("Chiude la porta seriale ed esce dal programma"));
    memTerm->setAccessibleName(QStringLiteral("Dati"));
    memTerm->setAccessibleDescription(QStringLiteral("Le richieste inviate e i dati ricevuti dallo strumento"));
    StatusBar1->setAccessibleName(QStringLiteral("Stato della connessione"));
}

void TForm1::BindEvents() {
    SpeedButton1->OnClick = [this](TObject* s) { SpeedButton1Click(s); };
    btnCONNETTI->OnClick = [this](TObject* s) { btnCONNETTIClick(s); };
    btnDISCONNETTI->OnClick = [this](TObject* s) { btnDISCONNETTIClick(s); };
    btnTimer->OnClick = [this](TObject* s) { btnTimerClick(s); };
    btnStayOnTop->OnClick = [this](TObject* s) { btnStayOnTopClick(s); };
    btnExit->OnClick = [this](TObject* s) { btnExitClick(s); };
    Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };
    cpdrv->OnReceiveData = [this](TObject* s, const void* data, std::uint32_t size) {
        cpdrvReceiveData(s, data, size);
    };
    Link->OnStateChange = [this](TLink::TState previous) { LinkStateChange(previous); };
    Link->OnReopenFailed = [this] { cpdrvReopenFailed(cpdrv); };
    cboxSer->OnDropDown = [this](TObject* s) { cboxSerDropDown(s); };
    // F5 connects and disconnects as a click on the toggle does: the toggle
    // itself takes no keyboard focus.
    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(f5, &QShortcut::activated, SpeedButton1, &QAbstractButton::click);
    for (TChart* chart : {Chart1, Chart2})
        chart->OnPointText = [this, series = chart->Series()](int index) { return PointText(series, index); };
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Once the areas have taken their new sizes.
    if (devicePixelRatioF() > 1.0) QTimer::singleShot(0, this, [this] { KeepChartsReadable(); });
}

void TForm1::KeepChartsReadable() {
    // Unscaled, the areas keep their own sizes: only the temperature chart
    // follows the window's height.
    if (!(devicePixelRatioF() > 1.0)) return;
    constexpr int kReadablePlot = 150;
    // What a chart spends beside its plot (the time labels, two lines each,
    // and the margins), as last laid out, else as the labels' font says.
    const QFontMetrics metrics(Chart1->xAxis->tickLabelFont());
    int beside = 2 * metrics.height() + 40;
    for (TChart* chart : {Chart1, Chart2})
        if (chart->axisRect()->height() > 0) beside = std::max(beside, chart->height() - chart->axisRect()->height());
    const int need = kReadablePlot + beside;
    const int handle = Splitter3->handleWidth();
    if (Chart1->height() >= need && Chart2->height() >= need) return;
    const QList<int> outer = Splitter2->sizes();
    if (outer.size() != 2 || outer[0] <= 0 || outer[1] <= 0) return;
    // The pane down to its header and two lines first.
    memTerm->setMinimumHeight(2 * memTerm->fontMetrics().height() + 8 +
                              memTerm->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    const int paneLeast = std::max(Panel1->minimumSizeHint().height(), Panel4->height() + memTerm->minimumHeight());
    const int total = outer[0] + outer[1];
    const int charts = std::max(outer[0], std::min(2 * need + handle, total - paneLeast));
    if (charts > outer[0]) {
        Splitter2->setSizes({charts, total - charts});
        // The chart area takes its new height on the next layout: share it
        // then (once: only when the pane did give up height).
        if (Splitter2->sizes().value(0) > outer[0]) {
            QTimer::singleShot(0, this, [this] { KeepChartsReadable(); });
            return;
        }
    }
    // Then the two charts share what there is: evenly when it is short,
    // else the humidity chart up to its own height.
    const int both = Splitter2->sizes().value(0) - handle;  // the chart area is the charts' splitter, no margin
    if (both <= 0) return;
    const int humidity = both < 2 * need ? both / 2 : std::clamp(Chart2->height(), need, both - need);
    if (Splitter3->sizes() != QList<int>{both - humidity, humidity}) Splitter3->setSizes({both - humidity, humidity});
}

void TForm1::FormCreate(TObject*) {
    RxColor = clBlue;
    TxColor = clGreen;
    RequestFrame = kInitialRequestFrame;
    FrameBuf.fill(0);
    FrameLen = 0;
    StatusBar1->SetPanelText(0, "Disconnesso");
}

void TForm1::btnStayOnTopClick(TObject*) {
    const bool onTop = btnStayOnTop->Down();
    if (onTop == windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return;
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    // Changing the window's flags hides it; bring it back where it was.
    if (wasVisible) show();
}

void TForm1::ExitOnSignal(int sig) {
    exitHow_ = std::string("segnale SIG") + sigabbrev_np(sig);
    btnExitClick(nullptr);
}

void TForm1::btnExitClick(TObject*) {
    StopRecording(exitHow_.empty() ? "Uscita" : exitHow_);
    if (cpdrv->Connected()) cpdrv->Disconnect();
    Application->Terminate();
}

// The meta-object code of Unit1.h, compiled with this file.
#include "moc_Unit1.cpp"
