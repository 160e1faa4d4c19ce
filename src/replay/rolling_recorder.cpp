#include "rolling_recorder.h"

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "gst_support.h"

namespace zelvora {
namespace {

using gst::InitOnce;
using gst::kNsPerMs;
using gst::TakeErrorText;
template <typename T>
using GstRef = gst::Ref<T>;

// A ring file: where it is and the span of running time it holds.
struct Fragment {
  std::string location;
  std::int64_t startRt = 0;
  std::int64_t endRt = 0;
  bool closed = false;
};

}  // namespace

struct RollingRecorder::Impl {
  RecorderOptions options;
  GstElement* pipeline = nullptr;
  GstElement* ring = nullptr;  // the splitmuxsink
  std::int64_t baseTime = 0;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<Fragment> fragments;  // oldest first
  std::int64_t newestRt = -1;      // the newest frame's running time
  std::string fault;
  bool ended = false;        // the pipeline's end of stream came through
  bool interrupted = false;  // Interrupt() came
  std::function<void()> faultSink;

  std::int64_t ToMonotonic(std::int64_t rt) const {
    return baseTime + rt - options.cameraDelayMs * kNsPerMs;
  }

  static GstPadProbeReturn OnFrame(GstPad*, GstPadProbeInfo* info, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer != nullptr && GST_BUFFER_PTS_IS_VALID(buffer)) {
      {
        const std::lock_guard lock(impl->mutex);
        impl->newestRt = static_cast<std::int64_t>(GST_BUFFER_PTS(buffer));
      }
      impl->changed.notify_all();
    }
    return GST_PAD_PROBE_OK;
  }

  // Runs on whichever thread posts: the ring's file events and the pipeline's errors are kept
  // here, so no main loop is needed.
  static GstBusSyncReply OnMessage(GstBus*, GstMessage* message, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ELEMENT: {
        const GstStructure* s = gst_message_get_structure(message);
        const bool opened = gst_structure_has_name(s, "splitmuxsink-fragment-opened");
        const bool closed = gst_structure_has_name(s, "splitmuxsink-fragment-closed");
        guint64 rt = 0;
        const gchar* location = gst_structure_get_string(s, "location");
        if ((!opened && !closed) || location == nullptr ||
            !gst_structure_get_uint64(s, "running-time", &rt)) {
          break;
        }
        {
          const std::lock_guard lock(impl->mutex);
          impl->NoteFragment(location, static_cast<std::int64_t>(rt), opened);
        }
        impl->changed.notify_all();
        break;
      }
      case GST_MESSAGE_ERROR: {
        GError* err = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &err, &debug);
        const std::string source = GST_OBJECT_NAME(GST_MESSAGE_SRC(message));
        {
          const std::lock_guard lock(impl->mutex);
          if (impl->fault.empty()) impl->fault = source + ": " + TakeErrorText(err, debug);
        }
        impl->changed.notify_all();
        if (impl->faultSink) impl->faultSink();
        break;
      }
      case GST_MESSAGE_EOS: {
        {
          const std::lock_guard lock(impl->mutex);
          impl->ended = true;
          if (impl->fault.empty()) impl->fault = "the camera's stream ended";
        }
        impl->changed.notify_all();
        if (impl->faultSink) impl->faultSink();
        break;
      }
      default:
        break;
    }
    return GST_BUS_DROP;
  }

  void NoteFragment(const std::string& location, std::int64_t rt, bool opened) {
    if (opened) {
      // The ring's file numbers wrap: a file opened again no longer holds its old span.
      std::erase_if(fragments, [&](const Fragment& f) { return f.location == location; });
      fragments.push_back({location, rt, rt, false});
      return;
    }
    for (Fragment& f : fragments) {
      if (f.location == location && !f.closed) {
        f.endRt = rt;
        f.closed = true;
      }
    }
  }

  bool AnyOpen() const {
    return std::any_of(fragments.begin(), fragments.end(),
                       [](const Fragment& f) { return !f.closed; });
  }

  // The closed files that hold running times in [fromRt, toRt], oldest first; true once the
  // newest of them reaches toRt.
  bool Covering(std::int64_t fromRt, std::int64_t toRt, std::vector<Fragment>& out) const {
    out.clear();
    bool reached = false;
    for (const Fragment& f : fragments) {
      if (!f.closed || f.endRt < fromRt || f.startRt > toRt) continue;
      out.push_back(f);
      if (f.endRt > toRt) reached = true;
    }
    return reached;
  }
};

