#pragma once
// Tdms: the process's database module. Created before the runner window and destroyed
// last. Owns the main connection ConORB (closed until the job flow opens it; afterwards
// only the source of every other connection's parameters), the package cipher Crip, the
// auxiliary cipher evCrip, and the run values mM, strConn and SGDB.
//
// Thread rule: used from the UI thread, except mM, which the progress tick raises from
// its own thread (atomic). The parameter set of ConORB is written only by the
// before-connect handler on the UI thread, before the job starts; tasks only read it.

#include <QObject>
#include <QStringList>
#include <atomic>

#include "db/Connection.h"
#include "base/Settings.h"

class TEvCriptografa;

class Tdms : public QObject {
  Q_OBJECT

 public:
  // Keeps a copy of the settings; fills ConORB's default parameter set from them.
  explicit Tdms(const plat::Settings &settings, QObject *AOwner = nullptr);
  ~Tdms() override;

  plat::Connection ConORB;
  TEvCriptografa *Crip;    // key: URE_PACKAGE_KEY
  TEvCriptografa *evCrip;  // key: URE_AUX_KEY; not used by the worker
  QStringList Parametros;
  std::atomic<double> mM{0.0};  // peak memory in KiB above the 30,000,000-byte baseline
  QString strConn;              // the job's normalised connection string
  QString SGDB;                 // "FB" once ConORB has been opened

  // Fills ConORB's parameters from strConn and the settings. Throws SettingsError when
  // the database user or password is not configured.
  void ConORBBeforeConnect(plat::Connection &Sender);
  // Runs one statement on ConORB in a transaction and commits; on any error rolls back
  // and returns without a word.
  void ExecDireto(const QString &Comando);
  // Appends "campo = valor" to Parametros when valor, trimmed, is not empty.
  void MontaParametros(const QString &campo, const QString &valor);

  // The module's two lookups on ConORB (the launching system's; unused here).
  plat::Dataset cdsEmpresa(const QVariant &CONT);
  plat::Dataset cdsEntidade(const QVariant &CD_UNIDADE);

  const plat::Settings &settings() const { return settings_; }

 private:
  plat::Settings settings_;
};

// The module of the running process (set by the constructor, cleared by the destructor).
extern Tdms *dms;
