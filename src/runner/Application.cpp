#include "runner/Application.h"

#include <cstdio>
#include <exception>

UreApplication::UreApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool UreApplication::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception &e) {
    if (handler_) {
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
  return false;
}

void UreApplication::choosePlatform() {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
}