RollingRecorder::RollingRecorder(RecorderOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

RollingRecorder::~RollingRecorder() {
  Stop();
}

void RollingRecorder::SetOptions(RecorderOptions options) {
  impl_->options = std::move(options);
}

void RollingRecorder::SetFaultSink(std::function<void()> sink) {
  impl_->faultSink = std::move(sink);
}

void RollingRecorder::Interrupt() {
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->interrupted = true;
  }
  impl_->changed.notify_all();
}

std::int64_t RollingRecorder::BytesPerSecond() const {
  std::vector<Fragment> closed;
  {
    const std::lock_guard lock(impl_->mutex);
    for (const Fragment& f : impl_->fragments) {
      if (f.closed) closed.push_back(f);
    }
  }
  std::int64_t bytes = 0;
  std::int64_t spanNs = 0;
  for (const Fragment& f : closed) {
    struct stat st {};
    if (stat(f.location.c_str(), &st) != 0 || f.endRt <= f.startRt) continue;
    bytes += st.st_size;
    spanNs += f.endRt - f.startRt;
  }
  return spanNs > 0 ? static_cast<std::int64_t>(static_cast<double>(bytes) * 1e9 /
                                                static_cast<double>(spanNs))
                    : 0;
}

bool RollingRecorder::Start(std::string& error) {
  InitOnce();
  Stop();
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->interrupted = false;
  }
  const RecorderOptions& o = impl_->options;
  if (mkdir(o.folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make the replay folder " + o.folder + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (lstat(o.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "the replay folder " + o.folder + " is not a folder";
    return false;
  }
  const std::int64_t fragmentMs = std::max<std::int64_t>(o.fragmentMs, 100);
  // More files than the time kept: one being written, one being read by a cut, and a few for
  // the short files that cuts' splits make.
  const std::int64_t files =
      (std::max<std::int64_t>(o.keepMs, 0) + fragmentMs - 1) / fragmentMs + 6;
  // A ring file holds whole frames only, each a key frame, so a cut is exact to the frame.
  const std::string encoding = o.sourceGivesJpeg ? " ! jpegparse ! identity name=zelvora_encoder"
                                                 : " ! videoconvert ! jpegenc quality=85 "
                                                   "name=zelvora_encoder";
  const std::string description =
      o.source + " ! queue max-size-buffers=0 max-size-bytes=0 max-size-time=2000000000" +
      encoding +
      " ! splitmuxsink name=zelvora_ring muxer-factory=matroskamux async-finalize=true "
      "max-size-time=" +
      std::to_string(fragmentMs * kNsPerMs) + " max-files=" + std::to_string(files);
  GError* parseError = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &parseError);
  if (parseError != nullptr) {
    if (pipeline != nullptr) gst_object_unref(pipeline);
    error = "the camera source cannot be used: " + TakeErrorText(parseError, nullptr);
    return false;
  }
  impl_->pipeline = pipeline;
  // The gate stamps edges on CLOCK_MONOTONIC: the frames are timed on the same clock.
  GstClock* clock = gst_system_clock_obtain();
  g_object_set(clock, "clock-type", GST_CLOCK_TYPE_MONOTONIC, nullptr);
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
  gst_object_unref(clock);

  impl_->ring = gst_bin_get_by_name(GST_BIN(pipeline), "zelvora_ring");
  // Paths are set as properties, never written into a description, where a quote would end them.
  const std::string location = o.folder + "/ring%05d.mkv";
  g_object_set(impl_->ring, "location", location.c_str(), nullptr);
  GstRef<GstElement> encoder(gst_bin_get_by_name(GST_BIN(pipeline), "zelvora_encoder"));
  GstRef<GstPad> pad(gst_element_get_static_pad(encoder.p, "src"));
  gst_pad_add_probe(pad.p, GST_PAD_PROBE_TYPE_BUFFER, &Impl::OnFrame, impl_.get(), nullptr);
  GstRef<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(pipeline)));
  gst_bus_set_sync_handler(bus.p, &Impl::OnMessage, impl_.get(), nullptr);

  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    const std::string fault = Fault();
    Stop();
    error = "the camera does not start" + (fault.empty() ? std::string() : ": " + fault);
    return false;
  }
  // Waits for PLAYING, when the base time is set; a live source reaches it at once.
  gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND);
  impl_->baseTime = static_cast<std::int64_t>(gst_element_get_base_time(pipeline));
  return true;
}

