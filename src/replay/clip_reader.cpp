#include "clip_reader.h"

#include <gst/app/gstappsink.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "gst_support.h"

namespace zelvora {
namespace {

using gst::TakeErrorText;

using gst::kMarkPastEndNs;
// What each frame costs besides its bytes, counted against the bound, so a clip of countless
// empty frames is bounded too.
constexpr std::size_t kFrameOverhead = 64;
constexpr int kMaxSide = 16'384;

struct Frame {
  std::int64_t ptsNs = 0;
  GstBuffer* buffer = nullptr;  // borrowed for the call
};

// What ReadFrames found besides the frames.
struct ClipHeader {
  std::vector<ClipMark> marks;
  int width = 0;
  int height = 0;
};

bool SizeOf(GstSample* sample, ClipHeader& header, std::string& error) {
  const GstCaps* caps = gst_sample_get_caps(sample);
  const GstStructure* s =
      caps != nullptr && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
  int width = 0;
  int height = 0;
  if (s == nullptr || !gst_structure_has_name(s, "image/jpeg") ||
      !gst_structure_get_int(s, "width", &width) || !gst_structure_get_int(s, "height", &height) ||
      width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    error = "its frames are not JPEG pictures of a known size";
    return false;
  }
  header.width = width;
  header.height = height;
  return true;
}

// Demuxes the clip at `path` (never decoding a frame) and hands each frame, in order, to
// `onFrame`, which returns false to stop early. The file is opened here (a regular file, no
// link followed, at most `maxBytes`) and GStreamer reads that descriptor, never the name.
bool ReadFrames(const std::string& path, std::size_t maxBytes, ClipHeader& header,
                const std::function<bool(const Frame&)>& onFrame, std::string& error) {
  gst::InitOnce();
  header = {};
  gst::ClipFile file;
  if (!file.Open(path, maxBytes, error)) return false;
  GError* parseError = nullptr;
  // Bounded queues: the demuxer waits for the reader, so memory stays a few frames.
  GstElement* reader = gst_parse_launch(
      "fdsrc name=file blocksize=262144 ! matroskademux max-gap-time=0 ! "
      "appsink name=frames sync=false max-buffers=16 caps=image/jpeg",
      &parseError);
  if (parseError != nullptr) {
    if (reader != nullptr) gst_object_unref(reader);
    error = "cannot read " + path + ": " + TakeErrorText(parseError, nullptr);
    return false;
  }
  gst::Ref<GstElement> guard(reader);
  gst::Ref<GstElement> source(gst_bin_get_by_name(GST_BIN(reader), "file"));
  gst::Ref<GstElement> sink(gst_bin_get_by_name(GST_BIN(reader), "frames"));
  g_object_set(source.p, "fd", file.Fd(), nullptr);
  gst::Ref<GstBus> bus(gst_pipeline_get_bus(GST_PIPELINE(reader)));
  gst_element_set_state(reader, GST_STATE_PLAYING);

  std::string why;
  std::string demuxError;  // the first error the reader posted
  // The demuxer's errors and its chapters, as it posts them while reading.
  const auto drain = [&] {
    while (GstMessage* message = gst_bus_pop_filtered(
               bus.p, static_cast<GstMessageType>(GST_MESSAGE_TOC | GST_MESSAGE_ERROR))) {
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* err = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &err, &debug);
        const std::string text = TakeErrorText(err, debug);
        if (demuxError.empty()) demuxError = text;
      } else {
        GstToc* toc = nullptr;
        gboolean updated = FALSE;
        gst_message_parse_toc(message, &toc, &updated);
        header.marks = gst::MarksOf(toc);
        gst_toc_unref(toc);
      }
      gst_message_unref(message);
    }
  };
  bool stopped = false;
  std::int64_t lastPts = -1;
  // A reader that fails never reaches the sink: its error on the bus ends the wait, short
  // waits in turn, and one that stalls for 5 s is given up.
  gint64 quietSince = g_get_monotonic_time();
  while (why.empty() && !stopped) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.p), 50 * GST_MSECOND);
    if (sample == nullptr) {
      if (gst_app_sink_is_eos(GST_APP_SINK(sink.p))) break;
      drain();
      if (!demuxError.empty()) break;
      if (g_get_monotonic_time() - quietSince > 5 * G_USEC_PER_SEC) {
        why = "it cannot be read as a clip (no answer)";
      }
      continue;
    }
    quietSince = g_get_monotonic_time();
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (header.width == 0 && !SizeOf(sample, header, why)) {
      gst_sample_unref(sample);
      break;
    }
    if (buffer != nullptr && GST_BUFFER_PTS_IS_VALID(buffer)) {
      const auto pts = static_cast<std::int64_t>(GST_BUFFER_PTS(buffer));
      if (pts < lastPts) {
        why = "its frames are out of order";
      } else {
        lastPts = pts;
        stopped = !onFrame({pts, buffer});
      }
    }
    gst_sample_unref(sample);
  }
  drain();
  if (why.empty() && !stopped && !demuxError.empty()) why = demuxError;
  gst_element_set_state(reader, GST_STATE_NULL);
  if (why.empty() && header.width == 0) why = "it holds no frames";
  if (!why.empty()) {
    error = "cannot read " + path + ": " + why;
    header = {};
    return false;
  }
  // Marks outside the clip's frames are not moments of it.
  std::erase_if(header.marks,
                [&](const ClipMark& m) { return m.atNs < 0 || m.atNs > lastPts + kMarkPastEndNs; });
  return true;
}

}  // namespace

