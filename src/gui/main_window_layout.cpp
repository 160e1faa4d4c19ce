// The window's controls, where they stand and how they look: the form as it was designed.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <functional>
#include <utility>

#include "datetime.h"
#include "gate_check_panel.h"
#include "lamp.h"
#include "main_window.h"
#include "measurement_model.h"
#include "port_choices.h"
#include "qr_code.h"
#include "replay_panel.h"
#include "results_view.h"
#include "scoreboard.h"
#include "widgets.h"

namespace zelvora {

namespace {

// Sets a widget's geometry and returns the same pointer, so creation, placing and assigning to a
// member fit in one expression.
template <typename W>
W* Place(W* w, int left, int top, int width, int height) {
  w->setGeometry(left, top, width, height);
  return w;
}

// Only the label's top-left corner is given. adjustSize then sizes it to its Latin-1 text.
QLabel* MakeLabel(QWidget* parent, const char* text, int left, int top) {
  auto* l = new QLabel(QString::fromLatin1(text), parent);
  l->move(left, top);
  l->adjustSize();
  return l;
}

// The page step equals the tick interval, so Page Up or Page Down moves one tick. For example, on
// TrackBar1 (1 to 100, tick 5) Page Up moves 30 to 35.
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
  // BindSettingControls looks controls up with findChild by this name and throws logic_error when
  // a settings key finds none. A renamed control must be renamed in that table too.
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QFrame* MakeLoweredPanel(QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  f->setLineWidth(1);
  return f;
}

// Double-clicks on a list's cells off the remark. The list keeps presses off its other cells
// (only the remark can be selected), so its own doubleClicked never comes for them.
class CellDoubleClicks : public QObject {
 public:
  // Parenting the filter to the view destroys it with the view. The filter sits on the viewport
  // because item views receive mouse events there.
  CellDoubleClicks(QAbstractItemView* view, std::function<void(const QModelIndex&)> onCell)
      : QObject(view), view_(view), onCell_(std::move(onCell)) {
    view->viewport()->installEventFilter(this);
  }

 protected:
  // Only left double-clicks on a valid cell outside the remark column are taken and consumed.
  // Every other event returns false, so the view still handles it, including the remark's own
  // editing double-click.
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonDblClick) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // position() is in viewport coordinates, the same ones indexAt expects.
    const QModelIndex index = view_->indexAt(mouse->position().toPoint());
    if (mouse->button() != Qt::LeftButton || !index.isValid() ||
        index.column() == MeasurementModel::kRemarkColumn) {
      return false;
    }
    onCell_(index);
    return true;
  }

 private:
  QAbstractItemView* view_;
  std::function<void(const QModelIndex&)> onCell_;
};

}  // namespace