void RollingRecorder::Stop() {
  if (impl_->pipeline == nullptr) return;
  // End of stream first, so the open ring file gets its index; bounded, never a hang.
  gst_element_send_event(impl_->pipeline, gst_event_new_eos());
  {
    std::unique_lock lock(impl_->mutex);
    impl_->changed.wait_for(lock, std::chrono::seconds(2),
                            [&] { return impl_->ended || !impl_->fault.empty(); });
  }
  gst_element_set_state(impl_->pipeline, GST_STATE_NULL);
  if (impl_->ring != nullptr) gst_object_unref(impl_->ring);
  gst_object_unref(impl_->pipeline);
  impl_->ring = nullptr;
  impl_->pipeline = nullptr;
  const std::lock_guard lock(impl_->mutex);
  impl_->fragments.clear();
  impl_->newestRt = -1;
  impl_->fault.clear();
  impl_->ended = false;
}

std::int64_t RollingRecorder::NewestFrameNs() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->newestRt < 0 ? 0 : impl_->ToMonotonic(impl_->newestRt);
}

std::string RollingRecorder::Fault() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->fault;
}

bool RollingRecorder::SetSourceProperty(const std::string& element, const std::string& property,
                                        const std::string& value) {
  if (impl_->pipeline == nullptr) return false;
  GstRef<GstElement> e(gst_bin_get_by_name(GST_BIN(impl_->pipeline), element.c_str()));
  if (e.p == nullptr ||
      g_object_class_find_property(G_OBJECT_GET_CLASS(e.p), property.c_str()) == nullptr) {
    return false;
  }
  gst_util_set_object_arg(G_OBJECT(e.p), property.c_str(), value.c_str());
  return true;
}

namespace {

// Copies the frames of one ring file whose running time is in [fromRt, toRt] into `into`,
// re-stamped to clip time (running time - clipStartRt).
bool CopyFrames(const std::string& location, std::int64_t fromRt, std::int64_t toRt,
                std::int64_t clipStartRt, GstElement* into, bool& capsSet, ClipCut& cut,
                std::int64_t toMonotonicOffset, std::string& error) {
  GError* parseError = nullptr;
  GstElement* reader = gst_parse_launch(
      "filesrc name=file ! matroskademux ! appsink name=frames sync=false", &parseError);
  if (parseError != nullptr) {
    if (reader != nullptr) gst_object_unref(reader);
    error = "cannot read " + location + ": " + TakeErrorText(parseError, nullptr);
    return false;
  }
  GstRef<GstElement> guard(reader);
  GstRef<GstElement> sink(gst_bin_get_by_name(GST_BIN(reader), "frames"));
  GstRef<GstElement> file(gst_bin_get_by_name(GST_BIN(reader), "file"));
  g_object_set(file.p, "location", location.c_str(), nullptr);
  gst_element_set_state(reader, GST_STATE_PLAYING);
  bool ok = true;
  for (;;) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.p), 2 * GST_SECOND);
    if (sample == nullptr) {
      if (!gst_app_sink_is_eos(GST_APP_SINK(sink.p))) {
        error = "cannot read " + location;
        ok = false;
      }
      break;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer != nullptr && GST_BUFFER_PTS_IS_VALID(buffer)) {
      const auto rt = static_cast<std::int64_t>(GST_BUFFER_PTS(buffer));
      if (rt >= fromRt && rt <= toRt) {
        if (!capsSet) {
          gst_app_src_set_caps(GST_APP_SRC(into), gst_sample_get_caps(sample));
          capsSet = true;
        }
        GstBuffer* copy = gst_buffer_copy(buffer);  // shares the frame's memory, no copy of it
        GST_BUFFER_PTS(copy) = static_cast<GstClockTime>(rt - clipStartRt);
        GST_BUFFER_DTS(copy) = GST_BUFFER_PTS(copy);
        if (cut.frames == 0) cut.firstFrameNs = rt + toMonotonicOffset;
        cut.lastFrameNs = rt + toMonotonicOffset;
        ++cut.frames;
        if (gst_app_src_push_buffer(GST_APP_SRC(into), copy) != GST_FLOW_OK) {
          error = "the clip's writer stopped";
          ok = false;
          gst_sample_unref(sample);
          break;
        }
      }
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(reader, GST_STATE_NULL);
  return ok;
}

// Renames `from` to `to` unless `to` names something already (then false, errno EEXIST).
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without it: a second link made only where none is, then the first removed.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

