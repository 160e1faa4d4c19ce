/*
 * Turns the settings' camera choice into the source description the rolling recorder takes, and
 * lists the modes a V4L2 device offers. A non-blank pipeline text is passed through with only its
 * size and NUL bytes checked. Otherwise the mode text is parsed, the device path is resolved
 * through links, and the resolved path must be plain, a character device and report video capture
 * before it goes into a v4l2src description with caps built from the mode. Mode listing asks
 * GStreamer's device monitor separately and needs no prior call.
 */
#include "camera_source.h"

#include <fcntl.h>
#include <gst/gst.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace zelvora {

namespace {

// Bounds the user's own pipeline text; a longer one is refused before anything else is checked.
constexpr std::size_t kMaxPipelineBytes = 4096;
// Bounds the device path both before resolving it and after, in PlainDevicePath.
constexpr std::size_t kMaxDeviceBytes = 255;

// Reads a decimal number at the front of `text` and consumes it only on success. With "1280x720"
// and 16..7680, `value` becomes 1280 and "x720" is left. A missing or out-of-range number leaves
// `text` unconsumed.
bool ReadNumber(std::string_view& text, int min, int max, int& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end == text.data() || value < min || value > max) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

// Consumes one expected character; false and nothing consumed otherwise.
bool Take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  // Converting through unsigned char keeps std::toupper defined for bytes above 127.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

// A device path goes into the source's description as it stands, so only names made of these
// characters are taken: nothing in them can end the property or start another element.
bool PlainDevicePath(const std::string& path) {
  // Six bytes at least: "/dev/" plus one more character.
  if (path.size() < 6 || path.size() > kMaxDeviceBytes || path.rfind("/dev/", 0) != 0) {
    return false;
  }
  // Parent steps are refused even though every character in them is allowed below.
  if (path.find("/../") != std::string::npos || path.ends_with("/..")) return false;
  return std::all_of(path.begin(), path.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '/' || c == '_' || c == '-' || c == '.' || c == ':';
  });
}

// The caps a mode asks of a V4L2 device.
std::string ModeCaps(const CameraMode& mode) {
  // For 1280x720 at 60 in MJPEG this gives "image/jpeg,width=1280,height=720,framerate=60/1".
  return std::string(mode.mjpeg ? "image/jpeg" : "video/x-raw") +
         ",width=" + std::to_string(mode.width) + ",height=" + std::to_string(mode.height) +
         ",framerate=" + std::to_string(mode.fps) + "/1";
}

void InitGstreamerOnce() {
  static std::once_flag once;
  // call_once makes gst_init run a single time even when several threads list modes at once.
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

}  // namespace

// Outer spaces are trimmed, then WIDTHxHEIGHT@FPS, at least one space and the format in any case.
// " 640x480@30 raw " gives 640, 480, 30, RAW, while "1280x720@60MJPEG" fails for want of the
// space. `mode` is written only on success.
bool ParseCameraMode(const std::string& text, CameraMode& mode, std::string& error) {
  std::string_view rest(text);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  CameraMode read;
  const bool sizeRead = ReadNumber(rest, 16, 7680, read.width) && Take(rest, 'x') &&
                        ReadNumber(rest, 16, 4320, read.height) && Take(rest, '@') &&
                        ReadNumber(rest, 1, 240, read.fps);
  if (sizeRead && Take(rest, ' ')) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::string format = Upper(rest);
    if (format == "MJPEG" || format == "RAW") {
      read.mjpeg = format == "MJPEG";
      mode = read;
      return true;
    }
  }
  // At most 64 bytes of the user's text are quoted back.
  error = "the camera mode \"" + text.substr(0, 64) +
          "\" is not of the form 1280x720@60 MJPEG (or RAW): 16 to 7680 by 16 to 4320 pixels, "
          "1 to 240 frames a second";
  return false;
}

std::string CameraModeText(const CameraMode& mode) {
  return std::to_string(mode.width) + "x" + std::to_string(mode.height) + "@" +
         std::to_string(mode.fps) + (mode.mjpeg ? " MJPEG" : " RAW");
}

