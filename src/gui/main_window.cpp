#include "main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "competitors.h"
#include "error_box.h"
#include "file_error.h"
#include "folder_watcher.h"
#include "gate_bridge.h"
#include "gate_check_panel.h"
#include "gate_errors.h"
#include "history.h"
#include "journal.h"
#include "lamp.h"
#include "measurement_model.h"
#include "port_choices.h"
#include "process_starter.h"
#include "profile.h"
#include "qr_code.h"
#include "qt_course_timers.h"
#include "result_feed.h"
#include "result_texts.h"
#include "results_view.h"
#include "scoreboard.h"
#include "widgets.h"

namespace zelvora {

namespace {

template <typename W>
W* Place(W* w, int left, int top, int width, int height) {
  w->setGeometry(left, top, width, height);
  return w;
}

QLabel* MakeLabel(QWidget* parent, const char* text, int left, int top) {
  auto* l = new QLabel(QString::fromLatin1(text), parent);
  l->move(left, top);
  l->adjustSize();
  return l;
}

QSlider* MakeTrackBar(QWidget* parent, int min, int max, int tick, int position) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setRange(min, max);
  s->setTickInterval(tick);
  s->setTickPosition(QSlider::TicksBelow);
  s->setPageStep(tick);
  s->setValue(position);
  return s;
}

// The name of a control that a table finds it by.
template <typename W>
W* Named(const char* name, W* w) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QFrame* MakeLoweredPanel(QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  f->setLineWidth(1);
  return f;
}

void SetButtonChecked(QRadioButton* b, bool checked) {
  // A group may have none checked (a settings file with every key 0), which an exclusive
  // button cannot reach on its own.
  b->setAutoExclusive(false);
  b->setChecked(checked);
  b->setAutoExclusive(true);
}

}  // namespace

// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): BuildWindow() makes every control first.
TForm1::TForm1(const WindowServices& services, QWidget* parent)
    : QMainWindow(parent), services_(services), seps_(SystemSeparators()) {
  if (!services_.reporter) {
    ownReporter_ = std::make_unique<MessageBoxReporter>();
    services_.reporter = ownReporter_.get();
  }
  BuildWindow();
  BindSettingControls();
  settings_ = services_.settings;
  if (!settings_) {
    ownSettings_ = std::make_unique<SettingsModel>(FormFromControls());
    settings_ = ownSettings_.get();
  }
  BindSettingsModel();
  courseSettings_ =
      std::make_unique<ModelCourseSettings>(*settings_, [this] { return SelectedName(); });
  timers_ = std::make_unique<QtCourseTimers>(*MaxMeasureTimer, *QuickReloadTimer, *journalRetry_);
  session_ = std::make_unique<Session>(
      SessionParts{*this, *courseSettings_, *timers_, *services_.reporter, *services_.clock,
                   *services_.wallClock, seps_, services_.port, services_.journal,
                   services_.workingFolder, services_.journalDirectory});
  if (services_.feed) session_->AddResultSink(*services_.feed);
  for (ResultSink* sink : services_.sinks) session_->AddResultSink(*sink);
  model_ = new MeasurementModel(session_->course(), seps_, this);
  StringGrid1->setModel(model_);
  ConnectHandlers();

  // The port opens as the window is built. One that does not open is told, and the start-up goes
  // on without it: the course arms, and the port takes its lines once its device comes or
  // another port is chosen on the Settings page.
  if (services_.port) {
    // The watcher only queues; the window takes each report in order on its own thread.
    bridge_ = new GateBridge(this);
    connect(bridge_, &GateBridge::edgeArrived, this, &TForm1::GateEdge);
    connect(bridge_, &GateBridge::statusChanged, this, &TForm1::GateStatusChanged);
    bridge_->Attach(*services_.port);
    try {
      services_.port->Open();
      portUse_ = GatePortUse::Open;
    } catch (const std::exception& e) {
      TellPortNotOpen(e.what());
    }
  }
  try {
    StartUp();
  } catch (...) {
    // The window is not built after all: its bridge must not stay the port's sink.
    if (services_.port) {
      services_.port->SetEdgeSink({});
      services_.port->SetStatusSink({});
    }
    throw;
  }
}

TForm1::~TForm1() {
  // The list reads the session's runs: it goes first, whatever the members' order.
  StringGrid1->setModel(nullptr);
  delete model_;
  model_ = nullptr;
  if (services_.journal) services_.journal->SetHealthSink({});
  settings_->RemoveListener(settingsListener_);
  for (LinkStatus* link : services_.links) link->SetChangeSink({});
  if (!closed_ && services_.port) {
    services_.port->SetEdgeSink({});
    services_.port->SetStatusSink({});
    services_.port->Close();
  }
}

