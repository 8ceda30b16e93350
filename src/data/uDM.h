#pragma once
// Tdms: the process's database module. Created before the job's controller and
// destroyed last. It keeps the settings the process read at its start, and the run's
// peak memory mM: raised by the controller's progress tick, written into the monitor
// rows' MEMORIA.
//
// Thread rule: the settings are read-only once the module exists; mM may be read and
// raised from any thread (atomic).

#include <QObject>
#include <atomic>

#include "base/Settings.h"

class Tdms : public QObject {
  Q_OBJECT

 public:
  // Keeps a copy of the settings.
  explicit Tdms(const plat::Settings &settings, QObject *AOwner = nullptr);
  ~Tdms() override;

  std::atomic<double> mM{0.0};  // peak memory in KiB above the 30,000,000-byte baseline

  const plat::Settings &settings() const { return settings_; }

 private:
  plat::Settings settings_;
};
