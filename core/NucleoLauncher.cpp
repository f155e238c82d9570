#include "core/NucleoLauncher.h"

#include "core/ModulosLauncher.h"
#include "install/InstaladorFicheros.h"
#include "platform/ClavePublica.h"
#include "platform/Plataforma.h"
#include "release/ConexionBD.h"
#include "release/FirmaLista.h"
#include "release/InstaladorVersion.h"
#include "release/XmlInstalador.h"
#include "ui/DialogoActulizacion.h"
#include "ui/DialogoSeleccionAct.h"
#include "ui/InterfazLauncher.h"
#include "ui/UtilesLauncher.h"

#include <gtkmm/button.h>
#include <gtkmm/textview.h>

#include <chrono>
#include <iostream>
#include <vector>

namespace {

const char* const plataforma = "win32";
const char* const ficheroConfig = "datosVersion1.dat";
const char* const ficheroXml = "XmlInstalacion.xml";
const char* const tituloError = "Update error";
const char* const mensajeError = "The system can not be update. Try later or contact as support";

// The release's files as the installer takes them: each downloaded into the
// cache under its name, going to its folder and name in the installation.
std::vector<InstaladorFicheros::Fichero> ficherosDe(const InstaladorVersion& instalador)
{
    std::vector<InstaladorFicheros::Fichero> ficheros;
    for (int i = 0; i < instalador.getNumFicheros(); ++i) {
        InstaladorFicheros::Fichero fichero;
        const std::string nombre = instalador.getNombreFichero(i);
        fichero.origen = UtilesLauncher::direccionCache(nombre);
        fichero.destino = instalador.getRutaFichero(i) + nombre;
        if (!InstaladorVersion::leerBytes(instalador.getBytesFichero(i), fichero.bytes))
            fichero.bytes = -1;
        fichero.sha256 = instalador.getSha256Fichero(i);
        ficheros.push_back(fichero);
    }
    return ficheros;
}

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

NucleoLauncher::NucleoLauncher()
    : interfazLauncher(nullptr),
      modulosLauncher(nullptr),
      eleccionHecha(false),
      actualizando(false),
      cancelada(false)
{
    interfazLauncher = new InterfazLauncher();
    modulosLauncher = new ModulosLauncher();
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
    if (Gtk::TextView* notas = interfazLauncher->getDialogoSeleccionAct()->getTextViewDescripcion())
        notas->get_buffer()->set_text(
            Glib::ustring(UtilesLauncher::textoValido(fila->getDescripcionActualizacion())));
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

bool NucleoLauncher::recuperarInstalacion()
{
    ConfigLauncher* config = modulosLauncher->getConfigLauncher();
    InstaladorFicheros instalacion(Plataforma::directorioInstalacion(), *config,
                                   UtilesLauncher::direccionConfig(ficheroConfig));
    return instalacion.recuperar();
}

void NucleoLauncher::skipVersionActual()
{
    if (!elegir())
        return;
    ConfigLauncher* config = modulosLauncher->getConfigLauncher();
    config->setVersion(modulosLauncher->getInstaladorVersion()->getUltimaVersion());
    config->escribFichConfig(UtilesLauncher::direccionConfig(ficheroConfig), *config);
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
    actualizando = true;
    DescargaActualizacion::setCancelada(false);
    // Before the default handler, which hides the window: the run then gives
    // up, even in the middle of a file. Only for this run; afterwards a close
    // just closes.
    const ConexionTemporal cierre(interfazLauncher->signal_delete_event().connect(
        sigc::mem_fun(*this, &NucleoLauncher::alCerrarVentana), false));

    DescargaActualizacion* descarga = modulosLauncher->getDescargaActualizacion();
    ConfigLauncher* config = modulosLauncher->getConfigLauncher();
    InstaladorVersion* instalador = modulosLauncher->getInstaladorVersion();

    interfazLauncher->crearDialogoActuliazcion();
    if (DialogoActulizacion* panel = interfazLauncher->getDialogoActualizacion())
        descarga->setDialogoProgreso(*panel);

    if (!obtenerDatosDeActualizacion()) {
        abandonarActualizacion();
        return;
    }
    if (!descargaDatos()) {
        if (!cancelada)
            std::cout << "Error while downloading" << std::endl;
        abandonarActualizacion();
        return;
    }
    const int numFicheros = instalador->getNumFicheros();
    // The installer stores the new number itself, as part of the install.
    InstaladorFicheros instalacion(Plataforma::directorioInstalacion(), *config,
                                   UtilesLauncher::direccionConfig(ficheroConfig));
    if (!instalacion.instalar(instalador->getUltimaVersion(), ficherosDe(*instalador))) {
        if (!borraCacheDescarga(*instalador, numFicheros))
            std::cout << "Error while deleting the downloaded files" << std::endl;
        abandonarActualizacion();
        return;
    }
    if (!borraCacheDescarga(*instalador, numFicheros))
        std::cout << "Error while deleting the downloaded files" << std::endl;

    if (DialogoActulizacion* panel = interfazLauncher->getDialogoActualizacion())
        panel->setActiveCerrar();
    else
        interfazLauncher->cerrarActualizador();
}

void NucleoLauncher::abandonarActualizacion()
{
    // A user who closed the window asked for no more; no dialog comes back.
    if (!cancelada)
        UtilesLauncher::dialogoError(mensajeError, tituloError);
    interfazLauncher->cerrarActualizador();
}

bool NucleoLauncher::alCerrarVentana(GdkEventAny*)
{
    cancelada = true;
    // Also the file that is arriving now: it could take long, or never end.
    DescargaActualizacion::setCancelada(true);
    return false;
}

bool NucleoLauncher::obtenerDatosDeActualizacion()
{
    InstaladorVersion* instalador = modulosLauncher->getInstaladorVersion();
    DescargaActualizacion* descarga = modulosLauncher->getDescargaActualizacion();
    if (!descarga->descargaFicheroXml(instalador->getPathXmlListado(), ficheroXml))
        return false;
    // Built with a release key, the launcher takes only a list signed by it,
    // for this very release, that declares every file's size and hash.
    const std::string clave = ClavePublica::base64();
    const bool firmada = !clave.empty();
    std::string lista;
    if (firmada) {
        if (!descarga->descargaFicheroXml(instalador->getPathXmlListado(), FirmaLista::nombreFirma))
            return false;
        if (!FirmaLista::leerVerificada(UtilesLauncher::direccionConfig(ficheroXml),
                                        UtilesLauncher::direccionConfig(FirmaLista::nombreFirma),
                                        clave, lista)) {
            std::cerr << "The file list is not signed with the release key" << std::endl;
            return false;
        }
    }
    try {
        XmlInstalador lector(*instalador);
        lector.set_substitute_entities(true);
        if (firmada) {
            // The bytes that were verified, not the file again.
            lector.parse_memory_raw(reinterpret_cast<const unsigned char*>(lista.data()),
                                    lista.size());
            // An older signed list served again must not install an older release.
            if (lector.getVersionLista() != std::to_string(instalador->getUltimaVersion())
                || lector.getPlataformaLista() != instalador->getPlataforma()) {
                std::cerr << "The signed file list is not the one of this release" << std::endl;
                return false;
            }
        } else {
            lector.parse_file(Glib::ustring(UtilesLauncher::direccionConfig(ficheroXml)));
        }
    } catch (...) {
        return false;
    }
    // Names and folders come from the network: none may reach outside the
    // cache folder or the installation. Sizes and hashes must be usable.
    return instalador->entradasSeguras() && instalador->comprobacionesValidas()
           && (!firmada || instalador->comprobacionesCompletas());
}

bool NucleoLauncher::descargaDatos()
{
    InstaladorVersion* instalador = modulosLauncher->getInstaladorVersion();
    DescargaActualizacion* descarga = modulosLauncher->getDescargaActualizacion();
    const std::string urlBase = instalador->getPathXmlListado();
    DialogoActulizacion* panel = interfazLauncher->getDialogoActualizacion();
    const int numFicheros = instalador->getNumFicheros();

    auto ultimoRefresco = std::chrono::steady_clock::time_point();
    for (int i = 0; i < numFicheros; ++i) {
        // Also a close that waited while the file list came, without events.
        // Not before every file: with thousands of small files the redraws
        // would cost more than the downloads.
        const auto ahora = std::chrono::steady_clock::now();
        if (ahora - ultimoRefresco >= std::chrono::milliseconds(DescargaActualizacion::refrescoMs)) {
            ultimoRefresco = ahora;
            UtilesLauncher::actualizarInterfaz();
        }
        if (cancelada) {
            if (!borraCacheDescarga(*instalador, i))
                std::cout << "Error while deleting the downloaded files" << std::endl;
            return false;
        }
        const std::string nombre = instalador->getNombreFichero(i);
        if (panel) {
            panel->actualizaNumFicheros(i + 1, numFicheros);
            panel->actualizaInfoDescarga(0, 0);
        }
        // Checked while it arrives, as the file list declares it.
        DescargaActualizacion::Esperado esperado;
        if (!InstaladorVersion::leerBytes(instalador->getBytesFichero(i), esperado.bytes))
            esperado.bytes = -1;
        esperado.sha256 = instalador->getSha256Fichero(i);
        if (!descarga->descargaDatos(urlBase + "/" + nombre, UtilesLauncher::direccionCache(nombre),
                                     esperado)) {
            // A failed file's part stays for inspection, unless the user gave the run up.
            if (!borraCacheDescarga(*instalador, cancelada ? i + 1 : i))
                std::cout << "Error while deleting the downloaded files" << std::endl;
            return false;
        }
    }
    if (panel)
        panel->FinalizaDescarga();
    return true;
}

bool NucleoLauncher::borraCacheDescarga(InstaladorVersion& instalador, int numFicheros)
{
    bool borrados = true;
    for (int i = 0; i < numFicheros; ++i) {
        if (!UtilesLauncher::borraFicheroSistema(
                UtilesLauncher::direccionCache(instalador.getNombreFichero(i))))
            borrados = false;
    }
    return borrados;
}
