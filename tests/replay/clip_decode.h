// A clip decoded back frame by frame through GStreamer's own decoder, as a player would: what
// the tests check the clips against.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvora::testing {

struct DecodedFrame {
  std::int64_t ptsNs;
  double brightness;  // the mean of the frame's luma, 0..255
};

// Decodes a clip frame by frame, as a player would.
inline std::vector<DecodedFrame> Decode(const std::string& path) {
  gst_init(nullptr, nullptr);
  const std::string description = "filesrc location=\"" + path +
                                  "\" ! matroskademux ! jpegdec ! videoconvert ! "
                                  "video/x-raw,format=GRAY8 ! appsink name=out sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error != nullptr) throw std::runtime_error(error->message);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  std::vector<DecodedFrame> frames;
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map{};
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      double sum = 0;
      for (gsize i = 0; i < map.size; ++i) sum += map.data[i];
      frames.push_back({static_cast<std::int64_t>(GST_BUFFER_PTS(buffer)),
                        map.size > 0 ? sum / static_cast<double>(map.size) : 0});
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return frames;
}

}  // namespace zelvora::testing
