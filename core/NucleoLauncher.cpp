#include "core/NucleoLauncher.h"

#include "core/ModulosLauncher.h"
#include "files/ConfigLauncher.h"
#include "files/RutasLauncher.h"
#include "platform/Plataforma.h"
#include "release/ConexionBD.h"
#include "release/InstaladorVersion.h"
#include "ui/AvanceVentana.h"
#include "ui/DialogoActulizacion.h"
#include "ui/DialogoError.h"
#include "ui/DialogoSeleccionAct.h"
#include "ui/InterfazLauncher.h"
#include "ui/TextosVentana.h"
#include "update/CacheDescargas.h"
#include "update/EjecucionActualizacion.h"

#include <glibmm/ustring.h>
#include <gtkmm/button.h>
#include <gtkmm/textview.h>

#include <iostream>

namespace {

const char* const plataforma = "win32";
const char* const tituloError = "Update error";
const char* const mensajeError = "The system can not be update. Try later or contact as support";
// Release notes shown in the offer, at most; the rest is left out with a line saying so.
constexpr std::size_t maximoNotas = 256 * 1024;

// Disconnects a handler when the scope that needed it ends.
class ConexionTemporal {
public:
    explicit ConexionTemporal(sigc::connection conexion) : conexion(conexion) {}
    ~ConexionTemporal() { conexion.disconnect(); }
    ConexionTemporal(const ConexionTemporal&) = delete;
    ConexionTemporal& operator=(const ConexionTemporal&) = delete;

private:
    sigc::connection conexion;
};

} // namespace

NucleoLauncher::NucleoLauncher() : NucleoLauncher(ConfigLauncher()) {}

NucleoLauncher::NucleoLauncher(const ConfigLauncher& config)
    : interfazLauncher(nullptr),
      modulosLauncher(nullptr),
      eleccionHecha(false),
      cancelada(false)
{
    interfazLauncher = new InterfazLauncher();
    modulosLauncher = new ModulosLauncher(config);
    DialogoSeleccionAct* oferta = interfazLauncher->getDialogoSeleccionAct();
    if (Gtk::Button* boton = oferta->getSkipVersionButton())
        boton->signal_clicked().connect(sigc::mem_fun(*this, &NucleoLauncher::skipVersionActual));
    if (Gtk::Button* boton = oferta->getRemindLaterButton())
        boton->signal_clicked().connect(sigc::mem_fun(*this, &NucleoLauncher::remindLaterVersion));
    if (Gtk::Button* boton = oferta->getUpdateButton())
        boton->signal_clicked().connect(
            sigc::mem_fun(*this, &NucleoLauncher::iniciarActualizacion));
    // A close from the title bar is the user's choice too.
    interfazLauncher->signal_delete_event().connect(
        sigc::mem_fun(*this, &NucleoLauncher::alCerrarOferta), false);
}

NucleoLauncher::~NucleoLauncher()
{
    delete interfazLauncher;
    delete modulosLauncher;
}

InterfazLauncher* NucleoLauncher::getInterfazLaunch() const { return interfazLauncher; }
ModulosLauncher* NucleoLauncher::getModulosLauncher() const { return modulosLauncher; }

bool NucleoLauncher::comprobarNuevasActualizaciones()
{
    ConexionBD conexion;
    ConfigLauncher* config = modulosLauncher->getConfigLauncher();
    InstallTarsenvik* fila = modulosLauncher->getInstallTarsenvik();

    int instalada = config->getVersion();
    if (instalada <= versionMinima) {
        instalada = versionMinima;
        config->setVersion(versionMinima);
    }
    // Without its update button (a missing or broken layout) the offer would
    // be a window the user can only close: go straight to the application.
    if (interfazLauncher->getDialogoSeleccionAct()->getUpdateButton() == nullptr)
        return false;
    if (!conexion.obtenerDatosBD(plataforma, instalada, *fila))
        return false;

    modulosLauncher->crearInstaladorVersion(fila->getUltimaVersion(), fila->getPlataforma(),
                                            fila->getPathXmlListado(),
                                            fila->getDescripcionActualizacion());
    // The whole notes were verified with the offer; the view takes a part that
    // it can lay out: megabytes in one line cost the toolkit seconds and GiBs.
    if (Gtk::TextView* notas = interfazLauncher->getDialogoSeleccionAct()->getTextViewDescripcion())
        notas->get_buffer()->set_text(Glib::ustring(TextosVentana::textoAcotado(
            TextosVentana::textoValido(fila->getDescripcionActualizacion()), maximoNotas)));
    return true;
}

