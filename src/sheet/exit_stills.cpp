#include "exit_stills.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "clip_reader.h"

namespace zelvora {

namespace {
constexpr int kMaxWidth = 320;
constexpr int kMaxHeight = 180;
}  // namespace

QImage ExitStillOf(const std::string& folder, const std::string& clipName, std::string* error) {
  std::string why;
  QImage still;
  if (clipName.empty()) {
    why = "no clip";
  } else if (clipName.find('/') != std::string::npos || clipName == "." || clipName == "..") {
    // The name is the program's own, but the sheet reads only from the clips' folder.
    why = "not a clip's name: " + clipName;
  } else {
    std::vector<std::uint8_t> jpeg;
    if (ReadExitStill(folder + "/" + clipName, jpeg, why)) {
      QByteArray bytes(reinterpret_cast<const char*>(jpeg.data()),
                       static_cast<qsizetype>(jpeg.size()));
      QBuffer buffer(&bytes);
      QImageReader reader(&buffer, "jpeg");
      // Decoded at the size the sheet needs: a JPEG decoder scales as it decodes, far cheaper
      // than a whole 1280x720 frame per run.
      const QSize size = reader.size();
      if (size.isValid() && (size.width() > kMaxWidth || size.height() > kMaxHeight)) {
        reader.setScaledSize(size.scaled(kMaxWidth, kMaxHeight, Qt::KeepAspectRatio));
      }
      if (!reader.read(&still)) {
        why = clipName + ": the exit frame is no picture (" + reader.errorString().toStdString() +
              ")";
        still = {};
      }
    }
  }
  if (error) *error = still.isNull() ? why : std::string();
  return still;
}

std::vector<QImage> ExitStillsOf(const std::string& folder,
                                 const std::vector<std::string>& clipNames,
                                 const std::function<bool(std::size_t done)>& progress) {
  std::vector<QImage> stills(clipNames.size());
  for (std::size_t i = 0; i < clipNames.size(); ++i) {
    stills[i] = ExitStillOf(folder, clipNames[i], nullptr);
    if (progress && !progress(i + 1)) break;
  }
  return stills;
}

}  // namespace zelvora
