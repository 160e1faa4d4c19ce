// The main window: builds the controls, binds them, and forwards every handler to the session
// in a line or two. It is the session's view and binds the settings controls to the settings
// model, which the course reads; the program composes the course and hands it over.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "course.h"
#include "course_roles.h"
#include "course_root.h"
#include "datetime.h"
#include "gate_port.h"
#include "gate_port_summary.h"
#include "gate_storm.h"
#include "link_status.h"
#include "live_results_status.h"
#include "session.h"
#include "settings.h"
#include "settings_model.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QLineEdit;
class QTabWidget;
class QTableView;
class QTableWidget;

namespace zelvora {

class CorrectionDialog;
class EventDesk;
class EventPage;
class StandingsPage;
class ReplayPanel;
class GateAdapterPanel;
class GateCheckPanel;
class Lamp;
class MeasurementModel;
class PortChoices;
class ProcessStarter;
class QrCodeView;
class RemarkGrid;
class ResultFeed;
class StatusBar;

// What the window is given besides the course: the live settings it binds its controls to,
// and what its Diagnostics page and "Start Monitor" show and use.
struct WindowParts {
  SettingsModel* settings = nullptr;      // read from the settings file by the program
  const MonotonicClock* clock = nullptr;  // the gate port's clock as well
  const WallClock* wallClock = nullptr;   // the status bar's clock, the results' date
  ErrorReporter* reporter = nullptr;
  ProcessStarter* starter = nullptr;
  std::string workingFolder;  // competitor lists and history files
  const ResultFeed* feed = nullptr;
  std::vector<const LinkStatus*> links;  // links to other machines, shown on Diagnostics
  // The live results server, one of the links as well: its address and QR code.
  const LiveResultsStatus* liveResults = nullptr;
  // Where the port drop-down looks for serial devices and their adapters (fakes in tests).
  std::string devRoot = "/dev";
  std::string sysfsRoot = "/sys";
};

class TForm1 : public QMainWindow, public CourseView {
  Q_OBJECT
 public:
  // Builds the controls and binds the settings controls to the model; throws when the window
  // cannot be set up.
  explicit TForm1(const WindowParts& parts, QWidget* parent = nullptr);
  ~TForm1() override;
  // Shows the course of `root` and forwards the handlers to its session: the controls take
  // the settings, the competitor list is read. The course's own timers are `maxMeasure` and
  // `quickReload`. Once, before the root's Start().
  void Attach(CourseRoot& root, QTimer& maxMeasure, QTimer& quickReload);

  const Course& course() const { return session_->course(); }
  std::string SelectedName() const;  // the competitor selected in the list
  // The unit selected now: the big number's and the board's order.
  Unit ShownUnit() const { return SelectedUnit(); }

  // Handlers, named after their controls.
  void Button1Click();    // "ARM"
  void Button2Click();    // "RESET"
  void Button3Click();    // "MISSED"
  void Button4Click();    // "PENALTY"
  void Button5Click();    // hidden: archive into the memo
  void Button7Click();    // "Start Monitor"
  void CheckBox2Click();  // "ENTRY"
  void CheckBox3Click();  // "EXIT"
  void CheckBox5Click();  // "Manual"
  void ComPort1DSRChange(std::int64_t atNs);
  void ComPort1CTSChange(std::int64_t atNs);
  void MaxMeasureTimerTimer();
  void QuickReloadTimerTimer();
  void Timer1Timer();
  void TrackBar1Change();
  void TrackBar2Change();
  void TrackBar3Change();
  void SwoopModeRadioButtonClick();
  void ComboBox1Change();
  void PortComboBoxChange();  // a gate port chosen on the Settings page: used at once
  void FormClose();

