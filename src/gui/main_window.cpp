/*
 * Connects the main window's controls, the course root's reports and the session, and shows the
 * course's state. Attach must follow construction: it makes the measurement model, binds every
 * handler, registers the root's listeners and then runs StartUp. Most handlers run through Safely,
 * so an error they throw goes to the error box. Gate edges only set lamp flags and a repaint
 * request, and a frame timer applies them. The CourseView overrides are the session's callbacks
 * for buttons, the result display, the runs' list and the scoreboard.
 */
#include "main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <utility>

#include "competitors.h"
#include "error_box.h"
#include "folder_watcher.h"
#include "gate_check_panel.h"
#include "lamp.h"
#include "measurement_model.h"
#include "port_choices.h"
#include "process_starter.h"
#include "qr_code.h"
#include "replay_panel.h"
#include "result_feed.h"
#include "result_texts.h"
#include "results_view.h"
#include "scoreboard.h"
#include "widgets.h"

namespace zelvora {

// NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): BuildWindow() makes every control first.
TForm1::TForm1(const WindowParts& parts, QWidget* parent)
    : QMainWindow(parent), parts_(parts), seps_(SystemSeparators()), settings_(parts.settings) {
  BuildWindow();
  BindSettingControls();
  BindSettingsModel();
}

void TForm1::Attach(CourseRoot& root, QTimer& maxMeasure, QTimer& quickReload) {
  root_ = &root;
  session_ = &root.session();
  MaxMeasureTimer = &maxMeasure;
  QuickReloadTimer = &quickReload;
  // The model must exist before ConnectHandlers, which sets its remark callbacks, and before
  // StartUp, which asks it for a cell index.
  model_ = new MeasurementModel(session_->course(), seps_, this);
  StringGrid1->setModel(model_);
  ConnectHandlers();
  root.AddEdgeListener([this](const GateEdge& edge) { GateEdgeShown(edge); });
  root.AddStatusListener([this](const GateStatus& status) { GateStatusShown(status); });
  root.AddChangeListener([this] { PortOrLinksChanged(); });
  // A root without a desk leaves desk_ null, and the event bindings are not made.
  desk_ = root.Desk();
  if (desk_) AttachEvent();
  // StartUp runs last because it uses the session, the model and the controls bound above.
  StartUp();
}

TForm1::~TForm1() {
  // The list reads the session's runs: it goes first, whatever the members' order.
  StringGrid1->setModel(nullptr);
  delete model_;
  model_ = nullptr;
  // Removes this window's listener, so later changes in the settings model no longer call into it.
  settings_->RemoveListener(settingsListener_);
}

template <typename Sender, typename Signal>
void TForm1::Bind(Sender* sender, Signal signal, void (TForm1::*handler)()) {
  // The signal's arguments are dropped: each bound handler takes none and reads its control's
  // state itself.
  connect(sender, signal, this,
          [this, handler] { Safely([this, handler] { (this->*handler)(); }); });
}

void TForm1::BindChecked(QAbstractButton* button, void (TForm1::*handler)()) {
  // Switching between two radio buttons of a group emits toggled(false) for the old button and
  // toggled(true) for the new one; only the true one runs the handler, so it runs once per switch.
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
  // valueChanged fires for values set from code as well as for dragging, so the labels follow
  // both.
  Bind(TrackBar1, &QSlider::valueChanged, &TForm1::TrackBar1Change);
  Bind(TrackBar2, &QSlider::valueChanged, &TForm1::TrackBar2Change);
  Bind(TrackBar3, &QSlider::valueChanged, &TForm1::TrackBar3Change);
  // Both swoop buttons share one handler, which reads the mode from the controls rather than from
  // the button that fired.
  BindChecked(NormalSwoopRadioButton, &TForm1::SwoopModeRadioButtonClick);
  BindChecked(DuoSwoopRadioButton, &TForm1::SwoopModeRadioButtonClick);
  // A pick from the list loads afresh even when it is the entry already shown; typing in the
  // edit field counts as a change too. Selecting from code loads nothing.
  Bind(ComboBox1, &QComboBox::activated, &TForm1::ComboBox1Change);
  Bind(ComboBox1->lineEdit(), &QLineEdit::textEdited, &TForm1::ComboBox1Change);
  // Only the user's own choice of a device is stored (see SettingsForm::portChosen).
  const auto chosen = [this] {
    // The flag is set before storing, so this change already counts as the user's choice when the
    // Port key is written.
    portChosen_ = true;
    SettingsFromControls();
  };
  connect(PortComboBox, &QComboBox::activated, this, chosen);
  connect(PortComboBox->lineEdit(), &QLineEdit::textEdited, this, chosen);
  // A device chosen here is handed to the root at once through PortComboBoxChange.
  Bind(portChoices_, &PortChoices::chosen, &TForm1::PortComboBoxChange);
  Bind(Timer1, &QTimer::timeout, &TForm1::Timer1Timer);
  // The frame and storm timers call their methods directly, without Safely.
  connect(frameTimer_, &QTimer::timeout, this, &TForm1::FrameUpdate);
  connect(stormTimer_, &QTimer::timeout, this, &TForm1::UpdateStormLine);
  model_->remarkEdited = [this](int row, const std::string& text) {
    session_->EditRemark(row, text);
  };
  model_->remarkDone = [this] { session_->FinishRemarks(); };
  connect(GateCheckView->CheckBox, &QCheckBox::toggled, this,
          [this](bool on) { Safely([this, on] { session_->SetGateCheck(on); }); });
  // Lists added to or taken from the working folder while the program runs.
  connect(new FolderWatcher(QString::fromStdString(parts_.workingFolder), this),
          &FolderWatcher::changed, this, [this] { Safely([this] { UserFolderChanged(); }); });
}

void TForm1::StartUp() {
  CheckBox2->setVisible(CheckBox5->isChecked());
  CheckBox3->setVisible(CheckBox5->isChecked());
  ReadIniFile();
  // These labels are set here as well as in the slider handlers, because a slider left at its
  // starting value emits no valueChanged.
  Label6->setText(QString::number(TrackBar2->value()));
  Label6->adjustSize();
  Label8->setText(QString::number(TrackBar1->value()));
  Label8->adjustSize();
  Label10->setText(QString::number(TrackBar3->value()));
  Label10->adjustSize();
  StatusBar1->setPanelText(2, QStringLiteral("%1 meters").arg(TrackBar1->value()));
  // Columns 0 to 5 of the runs' list get fixed widths before fitRemarkColumn sizes the remark
  // column.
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
  UpdateDiagnostics();
  // The status bar clock starts only after the list and board are filled.
  Timer1->start();
}

void TForm1::TrackBar1Change() {
  Label8->setText(QString::number(TrackBar1->value()));
  Label8->adjustSize();
  // Panel 2 shows the slider as a distance: a value of 12 shows "12 meters".
  StatusBar1->setPanelText(2, QStringLiteral("%1 meters").arg(TrackBar1->value()));
}

void TForm1::TrackBar2Change() {
  Label6->setText(QString::number(TrackBar2->value()));
  Label6->adjustSize();
  // The label shows the raw slider value, and the session is told that the maximum time changed.
  session_->MaxTimeChanged();
}

void TForm1::TrackBar3Change() {
  Label10->setText(QString::number(TrackBar3->value()));
  Label10->adjustSize();
}

void TForm1::SwoopModeRadioButtonClick() {
  // The controls are read into a form, ApplySwoopMode adjusts it, the form goes back into the
  // controls, and only then are they stored, so the model receives the adjusted values.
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

void TForm1::GateEdgeShown(const GateEdge& edge) {
  storm_.Add(edge.line, edge.timeNs);
  GateCheckView->AddEdge(edge);
  // The lamp takes the line's level at the next frame; an exit edge repaints the whole window
  // then, once however many edges come.
  (edge.line == GateLine::Dsr ? dsrLamp_ : ctsLamp_) = edge.level;
  if (edge.line == GateLine::Cts) repaintWanted_ = true;
  RequestFrame();
}

void TForm1::RequestFrame() {
  // A frame that is already pending will take this change, so no second start is needed.
  if (frameTimer_->isActive()) return;
  // The first change after a quiet spell shows at once; the rest of a burst at the frame's end.
  constexpr std::int64_t kFrameNs = 16'000'000;
  // Example: last frame at 100 ms and now 110 ms gives a wait of 6 ms. Now 200 ms gives a negative
  // wait, clamped to 0, so the frame runs on the next pass of the event loop.
  const std::int64_t wait = lastFrameNs_ + kFrameNs - parts_.clock->NowNs();
  frameTimer_->start(static_cast<int>(std::clamp<std::int64_t>(wait / 1'000'000, 0, 16)));
}

void TForm1::FrameUpdate() {
  // The time is taken first, so the next RequestFrame counts its 16 ms from this frame.
  lastFrameNs_ = parts_.clock->NowNs();
  ComLed1->setLit(ctsLamp_);
  ComLed2->setLit(dsrLamp_);
  // std::exchange reads and clears the request in one step, so any number of exit edges costs one
  // full repaint.
  if (std::exchange(repaintWanted_, false)) update();
  UpdateStormLine();
}

void TForm1::UpdateStormLine() {
  const QString text = QString::fromStdString(storm_.StormText(parts_.clock->NowNs()));
  if (text != GateStormLabel->text()) GateStormLabel->setText(text);
  // While a storm text shows, stormTimer_ brings this method back, so the text can clear after the
  // edges stop even if no new edge requests a frame.
  if (!text.isEmpty() && !stormTimer_->isActive()) stormTimer_->start();
}

void TForm1::GateStatusShown(const GateStatus& status) {
  // An OrderUnknown report only sets the notice; lamps, diagnostics and adapter panel keep their
  // state.
  if (status.kind == GateStatus::OrderUnknown) {
    GateNotice->setText(QString::fromStdString(status.text));
    return;
  }
  // A status report sets the lamps at once and updates the flags too, so a pending frame does not
  // bring back older levels.
  ctsLamp_ = status.cts;
  dsrLamp_ = status.dsr;
  ComLed1->setLit(status.cts);
  ComLed2->setLit(status.dsr);
  UpdateDiagnostics();
  // A Lost report leaves the adapter panel showing its last state; otherwise the panel is told
  // whether the port is the simulated gate, by its name.
  if (status.kind != GateStatus::Lost) {
    GateAdapterInfo->SetStatus(status, root_->PortState().name == kSimulatedGatePort);
  }
}

void TForm1::PortOrLinksChanged() {
  // With no port open both lamps go dark through the usual frame path.
  if (root_->PortState().use == GatePortUse::NotOpen) {
    ctsLamp_ = dsrLamp_ = false;  // no line is read
    RequestFrame();
  }
  UpdateDiagnostics();
}

void TForm1::PortComboBoxChange() {
  // The drop-down's text reaches the root in the local 8-bit encoding.
  root_->ChoosePort(PortChoices::Value(PortComboBox).toLocal8Bit().toStdString());
}

void TForm1::UpdateDiagnostics() {
  const GatePortState port = root_->PortState();
  // When the root reports no port, the port text and the status bar's port text keep their last
  // values.
  if (port.present) {
    GatePortInfo->setText(
        QString::fromStdString(GatePortLongText(port.name, port.use, port.detail)));
    // The status bar text is the port's short text followed by " | " and each link's short text,
    // in the order of parts_.links.
    std::string bar = GatePortShortText(port.name, port.use);
    for (const LinkStatus* link : parts_.links) bar += " | " + link->ShortText();
    StatusBar1->setPortText(QString::fromStdString(bar));
  }
  QStringList lines;
  // The Diagnostics text is the feed's status line, when there is a feed, then one line per link.
  if (parts_.feed) lines << QString::fromStdString(parts_.feed->StatusText());
  for (const LinkStatus* link : parts_.links) {
    lines << QString::fromStdString(link->StatusText());
  }
  DiagnosticsInfo->setText(lines.join(QLatin1Char('\n')));
  if (parts_.liveResults) {
    const QString url = QString::fromStdString(parts_.liveResults->NetworkUrl());
    // With no address the text clears and the QR view hides; otherwise both show the same address.
    LiveResultsInfo->setText(url.isEmpty() ? QString() : QStringLiteral("Open on a phone: ") + url);
    LiveResultsQr->setText(url);
    LiveResultsQr->setVisible(!url.isEmpty());
  }
}

void TForm1::ComPort1DSRChange(std::int64_t atNs) {
  // A DSR change is an entry of the gate, a CTS change an exit, each at the time given.
  session_->GateEvent(geEntry, atNs);
}

void TForm1::ComPort1CTSChange(std::int64_t atNs) {
  session_->GateEvent(geExit, atNs);
  // The whole window is painted anew at the next frame, once however many edges come.
  repaintWanted_ = true;
  RequestFrame();
}

void TForm1::CheckBox2Click() {
  // The simulated entry is timed with the monotonic clock now, and the box is then cleared.
  ComPort1DSRChange(parts_.clock->NowNs());
  CheckBox2->setChecked(false);
}

void TForm1::CheckBox3Click() {
  ComPort1CTSChange(parts_.clock->NowNs());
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
  // Without a process starter the button does nothing.
  if (!parts_.starter) return;
  // The busy cursor shows while the monitor starts: until its window can be up (2 s, as the
  // desktop's start-up feedback), or until the start has failed.
  constexpr int kFeedbackMs = 2000;
  QGuiApplication::setOverrideCursor(Qt::BusyCursor);
  // An empty failure text means the start went ahead.
  const std::string failure = StartMonitor(*parts_.starter);
  if (failure.empty()) {
    // qApp is the timer's context, so the cursor is restored even if the window is destroyed
    // within the 2 s.
    QTimer::singleShot(kFeedbackMs, qApp, [] { QGuiApplication::restoreOverrideCursor(); });
    return;
  }
  // Each setOverrideCursor needs one restore; on failure it happens before the message box.
  QGuiApplication::restoreOverrideCursor();
  Reporter().ShowMessageBox(failure);
}

void TForm1::Timer1Timer() {
  // Panel 0 shows the wall-clock time.
  StatusBar1->setPanelText(
      0, QString::fromStdString(FormatDateTime("hh:nn:ss", parts_.wallClock->Now(), seps_)));
}

// ---- Competitors -------------------------------------------------------------------------

bool TForm1::SearchUserFiles() {
  const QSignalBlocker block(ComboBox1);  // selecting from code does not load
  ComboBox1->clear();
  ComboBox1->setEditText(QString());
  const std::vector<std::string> names = zelvora::SearchUserFiles(parts_.workingFolder);
  for (const std::string& name : names) {
    // The file's own bytes ride along, so a name that is not UTF-8 still opens.
    ComboBox1->addItem(QString::fromStdString(ToDisplayUtf8(name)),
                       QByteArray::fromStdString(name));
  }
  // ChooseUserFile gives the entry to select and whether to read it. The index is set while
  // signals are still blocked, so nothing is loaded here and the caller decides from choice.load.
  const UserFileChoice choice = ChooseUserFile(names, competitorList_, competitorListLoaded_);
  ComboBox1->setCurrentIndex(choice.index);
  return choice.load;
}

void TForm1::UserFolderChanged() {
  std::vector<std::string> shown;
  // Collects the raw names shown, in drop-down order, to compare with a fresh search.
  shown.reserve(static_cast<std::size_t>(ComboBox1->count()));
  for (int i = 0; i < ComboBox1->count(); ++i) {
    shown.push_back(ComboBox1->itemData(i).toByteArray().toStdString());
  }
  // Files written or edited there (history files, a list being typed) change no entry.
  if (shown == zelvora::SearchUserFiles(parts_.workingFolder)) return;
  // Only a changed set of names refills the drop-down, and the list is read again only when
  // ChooseUserFile says so.
  if (SearchUserFiles()) LoadUsers(ComboBox1->currentData().toByteArray().toStdString());
}

void TForm1::LoadUsers(const std::string& fileName) {
  // The file is read first: if reading throws, nothing below runs, so the list name, the settings
  // and the shown lines stay as they were.
  const CompetitorList list = zelvora::LoadUsers(parts_.workingFolder, fileName);
  competitorList_ = fileName;
  SettingsFromControls();
  competitorListLoaded_ = true;
  competitorLines_ = list.lines;
  if (showingEvent_) {  // the start list stays; the file's names come back with the close
    fileListRow_ = list.selected;
    return;
  }
  ListBox1->clear();
  QStringList items;
  items.reserve(static_cast<int>(list.lines.size()));
  for (const std::string& line : list.lines) items << QString::fromStdString(ToDisplayUtf8(line));
  ListBox1->addItems(items);
  // The file's own selected row becomes the current row.
  ListBox1->setCurrentRow(list.selected);
}

void TForm1::ComboBox1Change() {
  const int i = ComboBox1->currentIndex();
  // With no entry selected (index -1), an empty name is passed to LoadUsers.
  LoadUsers(i >= 0 ? ComboBox1->itemData(i).toByteArray().toStdString() : std::string());
}

void TForm1::SelectNextName() {
  const int next = zelvora::SelectNextName(competitorLines_, ListBox1->currentRow());
  if (next != ListBox1->currentRow()) ListBox1->setCurrentRow(next);
}

std::string TForm1::SelectedName() const {
  const int row = ListBox1->currentRow();
  if (showingEvent_) {
    // A row outside the list, including -1 for no selection, gives an empty name, both for the
    // start list and for the file's lines.
    return row >= 0 && row < static_cast<int>(startNames_.size()) ? startNames_[row] : "";
  }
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
  // Runs once: a close event after an explicit FormClose, or a second close, does nothing.
  if (closed_) return;
  closed_ = true;
  SettingsFromControls();  // the settings file takes what the controls show
  // The root closes after the settings are stored, and the window's timers stop after the root.
  root_->Close();
  Timer1->stop();
  frameTimer_->stop();
  stormTimer_->stop();
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (!centralWidget()) return;
  const QSize s = centralWidget()->size();
  // The layout is placed by hand: a 41 px top panel, a 22 px status bar at the bottom and the
  // pages between. Example: a central height of 500 puts the pages at y 41 with height 437 and the
  // status bar at y 478; below 63 px the pages get height 0.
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
  // The state is shown first; with the check on, GATE CHECK replaces the state name in panel 1 and
  // ARM is disabled whatever the state allowed.
  DisplayState(course().State());
  if (on) {
    Button1->setEnabled(false);
    StatusBar1->setPanelText(1, QStringLiteral("GATE CHECK"));
  }
}

void TForm1::RunRecorded(const TMeasurement& m, std::size_t count, bool selectNextName) {
  // With the start list shown, EventRunShown decides the next pick; otherwise the next file name
  // is selected only when asked.
  if (showingEvent_) {
    EventRunShown(selectNextName);
  } else if (selectNextName) {
    SelectNextName();
  }
  model_->displayAll();
  ShowMeasurements(m);
  Button4->setEnabled(true);  // "PENALTY"
  // Panel 3 shows the run count the session passed in.
  StatusBar1->setPanelText(3, QString::number(count));
  Button2->setEnabled(false);  // "RESET"
  RefreshScoreBoard();
}

void TForm1::PenaltyAdded(const TMeasurement& m) {
  ShowMeasurements(m);
  model_->displayAll();
}

void TForm1::RunCorrected(const TMeasurement& m) {
  const auto& runs = course().Measurements();
  // The big display changes only when the corrected run is the newest one, found by comparing its
  // address with the last stored run.
  if (!runs.empty() && runs.back().get() == &m) ShowMeasurements(m);
  model_->displayAll();
  RefreshScoreBoard();
}

void TForm1::ClipReady(const TMeasurement& m) {
  // The name and the clip path are read as local 8-bit text.
  ReplayPanel1->AddClip(static_cast<int>(ShownNumber(m)),
                        QString::fromLocal8Bit(m.GetName().c_str()),
                        QString::fromLocal8Bit(m.Clip().c_str()));
}

void TForm1::ShowJournalHealth(const std::string& line) {
  JournalHealth->setText(QString::fromLocal8Bit(line.c_str()));
}

void TForm1::SetResultFontPoints(int points) {
  QFont f = ResultLabel1->font();
  // Converts points to pixels at the window's vertical DPI: 175 pt at 96 dpi is 175 × 96 / 72 =
  // 233.3, rounded to 233 px.
  f.setPixelSize(static_cast<int>(std::lround(points * logicalDpiY() / 72.0)));
  ResultLabel1->setFont(f);
}

void TForm1::ShowMeasurements(const TMeasurement& m) {
  // A timed-out or missed run shows one word, at the smaller size, in the big label and in both
  // sub panels.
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
  // From the three strings, each formatted with the locale's decimal separator, ComposeResultTexts
  // makes the main value, its unit and the two sub panel texts for the selected unit.
  const ResultTexts texts =
      ComposeResultTexts(SelectedUnit(), m.KmhStr(d), m.MphStr(d), m.SecStr(d));
  ResultLabel1->setText(QString::fromStdString(texts.value));
  // The unit caption sizes itself to its text and keeps its right edge.
  const int right = ResultLabel2->geometry().right();
  ResultLabel2->setText(QString::fromStdString(texts.unit));
  ResultLabel2->adjustSize();
  // QRect::right() is left + width − 1, hence the + 1: with right edge 799 and a new width of 120,
  // the label moves to x 680 and still ends at 799.
  ResultLabel2->move(right - ResultLabel2->width() + 1, ResultLabel2->y());
  ResultSub1Panel->setText(QString::fromStdString(texts.sub1));
  ResultSub2Panel->setText(QString::fromStdString(texts.sub2));
}

void TForm1::RefreshScoreBoard() {
  std::vector<const TMeasurement*> runs;
  runs.reserve(course().Measurements().size());
  for (const auto& m : course().Measurements()) runs.push_back(m.get());
  StringGrid2->setColumnWidth(0, 50);
  // Column 1 gets the table's width less 508; the other four columns take 50 + 3 × 150 = 500 of
  // that.
  StringGrid2->setColumnWidth(1, StringGrid2->width() - 508);
  for (int c = 2; c < 5; ++c) StringGrid2->setColumnWidth(c, 150);
  // Rows are placed by rank, rank 1 in row 0, so each rank's row must already hold items in all
  // five columns.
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
  // ARM is enabled only when idle or showing a result, and the armed panel shows only while armed.
  Button1->setEnabled(state == msIdle || state == msDisplaying);
  Panel2->setVisible(state == msArmed);
}

}  // namespace zelvora
