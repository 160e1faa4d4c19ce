/*
 * Builds the replay tab: camera settings for recording, a list of the runs' clips with the newest
 * on top, and a player for one clip's JPEG frames. The player has a timeline, frame stepping,
 * jumps to the entry and exit marks, and play at full, half or quarter speed. A clip is read on
 * the thread pool and handed to the GUI thread by a queued call, and loadSerial_ drops replies for
 * clips no longer wanted. While playing, a timer shows one frame per tick and pool jobs decode the
 * next frames; clipSerial_ discards results meant for a replaced clip. following_ decides whether
 * a newly added clip opens at once.
 */
#include "replay_panel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "clip_reader.h"

namespace zelvora {

namespace {

// Gives the widget its object name and hands it back, so creation, naming and assignment fit one
// expression.
template <typename W>
W* Named(const char* name, W* w) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

QSpinBox* Spin(const char* name, int min, int max, int value, const char* suffix) {
  auto* spin = Named(name, new QSpinBox);
  spin->setRange(min, max);
  spin->setValue(value);
  spin->setSuffix(QString::fromLatin1(suffix));
  return spin;
}

// Frames kept decoded: the one shown, a few behind for stepping back, those decoded ahead.
constexpr std::size_t kCachedFrames = 16;
// Frames decoded ahead of the timer while playing: a frame takes 2-3 ms to decode at 1280x720,
// a sixth of the GUI thread at 60 fps, so they are decoded on the pool.
constexpr std::size_t kDecodedAhead = 6;

// Each list item carries the clip's full path and its shown run number.
constexpr int kPathRole = Qt::UserRole;
constexpr int kRunRole = Qt::UserRole + 1;

QImage DecodeJpeg(const std::vector<std::uint8_t>& jpeg) {
  // QImage::fromData takes an int length, so larger buffers, like empty ones, give a null image;
  // so does undecodable data.
  if (jpeg.empty() || jpeg.size() > static_cast<std::size_t>(INT32_MAX)) return {};
  return QImage::fromData(jpeg.data(), static_cast<int>(jpeg.size()), "JPG");
}

const ClipMark* MarkNamed(const ClipFrames& clip, const char* name) {
  // The first mark with that name, or nullptr when the clip has none.
  const auto found = std::find_if(clip.marks.begin(), clip.marks.end(),
                                  [name](const ClipMark& m) { return m.name == name; });
  return found != clip.marks.end() ? &*found : nullptr;
}

QString RunName(int run, const QString& path) {
  // A clip opened without a list item has run 0 and is named by its file name instead.
  return run > 0 ? QStringLiteral("Run %1").arg(run) : QFileInfo(path).fileName();
}

}  // namespace

// The frame shown, scaled to fit with its proportions kept.
class ClipPicture : public QWidget {
 public:
  explicit ClipPicture(QWidget* parent) : QWidget(parent) {
    setMinimumSize(160, 90);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setFocusPolicy(Qt::ClickFocus);
  }
  void SetImage(QImage image) {
    image_ = std::move(image);
    update();
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (image_.isNull()) return;
    // Scaled to fit and centred: a 1280x720 frame in a 400x400 widget is drawn 400x225, with black
    // above and below.
    QSize size = image_.size();
    size.scale(this->size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size);
    target.moveCenter(rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image_);
  }

 private:
  QImage image_;
};

// The clip's length with the entry and exit marks and the frame shown; a click or a drag
// moves to the frame at that moment.
class ClipTimeline : public QWidget {
 public:
  // Called with the clip time under the pointer, in nanoseconds.
  std::function<void(std::int64_t)> seek;

  explicit ClipTimeline(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(28);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::ClickFocus);
  }
  void SetClip(std::int64_t lengthNs, std::vector<ClipMark> marks) {
    lengthNs_ = lengthNs;
    marks_ = std::move(marks);
    update();
  }
  void SetCurrent(std::int64_t atNs) {
    currentNs_ = atNs;
    update();
  }

