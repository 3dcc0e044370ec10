#pragma once

#include <QObject>

namespace clockwatch {

// Where the window's one-second tick comes from: a SecondTicker in the program, and in the window
// tests the tests themselves, which emit tick() as often as they mean.
class TickSource : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 signals:
  void tick();
};

}  // namespace clockwatch