  // Working methods.
  void ReadIniFile();
  void WriteIniFile();
  // Fills the drop-down from the working folder and selects the list in use (the remembered one
  // at start-up); true when the entry selected is to be read (ChooseUserFile).
  bool SearchUserFiles();
  void LoadUsers(const std::string& fileName);
  std::vector<std::string> ArchiveAll();  // fills the memo
  std::string StatusText(int panel) const;
  // Corrections of the run at list row `row` (1 = newest) in their dialog; only with an event.
  void CorrectRun(int row);
  // The clip of the run at list row `row` (1 = newest) on the Replay tab; none: nothing.
  void ReplayRun(int row);
  // Shows the corrections dialog; the tests put their own.
  std::function<void(CorrectionDialog& dialog)> showCorrectionDialog;

  // Controls, by their names, for the tests.
  QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button7;
  QLabel* Panel2;
  QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox4, *CheckBox5, *CheckBox6;
  QCheckBox *UseNamesCheckBox, *NextNameCheckBox;
  QTabWidget* PageControl1;
  QFrame *ResultPanel1, *ResultMainPanel;
  QLabel *ResultLabel1, *ResultLabel2, *ResultSub1Panel, *ResultSub2Panel;
  QPlainTextEdit* Memo1;
  RemarkGrid* StringGrid1;
  QTableWidget* StringGrid2;
  QComboBox* ComboBox1;
  QListWidget* ListBox1;
  QSlider *TrackBar1, *TrackBar2, *TrackBar3;
  QLabel *Label1, *Label2, *Label6, *Label7, *Label8, *Label10;
  QRadioButton *KmhRadioButton, *MphRadioButton, *SecRadioButton;
  QRadioButton *NormalSwoopRadioButton, *DuoSwoopRadioButton;
  QLineEdit* LogfileSeparatorText;
  QComboBox* PortComboBox;
  QCheckBox *WebEnabledCheckBox, *WebNetworkCheckBox;  // the live results server
  QSpinBox* WebPortSpinBox;
  QLineEdit* WebAddressText;
  QLineEdit *BrokerUrlText, *BrokerCourseText, *BrokerUserText;  // the MQTT broker
  QLineEdit *BrokerPasswordFileText, *BrokerCaFileText;
  QLabel* LiveResultsInfo;  // the live results' address, as a phone opens it
  QrCodeView* LiveResultsQr;
  Lamp *ComLed1, *ComLed2;
  QLabel* GatePortInfo;  // the port in use and its state ("Gate port" group, "Diagnostics")
  QLabel* DiagnosticsInfo;
  QLabel* GateNotice;      // both gates in one reading of the port
  QLabel* JournalHealth;   // why the runs are not protected, when they are not
  QLabel* GateStormLabel;  // "exit gate: 4096 edges in the last second" while a gate storms
  GateAdapterPanel* GateAdapterInfo;  // the adapter behind the port, how edges are timed
  GateCheckPanel* GateCheckView;      // every edge listed live while the course is set up
  StatusBar* StatusBar1;
  // With an event open: "Test" times test runs, the line of who is next and on deck, the
  // corrections of the selected run, the Standings and Event pages (none when the course has no
  // desk).
  QCheckBox* TestCheckBox;
  QLabel* NextUpLabel;
  QPushButton* CorrectButton;
  EventPage* EventPage1 = nullptr;
  StandingsPage* StandingsPage1 = nullptr;
  ReplayPanel* ReplayPanel1;  // the judge's replay and the camera's settings
  QTimer *MaxMeasureTimer, *QuickReloadTimer, *Timer1;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildWindow();
  void BuildMeasurementPage(QWidget* page);
  void BuildSettingsPage(QWidget* page);
  void BuildDiagnosticsPage(QWidget* page);
  void BuildScoreboardPage(QWidget* page);
  void ConnectHandlers();
  void StartUp();
  // The root's reports: an edge, the port's own report, a change of the port or of a link.
  void GateEdgeShown(const GateEdge& edge);
  void GateStatusShown(const GateStatus& status);
  void PortOrLinksChanged();
  void BindSettingControls();
  void BindSettingsModel();
  std::string SettingValue(std::size_t row) const;  // as the file writes it
  void ShowSettingValue(std::size_t row, const std::string& value);
  SettingsForm FormFromControls() const;
  void ControlsFromForm(const SettingsForm& form);
  void SetResultFontPoints(int points);
  void UpdateDiagnostics();
  void RequestFrame();
  void FrameUpdate();
  void UpdateStormLine();
  void UserFolderChanged();
  template <typename F>
  void Safely(F&& handler);
  // Connects `signal` to `handler`; an error escaping the handler goes to the error box.
  template <typename Sender, typename Signal>
  void Bind(Sender* sender, Signal signal, void (TForm1::*handler)());
  // The same for a button of a group: the handler runs only for the button that became checked.
  void BindChecked(QAbstractButton* button, void (TForm1::*handler)());

