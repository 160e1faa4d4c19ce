#include "camera_source.h"

namespace zelvora {

// TODO(engine): stubs of the contract.
bool ParseCameraMode(const std::string& text, CameraMode& mode, std::string& error) {
  (void)text;
  mode = {};
  error = "not built yet";
  return false;
}

std::string CameraModeText(const CameraMode& mode) {
  (void)mode;
  return {};
}

bool CameraSourceOf(const CameraChoice& choice, CameraSource& source, std::string& error) {
  (void)choice;
  source = {};
  error = "not built yet";
  return false;
}

std::vector<CameraMode> ListCameraModes(const std::string& device) {
  (void)device;
  return {};
}

}  // namespace zelvora