void TForm1::BuildWindow() {
  setWindowTitle(QStringLiteral("Zelvora v.0.12"));
  setFont(DialogFont());
  resize(1016, 664);

  auto* central = new QWidget(this);
  setCentralWidget(central);

  auto* panel1 = new QFrame(central);
  panel1->setObjectName(QStringLiteral("Panel1"));
  panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel1->setGeometry(0, 0, 1016, 41);

  Button1 = Place(new QPushButton(QStringLiteral("ARM"), panel1), 9, 8, 224, 25);
  Panel2 = Place(new QLabel(QStringLiteral("ARMED"), panel1), 8, 8, 225, 25);
  Panel2->setAlignment(Qt::AlignCenter);
  Panel2->setFont(SansFont(19, true));
  Panel2->setAutoFillBackground(true);
  {
    QPalette pal = Panel2->palette();
    pal.setColor(QPalette::Window, Qt::red);
    Panel2->setPalette(pal);
  }
  Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel2->raise();
  Panel2->hide();
  Button2 = Place(new QPushButton(QStringLiteral("RESET"), panel1), 240, 8, 75, 25);
  Button2->setEnabled(false);
  Button2->setToolTip(QStringLiteral("Manual reset"));
  Button3 = Place(new QPushButton(QStringLiteral("MISSED"), panel1), 328, 8, 75, 25);
  Button3->setEnabled(false);
  Button3->setToolTip(QStringLiteral("Gate has been missed, +30 seconds."));
  Button4 = Place(new QPushButton(QStringLiteral("PENALTY"), panel1), 416, 8, 75, 25);
  Button4->setEnabled(false);
  CheckBox2 = Place(new QCheckBox(QStringLiteral("ENTRY"), panel1), 528, 15, 65, 17);
  CheckBox3 = Place(new QCheckBox(QStringLiteral("EXIT"), panel1), 600, 15, 97, 17);
  Button7 = Place(new QPushButton(QStringLiteral("Start Monitor"), panel1), 912, 8, 97, 25);

  PageControl1 = Place(new QTabWidget(central), 0, 41, 1016, 601);
  auto* tab1 = new QWidget;
  auto* tab2 = new QWidget;
  auto* tab4 = new QWidget;
  auto* tab3 = new QWidget;
  PageControl1->addTab(tab1, QStringLiteral("Measurement"));
  PageControl1->addTab(tab2, QStringLiteral("Settings"));
  PageControl1->addTab(tab4, QStringLiteral("Diagnostics"));
  PageControl1->addTab(tab3, QStringLiteral("Scoreboard"));
  BuildMeasurementPage(tab1);
  BuildSettingsPage(tab2);
  BuildDiagnosticsPage(tab4);
  BuildScoreboardPage(tab3);

  StatusBar1 = Place(new StatusBar(central), 0, 642, 1016, 22);

  MaxMeasureTimer = new QTimer(this);
  MaxMeasureTimer->setTimerType(Qt::PreciseTimer);
  MaxMeasureTimer->setSingleShot(true);
  MaxMeasureTimer->setInterval(7000);
  QuickReloadTimer = new QTimer(this);
  QuickReloadTimer->setTimerType(Qt::PreciseTimer);
  QuickReloadTimer->setSingleShot(true);
  QuickReloadTimer->setInterval(500);
  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  journalRetry_ = new QTimer(this);
  journalRetry_->setSingleShot(true);
  frameTimer_ = new QTimer(this);
  frameTimer_->setSingleShot(true);
  stormTimer_ = new QTimer(this);
  stormTimer_->setSingleShot(true);
  stormTimer_->setInterval(250);
}

void TForm1::BuildMeasurementPage(QWidget* page) {
  ResultPanel1 = Place(new QFrame(page), 8, 8, 825, 361);
  ResultPanel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  ResultMainPanel = Place(MakeLoweredPanel(ResultPanel1), 8, 8, 809, 297);
  ResultMainPanel->setFont(SansFont(133));
  ResultLabel1 = Place(new QLabel(QStringLiteral("Result"), ResultMainPanel), 8, 1, 713, 288);
  ResultLabel1->setAlignment(Qt::AlignCenter);
  ResultLabel1->setFont(SansFont(267));
  ResultLabel2 =
      Place(new QLabel(QStringLiteral("ResultLabel2"), ResultMainPanel), 615, 208, 184, 36);
  ResultLabel2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ResultLabel2->setFont(SansFont(32));
  Button5 = Place(new QPushButton(QStringLiteral("Button5"), ResultMainPanel), 56, 96, 75, 25);
  Button5->hide();
  ResultSub1Panel = Place(new QLabel(ResultPanel1), 8, 312, 273, 41);
  ResultSub2Panel = Place(new QLabel(ResultPanel1), 544, 312, 273, 41);
  for (QLabel* sub : {ResultSub1Panel, ResultSub2Panel}) {
    sub->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    sub->setAlignment(Qt::AlignCenter);
    sub->setFont(SansFont(32));
  }
  Memo1 = Place(new QPlainTextEdit(ResultPanel1), 56, 32, 673, 65);
  Memo1->setFont(MonoFont(13));
  Memo1->hide();

  StringGrid1 = Place(new RemarkGrid(page), 8, 384, 825, 185);
  StringGrid1->setFont(MonoFont(13));

  ComboBox1 = Named("ComboBox1", Place(new QComboBox(page), 840, 8, 161, 21));
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->setEditText(QStringLiteral("No *.txt files found"));
  ListBox1 = Place(new QListWidget(page), 840, 40, 161, 529);
  ListBox1->setUniformItemSizes(true);
}

