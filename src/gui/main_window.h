// The main window: builds the controls, binds them, and forwards every handler to the session
// in a line or two. It is the session's view and binds the settings controls to the settings
// model, which the course reads.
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

class GateAdapterPanel;
class GateBridge;
class GateCheckPanel;
class Journal;
class Lamp;
class MeasurementModel;
class PortChoices;
class ProcessStarter;
class QrCodeView;
class QtCourseTimers;
class RemarkGrid;
class ResultFeed;
class StatusBar;

// What the window is given by the program's entry point.
struct WindowServices {
  GatePort* port = nullptr;
  // Puts the device chosen on the Settings page in place of `port` at once (none: the choice
  // counts from the next start).
  GatePortChooser* portChooser = nullptr;
  ResultFeed* feed = nullptr;
  std::vector<ResultSink*> sinks;  // further ways out for results, after the feed
  std::vector<LinkStatus*> links;  // links to other machines, shown on Diagnostics
  // The live results server, one of the links as well: its address and QR code.
  LiveResultsStatus* liveResults = nullptr;
  ProcessStarter* starter = nullptr;
  const MonotonicClock* clock = nullptr;  // the gate port's clock as well
  const WallClock* wallClock = nullptr;   // dates the runs and names the history file
  ErrorReporter* reporter = nullptr;      // none: the message boxes on the screen
  std::string settingsPath;               // the settings file, written at close
  // The live settings, read from the settings file by the caller. None: the window makes its
  // own and reads `settingsPath` into it.
  SettingsModel* settings = nullptr;
  std::string workingFolder;     // competitor lists and history files
  Journal* journal = nullptr;    // this session's journal; none when it could not be made
  std::string journalDirectory;  // where journals of unfinished sessions are looked for
  // Where the port drop-down looks for serial devices and their adapters (fakes in tests).
  std::string devRoot = "/dev";
  std::string sysfsRoot = "/sys";
};

class TForm1 : public QMainWindow, private CourseView {
  Q_OBJECT
 public:
  // Builds the window and runs the start-up; throws when the window cannot be set up. A gate
  // port that does not open is told, and the window opens with the port shown as not open.
  explicit TForm1(const WindowServices& services, QWidget* parent = nullptr);
  ~TForm1() override;

  const Course& course() const { return session_->course(); }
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
  void GateEdge(const zelvora::GateEdge& edge);
  void GateStatusChanged(const GateStatus& status);
  void TellPortNotOpen(const std::string& error);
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
  void ShowGateCheck(bool on) override;
  void ShowJournalHealth(const std::string& line) override;
  // What those show.
  void ShowMeasurements(const TMeasurement& m);  // the result display
  void RefreshScoreBoard();
  void SelectNextName();  // the competitor after the selected one

  Unit SelectedUnit() const { return settings_->SelectedUnit(); }
  std::string SelectedName() const;  // the competitor selected in the list
  // Puts the controls' values into the settings model; they are its only writer.
  void SettingsFromControls();
  // Keys the model changed without the controls: their controls follow, as if set from code.
  void ControlsFromSettings();

  ErrorReporter& Reporter() { return *services_.reporter; }

  WindowServices services_;
  std::unique_ptr<ErrorReporter> ownReporter_;  // when none was given
  const LocaleSeparators seps_;
  std::unique_ptr<SettingsModel> ownSettings_;  // when none was given
  SettingsModel* settings_ = nullptr;
  SettingsModel::ListenerId settingsListener_ = 0;
  bool showingSettings_ = false;  // the controls take the model's values
  std::unique_ptr<ModelCourseSettings> courseSettings_;
  std::unique_ptr<QtCourseTimers> timers_;
  std::unique_ptr<Session> session_;
  MeasurementModel* model_ = nullptr;  // reads the session's runs; goes before the session
  GateBridge* bridge_ = nullptr;
  std::array<QWidget*, kSettingKeys.size()> settingControls_{};  // by the settings table's rows
  std::vector<std::string> competitorLines_;
  std::string competitorList_;         // the list in use, or the one remembered ("List" key)
  bool competitorListLoaded_ = false;  // its names are shown
  std::string gateStatus_;             // the port's latest report, or why it did not open
  GatePortUse portUse_ = GatePortUse::NotOpen;
  bool portChosen_ = false;  // the "Port" key is stored only once the user chose a device
  PortChoices* portChoices_ = nullptr;
  QTimer* journalRetry_ = nullptr;  // the run log's retry, run by the session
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

}  // namespace zelvora
