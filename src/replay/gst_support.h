// What this library's GStreamer code shares: one initialisation, owned references, error text,
// and the hostile-file checks every reader of a clip makes. Only this library's .cpp files
// include it: it brings GStreamer's headers.
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rolling_recorder.h"

namespace zelvora::gst {

inline constexpr std::int64_t kNsPerMs = 1'000'000;
// A clip's marks as read from a file of unknown origin: no more, and no longer titles, than
// ours ever write.
inline constexpr std::size_t kMaxMarks = 16;
inline constexpr std::size_t kMaxMarkTitle = 64;
// A mark this far past the clip's end is not a moment of it.
inline constexpr std::int64_t kMarkPastEndNs = 1'000 * kNsPerMs;

void InitOnce();

// Owns one reference of a GStreamer object.
template <typename T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  explicit Ref(T* t) : p(t) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (p != nullptr) gst_object_unref(p);
  }
};

// The message of `err` (freed with `debug`).
std::string TakeErrorText(GError* err, gchar* debug);

// A clip file opened for reading: a regular file (a link is not followed), at most `maxBytes`.
// The descriptor is closed with the object.
class ClipFile {
 public:
  ClipFile() = default;
  ~ClipFile();
  ClipFile(const ClipFile&) = delete;
  ClipFile& operator=(const ClipFile&) = delete;
  bool Open(const std::string& path, std::uint64_t maxBytes, std::string& error);
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The chapters of `toc` as marks, in clip time: at most kMaxMarks, those with a title longer
// than kMaxMarkTitle or a negative time left out.
std::vector<ClipMark> MarksOf(const GstToc* toc);

}  // namespace zelvora::gst
