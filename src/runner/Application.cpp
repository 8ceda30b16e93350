/*
 * Stops exceptions from event handlers before they reach Qt's event loop, and picks the display
 * platform through the environment, which Qt reads when the application is constructed.
 */
#include "runner/Application.h"

#include <cstdio>
#include <exception>

UreApplication::UreApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool UreApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception &e) {
    if (handler_) {
      // The handler may throw too; that exception is dropped, or it would unwind through Qt.
      try {
        handler_(QString::fromUtf8(e.what()));
      } catch (...) {
      }
    }
  } catch (...) {
    if (handler_) {
      try {
        handler_(QStringLiteral("erro desconhecido"));
      } catch (...) {
      }
    }
  }
  // Reached only after an exception: the event counts as unhandled.
  return false;
}

bool UreApplication::choosePlatform() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return false;
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return false;
  }
  // Qt tries the platforms of the list in order and takes the first that starts.
  qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "wayland;offscreen" : "xcb;offscreen");
  return true;
}
