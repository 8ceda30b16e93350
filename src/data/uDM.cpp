#include "data/uDM.h"

#include "cipher/ECripto.h"
#include "data/ConnString.h"
#include "base/Text.h"

Tdms *dms = nullptr;

Tdms::Tdms(const plat::Settings &settings, QObject *AOwner) : QObject(AOwner), settings_(settings) {
  Crip = new TEvCriptografa(this, settings_.auxKey());
  Crip->SetKey(settings_.packageKey());
  evCrip = new TEvCriptografa(this, settings_.auxKey());

  plat::ConnectionParams &p = ConORB.params();
  PreencheParametrosPadrao(p, settings_.dbServer(), settings_.dbPath(), settings_.dbUser(), settings_.dbPassword());
  // The bounds travel with the parameter set to every connection made from it.
  try {
    p.setBounds(LimitesDaConexao(settings_));
  } catch (const plat::SettingsError &) {
    // The worker refuses invalid settings before it gets here; the defaults stand.
    p.setBounds({std::chrono::seconds(15), std::chrono::seconds(60), std::chrono::seconds(600)});
  }
  ConORB.setAutoReconnect(true);
  ConORB.setBeforeConnect([this](plat::Connection &c) { ConORBBeforeConnect(c); });
  dms = this;
}

Tdms::~Tdms() {
  ConORB.close();
  if (dms == this) dms = nullptr;
}

void Tdms::ConORBBeforeConnect(plat::Connection &Sender) {
  const TPartesConexao partes = ParseStringConexao(strConn);
  SGDB = QStringLiteral("FB");
  plat::ConnectionParams &p = Sender.params();
  p.set(QStringLiteral("DriverID"), QStringLiteral("FB"));
  PreencheParametros(p, partes, settings_.required("URE_DB_USER"), settings_.required("URE_DB_PASSWORD"));
}

void Tdms::ExecDireto(const QString &Comando) {
  try {
    if (!ConORB.inTransaction()) ConORB.startTransaction();
    ConORB.execSQL(Comando);
    ConORB.commit();
  } catch (const std::exception &) {
    try {
      ConORB.rollback();
    } catch (const std::exception &) {
    }
  }
}

void Tdms::MontaParametros(const QString &campo, const QString &valor) {
  if (plat::trimControl(valor).isEmpty()) return;
  Parametros << campo + QStringLiteral(" = ") + valor;
}

plat::Dataset Tdms::cdsEmpresa(const QVariant &CONT) {
  return ConORB.query(QStringLiteral("SELECT * FROM DADOSMUNICIPIOS WHERE CONT = :CONT"),
                      {{QStringLiteral("CONT"), CONT}});
}

plat::Dataset Tdms::cdsEntidade(const QVariant &CD_UNIDADE) {
  return ConORB.query(QStringLiteral("SELECT * FROM CADUNI WHERE CD_UNIDADE = :CD_UNIDADE"),
                      {{QStringLiteral("CD_UNIDADE"), CD_UNIDADE}});
}
