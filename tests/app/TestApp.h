#pragma once
#include <QApplication>

namespace orvid::test {

// A Qt application for the length of one test (Qt's own globals must outlive it).
class TTestApp {
 public:
  TTestApp() : app_(argc_, argv_) {}

 private:
  int argc_ = 1;
  char name_[16] = "orvid_tests_app";
  char* argv_[2] = {name_, nullptr};
  QApplication app_;
};

}  // namespace orvid::test