void TForm1::BuildSettingsPage(QWidget* page) {
  auto* meas = Place(new QGroupBox(QStringLiteral("Measurement"), page), 9, 7, 184, 290);
  MakeLabel(meas, "Max. Time (sec.) :", 16, 24);
  Label6 = MakeLabel(meas, "Label6", 104, 24);
  TrackBar2 = Named("TrackBar2", Place(MakeTrackBar(meas, 1, 15, 1, 1), 8, 40, 169, 33));
  Label7 = MakeLabel(meas, "Distance (meters) :", 16, 72);
  Label8 = MakeLabel(meas, "Label8", 104, 72);
  TrackBar1 = Named("TrackBar1", Place(MakeTrackBar(meas, 1, 100, 5, 30), 8, 88, 169, 33));
  auto* units = Place(new QGroupBox(QStringLiteral("Units"), meas), 8, 120, 169, 94);
  units->lower();
  KmhRadioButton = Named("KmhRadioButton",
                         Place(new QRadioButton(QStringLiteral("km/h"), meas), 32, 144, 89, 17));
  MphRadioButton = Named("MphRadioButton",
                         Place(new QRadioButton(QStringLiteral("Mph"), meas), 32, 168, 89, 17));
  SecRadioButton =
      Named("SecRadioButton",
            Place(new QRadioButton(QStringLiteral("Time (sec.)"), meas), 32, 192, 113, 17));
  KmhRadioButton->setChecked(true);
  CheckBox1 =
      Named("CheckBox1", Place(new QCheckBox(QStringLiteral("Auto arm"), meas), 16, 232, 153, 17));
  CheckBox1->setChecked(true);
  CheckBox4 = Named("CheckBox4", Place(new QCheckBox(QStringLiteral("Auto save on exit"), meas), 16,
                                       256, 129, 17));
  CheckBox4->setChecked(true);

  auto* timerInfo = Place(new QGroupBox(QStringLiteral("Timer Info"), page), 8, 308, 185, 73);
  Label1 = MakeLabel(timerInfo, "wPeriodMin", 8, 24);
  Label2 = MakeLabel(timerInfo, "wPeriodMax", 8, 48);

  auto* tools = Place(new QGroupBox(QStringLiteral("Tools"), page), 200, 8, 225, 81);
  UseNamesCheckBox =
      Named("UseNamesCheckBox",
            Place(new QCheckBox(QStringLiteral("Use Names"), tools), 16, 24, 129, 17));
  UseNamesCheckBox->setChecked(true);
  NextNameCheckBox =
      Named("NextNameCheckBox",
            Place(new QCheckBox(QStringLiteral("Auto select next name"), tools), 16, 48, 137, 17));
  NextNameCheckBox->setChecked(true);

  auto* penalty = Place(new QGroupBox(QStringLiteral("Penalty"), page), 200, 96, 225, 97);
  MakeLabel(penalty, "Time (sec.) :", 16, 24);
  Label10 = MakeLabel(penalty, "Label10", 104, 24);
  TrackBar3 = Named("TrackBar3", Place(MakeTrackBar(penalty, 1, 30, 1, 5), 8, 40, 169, 33));

  auto* misc = Place(new QGroupBox(QStringLiteral("Misc."), page), 200, 200, 225, 97);
  MakeLabel(misc, "Logfile separator", 8, 24);
  LogfileSeparatorText = Named("LogfileSeparatorText",
                               Place(new QLineEdit(QStringLiteral(";"), misc), 96, 16, 33, 21));

  auto* hardware = Place(new QGroupBox(QStringLiteral("Hardware"), page), 200, 308, 225, 73);
  CheckBox6 =
      Named("CheckBox6",
            Place(new QCheckBox(QStringLiteral("Use extra pin (RTS)"), hardware), 16, 32, 145, 17));
  // The gate-port device, opened as it is chosen (the RTS box takes effect at the next start).
  PortComboBox = Named("PortComboBox", Place(new QComboBox(hardware), 16, 50, 193, 20));
  PortComboBox->setEditable(true);
  PortComboBox->setInsertPolicy(QComboBox::NoInsert);
  PortComboBox->setToolTip(QStringLiteral("Gate port, opened as it is chosen"));
  // The machine's serial devices with their adapters, as they come and go; anything typed is
  // kept as well.
  portChoices_ = new PortChoices(PortComboBox, services_.devRoot, services_.sysfsRoot);

  auto* swoop = Place(new QGroupBox(QStringLiteral("Swoop"), page), 8, 392, 185, 81);
  NormalSwoopRadioButton =
      Named("NormalSwoopRadioButton",
            Place(new QRadioButton(QStringLiteral("Normal"), swoop), 16, 24, 113, 17));
  DuoSwoopRadioButton =
      Named("DuoSwoopRadioButton",
            Place(new QRadioButton(QStringLiteral("Duo"), swoop), 16, 48, 113, 17));
  NormalSwoopRadioButton->setChecked(true);

  // The live results server; like the port, its settings take effect at the next start.
  auto* web = Place(new QGroupBox(QStringLiteral("Live results"), page), 432, 8, 257, 129);
  web->setToolTip(QStringLiteral("Used from the next start"));
  WebEnabledCheckBox =
      Named("WebEnabledCheckBox",
            Place(new QCheckBox(QStringLiteral("Serve the results page"), web), 16, 24, 225, 17));
  WebEnabledCheckBox->setChecked(true);
  MakeLabel(web, "Port", 16, 50);
  WebPortSpinBox = Named("WebPortSpinBox", Place(new QSpinBox(web), 96, 46, 81, 21));
  WebPortSpinBox->setRange(1, 65535);
  WebPortSpinBox->setValue(8088);
  WebNetworkCheckBox = Named(
      "WebNetworkCheckBox",
      Place(new QCheckBox(QStringLiteral("Open to the local network"), web), 16, 76, 225, 17));
  MakeLabel(web, "Address", 16, 102);
  WebAddressText = Named("WebAddressText", Place(new QLineEdit(web), 96, 98, 145, 21));
  WebAddressText->setPlaceholderText(QStringLiteral("every address"));

  // Results to an MQTT broker, also from the next start; off while the URL is empty.
  auto* broker = Place(new QGroupBox(QStringLiteral("Broker (MQTT)"), page), 432, 144, 257, 157);
  broker->setToolTip(QStringLiteral("Used from the next start"));
  const auto brokerText = [&](const char* name, const char* label, int top, const char* hint) {
    MakeLabel(broker, label, 16, top + 4);
    auto* edit = Named(name, Place(new QLineEdit(broker), 96, top, 145, 21));
    edit->setPlaceholderText(QString::fromLatin1(hint));
    return edit;
  };
  BrokerUrlText = brokerText("BrokerUrlText", "URL", 22, "off (mqtt://host:port)");
  BrokerCourseText = brokerText("BrokerCourseText", "Course", 48, "");
  BrokerCourseText->setText(QStringLiteral("main"));
  BrokerUserText = brokerText("BrokerUserText", "User", 74, "none");
  BrokerPasswordFileText =
      brokerText("BrokerPasswordFileText", "Password file", 100, "none (chmod 600)");
  BrokerCaFileText = brokerText("BrokerCaFileText", "CA file", 126, "the system's");
}

