// The worker's entry: the application object, the database module, the runner window,
// the message loop. The process sets no exit status of its own: the job's outcome is
// reported only through its monitoring row (or, when that cannot be reached, one line
// on standard error).

#include <cstdio>
#include <memory>

#include "data/uDM.h"
#include "platform/Settings.h"
#include "runner/Application.h"
#include "runner/QtUserInterface.h"
#include "runner/uPrin.h"

namespace {

// The worker keeps no log: Qt's own diagnostics (no XDG runtime folder, a C locale on a
// server) are dropped, and only the worker's one-line reports reach standard error.
void quietQt(QtMsgType type, const QMessageLogContext &, const QString &message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) {
    std::fprintf(stderr, "urederer: %s\n", message.toUtf8().constData());
  }
}

}  // namespace

int main(int argc, char **argv) {
  qInstallMessageHandler(quietQt);
  UreApplication::choosePlatform();
  UreApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);

  plat::Settings settings;
  try {
    settings = plat::Settings::load();
  } catch (const plat::SettingsError &e) {
    std::fprintf(stderr, "urederer: %s\n", e.what());
  }

  QtUserInterface ui;
  plat::setUserInterface(&ui);

  Tdms dm(settings);
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  TfPrin prin(dm, &app, args);
  prin.showMinimized();
  app.exec();
  return 0;
}