bool ReadClip(const std::string& path, ClipFrames& clip, std::string& error, std::size_t maxBytes) {
  clip = {};
  std::size_t used = 0;
  bool tooLarge = false;
  ClipHeader header;
  const bool ok = ReadFrames(
      path, maxBytes, header,
      [&](const Frame& f) {
        const gsize size = gst_buffer_get_size(f.buffer);
        used += size + kFrameOverhead;
        if (used > maxBytes) {
          tooLarge = true;
          return false;
        }
        std::vector<std::uint8_t> bytes(size);
        gst_buffer_extract(f.buffer, 0, bytes.data(), size);
        clip.ptsNs.push_back(f.ptsNs);
        clip.jpeg.push_back(std::move(bytes));
        return true;
      },
      error);
  if (ok && tooLarge) error = "cannot read " + path + ": its frames are too large for a clip";
  if (!ok || tooLarge) {
    clip = {};
    return false;
  }
  clip.marks = std::move(header.marks);
  clip.width = header.width;
  clip.height = header.height;
  return true;
}

std::size_t NearestFrame(const ClipFrames& clip, std::int64_t atNs) {
  const std::vector<std::int64_t>& t = clip.ptsNs;
  if (t.empty()) return 0;
  const auto after = std::lower_bound(t.begin(), t.end(), atNs);
  if (after == t.begin()) return 0;
  if (after == t.end()) return t.size() - 1;
  const auto i = static_cast<std::size_t>(after - t.begin());
  // The earlier frame on a tie.
  return atNs - t[i - 1] <= *after - atNs ? i - 1 : i;
}

bool ReadExitStill(const std::string& path, std::vector<std::uint8_t>& jpeg, std::string& error) {
  jpeg.clear();
  // The marks first (the header only), then the frames up to just past the exit mark: the
  // still of a long clip is found without holding its frames.
  std::vector<ClipMark> marks;
  if (!ReadClipMarks(path, marks, error)) return false;
  const auto exit = std::find_if(marks.rbegin(), marks.rend(),
                                 [](const ClipMark& m) { return m.name == "exit"; });
  if (exit == marks.rend()) {
    error = path + " has no exit mark";
    return false;
  }
  const std::int64_t atNs = exit->atNs;
  std::int64_t bestDistance = -1;
  std::int64_t lastNs = 0;
  ClipHeader header;
  const bool ok = ReadFrames(
      path, std::size_t{4} << 30, header,
      [&](const Frame& f) {
        lastNs = f.ptsNs;
        const std::int64_t distance = f.ptsNs >= atNs ? f.ptsNs - atNs : atNs - f.ptsNs;
        // Strictly nearer only: the earlier frame wins a tie, as NearestFrame has it.
        if (bestDistance < 0 || distance < bestDistance) {
          bestDistance = distance;
          const gsize size = gst_buffer_get_size(f.buffer);
          jpeg.resize(size);
          gst_buffer_extract(f.buffer, 0, jpeg.data(), size);
        }
        return f.ptsNs < atNs;  // the first frame at or past the mark is the last candidate
      },
      error);
  if (!ok) {
    jpeg.clear();
    return false;
  }
  if (jpeg.empty() || atNs > lastNs + kMarkPastEndNs) {
    jpeg.clear();
    error = path + " has no frame at its exit mark";
    return false;
  }
  return true;
}

}  // namespace zelvora