void TForm1::BuildDiagnosticsPage(QWidget* page) {
  auto* sim = Place(new QGroupBox(QStringLiteral("Simulation"), page), 8, 24, 185, 57);
  CheckBox5 =
      Named("CheckBox5", Place(new QCheckBox(QStringLiteral("Manual"), sim), 16, 24, 97, 17));
  CheckBox5->setChecked(true);
  auto* gate = Place(new QGroupBox(QStringLiteral("Gate Info"), page), 8, 92, 185, 81);
  MakeLabel(gate, "DSR", 8, 24);
  ComLed2 = Place(new Lamp(gate), 40, 18, 25, 25);
  MakeLabel(gate, "CTS", 8, 48);
  ComLed1 = Place(new Lamp(gate), 40, 42, 25, 25);
  auto* port = Place(new QGroupBox(QStringLiteral("Gate port"), page), 200, 24, 500, 57);
  GatePortInfo = Place(new QLabel(port), 8, 18, 484, 34);
  GatePortInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  GatePortInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);  // a device name to copy
  // Told when one reading of the port found both gates changed, their order unknown.
  GateNotice = Place(new QLabel(page), 200, 188, 500, 40);
  GateNotice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  GateNotice->setWordWrap(true);
  DiagnosticsInfo = Place(new QLabel(page), 8, 236, 600, 80);
  DiagnosticsInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  DiagnosticsInfo->setWordWrap(true);
  JournalHealth = Place(new QLabel(page), 200, 92, 500, 40);
  JournalHealth->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  JournalHealth->setWordWrap(true);
  GateStormLabel = Place(new QLabel(page), 200, 140, 500, 40);
  GateStormLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The day's results and past days' history files, in a view of their own.
  Place(MakeResultsGroup(
            page,
            [this] {
              ResultsDay day;
              for (const auto& m : course().Measurements()) day.runs.push_back(m.get());
              day.date = QString::fromStdString(FormatDateTime("dd/mm/yyyy", NowDateTime(), seps_));
              day.distance = QStringLiteral("%1 m").arg(settings_->Form().distance.position);
              day.unit = SelectedUnit();
              day.duo = !settings_->Form().swoop[kNormalSwoopButton];
              day.seps = seps_;
              return day;
            },
            QString::fromStdString(services_.workingFolder)),
        8, 324, 500, 60);
  // The address a phone opens, as text and as a code to scan.
  LiveResultsInfo = Place(new QLabel(page), 186, 392, 322, 40);
  LiveResultsInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  LiveResultsInfo->setWordWrap(true);
  LiveResultsInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
  LiveResultsQr = Place(new QrCodeView(page), 8, 392, 170, 170);
  LiveResultsQr->hide();
  GateAdapterInfo = Place(new GateAdapterPanel(page), 708, 24, 298, 292);
  GateCheckView = Place(new GateCheckPanel(*services_.clock, *services_.wallClock, seps_, page),
                        516, 320, 490, 245);
}

void TForm1::BuildScoreboardPage(QWidget* page) {
  StringGrid2 = Place(new QTableWidget(10, 5, page), 8, 8, 993, 553);
  StringGrid2->setFont(SansFont(40));
  StringGrid2->horizontalHeader()->hide();
  StringGrid2->verticalHeader()->hide();
  StringGrid2->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  StringGrid2->verticalHeader()->setDefaultSectionSize(54);
  StringGrid2->horizontalHeader()->setDefaultSectionSize(150);
  StringGrid2->setShowGrid(false);
  StringGrid2->setTextElideMode(Qt::ElideNone);  // a rank of 10 is clipped, never "..."
  StringGrid2->setWordWrap(false);
  StringGrid2->setStyleSheet(QStringLiteral(
      "QTableWidget { background: palette(window); }"
      "QTableWidget::item { border-bottom: 1px solid palette(mid); padding: 0px 2px; }"));
  // No cell can be selected: clicks and keys never move the current cell.
  StringGrid2->setSelectionMode(QAbstractItemView::NoSelection);
  StringGrid2->setFocusPolicy(Qt::NoFocus);
  StringGrid2->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGrid2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  StringGrid2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 5; ++c) StringGrid2->setItem(r, c, new QTableWidgetItem);
  }
}

template <typename Sender, typename Signal>
void TForm1::Bind(Sender* sender, Signal signal, void (TForm1::*handler)()) {
  connect(sender, signal, this,
          [this, handler] { Safely([this, handler] { (this->*handler)(); }); });
}

void TForm1::BindChecked(QAbstractButton* button, void (TForm1::*handler)()) {
  connect(button, &QAbstractButton::toggled, this, [this, handler](bool checked) {
    if (checked) Safely([this, handler] { (this->*handler)(); });
  });
}

void TForm1::ConnectHandlers() {
  Bind(Button1, &QPushButton::clicked, &TForm1::Button1Click);
  Bind(Button2, &QPushButton::clicked, &TForm1::Button2Click);
  Bind(Button3, &QPushButton::clicked, &TForm1::Button3Click);
  Bind(Button4, &QPushButton::clicked, &TForm1::Button4Click);
  Bind(Button5, &QPushButton::clicked, &TForm1::Button5Click);
  Bind(Button7, &QPushButton::clicked, &TForm1::Button7Click);
  // A change of state from code counts as a click, as the simulation boxes rely on.
  Bind(CheckBox2, &QCheckBox::toggled, &TForm1::CheckBox2Click);
  Bind(CheckBox3, &QCheckBox::toggled, &TForm1::CheckBox3Click);
  Bind(CheckBox5, &QCheckBox::toggled, &TForm1::CheckBox5Click);
  Bind(TrackBar1, &QSlider::valueChanged, &TForm1::TrackBar1Change);
  Bind(TrackBar2, &QSlider::valueChanged, &TForm1::TrackBar2Change);
  Bind(TrackBar3, &QSlider::valueChanged, &TForm1::TrackBar3Change);
  BindChecked(NormalSwoopRadioButton, &TForm1::SwoopModeRadioButtonClick);
  BindChecked(DuoSwoopRadioButton, &TForm1::SwoopModeRadioButtonClick);
  // A pick from the list loads afresh even when it is the entry already shown; typing in the
  // edit field counts as a change too. Selecting from code loads nothing.
  Bind(ComboBox1, &QComboBox::activated, &TForm1::ComboBox1Change);
  Bind(ComboBox1->lineEdit(), &QLineEdit::textEdited, &TForm1::ComboBox1Change);
  // Only the user's own choice of a device is stored (see SettingsForm::portChosen).
  const auto chosen = [this] {
    portChosen_ = true;
    SettingsFromControls();
  };
  connect(PortComboBox, &QComboBox::activated, this, chosen);
  connect(PortComboBox->lineEdit(), &QLineEdit::textEdited, this, chosen);
  Bind(portChoices_, &PortChoices::chosen, &TForm1::PortComboBoxChange);
  Bind(MaxMeasureTimer, &QTimer::timeout, &TForm1::MaxMeasureTimerTimer);
  Bind(QuickReloadTimer, &QTimer::timeout, &TForm1::QuickReloadTimerTimer);
  Bind(Timer1, &QTimer::timeout, &TForm1::Timer1Timer);
  connect(frameTimer_, &QTimer::timeout, this, &TForm1::FrameUpdate);
  connect(stormTimer_, &QTimer::timeout, this, &TForm1::UpdateStormLine);
  model_->remarkEdited = [this](int row, const std::string& text) {
    session_->EditRemark(row, text);
  };
  model_->remarkDone = [this] { session_->FinishRemarks(); };
  connect(GateCheckView->CheckBox, &QCheckBox::toggled, this,
          [this](bool on) { Safely([this, on] { session_->SetGateCheck(on); }); });
  // Lists added to or taken from the working folder while the program runs.
  connect(new FolderWatcher(QString::fromStdString(services_.workingFolder), this),
          &FolderWatcher::changed, this, [this] { Safely([this] { UserFolderChanged(); }); });
  connect(journalRetry_, &QTimer::timeout, this, [this] { session_->RunLogRetryFired(); });
  if (services_.journal) {
    // The syncing thread reports here; the window may be gone by the time the call runs.
    QPointer<TForm1> self(this);
    services_.journal->SetHealthSink([self] {
      QMetaObject::invokeMethod(
          qApp,
          [self] {
            if (self && !self->closed_) self->session_->RunLogHealthChanged();
          },
          Qt::QueuedConnection);
    });
  }
  for (LinkStatus* link : services_.links) {
    // Links report from their own threads.
    QPointer<TForm1> self(this);
    link->SetChangeSink([self] {
      QMetaObject::invokeMethod(
          qApp,
          [self] {
            if (!self) return;
            // A sink's store may have failed or come back with it.
            if (!self->closed_) self->session_->ResultSinksChanged();
            self->UpdateDiagnostics();
          },
          Qt::QueuedConnection);
    });
  }
}