bool CameraSourceOf(const CameraChoice& choice, CameraSource& source, std::string& error) {
  // A pipeline of blanks only counts as none, so the device is used.
  const bool hasPipeline = std::any_of(choice.pipeline.begin(), choice.pipeline.end(),
                                       [](unsigned char c) { return !std::isspace(c); });
  if (hasPipeline) {
    // The user's own description of a camera (an IP camera's source), taken as written: only
    // its size is bounded, and the recorder refuses one that does not build.
    if (choice.pipeline.size() > kMaxPipelineBytes ||
        choice.pipeline.find('\0') != std::string::npos) {
      error = "the camera pipeline is longer than 4096 bytes";
      return false;
    }
    source = {choice.pipeline, false, "pipeline"};
    return true;
  }
  CameraMode mode;
  if (!ParseCameraMode(choice.mode, mode, error)) return false;
  if (choice.device.empty()) {
    error = "no camera device is set";
    return false;
  }
  // A stable name under /dev/v4l/by-id is a link: the device it names is what is used.
  char resolved[PATH_MAX];
  // realpath follows links, so every check below applies to the device actually named, not to the
  // link.
  if (choice.device.size() > kMaxDeviceBytes ||
      ::realpath(choice.device.c_str(), resolved) == nullptr) {
    error = "the camera " + choice.device.substr(0, kMaxDeviceBytes) + " is not there";
    return false;
  }
  const std::string device(resolved);
  struct stat st {};
  // The resolved path must still be plain enough to be written into the description and must be a
  // character device.
  if (!PlainDevicePath(device) || ::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
    error = "the camera " + choice.device + " is not a device under /dev";
    return false;
  }
  // Only a device that says it captures video: a serial port or /dev/null never records.
  const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "the camera " + choice.device + " cannot be opened";
    return false;
  }
  v4l2_capability caps{};
  // When the driver sets V4L2_CAP_DEVICE_CAPS, device_caps describes this node alone, while
  // capabilities covers the whole physical device.
  const bool video = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 &&
                     ((caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                          ? (caps.device_caps & V4L2_CAP_VIDEO_CAPTURE) != 0
                          : (caps.capabilities & V4L2_CAP_VIDEO_CAPTURE) != 0);
  ::close(fd);
  if (!video) {
    error = "the camera " + choice.device + " is not a video capture device";
    return false;
  }
  // The description uses the resolved path; the name shown to people keeps the path as given.
  source = {V4l2SourceDescription(device, mode), mode.mjpeg,
            choice.device + " " + CameraModeText(mode)};
  return true;
}

std::string V4l2SourceDescription(const std::string& device, const CameraMode& mode) {
  return "v4l2src device=" + device + " ! " + ModeCaps(mode);
}

std::vector<CameraMode> ListCameraModes(const std::string& device) {
  InitGstreamerOnce();
  std::vector<CameraMode> modes;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* d = devices; d != nullptr; d = d->next) {
    auto* dev = static_cast<GstDevice*>(d->data);
    GstStructure* props = gst_device_get_properties(dev);
    const gchar* path = props ? gst_structure_get_string(props, "device.path") : nullptr;
    // The device is matched by exact string equality with its reported path, so a link name that
    // differs finds no modes and the list comes back empty.
    const bool ours = path != nullptr && device == path;
    if (props) gst_structure_free(props);
    if (!ours) continue;
    GstCaps* caps = gst_device_get_caps(dev);
    for (guint i = 0; caps && i < gst_caps_get_size(caps); ++i) {
      const GstStructure* s = gst_caps_get_structure(caps, i);
      CameraMode mode;
      mode.mjpeg = gst_structure_has_name(s, "image/jpeg");
      if (!mode.mjpeg && !gst_structure_has_name(s, "video/x-raw")) continue;
      if (!gst_structure_get_int(s, "width", &mode.width) ||
          !gst_structure_get_int(s, "height", &mode.height)) {
        continue;
      }
      // A list of rates: each whole rate is a mode of its own.
      const GValue* rates = gst_structure_get_value(s, "framerate");
      std::vector<std::pair<int, int>> fractions;
      // A single fraction or a list of fractions is read; rate ranges and other types give no
      // modes.
      if (rates && GST_VALUE_HOLDS_FRACTION(rates)) {
        fractions.emplace_back(gst_value_get_fraction_numerator(rates),
                               gst_value_get_fraction_denominator(rates));
      } else if (rates && GST_VALUE_HOLDS_LIST(rates)) {
        for (guint k = 0; k < gst_value_list_get_size(rates); ++k) {
          const GValue* r = gst_value_list_get_value(rates, k);
          if (GST_VALUE_HOLDS_FRACTION(r)) {
            fractions.emplace_back(gst_value_get_fraction_numerator(r),
                                   gst_value_get_fraction_denominator(r));
          }
        }
      }
      for (const auto& [num, den] : fractions) {
        // Only whole rates become modes: 60/1 gives 60, while 30000/1001 is skipped.
        if (den <= 0 || num % den != 0) continue;
        mode.fps = num / den;
        const auto same = [&mode](const CameraMode& m) {
          return m.width == mode.width && m.height == mode.height && m.fps == mode.fps &&
                 m.mjpeg == mode.mjpeg;
        };
        // A rate repeated across structures or lists is kept once.
        if (mode.fps > 0 && std::none_of(modes.begin(), modes.end(), same)) modes.push_back(mode);
      }
    }
    if (caps) gst_caps_unref(caps);
  }
  // Frees the list and drops the reference held for each device in it.
  g_list_free_full(devices, gst_object_unref);
  gst_object_unref(monitor);
  return modes;
}

}  // namespace zelvora
