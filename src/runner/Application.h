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

  // Chooses the platform when none was asked for (QT_QPA_PLATFORM unset): offscreen
  // when there is no display (neither DISPLAY nor WAYLAND_DISPLAY set); otherwise the
  // display's, falling back to offscreen when it cannot be opened. Returns true when a
  // display was tried, so the caller can tell a fallback (platformName() "offscreen").
  // Call before construction.
  static bool choosePlatform();

 private:
  ExceptionHandler handler_;
};