 protected:
  // With no length set, only the empty bar is drawn, which also keeps XOf from dividing by zero.
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    const QRect bar = Bar();
    painter.fillRect(bar, palette().mid());
    if (lengthNs_ <= 0) return;
    for (const ClipMark& mark : marks_) {
      const bool entry = mark.name == "entry";
      // Only the mark named "entry" is green with E; every other mark is drawn red with X.
      const QColor color = entry ? QColor(0, 160, 0) : QColor(210, 0, 0);
      const int x = XOf(mark.atNs);
      painter.fillRect(QRect(x - 1, 0, 3, height()), color);
      painter.setPen(color);
      painter.drawText(QRect(x + 3, 0, 12, height() / 2), Qt::AlignLeft | Qt::AlignTop,
                       entry ? QStringLiteral("E") : QStringLiteral("X"));
    }
    const int x = XOf(currentNs_);
    painter.fillRect(QRect(x - 2, bar.top() - 4, 5, bar.height() + 8), palette().text());
  }
  void mousePressEvent(QMouseEvent* event) override { SeekTo(event->position().x()); }
  // A move seeks only while the left button is held, so dragging scrubs through the clip.
  void mouseMoveEvent(QMouseEvent* event) override {
    if (event->buttons() & Qt::LeftButton) SeekTo(event->position().x());
  }

 private:
  // The bar leaves 4 px at each side and is at least 1 px wide, so SeekTo never divides by zero.
  QRect Bar() const { return {4, height() / 2 - 3, std::max(1, width() - 8), 6}; }
  int XOf(std::int64_t atNs) const {
    const QRect bar = Bar();
    // Times outside the clip are clamped to its ends. With a 2 s clip and a 392 px bar, a mark at
    // 0.5 s lands at x = 4 + 98 = 102.
    const double share =
        std::clamp(static_cast<double>(atNs) / static_cast<double>(lengthNs_), 0.0, 1.0);
    return bar.left() + static_cast<int>(share * bar.width());
  }
  void SeekTo(double x) {
    const QRect bar = Bar();
    if (lengthNs_ <= 0 || !seek) return;
    // The inverse of XOf: on that bar, a click at x = 200 gives a share of 0.5, so the callback
    // receives 1 s.
    const double share = std::clamp((x - bar.left()) / bar.width(), 0.0, 1.0);
    seek(static_cast<std::int64_t>(share * static_cast<double>(lengthNs_)));
  }

  std::int64_t lengthNs_ = 0;
  std::int64_t currentNs_ = 0;
  std::vector<ClipMark> marks_;
};