// The layout uses fixed pixels. The 41-pixel top panel, the 601-pixel tabs from y 41 and the
// 22-pixel status bar from y 642 add up to the window height of 664.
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
  // This label sits over the ARM button's place (8,8 against 9,8) and is raised above it. Once
  // shown, it covers the button with the red "ARMED" sign.
  Panel2 = Place(new QLabel(QStringLiteral("ARMED"), panel1), 8, 8, 225, 25);
  Panel2->setAlignment(Qt::AlignCenter);
  Panel2->setFont(SansFont(19, true));
  // Without auto-fill, the label would not paint its palette's Window color, and the red would not
  // show.
  Panel2->setAutoFillBackground(true);
  {
    QPalette pal = Panel2->palette();
    pal.setColor(QPalette::Window, Qt::red);
    Panel2->setPalette(pal);
  }
  Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel2->raise();
  Panel2->hide();
  // RESET, MISSED and PENALTY start disabled.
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
  // Shown only with an event open.
  TestCheckBox =
      Named("TestCheckBox", Place(new QCheckBox(QStringLiteral("Test"), panel1), 704, 15, 57, 17));
  TestCheckBox->setToolTip(
      QStringLiteral("Runs are timed as test runs: they never enter the event"));
  TestCheckBox->hide();
  CorrectButton = Place(new QPushButton(QStringLiteral("Correct run..."), panel1), 776, 8, 97, 25);
  CorrectButton->setToolTip(QStringLiteral("Corrections of the run selected in the list"));
  CorrectButton->hide();

  // The tab widget fills the space between the top panel and the status bar.
  PageControl1 = Place(new QTabWidget(central), 0, 41, 1016, 601);
  auto* tab1 = new QWidget;
  auto* tab2 = new QWidget;
  auto* tab4 = new QWidget;
  auto* tab3 = new QWidget;
  // Adding the tabs in this order puts the Scoreboard at index 3. Replay, added last, follows it
  // until AttachEvent inserts Standings and Event after the Scoreboard.
  PageControl1->addTab(tab1, QStringLiteral("Measurement"));
  PageControl1->addTab(tab2, QStringLiteral("Settings"));
  PageControl1->addTab(tab4, QStringLiteral("Diagnostics"));
  PageControl1->addTab(tab3, QStringLiteral("Scoreboard"));
  BuildMeasurementPage(tab1);
  BuildSettingsPage(tab2);
  BuildDiagnosticsPage(tab4);
  BuildScoreboardPage(tab3);
  // addTab reparents the panel to the tab widget, so it is made without a parent.
  ReplayPanel1 = new ReplayPanel(QString::fromStdString(parts_.workingFolder));
  ReplayPanel1->SetReplayOn(settings_->Form().replayEnabled);  // as the program was started
  PageControl1->addTab(ReplayPanel1, QStringLiteral("Replay"));
  // A double-click on a run with a clip replays it; on the remark it edits the remark.
  new CellDoubleClicks(StringGrid1, [this](const QModelIndex& index) {
    Safely([this, index] { ReplayRun(index.row() + 1); });
  });

  StatusBar1 = Place(new StatusBar(central), 0, 642, 1016, 22);

  // The one-second Timer1 is not started here.
  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  // frameTimer_ fires once and has no interval set here.
  frameTimer_ = new QTimer(this);
  frameTimer_->setSingleShot(true);
  // stormTimer_ fires once, 250 ms after each start.
  stormTimer_ = new QTimer(this);
  stormTimer_->setSingleShot(true);
  stormTimer_->setInterval(250);
}

void TForm1::BuildMeasurementPage(QWidget* page) {
  ResultPanel1 = Place(new QFrame(page), 8, 8, 825, 361);
  ResultPanel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  ResultMainPanel = Place(MakeLoweredPanel(ResultPanel1), 8, 8, 809, 297);
  ResultMainPanel->setFont(SansFont(133));
  // ResultLabel1 spans x 8 to 721 of the main panel. ResultLabel2, right-aligned from x 615 to
  // 799, overlaps its lower right corner.
  ResultLabel1 = Place(new QLabel(QStringLiteral("Result"), ResultMainPanel), 8, 1, 713, 288);
  ResultLabel1->setAlignment(Qt::AlignCenter);
  ResultLabel1->setFont(SansFont(267));
  ResultLabel2 =
      Place(new QLabel(QStringLiteral("ResultLabel2"), ResultMainPanel), 615, 208, 184, 36);
  ResultLabel2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  ResultLabel2->setFont(SansFont(32));
  // Button5 and Memo1 are made but start hidden.
  Button5 = Place(new QPushButton(QStringLiteral("Button5"), ResultMainPanel), 56, 96, 75, 25);
  Button5->hide();
  ResultSub1Panel = Place(new QLabel(ResultPanel1), 8, 312, 273, 41);
  ResultSub2Panel = Place(new QLabel(ResultPanel1), 544, 312, 273, 41);
  // The two small panels take x 8 to 281 and 544 to 817, which leaves 288 to 537 for NextUpLabel.
  for (QLabel* sub : {ResultSub1Panel, ResultSub2Panel}) {
    sub->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    sub->setAlignment(Qt::AlignCenter);
    sub->setFont(SansFont(32));
  }
  // Between the two small panels: who runs next and who is on deck, with an event open.
  NextUpLabel = Named("NextUpLabel", Place(new QLabel(ResultPanel1), 288, 312, 249, 41));
  NextUpLabel->setAlignment(Qt::AlignCenter);
  NextUpLabel->setWordWrap(true);
  // EventChanged shows the label only while an event is open.
  NextUpLabel->hide();
  Memo1 = Place(new QPlainTextEdit(ResultPanel1), 56, 32, 673, 65);
  Memo1->setFont(MonoFont(13));
  Memo1->hide();

  StringGrid1 = Place(new RemarkGrid(page), 8, 384, 825, 185);
  StringGrid1->setFont(MonoFont(13));

  // ComboBox1 is editable without insertion, so typed text is not added as an item. The settings
  // code keeps its value in competitorList_ and connects no change push to it.
  ComboBox1 = Named("ComboBox1", Place(new QComboBox(page), 840, 8, 161, 21));
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->setEditText(QStringLiteral("No *.txt files found"));
  // ListBox1 shows either the competitor file's names or the event's start list, as ShowEventList
  // switches it.
  ListBox1 = Place(new QListWidget(page), 840, 40, 161, 529);
  ListBox1->setUniformItemSizes(true);
}

