// The camera the replay records: a V4L2 device in one of its modes, or a whole GStreamer source
// description (an IP camera), turned into the source the rolling recorder takes.
#pragma once

#include <string>
#include <vector>

namespace zelvora {

// A camera mode as the settings write it: "1280x720@60 MJPEG" or "640x480@30 RAW".
struct CameraMode {
  int width = 0;
  int height = 0;
  int fps = 0;
  bool mjpeg = false;
};
bool ParseCameraMode(const std::string& text, CameraMode& mode, std::string& error);
std::string CameraModeText(const CameraMode& mode);

struct CameraChoice {
  std::string device;    // "/dev/video0"
  std::string mode;      // as ParseCameraMode reads it
  std::string pipeline;  // a whole source description; wins over the device when not empty
};

struct CameraSource {
  std::string description;  // for RecorderOptions::source
  bool givesJpeg = false;   // for RecorderOptions::sourceGivesJpeg
  std::string name;         // for people: "/dev/video0 1280x720@60 MJPEG", "pipeline"
};

// The source for `choice`; false, with `error` said plainly, when the device is not a video
// device (checked without following a link) or the mode or the description cannot be used.
bool CameraSourceOf(const CameraChoice& choice, CameraSource& source, std::string& error);

// The description of a V4L2 device's source in `mode`; `device` must be a plain /dev path.
std::string V4l2SourceDescription(const std::string& device, const CameraMode& mode);

// The modes a V4L2 device offers (for the settings' choice). Slow: never on the GUI thread.
std::vector<CameraMode> ListCameraModes(const std::string& device);

}  // namespace zelvora