// The marks as the clip's chapters, in clip time (0 at `startNs`), one frame's moment each.
void SetMarks(GstElement* muxer, const std::vector<ClipMark>& marks, std::int64_t startNs) {
  GstToc* toc = gst_toc_new(GST_TOC_SCOPE_GLOBAL);
  GstTocEntry* edition = gst_toc_entry_new(GST_TOC_ENTRY_TYPE_EDITION, "marks");
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const std::string uid = "mark" + std::to_string(i);
    GstTocEntry* chapter = gst_toc_entry_new(GST_TOC_ENTRY_TYPE_CHAPTER, uid.c_str());
    const std::int64_t at = std::max<std::int64_t>(marks[i].atNs - startNs, 0);
    gst_toc_entry_set_start_stop_times(chapter, at, at + kNsPerMs);
    gst_toc_entry_set_tags(chapter,
                           gst_tag_list_new(GST_TAG_TITLE, marks[i].name.c_str(), nullptr));
    gst_toc_entry_append_sub_entry(edition, chapter);
  }
  gst_toc_append_entry(toc, edition);
  gst_toc_setter_set_toc(GST_TOC_SETTER(muxer), toc);
  gst_toc_unref(toc);
}

}  // namespace

bool ReadClipMarks(const std::string& path, std::vector<ClipMark>& marks, std::string& error) {
  InitOnce();
  marks.clear();
  gst::ClipFile file;
  // Only the header is read, but a clip's size is bounded as ReadClip bounds it.
  if (!file.Open(path, std::uint64_t{4} << 30, error)) return false;
  GError* parseError = nullptr;
  GstElement* reader = gst_parse_launch("fdsrc name=file ! matroskademux ! fakesink", &parseError);
  if (parseError != nullptr) {
    if (reader != nullptr) gst_object_unref(reader);
    error = "cannot read " + path + ": " + TakeErrorText(parseError, nullptr);
    return false;
  }
  GstRef<GstElement> guard(reader);
  GstRef<GstElement> source(gst_bin_get_by_name(GST_BIN(reader), "file"));
  g_object_set(source.p, "fd", file.Fd(), nullptr);
  GstRef<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(reader)));
  // The demuxer tells the chapters while it reads the header, before it is ready to play.
  gst_element_set_state(reader, GST_STATE_PAUSED);
  bool ok = true;
  for (;;) {
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus.p, 5 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_TOC | GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
    if (message == nullptr) {
      error = "cannot read " + path + ": no answer";
      ok = false;
      break;
    }
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_ERROR) {
      GError* err = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &err, &debug);
      error = "cannot read " + path + ": " + TakeErrorText(err, debug);
      ok = false;
    } else if (type == GST_MESSAGE_TOC) {
      GstToc* toc = nullptr;
      gboolean updated = FALSE;
      gst_message_parse_toc(message, &toc, &updated);
      marks = gst::MarksOf(toc);
      gst_toc_unref(toc);
    }
    gst_message_unref(message);
    if (type != GST_MESSAGE_TOC) break;
  }
  // A mark past the clip's end (its length is in the header) is not a moment of it.
  gint64 lengthNs = -1;
  if (ok && gst_element_query_duration(reader, GST_FORMAT_TIME, &lengthNs) && lengthNs >= 0) {
    std::erase_if(marks,
                  [&](const ClipMark& m) { return m.atNs > lengthNs + gst::kMarkPastEndNs; });
  }
  gst_element_set_state(reader, GST_STATE_NULL);
  if (!ok) marks.clear();
  return ok;
}