// The values set here are the design that ReadIniFile compares with the loaded settings. A
// control's handler runs only when the loaded value differs, so a saved distance of 30 does not
// run TrackBar1Change.
void TForm1::BuildSettingsPage(QWidget* page) {
  auto* meas = Place(new QGroupBox(QStringLiteral("Measurement"), page), 9, 7, 184, 290);
  MakeLabel(meas, "Max. Time (sec.) :", 16, 24);
  Label6 = MakeLabel(meas, "Label6", 104, 24);
  // Max. time runs from 1 to 15 with a tick of 1 and starts at 1. Distance below runs from 1 to
  // 100 with a tick of 5 and starts at 30.
  TrackBar2 = Named("TrackBar2", Place(MakeTrackBar(meas, 1, 15, 1, 1), 8, 40, 169, 33));
  Label7 = MakeLabel(meas, "Distance (meters) :", 16, 72);
  Label8 = MakeLabel(meas, "Label8", 104, 72);
  TrackBar1 = Named("TrackBar1", Place(MakeTrackBar(meas, 1, 100, 5, 30), 8, 88, 169, 33));
  auto* units = Place(new QGroupBox(QStringLiteral("Units"), meas), 8, 120, 169, 94);
  // The unit buttons are children of meas, not of this box, so lowering the box keeps its frame
  // under them. Sharing meas as parent makes the three unit buttons one auto-exclusive group.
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
  // Penalty time runs from 1 to 30 seconds and starts at 5. CorrectRun reads its current value.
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
  // Editable without insertion: a typed device name stays as edit text. The settings code reads it
  // back through PortChoices::Value.
  PortComboBox->setEditable(true);
  PortComboBox->setInsertPolicy(QComboBox::NoInsert);
  PortComboBox->setToolTip(QStringLiteral("Gate port, opened as it is chosen"));
  // The machine's serial devices with their adapters, as they come and go; anything typed is
  // kept as well.
  portChoices_ = new PortChoices(PortComboBox, parts_.devRoot, parts_.sysfsRoot);

  auto* swoop = Place(new QGroupBox(QStringLiteral("Swoop"), page), 8, 392, 185, 81);
  NormalSwoopRadioButton =
      Named("NormalSwoopRadioButton",
            Place(new QRadioButton(QStringLiteral("Normal"), swoop), 16, 24, 113, 17));
  DuoSwoopRadioButton =
      Named("DuoSwoopRadioButton",
            Place(new QRadioButton(QStringLiteral("Duo"), swoop), 16, 48, 113, 17));
  // Normal and Duo share the swoop box as parent, so they form their own exclusive pair, apart
  // from the unit buttons.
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
  // Any TCP port number can be chosen. The default is 8088.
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
  // Each label sits 4 pixels below its edit's top so the texts line up. The rows at 22, 48, 74,
  // 100 and 126 are 26 pixels apart, and the last edit ends at 147, inside the box's 157.
  const auto brokerText = [&](const char* name, const char* label, int top, const char* hint) {
    MakeLabel(broker, label, 16, top + 4);
    auto* edit = Named(name, Place(new QLineEdit(broker), 96, top, 145, 21));
    edit->setPlaceholderText(QString::fromLatin1(hint));
    return edit;
  };
  BrokerUrlText = brokerText("BrokerUrlText", "URL", 22, "off (mqtt://host:port)");
  // Course has an empty hint and is given the text "main" instead.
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
  // Manual starts checked. ReadIniFile runs CheckBox5Click only when the loaded value differs.
  CheckBox5->setChecked(true);
  auto* gate = Place(new QGroupBox(QStringLiteral("Gate Info"), page), 8, 92, 185, 81);
  MakeLabel(gate, "DSR", 8, 24);
  // ComLed2 shows DSR and ComLed1 shows CTS.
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
              // The day is built anew on each call, from the course's runs at that moment and
              // today's date. It also takes the distance from the settings form, for example "30
              // m".
              ResultsDay day;
              for (const auto& m : course().Measurements()) day.runs.push_back(m.get());
              day.date = QString::fromStdString(FormatDateTime("dd/mm/yyyy", NowDateTime(), seps_));
              day.distance = QStringLiteral("%1 m").arg(settings_->Form().distance.position);
              day.unit = SelectedUnit();
              // Duo is reported whenever the Normal swoop setting is off.
              day.duo = !settings_->Form().swoop[kNormalSwoopButton];
              day.seps = seps_;
              day.exitStills = settings_->Form().replayExitStill;
              day.clipFolder = QString::fromStdString(parts_.workingFolder);
              return day;
            },
            QString::fromStdString(parts_.workingFolder)),
        8, 324, 500, 60);
  // The address a phone opens, as text and as a code to scan.
  LiveResultsInfo = Place(new QLabel(page), 186, 392, 322, 40);
  LiveResultsInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  LiveResultsInfo->setWordWrap(true);
  LiveResultsInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The code view starts hidden.
  LiveResultsQr = Place(new QrCodeView(page), 8, 392, 170, 170);
  LiveResultsQr->hide();
  GateAdapterInfo = Place(new GateAdapterPanel(page), 708, 24, 298, 292);
  GateCheckView =
      Place(new GateCheckPanel(*parts_.clock, *parts_.wallClock, seps_, page), 516, 320, 490, 245);
}

