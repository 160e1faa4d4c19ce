// The course's timers on Qt: "MaxMeasureTimer" and "QuickReloadTimer" and the
// run log's retry, each single-shot and started with the delay the session works out.
#pragma once

#include <QTimer>
#include <algorithm>
#include <climits>
#include <cstdint>

#include "course_roles.h"

namespace zelvora {

class QtCourseTimers final : public CourseTimers {
 public:
  QtCourseTimers(QTimer& maxMeasure, QTimer& quickReload, QTimer& runLogRetry)
      : maxMeasure_(maxMeasure), quickReload_(quickReload), runLogRetry_(runLogRetry) {}

  void StartMaxMeasure(std::int64_t delayMs) override { maxMeasure_.start(Clamp(delayMs)); }
  void StopMaxMeasure() override { maxMeasure_.stop(); }
  bool MaxMeasureActive() const override { return maxMeasure_.isActive(); }
  void StartQuickReload(std::int64_t delayMs) override { quickReload_.start(Clamp(delayMs)); }
  void StopQuickReload() override { quickReload_.stop(); }
  void StartRunLogRetry(std::int64_t delayMs) override { runLogRetry_.start(Clamp(delayMs)); }
  void StopRunLogRetry() override { runLogRetry_.stop(); }

 private:
  static int Clamp(std::int64_t ms) {
    return static_cast<int>(std::clamp<std::int64_t>(ms, 0, INT_MAX));
  }

  QTimer& maxMeasure_;
  QTimer& quickReload_;
  QTimer& runLogRetry_;
};

}  // namespace zelvora