template <typename F>
void TForm1::Safely(F&& handler) {
  // An error that escapes a handler is shown and the program goes on; the handler's
  // remaining steps are not done.
  try {
    handler();
  } catch (const std::exception& e) {
    Reporter().ShowErrorBox(e.what());
  }
}

void TForm1::StartUp() {
  CheckBox2->setVisible(CheckBox5->isChecked());
  CheckBox3->setVisible(CheckBox5->isChecked());
  ReadIniFile();
  Label6->setText(QString::number(TrackBar2->value()));
  Label6->adjustSize();
  Label8->setText(QString::number(TrackBar1->value()));
  Label8->adjustSize();
  Label10->setText(QString::number(TrackBar3->value()));
  Label10->adjustSize();
  StatusBar1->setPanelText(2, QStringLiteral("%1 meters").arg(TrackBar1->value()));
  session_->StartUp();  // reset, armed, RTS as set
  StringGrid1->horizontalHeader()->resizeSection(0, 70);
  StringGrid1->horizontalHeader()->resizeSection(1, 200);
  for (int c = 2; c < 5; ++c) StringGrid1->horizontalHeader()->resizeSection(c, 60);
  StringGrid1->horizontalHeader()->resizeSection(5, 30);
  StringGrid1->fitRemarkColumn();
  StringGrid1->setCurrentIndex(model_->index(0, MeasurementModel::kRemarkColumn));
  ResultLabel1->clear();
  ResultLabel2->clear();
  if (SearchUserFiles()) {
    // An unreadable list is told, and the program starts without it.
    Safely([this] { LoadUsers(ComboBox1->currentData().toByteArray().toStdString()); });
  }
  RefreshScoreBoard();
  session_->RecoverJournals();
  UpdateDiagnostics();
  Timer1->start();
}

// ---- Settings ---------------------------------------------------------------------------

void TForm1::BindSettingControls() {
  // Each key of the settings table finds its control by the control's name.
  for (std::size_t i = 0; i < kSettingKeys.size(); ++i) {
    const char* name = kSettingKeys[i].control;
    settingControls_[i] = findChild<QWidget*>(QString::fromLatin1(name));
    if (!settingControls_[i]) throw std::logic_error(std::string("no control ") + name);
  }
}

void TForm1::BindSettingsModel() {
  // Every change of a control goes to the model before the control's own handler runs (the
  // handlers are connected after this), so the course reads the value the control shows.
  for (QWidget* w : settingControls_) {
    const auto push = [this] { SettingsFromControls(); };
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      connect(button, &QAbstractButton::toggled, this, push);
    } else if (auto* slider = qobject_cast<QSlider*>(w)) {
      connect(slider, &QSlider::valueChanged, this, push);
    } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
      connect(spin, &QSpinBox::valueChanged, this, push);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      connect(edit, &QLineEdit::textChanged, this, push);
    } else if (auto* combo = qobject_cast<QComboBox*>(w); combo && w != ComboBox1) {
      connect(combo, &QComboBox::currentTextChanged, this, push);
      connect(combo, &QComboBox::editTextChanged, this, push);
    }
  }
  settingsListener_ = settings_->AddListener([this](SettingId) { ControlsFromSettings(); });
}

std::string TForm1::SettingValue(std::size_t row) const {
  QWidget* w = settingControls_[row];
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->isChecked() ? "1" : "0";
  if (auto* slider = qobject_cast<QSlider*>(w)) return std::to_string(slider->value());
  if (auto* spin = qobject_cast<QSpinBox*>(w)) return std::to_string(spin->value());
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toLocal8Bit().toStdString();
  if (w == ComboBox1) return competitorList_;
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    return PortChoices::Value(combo).toLocal8Bit().toStdString();
  }
  return {};
}

void TForm1::ShowSettingValue(std::size_t row, const std::string& value) {
  QWidget* w = settingControls_[row];
  if (auto* radio = qobject_cast<QRadioButton*>(w)) {
    SetButtonChecked(radio, value != "0");
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    button->setChecked(value != "0");
  } else if (auto* slider = qobject_cast<QSlider*>(w)) {
    slider->setValue(ParseProfileInt(value).value_or(slider->value()));
  } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
    spin->setValue(ParseProfileInt(value).value_or(spin->value()));
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->setText(QString::fromLocal8Bit(value.c_str()));
  } else if (w == ComboBox1) {
    competitorList_ = value;  // taken by SearchUserFiles
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    PortChoices::Show(combo, QString::fromLocal8Bit(value.c_str()));
  }
}

SettingsForm TForm1::FormFromControls() const {
  SettingsForm f;
  for (std::size_t i = 0; i < kSettingKeys.size(); ++i) {
    SetFormValue(f, kSettingKeys[i], SettingValue(i));
  }
  f.portChosen = portChosen_;
  f.competitorListChosen = !competitorList_.empty();
  f.distanceVisible = !TrackBar1->isHidden();
  f.speedUnitsVisible = !KmhRadioButton->isHidden();
  return f;
}