void TForm1::BuildScoreboardPage(QWidget* page) {
  // The grid has kBoardRows rows and 5 columns. Fixed rows of 54 pixels and columns of 150 pixels
  // give ten rows 540 pixels of the 553 and five columns 750 of the 993.
  StringGrid2 = Place(new QTableWidget(static_cast<int>(kBoardRows), 5, page), 8, 8, 993, 553);
  StringGrid2->setFont(SansFont(40));
  StringGrid2->horizontalHeader()->hide();
  StringGrid2->verticalHeader()->hide();
  // The Fixed mode keeps every row at 54 pixels whatever its text.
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
  // Empty items are put in the first ten rows' five cells, so each of those cells has an item from
  // the start.
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 5; ++c) StringGrid2->setItem(r, c, new QTableWidgetItem);
  }
}

void TForm1::ReplayRun(int row) {
  // Without a session, or for a run with no clip, nothing happens.
  const TMeasurement* m = session_ ? course().RunAtRow(row) : nullptr;
  if (m == nullptr || m->Clip().empty()) return;
  PageControl1->setCurrentWidget(ReplayPanel1);
  // The clip name is decoded as local 8-bit text and joined to the working folder. The Replay tab
  // is brought forward first.
  ReplayPanel1->ShowClip(QDir(QString::fromStdString(parts_.workingFolder))
                             .filePath(QString::fromLocal8Bit(m->Clip().c_str())));
}

}  // namespace zelvora
