#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/router.h"

namespace mirelo::testing {

// Stands in for the window's file dialog: records each request and answers the entries the test chose.
class FakeShell : public Shell {
 public:
  explicit FakeShell(std::vector<std::string> answer) : answer_(std::move(answer)) {}
  std::vector<std::string> pick(const PickRequest& request) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    return answer_;
  }
  std::vector<PickRequest> requests;

 private:
  std::mutex mutex_;
  std::vector<std::string> answer_;
};

}  // namespace mirelo::testing
