#pragma once
// The application object. It turns an exception that leaves a UI event handler into a
// call of the application-wide exception handler (the runner's AppException), instead of
// letting it unwind through Qt's event loop.

#include <QApplication>
#include <functional>

class UreApplication : public QApplication {
 public:
  using ExceptionHandler = std::function<void(const QString &message)>;

  UreApplication(int &argc, char **argv);
  bool notify(QObject *receiver, QEvent *event) override;
  void setExceptionHandler(ExceptionHandler handler) { handler_ = std::move(handler); }

  // Chooses Qt's offscreen platform when there is no display (neither DISPLAY nor
  // WAYLAND_DISPLAY set) and no platform was asked for. Call before construction.
  static void choosePlatform();

 private:
  ExceptionHandler handler_;
};