bool NucleoLauncher::elegir()
{
    // Keys and clicks queued behind the user's choice reach their handlers
    // while the window pumps its events: only the first one counts.
    if (eleccionHecha)
        return false;
    eleccionHecha = true;
    return true;
}

bool NucleoLauncher::alCerrarOferta(GdkEventAny*)
{
    eleccionHecha = true;
    return false;
}

void NucleoLauncher::skipVersionActual()
{
    if (!elegir())
        return;
    ConfigLauncher* config = modulosLauncher->getConfigLauncher();
    config->setVersion(modulosLauncher->getInstaladorVersion()->getUltimaVersion());
    config->escribFichConfig(RutasLauncher::direccionConfig(ConfigLauncher::nombreFichero), *config);
    // What an earlier attempt at this release left in the cache would wait
    // there for ever: no update of it comes any more. Never with a cache
    // folder that shares its place with the installation.
    const std::string instalacion = Plataforma::directorioInstalacion();
    CacheDescargas* cache = modulosLauncher->getCacheDescargas();
    std::string motivo;
    if ((instalacion.empty() || cache->separadaDe(instalacion, motivo)) && !cache->vaciar())
        std::cout << "Error while deleting the downloaded files" << std::endl;
    interfazLauncher->cerrarActualizador();
}

void NucleoLauncher::remindLaterVersion()
{
    if (!elegir())
        return;
    interfazLauncher->cerrarActualizador();
}

void NucleoLauncher::iniciarActualizacion()
{
    // A second click queued before the panel switch must not start a second run.
    if (!elegir())
        return;
    // Before the default handler, which hides the window: the run then gives
    // up, even in the middle of a file. Only for this run; afterwards a close
    // just closes.
    const ConexionTemporal cierre(interfazLauncher->signal_delete_event().connect(
        sigc::mem_fun(*this, &NucleoLauncher::alCerrarVentana), false));

    interfazLauncher->crearDialogoActuliazcion();
    DialogoActulizacion* panel = interfazLauncher->getDialogoActualizacion();
    modulosLauncher->getDescargaActualizacion()->setAvance(panel);

    // The whole run happens here, inside the Update button's click handler:
    // the launcher has one thread, the window's, and the transfers block it.
    // The run gives the window its events back between steps and while data
    // arrives (AvanceVentana::atender), so the panel moves and a close is
    // seen; when this handler returns, the main loop carries on as before.
    AvanceVentana avance(panel, cancelada);
    EjecucionActualizacion ejecucion(*modulosLauncher->getInstaladorVersion(),
                                     *modulosLauncher->getDescargaActualizacion(),
                                     *modulosLauncher->getCacheDescargas(),
                                     *modulosLauncher->getConfigLauncher(),
                                     Plataforma::directorioInstalacion(),
                                     RutasLauncher::obtenerDireccionConfig(), avance);
    mostrar(ejecucion.ejecutar());
}

void NucleoLauncher::mostrar(const ResultadoActualizacion& resultado)
{
    switch (resultado.fin) {
    case ResultadoActualizacion::Fin::Hecha:
        if (DialogoActulizacion* panel = interfazLauncher->getDialogoActualizacion())
            panel->setActiveCerrar();
        else
            interfazLauncher->cerrarActualizador();
        return;
    case ResultadoActualizacion::Fin::Fallida:
        if (!resultado.lineaConsola.empty())
            std::cout << resultado.lineaConsola << std::endl;
        DialogoError::mostrar(resultado.detalle.empty()
                                  ? mensajeError
                                  : std::string(mensajeError) + "\n" + resultado.detalle,
                              tituloError);
        break;
    case ResultadoActualizacion::Fin::Cancelada:
        // A user who closed the window asked for no more; no dialog comes back.
        break;
    }
    interfazLauncher->cerrarActualizador();
}

bool NucleoLauncher::alCerrarVentana(GdkEventAny*)
{
    cancelada = true;
    // Also the file that is arriving now: it could take long, or never end.
    if (DialogoActulizacion* panel = interfazLauncher->getDialogoActualizacion())
        panel->cancelar();
    return false;
}