bool RollingRecorder::Cut(std::int64_t fromNs, std::int64_t toNs, const std::string& outPath,
                          ClipCut& cut, std::string& error, std::int64_t timeoutMs,
                          const std::vector<ClipMark>& marks) {
  cut = ClipCut{};
  if (impl_->pipeline == nullptr) {
    error = "the camera is not recording";
    return false;
  }
  // Running time of the gate clock's moments: the reverse of ToMonotonic.
  const std::int64_t offset = impl_->baseTime - impl_->options.cameraDelayMs * kNsPerMs;
  const std::int64_t fromRt = fromNs - offset;
  const std::int64_t toRt = toNs - offset;
  std::vector<Fragment> files;
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The ring file that holds toRt is closed right after it, not at its natural end: the ring
    // splits at the first frame past toRt. Asked by time, not "now": the ring holds back frames
    // before it writes them, so a split asked now may fall before toRt, a whole file early.
    std::unique_lock lock(impl_->mutex);
    if (impl_->interrupted) {
      error = "the replay stopped";
      return false;
    }
    if (impl_->fault.empty() && !impl_->Covering(fromRt, toRt, files)) {
      lock.unlock();  // the ring may report on this thread
      g_signal_emit_by_name(impl_->ring, "split-at-running-time",
                            static_cast<guint64>(std::max<std::int64_t>(toRt + 1, 0)));
      lock.lock();
    }
    // After a fault the source's end of stream still closes the file being written, a moment
    // later: its frames, the last before the camera went, are waited for, briefly.
    auto faultDeadline = std::chrono::steady_clock::time_point::max();
    while (!impl_->interrupted) {
      if (impl_->fault.empty() ? impl_->Covering(fromRt, toRt, files) : !impl_->AnyOpen()) break;
      if (!impl_->fault.empty() && faultDeadline == std::chrono::steady_clock::time_point::max()) {
        faultDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      }
      if (impl_->changed.wait_until(lock, std::min(deadline, faultDeadline)) ==
          std::cv_status::timeout) {
        break;
      }
    }
    if (impl_->interrupted) {
      error = "the replay stopped";
      return false;
    }
    if (!impl_->Covering(fromRt, toRt, files)) {
      const bool late = std::chrono::steady_clock::now() >= deadline;
      error = !impl_->fault.empty() ? impl_->fault
              : late                ? "the clip's frames did not reach the disk in time"
                                    : "the ring no longer holds the clip's frames";
      // With a fault, the frames already closed in files are still cut: better part than none.
      if (files.empty() || impl_->fault.empty()) return false;
    }
  }

  const std::string temporary = outPath + ".part";
  // Made new, never through a link, never over a file: the descriptor goes to the writer.
  const int fd =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot write the clip " + temporary + ": " + std::strerror(errno);
    return false;
  }
  struct FdGuard {
    int fd;
    ~FdGuard() { close(fd); }
  } fdGuard{fd};
  GError* parseError = nullptr;
  GstElement* writer = gst_parse_launch(
      "appsrc name=frames format=time is-live=false ! matroskamux name=muxer ! fdsink name=file "
      "sync=false",
      &parseError);
  if (parseError != nullptr) {
    if (writer != nullptr) gst_object_unref(writer);
    unlink(temporary.c_str());
    error = "cannot write the clip: " + TakeErrorText(parseError, nullptr);
    return false;
  }
  GstRef<GstElement> guard(writer);
  GstRef<GstElement> source(gst_bin_get_by_name(GST_BIN(writer), "frames"));
  GstRef<GstElement> file(gst_bin_get_by_name(GST_BIN(writer), "file"));
  g_object_set(file.p, "fd", fd, nullptr);
  if (!marks.empty()) {
    GstRef<GstElement> muxer(gst_bin_get_by_name(GST_BIN(writer), "muxer"));
    SetMarks(muxer.p, marks, fromNs);
  }
  // The frames go in as fast as they are read; the queue is the clip, a few MB at most.
  g_object_set(source.p, "max-bytes", static_cast<guint64>(0), "block", FALSE, nullptr);
  gst_element_set_state(writer, GST_STATE_PLAYING);
  bool capsSet = false;
  bool ok = true;
  for (const Fragment& f : files) {
    if (!CopyFrames(f.location, fromRt, toRt, fromRt, source.p, capsSet, cut, offset, error)) {
      ok = false;
      break;
    }
  }
  gst_app_src_end_of_stream(GST_APP_SRC(source.p));
  GstRef<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(writer)));
  GstMessage* end = gst_bus_timed_pop_filtered(
      bus.p, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (end == nullptr) {
    ok = false;
    error = "the clip was not finished in time";
  } else {
    if (GST_MESSAGE_TYPE(end) == GST_MESSAGE_ERROR) {
      GError* err = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(end, &err, &debug);
      error = "cannot write the clip: " + TakeErrorText(err, debug);
      ok = false;
    }
    gst_message_unref(end);
  }
  gst_element_set_state(writer, GST_STATE_NULL);
  if (ok && cut.frames == 0) {
    error = "the ring holds none of the clip's frames";
    ok = false;
  }
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  if (!RenameNoReplace(temporary, outPath)) {
    error = "cannot name the clip " + outPath + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  cut.path = outPath;
  cut.startNs = fromNs;
  return true;
}

}  // namespace zelvora