ReplayPanel::ReplayPanel(const QString& clipFolder, QWidget* parent)
    : QWidget(parent), clipFolder_(clipFolder) {
  // One clip read and one run of frames decoded ahead at a time, beside each other.
  pool_.setMaxThreadCount(2);
  // Strong focus lets the panel take the player's keys in keyPressEvent.
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  offLine_ = Named("ReplayOffLine",
                   new QLabel(QStringLiteral("Replay is off: tick 'Record a clip of every run' and "
                                             "restart")));
  offLine_->setWordWrap(true);
  left->addWidget(offLine_);
  auto* camera = new QGroupBox(QStringLiteral("Camera (from the next start)"), this);
  auto* form = new QFormLayout(camera);
  ReplayEnabledCheckBox =
      Named("ReplayEnabledCheckBox", new QCheckBox(QStringLiteral("Record a clip of every run")));
  form->addRow(ReplayEnabledCheckBox);
  ReplayDeviceText = Named("ReplayDeviceText", new QLineEdit(QStringLiteral("/dev/video0")));
  form->addRow(QStringLiteral("Device"), ReplayDeviceText);
  ReplayModeText = Named("ReplayModeText", new QLineEdit(QStringLiteral("1280x720@60 MJPEG")));
  form->addRow(QStringLiteral("Mode"), ReplayModeText);
  ReplayPipelineText = Named("ReplayPipelineText", new QLineEdit);
  ReplayPipelineText->setPlaceholderText(QStringLiteral("none (an IP camera's source)"));
  form->addRow(QStringLiteral("Pipeline"), ReplayPipelineText);
  ReplayBufferSpinBox = Spin("ReplayBufferSpinBox", 5, 120, 20, " s");
  form->addRow(QStringLiteral("Buffer"), ReplayBufferSpinBox);
  ReplayPreRollSpinBox = Spin("ReplayPreRollSpinBox", 0, 10'000, 2'000, " ms");
  form->addRow(QStringLiteral("Before the entry"), ReplayPreRollSpinBox);
  ReplayPostRollSpinBox = Spin("ReplayPostRollSpinBox", 0, 10'000, 2'000, " ms");
  form->addRow(QStringLiteral("After the exit"), ReplayPostRollSpinBox);
  ReplayCameraDelaySpinBox = Spin("ReplayCameraDelaySpinBox", -500, 2'000, 0, " ms");
  form->addRow(QStringLiteral("Camera delay"), ReplayCameraDelaySpinBox);
  ReplayExitStillCheckBox = Named("ReplayExitStillCheckBox",
                                  new QCheckBox(QStringLiteral("Exit frame on the results sheet")));
  form->addRow(ReplayExitStillCheckBox);
  left->addWidget(camera);
  clipList_ = Named("ReplayClipList", new QListWidget(this));
  clipList_->setToolTip(QStringLiteral("The runs' clips, newest on top: click one to replay it"));
  // The filter gives the player's keys priority while the list has focus; see eventFilter.
  clipList_->installEventFilter(this);
  left->addWidget(clipList_, 1);
  layout->addLayout(left);
  // BuildPlayer connects clipList_'s signals, so it must run after the list exists.
  player_ = BuildPlayer();
  layout->addWidget(player_, 1);
  // The panel starts in the off state, showing only the hint line and the camera settings.
  SetReplayOn(false);
}

QWidget* ReplayPanel::BuildPlayer() {
  auto* player = new QWidget(this);
  auto* column = new QVBoxLayout(player);
  column->setContentsMargins(0, 0, 0, 0);
  picture_ = Named("ReplayPicture", new ClipPicture(player));
  column->addWidget(picture_, 1);
  frameLine_ = Named("ReplayFrameLine", new QLabel(player));
  frameLine_->setFont(QFont(QStringLiteral("Monospace")));
  column->addWidget(frameLine_);
  timeline_ = Named("ReplayTimeline", new ClipTimeline(player));
  timeline_->seek = [this](std::int64_t atNs) { Seek(atNs); };
  column->addWidget(timeline_);

  auto* buttons = new QHBoxLayout;
  // The buttons never take the focus: the keys stay the player's.
  const auto button = [&](const char* name, const QString& text, const QString& tip) {
    auto* b = Named(name, new QPushButton(text, player));
    b->setFocusPolicy(Qt::NoFocus);
    b->setToolTip(tip);
    buttons->addWidget(b);
    return b;
  };
  connect(button("ReplayHomeButton", QStringLiteral("|<"), QStringLiteral("First frame (Home)")),
          &QPushButton::clicked, this, [this] { PlayerKey(Qt::Key_Home); });
  connect(button("ReplayEntryButton", QStringLiteral("E"),
                 QStringLiteral("The frame nearest the entry edge (E)")),
          &QPushButton::clicked, this, [this] { PlayerKey(Qt::Key_E); });
  connect(button("ReplayBackButton", QStringLiteral("<"), QStringLiteral("One frame back (Left)")),
          &QPushButton::clicked, this, [this] { PlayerKey(Qt::Key_Left); });
  playButton_ =
      button("ReplayPlayButton", QStringLiteral("Play"), QStringLiteral("Play or pause (Space)"));
  connect(playButton_, &QPushButton::clicked, this, [this] { PlayerKey(Qt::Key_Space); });
  connect(button("ReplayForwardButton", QStringLiteral(">"),
                 QStringLiteral("One frame forward (Right)")),
          &QPushButton::clicked, this, [this] { PlayerKey(Qt::Key_Right); });
  connect(button("ReplayExitButton", QStringLiteral("X"),
                 QStringLiteral("The frame nearest the exit edge (X)")),
          &QPushButton::clicked, this, [this] { PlayerKey(Qt::Key_X); });
  connect(button("ReplayEndButton", QStringLiteral(">|"), QStringLiteral("Last frame (End)")),
          &QPushButton::clicked, this, [this] { PlayerKey(Qt::Key_End); });
  buttons->addSpacing(16);
  // The group ids are the divisors, so idClicked hands SetSpeed the divisor directly, and SetSpeed
  // can find the button to check by it.
  speeds_ = new QButtonGroup(player);
  const std::pair<const char*, int> speeds[] = {
      {"ReplaySpeed1Button", 1}, {"ReplaySpeed2Button", 2}, {"ReplaySpeed4Button", 4}};
  for (const auto& [name, divisor] : speeds) {
    auto* b = button(name, divisor == 1 ? QStringLiteral("1") : QStringLiteral("1/%1").arg(divisor),
                     divisor == 1 ? QStringLiteral("Normal speed")
                                  : QStringLiteral("1/%1 of the speed").arg(divisor));
    b->setCheckable(true);
    b->setChecked(divisor == 1);
    speeds_->addButton(b, divisor);
  }
  connect(speeds_, &QButtonGroup::idClicked, this, [this](int divisor) { SetSpeed(divisor); });
  buttons->addStretch(1);
  column->addLayout(buttons);

  statusLine_ = Named("ReplayStatusLine", new QLabel(player));
  statusLine_->setWordWrap(true);
  column->addWidget(statusLine_);

  playTimer_ = Named("ReplayPlayTimer", new QTimer(this));
  // A precise timer keeps the tick interval to the millisecond, which matters at intervals near 17
  // ms.
  playTimer_->setTimerType(Qt::PreciseTimer);
  connect(playTimer_, &QTimer::timeout, this, [this] { Tick(); });
  // SetSpeed touches speeds_ and playTimer_, so it runs only after both exist.
  SetSpeed(1);

  connect(clipList_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { ShowClip(item->data(kPathRole).toString()); });
  // itemActivated also covers opening a clip from the keyboard.
  connect(clipList_, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { ShowClip(item->data(kPathRole).toString()); });
  return player;
}

ReplayPanel::~ReplayPanel() {
  // The jobs hand their results to this object: none may outlive it.
  pool_.clear();
  pool_.waitForDone();
}

void ReplayPanel::SetReplayOn(bool on) {
  offLine_->setVisible(!on);
  clipList_->setVisible(on);
  player_->setVisible(on);
}

int ReplayPanel::ShownFrame() const {
  // -1 when no clip is shown.
  return clip_ ? static_cast<int>(frame_) : -1;
}

// A linear search by the path stored in each item; nullptr when none matches.
QListWidgetItem* ReplayPanel::ItemOf(const QString& path) const {
  for (int row = 0; row < clipList_->count(); ++row) {
    QListWidgetItem* item = clipList_->item(row);
    if (item->data(kPathRole).toString() == path) return item;
  }
  return nullptr;
}

void ReplayPanel::AddClip(int shownNumber, const QString& label, const QString& fileName) {
  const QString path = QDir(clipFolder_).filePath(fileName);
  const QString text = label.isEmpty() ? QStringLiteral("Run %1").arg(shownNumber)
                                       : QStringLiteral("Run %1  %2").arg(shownNumber).arg(label);
  QListWidgetItem* item = ItemOf(path);
  // A clip already listed under that path only gets its text updated, so the list never holds a
  // path twice.
  if (item == nullptr) {
    item = new QListWidgetItem(text);
    item->setData(kPathRole, path);
    item->setData(kRunRole, shownNumber);
    clipList_->insertItem(0, item);
  } else {
    item->setText(text);
  }
  if (following_) {
    // While the newest clip is being followed, the new one opens at once; ShowClip then sets
    // following_ again from the item's row.
    ShowClip(path);
    return;
  }
  // The judge is busy with another clip: the new one waits in the list, marked.
  QFont font = item->font();
  font.setBold(true);
  item->setFont(font);
  statusLine_->setText(QStringLiteral("%1's clip is ready in the list").arg(text));
}

// Opening a clip clears its bold mark and selects it. A path with no item opens with run 0 and
// stops following.
void ReplayPanel::ShowClip(const QString& path) {
  QListWidgetItem* item = ItemOf(path);
  int run = 0;
  if (item != nullptr) {
    run = item->data(kRunRole).toInt();
    QFont font = item->font();
    font.setBold(false);
    item->setFont(font);
    clipList_->setCurrentItem(item);
  }
  // The newest clip keeps being followed; an earlier one is the judge's to look at.
  following_ = item != nullptr && clipList_->row(item) == 0;
  Open(path, run);
}

void ReplayPanel::Open(const QString& path, int run) {
  SetPlaying(false);
  // The serial makes replies from earlier reads stale. reading_ counts the reads still out, and
  // Loaded decrements it whether or not the reply is stale.
  const std::uint64_t serial = ++loadSerial_;
  ++reading_;
  statusLine_->setText(QStringLiteral("Reading %1's clip...").arg(RunName(run, path)));
  // The path is passed in the file system's encoding, since ReadClip takes a std::string.
  const std::string file = QFile::encodeName(path).toStdString();
  pool_.start([this, serial, path, run, file] {
    auto clip = std::make_shared<ClipFrames>();
    std::string error;
    const bool ok = ReadClip(file, *clip, error);
    // The clip is passed on as const; the shared pointer keeps it alive for the decode jobs even
    // after another clip replaces it.
    std::shared_ptr<const ClipFrames> read = std::move(clip);
    QMetaObject::invokeMethod(
        this,
        [this, serial, path, run, read, ok, error] { Loaded(serial, path, run, read, ok, error); },
        Qt::QueuedConnection);
  });
}

void ReplayPanel::Loaded(std::uint64_t serial, const QString& path, int run,
                         const std::shared_ptr<const ClipFrames>& clip, bool ok,
                         const std::string& error) {
  --reading_;
  // The decrement comes first so that reading_ stays balanced for stale replies too.
  if (serial != loadSerial_) return;  // a later clip was asked for meanwhile
  // Bumping clipSerial_ makes any decode still running for the previous clip report in vain, and
  // the cache and in-flight set start empty.
  ++clipSerial_;
  cache_.clear();
  decoding_.clear();
  frame_ = 0;
  shownRun_ = run;
  // A read error, a clip without frames, or timestamps not matching the frames one to one all
  // leave the player empty with the reason shown.
  if (!ok || clip->jpeg.empty() || clip->ptsNs.size() != clip->jpeg.size()) {
    clip_.reset();
    shownPath_.clear();
    picture_->SetImage({});
    timeline_->SetClip(0, {});
    frameLine_->clear();
    statusLine_->setText(QStringLiteral("%1's clip cannot be shown: %2")
                             .arg(RunName(run, path), ok ? QStringLiteral("it holds no frames")
                                                         : QString::fromLocal8Bit(error.c_str())));
    return;
  }
  clip_ = clip;
  shownPath_ = path;
  const std::size_t frames = clip_->ptsNs.size();
  // The average spacing of the timestamps: 121 frames spanning 2 s give 2e9 / 120 = 16,666,666 ns.
  // A single frame or a non-positive spacing falls back to the 60 fps period.
  framePeriodNs_ = frames > 1 ? (clip_->ptsNs.back() - clip_->ptsNs.front()) /
                                    static_cast<std::int64_t>(frames - 1)
                              : 16'666'667;
  if (framePeriodNs_ <= 0) framePeriodNs_ = 16'666'667;
  // Re-applied so that the timer interval follows the new clip's frame period.
  SetSpeed(speedDivisor_);
  timeline_->SetClip(clip_->ptsNs.back(), clip_->marks);
  statusLine_->clear();
  // A clip opens at its exit, the moment a judge looks at first.
  const ClipMark* exit = MarkNamed(*clip_, "exit");
  ShowFrame(exit != nullptr ? NearestFrame(*clip_, exit->atNs) : 0);
}

bool ReplayPanel::PlayerKey(int key) {
  // Handled keys return true even when nothing happens because no clip is shown, so the key is
  // used up and goes nowhere else.
  switch (key) {
    case Qt::Key_Space:
      if (!clip_) return true;
      Looking();
      SetPlaying(!playTimer_->isActive());
      return true;
    case Qt::Key_Left:
      StepBy(-1);
      return true;
    case Qt::Key_Right:
      StepBy(1);
      return true;
    case Qt::Key_E:
      JumpToMark("entry");
      return true;
    case Qt::Key_X:
      JumpToMark("exit");
      return true;
    case Qt::Key_Home:
      // Home steps back by the current frame number, landing on frame 0; with no clip, StepBy
      // returns at once.
      StepBy(-static_cast<int>(frame_));
      return true;
    case Qt::Key_End:
      // clip_ is checked here because the step is computed from the frame count.
      if (clip_) StepBy(static_cast<int>(clip_->ptsNs.size() - 1 - frame_));
      return true;
    default:
      return false;
  }
}

void ReplayPanel::keyPressEvent(QKeyEvent* event) {
  // Only unmodified keys are the player's; any other key goes to QWidget.
  if (event->modifiers() == Qt::NoModifier && PlayerKey(event->key())) return;
  QWidget::keyPressEvent(event);
}

bool ReplayPanel::eventFilter(QObject* watched, QEvent* event) {
  // The list keeps Up and Down to pick a clip; the player's keys are the player's there too.
  if (watched == clipList_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Up and Down are not player keys, so PlayerKey returns false for them and the list still
    // receives them.
    if (key->modifiers() == Qt::NoModifier && PlayerKey(key->key())) return true;
  }
  return QWidget::eventFilter(watched, event);
}

// Any navigation by the judge stops following, so a newly added clip is only marked in the list
// and does not replace the clip being looked at.
void ReplayPanel::Looking() {
  following_ = false;
}

void ReplayPanel::StepBy(int frames) {
  if (!clip_) return;
  Looking();
  SetPlaying(false);
  const auto last = static_cast<std::int64_t>(clip_->ptsNs.size()) - 1;
  // Signed arithmetic, clamped to the clip: from frame 3, a step of -5 lands on frame 0 rather
  // than wrapping around.
  ShowFrame(static_cast<std::size_t>(
      std::clamp(static_cast<std::int64_t>(frame_) + frames, std::int64_t{0}, last)));
}

void ReplayPanel::JumpToMark(const char* name) {
  if (!clip_) return;
  Looking();
  SetPlaying(false);
  const ClipMark* mark = MarkNamed(*clip_, name);
  // A missing mark leaves the frame as it is and says so in the status line.
  if (mark == nullptr) {
    statusLine_->setText(QStringLiteral("This clip has no %1 mark").arg(QLatin1String(name)));
    return;
  }
  ShowFrame(NearestFrame(*clip_, mark->atNs));
}

void ReplayPanel::Seek(std::int64_t atNs) {
  if (!clip_) return;
  Looking();
  SetPlaying(false);
  ShowFrame(NearestFrame(*clip_, atNs));
}

void ReplayPanel::SetPlaying(bool on) {
  if (!on || !clip_) {
    playTimer_->stop();
    playButton_->setText(QStringLiteral("Play"));
    return;
  }
  // Play begins from frame 0 when the last frame is shown.
  if (frame_ + 1 >= clip_->ptsNs.size()) ShowFrame(0);  // played out: from the start again
  playTimer_->start();
  playButton_->setText(QStringLiteral("Pause"));
  // Decoding starts now, so the next frames are under way before the first tick.
  DecodeAhead();
}

void ReplayPanel::SetSpeed(int divisor) {
  speedDivisor_ = divisor;
  if (QAbstractButton* b = speeds_->button(divisor)) b->setChecked(true);
  const std::int64_t intervalNs = framePeriodNs_ * divisor;
  // Rounded to the nearest millisecond and at least 1: 16,666,667 ns gives 17 ms at full speed,
  // and times 4 gives 67 ms.
  playTimer_->setInterval(std::max(1, static_cast<int>((intervalNs + 500'000) / 1'000'000)));
}

void ReplayPanel::Tick() {
  // The timer stops on the last frame; Space then restarts from the beginning.
  if (!clip_ || frame_ + 1 >= clip_->ptsNs.size()) {
    SetPlaying(false);
    return;
  }
  ShowFrame(frame_ + 1);
  DecodeAhead();
}

// A cache miss is decoded on the GUI thread and cached, null images included, so a bad frame is
// not decoded again.
QImage ReplayPanel::Frame(std::size_t index) {
  const auto cached = cache_.find(index);
  if (cached != cache_.end()) return cached->second;
  QImage image = DecodeJpeg(clip_->jpeg[index]);
  cache_[index] = image;
  return image;
}

void ReplayPanel::ShowFrame(std::size_t index) {
  frame_ = index;
  const QImage image = Frame(index);
  // The cache keeps the frames nearest the one shown.
  while (cache_.size() > kCachedFrames) {
    const auto first = cache_.begin();
    const auto last = std::prev(cache_.end());
    cache_.erase(index - first->first > last->first - index ? first : last);
  }
  picture_->SetImage(image);
  timeline_->SetCurrent(clip_->ptsNs[index]);
  frameLine_->setText(FrameLine());
  if (image.isNull())
    statusLine_->setText(QStringLiteral("Frame %1 cannot be decoded").arg(index + 1));
}

// The window is the six frames after the one shown. Frames already cached or in flight are
// skipped, and the rest go to one job that posts back each frame as soon as it is decoded.
void ReplayPanel::DecodeAhead() {
  if (!clip_) return;
  std::vector<std::size_t> wanted;
  for (std::size_t i = frame_ + 1; i < clip_->jpeg.size() && i <= frame_ + kDecodedAhead; ++i) {
    if (cache_.count(i) == 0 && decoding_.count(i) == 0) wanted.push_back(i);
  }
  if (wanted.empty()) return;
  decoding_.insert(wanted.begin(), wanted.end());
  // The job captures its own copy of the clip pointer and the current serial, so it reads valid
  // data even after another clip opens.
  pool_.start([this, clip = clip_, serial = clipSerial_, wanted] {
    for (const std::size_t index : wanted) {
      const QImage image = DecodeJpeg(clip->jpeg[index]);
      QMetaObject::invokeMethod(
          this, [this, serial, index, image] { Decoded(serial, index, image); },
          Qt::QueuedConnection);
    }
  });
}

void ReplayPanel::Decoded(std::uint64_t serial, std::size_t index, const QImage& image) {
  // Results for a replaced clip are dropped. decoding_ was cleared when that clip was replaced.
  if (serial != clipSerial_) return;
  decoding_.erase(index);
  // Only frames still ahead are worth keeping; the judge may have stepped away meanwhile.
  if (index > frame_ && index <= frame_ + kDecodedAhead) cache_.emplace(index, image);
}

// Names the clip and the frame, and gives the time from the nearest mark, with the first of two
// equally near marks kept. With no marks it gives the clip time: 5.250 s with the exit at 5.200 s
// reads "+0.050 s from the exit".
QString ReplayPanel::FrameLine() const {
  const std::int64_t atNs = clip_->ptsNs[frame_];
  QString line = QStringLiteral("%1  frame %2/%3")
                     .arg(RunName(shownRun_, shownPath_))
                     .arg(frame_ + 1)
                     .arg(clip_->ptsNs.size());
  const ClipMark* nearest = nullptr;
  for (const ClipMark& mark : clip_->marks) {
    if (nearest == nullptr || std::llabs(atNs - mark.atNs) < std::llabs(atNs - nearest->atNs)) {
      nearest = &mark;
    }
  }
  if (nearest == nullptr)
    return line + QStringLiteral("  %1 s").arg(static_cast<double>(atNs) / 1e9, 0, 'f', 3);
  const double offset = static_cast<double>(atNs - nearest->atNs) / 1e9;
  return line + QStringLiteral("  %1%2 s from the %3")
                    .arg(offset < 0 ? QStringLiteral("-") : QStringLiteral("+"))
                    .arg(std::abs(offset), 0, 'f', 3)
                    .arg(QString::fromStdString(nearest->name));
}

}  // namespace zelvora