  // CourseView
  void SetResetEnabled(bool on) override;
  void SetMissedEnabled(bool on) override;
  void ShowTimerInfo(std::uint32_t minMs, std::uint32_t maxMs) override;
  void DisplayState(TMeasureState state) override;
  void RunRecorded(const TMeasurement& m, std::size_t count, bool selectNextName) override;
  void PenaltyAdded(const TMeasurement& m) override;
  void RunCorrected(const TMeasurement& m) override;
  void ShowGateCheck(bool on) override;
  void ShowJournalHealth(const std::string& line) override;
  void ClipReady(const TMeasurement& m) override;
  // What those show.
  void ShowMeasurements(const TMeasurement& m);  // the result display
  void RefreshScoreBoard();
  void SelectNextName();  // the competitor after the selected one
  // The event's bindings (main_window_event.cpp).
  void AttachEvent();
  // What the desk holds changed: every view of it follows (the runs' list and board follow
  // RunCorrected).
  void EventChanged();
  void ShowEventList();  // the list box: the start list with an event, else the file's names
  void EventListPicked(int row);
  // A run shown with the start list: the pick moves on in the start order with "Auto select
  // next name", else it stays.
  void EventRunShown(bool selectNextName);
  void SelectNextStart();
  void GridMenu(const QPoint& at);

  Unit SelectedUnit() const { return settings_->SelectedUnit(); }
  // Puts the controls' values into the settings model; they are its only writer.
  void SettingsFromControls();
  // Keys the model changed without the controls: their controls follow, as if set from code.
  void ControlsFromSettings();

  ErrorReporter& Reporter() { return *parts_.reporter; }

  WindowParts parts_;
  const LocaleSeparators seps_;
  SettingsModel* settings_ = nullptr;
  SettingsModel::ListenerId settingsListener_ = 0;
  bool showingSettings_ = false;  // the controls take the model's values
  CourseRoot* root_ = nullptr;
  Session* session_ = nullptr;
  MeasurementModel* model_ = nullptr;  // reads the session's runs; goes before the session
  std::array<QWidget*, kSettingKeys.size()> settingControls_{};  // by the settings table's rows
  std::vector<std::string> competitorLines_;
  EventDesk* desk_ = nullptr;            // the course's event desk; none: no events
  std::vector<std::int64_t> startIds_;   // the list box's competitors with an event shown
  std::vector<std::string> startNames_;  // "bib name", as runs take them
  bool showingEvent_ = false;            // the list box shows the start list
  bool eventRefreshing_ = false;         // EventChanged() is running
  int fileListRow_ = -1;                 // the file list's selection while an event is shown
  std::string competitorList_;           // the list in use, or the one remembered ("List" key)
  bool competitorListLoaded_ = false;    // its names are shown
  bool portChosen_ = false;  // the "Port" key is stored only once the user chose a device
  PortChoices* portChoices_ = nullptr;
  bool closed_ = false;
  // Lamp and repaint work of gate edges waits for the next frame, so a storm of edges costs one
  // paint per frame, not one per edge.
  QTimer* frameTimer_ = nullptr;
  QTimer* stormTimer_ = nullptr;  // looks again while a storm is shown, to clear it after
  std::int64_t lastFrameNs_ = 0;
  bool ctsLamp_ = false;
  bool dsrLamp_ = false;
  bool repaintWanted_ = false;
  GateStormMeter storm_;
};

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

}  // namespace zelvora
