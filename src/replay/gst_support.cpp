#include "gst_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace zelvora::gst {

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

std::string TakeErrorText(GError* err, gchar* debug) {
  std::string text = err != nullptr ? err->message : "unknown error";
  if (err != nullptr) g_error_free(err);
  g_free(debug);
  return text;
}

ClipFile::~ClipFile() {
  if (fd_ >= 0) close(fd_);
}

bool ClipFile::Open(const std::string& path, std::uint64_t maxBytes, std::string& error) {
  // Non-blocking, so a FIFO put in a clip's place cannot hang the open; fstat refuses it next.
  fd_ = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) {
    error = errno == ELOOP ? path + " is a link, not a clip"
                           : "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + " is not a clip (not a regular file)";
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
    error = path + " is too large for a clip (" + std::to_string(st.st_size >> 20) + " MiB)";
    return false;
  }
  // Reads block as on any file from here on.
  const int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

std::vector<ClipMark> MarksOf(const GstToc* toc) {
  std::vector<ClipMark> marks;
  // A hostile file may nest chapters in many editions: the walk stops at the bound either way.
  std::size_t seen = 0;
  for (GList* e = gst_toc_get_entries(toc); e != nullptr && seen < kMaxMarks; e = e->next) {
    for (GList* c = gst_toc_entry_get_sub_entries(static_cast<GstTocEntry*>(e->data));
         c != nullptr && seen < kMaxMarks; c = c->next, ++seen) {
      auto* chapter = static_cast<GstTocEntry*>(c->data);
      gint64 start = -1;
      gint64 stop = -1;
      if (!gst_toc_entry_get_start_stop_times(chapter, &start, &stop) || start < 0) continue;
      gchar* title = nullptr;
      const GstTagList* tags = gst_toc_entry_get_tags(chapter);
      if (tags != nullptr) gst_tag_list_get_string(tags, GST_TAG_TITLE, &title);
      std::string name = title != nullptr ? title : "";
      g_free(title);
      if (name.size() > kMaxMarkTitle) continue;
      marks.push_back({std::move(name), start});
    }
  }
  return marks;
}

}  // namespace zelvora::gst