void TForm1::ControlsFromForm(const SettingsForm& f) {
  // Values put in from code run no handlers: the caller runs those that the rules call for.
  std::vector<QSignalBlocker> blockers;
  blockers.reserve(settingControls_.size());
  for (QWidget* w : settingControls_) blockers.emplace_back(w);
  for (std::size_t i = 0; i < kSettingKeys.size(); ++i) {
    ShowSettingValue(i, FormValue(f, kSettingKeys[i]));
  }
  portChosen_ = f.portChosen;
  for (QWidget* w : {static_cast<QWidget*>(TrackBar1), static_cast<QWidget*>(Label7),
                     static_cast<QWidget*>(Label8)}) {
    w->setVisible(f.distanceVisible);
  }
  KmhRadioButton->setVisible(f.speedUnitsVisible);
  MphRadioButton->setVisible(f.speedUnitsVisible);
}

void TForm1::SettingsFromControls() {
  if (!showingSettings_) settings_->Update(FormFromControls());
}

void TForm1::ControlsFromSettings() {
  // The controls' own changes reach here with every control showing its value already.
  if (showingSettings_) return;
  {
    // Every control first, as set from code (their handlers run); a push from a control half
    // way would put back the values of the others.
    const QScopedValueRollback showing(showingSettings_, true);
    for (std::size_t i = 0; i < kSettingKeys.size(); ++i) {
      const std::string value = FormValue(settings_->Form(), kSettingKeys[i]);
      if (SettingValue(i) != value) ShowSettingValue(i, value);
    }
  }
  SettingsFromControls();  // what the handlers did to other controls
}

void TForm1::ReadIniFile() {
  // Read here only when no model was given; the program's entry point reads the file once.
  if (ownSettings_) ownSettings_->Load(IniProfile(services_.settingsPath));
  // The controls take the model's values under their rules: a control's handler runs when
  // its value changed from the design.
  const SettingsForm design = FormFromControls();
  ControlsFromForm(settings_->Form());
  for (const SettingKey& row : kSettingKeys) {
    if (!row.handler || FormValue(design, row) == FormValue(settings_->Form(), row)) continue;
    switch (*row.handler) {
      case SettingsHandler::CheckBox5Click:
        CheckBox5Click();
        break;
      case SettingsHandler::TrackBar1Change:
        TrackBar1Change();
        break;
      case SettingsHandler::TrackBar2Change:
        TrackBar2Change();
        break;
      case SettingsHandler::TrackBar3Change:
        TrackBar3Change();
        break;
      case SettingsHandler::SwoopModeRadioButtonClick:
        break;  // applied to the form already
    }
  }
  SettingsFromControls();
}

void TForm1::WriteIniFile() {
  SettingsFromControls();
  IniProfile ini(services_.settingsPath);
  settings_->Save(ini);
  ini.Save();
}

void TForm1::TrackBar1Change() {
  Label8->setText(QString::number(TrackBar1->value()));
  Label8->adjustSize();
  StatusBar1->setPanelText(2, QStringLiteral("%1 meters").arg(TrackBar1->value()));
}

void TForm1::TrackBar2Change() {
  Label6->setText(QString::number(TrackBar2->value()));
  Label6->adjustSize();
  session_->MaxTimeChanged();
}

void TForm1::TrackBar3Change() {
  Label10->setText(QString::number(TrackBar3->value()));
  Label10->adjustSize();
}

void TForm1::SwoopModeRadioButtonClick() {
  SettingsForm form = FormFromControls();
  ApplySwoopMode(form);
  ControlsFromForm(form);
  SettingsFromControls();
}

void TForm1::CheckBox5Click() {
  CheckBox2->setVisible(CheckBox5->isChecked());
  CheckBox3->setVisible(CheckBox5->isChecked());
}

// ---- Course events ----------------------------------------------------------------------

void TForm1::GateEdge(const zelvora::GateEdge& edge) {
  if (closed_) return;  // the close took every edge that came before it
  storm_.Add(edge.line, edge.timeNs);
  GateCheckView->AddEdge(edge);
  // The lamp takes the line's level at the next frame.
  (edge.line == GateLine::Dsr ? dsrLamp_ : ctsLamp_) = edge.level;
  RequestFrame();
  Safely([&] {
    if (edge.line == GateLine::Dsr) {
      ComPort1DSRChange(edge.timeNs);
    } else {
      ComPort1CTSChange(edge.timeNs);
    }
  });
}

void TForm1::RequestFrame() {
  if (frameTimer_->isActive()) return;
  // The first change after a quiet spell shows at once; the rest of a burst at the frame's end.
  constexpr std::int64_t kFrameNs = 16'000'000;
  const std::int64_t wait = lastFrameNs_ + kFrameNs - services_.clock->NowNs();
  frameTimer_->start(static_cast<int>(std::clamp<std::int64_t>(wait / 1'000'000, 0, 16)));
}

void TForm1::FrameUpdate() {
  lastFrameNs_ = services_.clock->NowNs();
  ComLed1->setLit(ctsLamp_);
  ComLed2->setLit(dsrLamp_);
  if (std::exchange(repaintWanted_, false)) update();
  UpdateStormLine();
}

void TForm1::UpdateStormLine() {
  const QString text = QString::fromStdString(storm_.StormText(services_.clock->NowNs()));
  if (text != GateStormLabel->text()) GateStormLabel->setText(text);
  if (!text.isEmpty() && !stormTimer_->isActive()) stormTimer_->start();
}

void TForm1::GateStatusChanged(const GateStatus& status) {
  if (status.kind == GateStatus::OrderUnknown) {
    GateNotice->setText(QString::fromStdString(status.text));
    return;
  }
  gateStatus_ = status.text;
  ctsLamp_ = status.cts;
  dsrLamp_ = status.dsr;
  portUse_ = status.kind == GateStatus::Lost ? GatePortUse::Lost : GatePortUse::Open;
  ComLed1->setLit(status.cts);
  ComLed2->setLit(status.dsr);
  UpdateDiagnostics();
  if (status.kind != GateStatus::Lost) {
    GateAdapterInfo->SetStatus(status, services_.port->Name() == kSimulatedGatePort);
  }
  if (status.kind == GateStatus::Lost) Reporter().ShowErrorNotice(status.text);
  // An adapter that cannot see the exit gate is told as it opens, before any run.
  if ((status.kind == GateStatus::Watching || status.kind == GateStatus::Reopened) &&
      AdapterLacksCts(status.adapter)) {
    Reporter().ShowErrorNotice(AdapterWarnings(status.adapter, status.polling).front());
  }
}

