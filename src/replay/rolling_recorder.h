// The camera's rolling buffer: a live video source recorded, as JPEG frames, into a ring of short
// files on disk, and clips cut from it for moments on the gate clock (CLOCK_MONOTONIC), copied
// frame by frame, never re-encoded. GStreamer stays inside this library: nothing here includes
// its headers, so the rest of the program builds and tests without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelvora {

struct RecorderOptions {
  // A GStreamer source description that gives raw video, e.g. "v4l2src device=/dev/video0 !
  // video/x-raw,width=1280,height=720,framerate=60/1" or "videotestsrc is-live=true".
  std::string source;
  // The source gives JPEG frames already (a camera's MJPEG mode): they are kept as they come,
  // with no decoding or encoding of ours.
  bool sourceGivesJpeg = false;
  std::string folder;               // the ring's files; made if missing
  std::int64_t keepMs = 20'000;     // how far back the ring reaches, at least
  std::int64_t fragmentMs = 1'000;  // one ring file's length
  std::int64_t cameraDelayMs = 0;   // the camera's own latency, taken off each frame's time
};

// A clip written by Cut. Clip time 0 is `startNs` on the monotonic clock, so a moment `t` of
// the gate clock is at `t - startNs` in the clip.
struct ClipCut {
  std::string path;
  std::int64_t startNs = 0;
  std::int64_t firstFrameNs = 0;  // the first and last frame's capture time
  std::int64_t lastFrameNs = 0;
  std::size_t frames = 0;
};

// A moment marked in a clip (the entry and exit edges), kept in the clip itself as a Matroska
// chapter, so a player of ours finds it again in any clip. `atNs` is on the monotonic clock when
// given to Cut, and in clip time when read back.
struct ClipMark {
  std::string name;
  std::int64_t atNs = 0;
};

// The marks kept in a clip, in clip time, in their order there. False, with `error`, when the
// file cannot be read as a clip; a clip with no marks gives none.
bool ReadClipMarks(const std::string& path, std::vector<ClipMark>& marks, std::string& error);

/// @brief Records a live source into the ring on GStreamer's own threads and cuts clips from it.
class RollingRecorder {
 public:
  explicit RollingRecorder(RecorderOptions options);
  ~RollingRecorder();
  RollingRecorder(const RollingRecorder&) = delete;
  RollingRecorder& operator=(const RollingRecorder&) = delete;

  // Builds the pipeline and starts recording; false, with `error` said plainly, when the source
  // or the folder cannot be used.
  bool Start(std::string& error);
  // Stops recording and closes the open ring file; never blocks for long.
  void Stop();

  // The newest recorded frame's capture time on the monotonic clock; 0 before the first.
  std::int64_t NewestFrameNs() const;
  // Why recording stopped (the source gone, the disk full...), "" while it goes on.
  std::string Fault() const;

  // The options the next Start takes (a restart after the camera was lost, a longer ring).
  void SetOptions(RecorderOptions options);
  // Called on GStreamer's thread when a fault (Fault() no longer "") comes; an empty function
  // stops the calls. Set it while not recording.
  void SetFaultSink(std::function<void()> sink);
  // Bytes a second of recording takes, as the ring's closed files measure it; 0 before one closed.
  std::int64_t BytesPerSecond() const;
  // A Cut that waits for its frames, and any Cut until the next Start, fails at once: for a
  // shutdown from another thread.
  void Interrupt();

  // Sets a property of the source's element named `element` while recording (a camera's
  // exposure, a test pattern), from its text form. False when there is no such element.
  bool SetSourceProperty(const std::string& element, const std::string& property,
                         const std::string& value);

  // Writes the frames captured in [fromNs, toNs] into the Matroska file `outPath` (through the
  // temporary name `outPath`.part, made new, so a crash leaves no half clip under that name),
  // with `marks` (monotonic times) as its chapters. Never replaces a file: a file (or link)
  // named `outPath` or `outPath`.part already makes it fail. Waits up to `timeoutMs` for the frames
  // up to `toNs` to reach the disk. Blocks: call it on a thread of its own.
  bool Cut(std::int64_t fromNs, std::int64_t toNs, const std::string& outPath, ClipCut& cut,
           std::string& error, std::int64_t timeoutMs = 5'000,
           const std::vector<ClipMark>& marks = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zelvora
