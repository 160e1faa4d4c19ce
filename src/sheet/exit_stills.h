// The runs' exit stills for the results sheet: the frame at each run's exit edge, read from the
// run's clip. Reading many clips takes a while: call it off the GUI thread.
#pragma once

#include <QImage>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zelvora {

// The exit frame of the clip named `clipName` in `folder`, scaled down for the sheet (at most
// 320 by 180 pixels, its shape kept). A null image, with `error` said, for no clip, a name that
// is not a plain file name, or a clip that cannot be read (missing, not ours, damaged).
QImage ExitStillOf(const std::string& folder, const std::string& clipName, std::string* error);

// ExitStillOf for each of `clipNames`, in order; `progress(done)` after each, which stops the
// reading when it returns false (the images not read are null).
std::vector<QImage> ExitStillsOf(const std::string& folder,
                                 const std::vector<std::string>& clipNames,
                                 const std::function<bool(std::size_t done)>& progress = {});

}  // namespace zelvora