void TForm1::TellPortNotOpen(const std::string& error) {
  portUse_ = GatePortUse::NotOpen;
  gateStatus_ = error;
  ctsLamp_ = dsrLamp_ = false;  // no line is read
  RequestFrame();
  UpdateDiagnostics();
  Reporter().ShowErrorBox(error + "\n" + kWithoutGatesHint);
}

void TForm1::PortComboBoxChange() {
  const std::string name = PortChoices::Value(PortComboBox).toLocal8Bit().toStdString();
  if (closed_ || !services_.portChooser || name.empty()) return;
  if (name == services_.port->Name() && portUse_ == GatePortUse::Open) return;
  std::string error;
  try {
    services_.portChooser->Choose(name);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // What the port before reported comes first, so that it does not stand for this one.
  bridge_->Flush();
  if (!error.empty()) return TellPortNotOpen(error);
  portUse_ = GatePortUse::Open;
  UpdateDiagnostics();
}

void TForm1::UpdateDiagnostics() {
  if (services_.port) {
    const std::string name = services_.port->Name();
    GatePortInfo->setText(QString::fromStdString(GatePortLongText(name, portUse_, gateStatus_)));
    std::string bar = GatePortShortText(name, portUse_);
    for (const LinkStatus* link : services_.links) bar += " | " + link->ShortText();
    StatusBar1->setPortText(QString::fromStdString(bar));
  }
  QStringList lines;
  if (services_.feed) lines << QString::fromStdString(services_.feed->StatusText());
  for (const LinkStatus* link : services_.links) {
    lines << QString::fromStdString(link->StatusText());
  }
  DiagnosticsInfo->setText(lines.join(QLatin1Char('\n')));
  if (services_.liveResults) {
    const QString url = QString::fromStdString(services_.liveResults->NetworkUrl());
    LiveResultsInfo->setText(url.isEmpty() ? QString() : QStringLiteral("Open on a phone: ") + url);
    LiveResultsQr->setText(url);
    LiveResultsQr->setVisible(!url.isEmpty());
  }
}

void TForm1::ComPort1DSRChange(std::int64_t atNs) {
  session_->GateEvent(geEntry, atNs);
}

void TForm1::ComPort1CTSChange(std::int64_t atNs) {
  session_->GateEvent(geExit, atNs);
  // The whole window is painted anew at the next frame, once however many edges come.
  repaintWanted_ = true;
  RequestFrame();
}

void TForm1::CheckBox2Click() {
  ComPort1DSRChange(services_.clock->NowNs());
  CheckBox2->setChecked(false);
}

void TForm1::CheckBox3Click() {
  ComPort1CTSChange(services_.clock->NowNs());
  CheckBox3->setChecked(false);
}

void TForm1::MaxMeasureTimerTimer() {
  session_->MaxMeasureTimerFired();
}

void TForm1::QuickReloadTimerTimer() {
  session_->QuickReloadTimerFired();
}

void TForm1::Button1Click() {
  session_->Arm();
}

void TForm1::Button2Click() {
  session_->ResetAndArm();
}

void TForm1::Button3Click() {
  session_->Missed();
}

void TForm1::Button4Click() {
  session_->AddPenalty();
}

void TForm1::Button5Click() {
  ArchiveAll();
}

void TForm1::Button7Click() {
  if (!services_.starter) return;
  // The busy cursor shows while the monitor starts: until its window can be up (2 s, as the
  // desktop's start-up feedback), or until the start has failed.
  constexpr int kFeedbackMs = 2000;
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  const std::string failure = StartMonitor(*services_.starter);
  if (failure.empty()) {
    QTimer::singleShot(kFeedbackMs, qApp, [] { QGuiApplication::restoreOverrideCursor(); });
    return;
  }
  QGuiApplication::restoreOverrideCursor();
  Reporter().ShowMessageBox(failure);
}

void TForm1::Timer1Timer() {
  StatusBar1->setPanelText(
      0, QString::fromStdString(FormatDateTime("hh:nn:ss", services_.wallClock->Now(), seps_)));
}

// ---- Competitors -------------------------------------------------------------------------

bool TForm1::SearchUserFiles() {
  const QSignalBlocker block(ComboBox1);  // selecting from code does not load
  ComboBox1->clear();
  ComboBox1->setEditText(QString());
  const std::vector<std::string> names = zelvora::SearchUserFiles(services_.workingFolder);
  for (const std::string& name : names) {
    // The file's own bytes ride along, so a name that is not UTF-8 still opens.
    ComboBox1->addItem(QString::fromStdString(ToDisplayUtf8(name)),
                       QByteArray::fromStdString(name));
  }
  const UserFileChoice choice = ChooseUserFile(names, competitorList_, competitorListLoaded_);
  ComboBox1->setCurrentIndex(choice.index);
  return choice.load;
}

void TForm1::UserFolderChanged() {
  std::vector<std::string> shown;
  shown.reserve(static_cast<std::size_t>(ComboBox1->count()));
  for (int i = 0; i < ComboBox1->count(); ++i) {
    shown.push_back(ComboBox1->itemData(i).toByteArray().toStdString());
  }
  // Files written or edited there (history files, a list being typed) change no entry.
  if (shown == zelvora::SearchUserFiles(services_.workingFolder)) return;
  if (SearchUserFiles()) LoadUsers(ComboBox1->currentData().toByteArray().toStdString());
}

void TForm1::LoadUsers(const std::string& fileName) {
  const CompetitorList list = zelvora::LoadUsers(services_.workingFolder, fileName);
  competitorList_ = fileName;
  SettingsFromControls();
  competitorListLoaded_ = true;
  competitorLines_ = list.lines;
  ListBox1->clear();
  QStringList items;
  items.reserve(static_cast<int>(list.lines.size()));
  for (const std::string& line : list.lines) items << QString::fromStdString(ToDisplayUtf8(line));
  ListBox1->addItems(items);
  ListBox1->setCurrentRow(list.selected);
}

void TForm1::ComboBox1Change() {
  const int i = ComboBox1->currentIndex();
  LoadUsers(i >= 0 ? ComboBox1->itemData(i).toByteArray().toStdString() : std::string());
}

void TForm1::SelectNextName() {
  const int next = zelvora::SelectNextName(competitorLines_, ListBox1->currentRow());
  if (next != ListBox1->currentRow()) ListBox1->setCurrentRow(next);
}

std::string TForm1::SelectedName() const {
  const int row = ListBox1->currentRow();
  if (row < 0 || row >= static_cast<int>(competitorLines_.size())) return {};
  return competitorLines_[row];
}

// ---- History and close -------------------------------------------------------------------

std::vector<std::string> TForm1::ArchiveAll() {
  Memo1->clear();
  std::vector<std::string> lines = session_->HistoryLines();
  QStringList text;
  for (const std::string& l : lines) text << QString::fromStdString(ToDisplayUtf8(l));
  Memo1->setPlainText(text.join(QLatin1Char('\n')));
  return lines;  // the memo shows them; the history file takes their own bytes
}

void TForm1::closeEvent(QCloseEvent* event) {
  FormClose();
  event->accept();
}

void TForm1::FormClose() {
  if (closed_) return;
  // The edges that came before the close belong to the session, and none after it.
  if (services_.port) {
    services_.port->SetEdgeSink({});
    services_.port->SetStatusSink({});
  }
  if (bridge_) bridge_->Flush();
  closed_ = true;
  session_->Close([this] { WriteIniFile(); });
  if (services_.port) Safely([this] { services_.port->Close(); });
  Timer1->stop();
  frameTimer_->stop();
  stormTimer_->stop();
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (!centralWidget()) return;
  const QSize s = centralWidget()->size();
  if (auto* panel1 = centralWidget()->findChild<QFrame*>(QStringLiteral("Panel1"))) {
    panel1->resize(s.width(), 41);
  }
  PageControl1->setGeometry(0, 41, s.width(), std::max(0, s.height() - 41 - 22));
  StatusBar1->setGeometry(0, s.height() - 22, s.width(), 22);
}

std::string TForm1::StatusText(int panel) const {
  return StatusBar1->panelText(panel).toStdString();
}

// ---- CourseView --------------------------------------------------------------------------

void TForm1::ShowTimerInfo(std::uint32_t minMs, std::uint32_t maxMs) {
  Label1->setText(QString::number(minMs));
  Label1->adjustSize();
  Label2->setText(QString::number(maxMs));
  Label2->adjustSize();
}

void TForm1::SetResetEnabled(bool on) {
  Button2->setEnabled(on);
}
void TForm1::SetMissedEnabled(bool on) {
  Button3->setEnabled(on);
}

void TForm1::ShowGateCheck(bool on) {
  DisplayState(course().State());
  if (on) {
    Button1->setEnabled(false);
    StatusBar1->setPanelText(1, QStringLiteral("GATE CHECK"));
  }
}

void TForm1::RunRecorded(const TMeasurement& m, std::size_t count, bool selectNextName) {
  if (selectNextName) SelectNextName();
  model_->displayAll();
  ShowMeasurements(m);
  Button4->setEnabled(true);  // "PENALTY"
  StatusBar1->setPanelText(3, QString::number(count));
  Button2->setEnabled(false);  // "RESET"
  RefreshScoreBoard();
}

void TForm1::PenaltyAdded(const TMeasurement& m) {
  ShowMeasurements(m);
  model_->displayAll();
}

void TForm1::ShowJournalHealth(const std::string& line) {
  JournalHealth->setText(QString::fromLocal8Bit(line.c_str()));
}

void TForm1::SetResultFontPoints(int points) {
  QFont f = ResultLabel1->font();
  f.setPixelSize(static_cast<int>(std::lround(points * logicalDpiY() / 72.0)));
  ResultLabel1->setFont(f);
}

void TForm1::ShowMeasurements(const TMeasurement& m) {
  if (m.IsTimedOut() || m.IsMissed()) {
    SetResultFontPoints(120);
    const QString word = m.IsTimedOut() ? QStringLiteral("TIMEOUT") : QStringLiteral("MISSED");
    ResultLabel1->setText(word);
    ResultSub1Panel->setText(word);
    ResultSub2Panel->setText(word);
    return;
  }
  SetResultFontPoints(175);
  const char d = seps_.decimal;
  const ResultTexts texts =
      ComposeResultTexts(SelectedUnit(), m.KmhStr(d), m.MphStr(d), m.SecStr(d));
  ResultLabel1->setText(QString::fromStdString(texts.value));
  // The unit caption sizes itself to its text and keeps its right edge.
  const int right = ResultLabel2->geometry().right();
  ResultLabel2->setText(QString::fromStdString(texts.unit));
  ResultLabel2->adjustSize();
  ResultLabel2->move(right - ResultLabel2->width() + 1, ResultLabel2->y());
  ResultSub1Panel->setText(QString::fromStdString(texts.sub1));
  ResultSub2Panel->setText(QString::fromStdString(texts.sub2));
}

void TForm1::RefreshScoreBoard() {
  std::vector<const TMeasurement*> runs;
  runs.reserve(course().Measurements().size());
  for (const auto& m : course().Measurements()) runs.push_back(m.get());
  StringGrid2->setColumnWidth(0, 50);
  StringGrid2->setColumnWidth(1, StringGrid2->width() - 508);
  for (int c = 2; c < 5; ++c) StringGrid2->setColumnWidth(c, 150);
  for (const BoardRow& row : BoardRows(std::move(runs), SelectedUnit(), seps_)) {
    const int r = row.rank - 1;
    StringGrid2->item(r, 0)->setText(QString::number(row.rank));
    StringGrid2->item(r, 1)->setText(QString::fromStdString(row.name));
    StringGrid2->item(r, 2)->setText(QString::fromStdString(row.kmh));
    StringGrid2->item(r, 3)->setText(QString::fromStdString(row.mph));
    StringGrid2->item(r, 4)->setText(QString::fromStdString(row.seconds));
  }
}

void TForm1::DisplayState(TMeasureState state) {
  StatusBar1->setPanelText(1, QString::fromLatin1(StateName(state)));
  Button1->setEnabled(state == msIdle || state == msDisplaying);
  Panel2->setVisible(state == msArmed);
}

}  // namespace zelvora
