// The camera's settings turned into a source: modes, devices that are not cameras, and the
// user's own pipeline.
#include "camera_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zelvora {
namespace {

// One row of the mode table: the text given, whether it must parse, and the mode expected when it
// does (left empty for refusals).
struct ModeCase {
  const char* text;
  bool ok;
  CameraMode mode;
};

TEST(CameraModeTest, ReadsTheSettingsFormAndRefusesAnythingElse) {
  // Refusals cover a missing format, 0 and 241 fps, a size too small or too large, an unknown
  // format, pipeline text after the format, a sign and empty text; surrounding spaces are still
  // accepted.
  const ModeCase cases[] = {
      {"1280x720@60 MJPEG", true, {1280, 720, 60, true}},
      {"640x480@30 raw", true, {640, 480, 30, false}},
      {"  1920x1080@25   MJPEG ", true, {1920, 1080, 25, true}},
      {"1280x720@60", false, {}},
      {"1280x720@0 MJPEG", false, {}},
      {"1280x720@241 MJPEG", false, {}},
      {"8x8@30 RAW", false, {}},
      {"99999x720@60 MJPEG", false, {}},
      {"1280x720@60 H264", false, {}},
      {"1280x720@60 MJPEG ! fakesink", false, {}},
      {"-1280x720@60 MJPEG", false, {}},
      {"", false, {}},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.text);
    CameraMode mode;
    std::string error;
    ASSERT_EQ(ParseCameraMode(c.text, mode, error), c.ok) << error;
    if (!c.ok) {
      // Each refusal's message quotes the accepted form, so a user sees an example of what to
      // write.
      EXPECT_NE(error.find("1280x720@60 MJPEG"), std::string::npos);
      continue;
    }
    EXPECT_EQ(mode.width, c.mode.width);
    EXPECT_EQ(mode.height, c.mode.height);
    EXPECT_EQ(mode.fps, c.mode.fps);
    EXPECT_EQ(mode.mjpeg, c.mode.mjpeg);
    // The text written back reads as the same mode.
    CameraMode again;
    // Round trip: whatever CameraModeText writes must parse again and write out the same text.
    ASSERT_TRUE(ParseCameraMode(CameraModeText(mode), again, error));
    EXPECT_EQ(CameraModeText(again), CameraModeText(mode));
  }
}

TEST(CameraSourceTest, AModeAsksTheDeviceForItsFormatAndAJpegCameraIsKeptAsItComes) {
  // The mjpeg flag alone picks the caps: true asks for image/jpeg, false for video/x-raw; fps is
  // written as a fraction over 1.
  EXPECT_EQ(V4l2SourceDescription("/dev/video2", {1280, 720, 60, true}),
            "v4l2src device=/dev/video2 ! image/jpeg,width=1280,height=720,framerate=60/1");
  EXPECT_EQ(V4l2SourceDescription("/dev/video0", {640, 480, 30, false}),
            "v4l2src device=/dev/video0 ! video/x-raw,width=640,height=480,framerate=30/1");
}

TEST(CameraSourceTest, ThePipelineWinsOverTheDeviceAndIsBounded) {
  CameraSource source;
  std::string error;
  // The device does not exist and the mode is not valid, yet this succeeds: a nonempty pipeline is
  // used exactly as given, and its output is not taken as JPEG.
  ASSERT_TRUE(CameraSourceOf({"/dev/nothing-here", "not a mode", "videotestsrc is-live=true"},
                             source, error))
      << error;
  EXPECT_EQ(source.description, "videotestsrc is-live=true");
  EXPECT_FALSE(source.givesJpeg);
  // A 5000-character pipeline is refused, and the message names the 4096 limit.
  EXPECT_FALSE(CameraSourceOf({"", "", std::string(5000, 'a')}, source, error));
  EXPECT_NE(error.find("4096"), std::string::npos);
}

TEST(CameraSourceTest, ADeviceThatIsNotACameraIsRefusedWithItsName) {
  // The process id in the folder name keeps parallel test processes apart.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zelvora-camera-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "plain") << "not a device";
  std::filesystem::create_symlink("/dev/null", dir / "link-to-null");
  struct Case {
    std::string device;
    const char* says;
  };
  const Case cases[] = {
      {"/dev/zelvora-no-such-camera", "is not there"},
      {(dir / "plain").string(), "is not a device under /dev"},
      {"/dev/null", "is not a video capture device"},
      // A link is followed to the device it names, which is then checked as any.
      {(dir / "link-to-null").string(), "is not a video capture device"},
      {"", "no camera device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    CameraSource source;
    std::string error;
    // A valid mode and an empty pipeline, so the device alone decides the outcome.
    EXPECT_FALSE(CameraSourceOf({c.device, "1280x720@60 MJPEG", ""}, source, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelvora
