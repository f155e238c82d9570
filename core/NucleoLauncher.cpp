#include "core/NucleoLauncher.h"

#include "core/ModulosLauncher.h"
#include "files/HuellaSha256.h"
#include "install/IndiceInstalacion.h"
#include "install/InstaladorFicheros.h"
#include "install/ParcheBinario.h"
#include "platform/ClavePublica.h"
#include "platform/Plataforma.h"
#include "release/ConexionBD.h"
#include "release/FirmaLista.h"
#include "release/InstaladorVersion.h"
#include "release/XmlInstalador.h"
#include "update/CacheDescargas.h"
#include "ui/DialogoActulizacion.h"
#include "ui/DialogoSeleccionAct.h"
#include "ui/InterfazLauncher.h"
#include "files/BorradoFichero.h"
#include "files/RutasLauncher.h"
#include "ui/DialogoError.h"
#include "ui/RefrescoVentana.h"
#include "ui/TextosVentana.h"

#include <giomm/file.h>
#include <glibmm/fileutils.h>
#include <glibmm/miscutils.h>
#include <gtkmm/button.h>
#include <sys/stat.h>
#include <gtkmm/textview.h>

#include <cstdio>
#include <iomanip>
#include <iostream>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace {

const char* const plataforma = "win32";
const char* const ficheroConfig = "datosVersion1.dat";
const char* const ficheroXml = "XmlInstalacion.xml";
const char* const tituloError = "Update error";
const char* const mensajeError = "The system can not be update. Try later or contact as support";
// Release notes shown in the offer, at most; the rest is left out with a line saying so.
constexpr std::size_t maximoNotas = 256 * 1024;

// The release's files as the installer takes them: each downloaded into the
// cache under its name, going to its folder and name in the installation.
std::vector<InstaladorFicheros::Fichero> ficherosDe(const InstaladorVersion& instalador,
                                                    const std::vector<bool>& yaInstalado,
                                                    const std::vector<SelloFichero>& verificados)
{
    std::vector<InstaladorFicheros::Fichero> ficheros;
    for (int i = 0; i < instalador.getNumFicheros(); ++i) {
        if (yaInstalado[static_cast<size_t>(i)])
            continue;
        InstaladorFicheros::Fichero fichero;
        const std::string nombre = instalador.getNombreFichero(i);
        fichero.origen = RutasLauncher::direccionCache(nombre);
        fichero.destino = instalador.getRutaFichero(i) + nombre;
        if (!InstaladorVersion::leerBytes(instalador.getBytesFichero(i), fichero.bytes))
            fichero.bytes = -1;
        fichero.sha256 = instalador.getSha256Fichero(i);
        fichero.verificado = verificados[static_cast<size_t>(i)];
        ficheros.push_back(fichero);
    }
    return ficheros;
}

// Where entry `i` of the list lies in the installation.
std::string rutaInstalada(const std::string& instalacion, const InstaladorVersion& instalador, int i)
{
    return Glib::build_filename(instalacion, instalador.getRutaFichero(i)
                                                 + instalador.getNombreFichero(i));
}

// An amount of disk space as the user reads it.
std::string textoBytes(unsigned long long bytes)
{
    const char* const unidades[] = {"bytes", "KB", "MB", "GB", "TB"};
    double valor = static_cast<double>(bytes);
    int unidad = 0;
    while (valor >= 1024 && unidad < 4) {
        valor /= 1024;
        ++unidad;
    }
    std::ostringstream texto;
    texto.imbue(std::locale::classic());
    if (unidad == 0)
        texto << bytes << " bytes";
    else
        texto << std::fixed << std::setprecision(1) << valor << " " << unidades[unidad];
    return texto.str();
}

// `bytes` in whole blocks of the file system that will hold them.
unsigned long long enBloques(unsigned long long bytes, unsigned long long bloque)
{
    return (bytes + bloque - 1) / bloque * bloque;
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
    config->escribFichConfig(RutasLauncher::direccionConfig(ficheroConfig), *config);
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
    actualizando = true;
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
        descarga->setAvance(panel);
    detalleError.clear();

    // Before anything is fetched or removed: a cache folder that shares its
    // place with the installation would have installed files deleted.
    const std::string instalacion = Plataforma::directorioInstalacion();
    if (!instalacion.empty()
        && !modulosLauncher->getCacheDescargas()->separadaDe(instalacion, detalleError)) {
        abandonarActualizacion();
        return;
    }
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
    InstaladorFicheros colocacion(instalacion, *config,
                                  RutasLauncher::direccionConfig(ficheroConfig));
    if (!colocacion.instalar(instalador->getUltimaVersion(),
                             ficherosDe(*instalador, yaInstalado, verificados))) {
        detalleError = colocacion.getMotivo();
        // What is still cached and verified serves the next attempt.
        if (!modulosLauncher->getCacheDescargas()->conservar(std::string(), false))
            std::cout << "Error while deleting the downloaded files" << std::endl;
        abandonarActualizacion();
        return;
    }
    if (!borraCacheDescarga(*instalador, numFicheros))
        std::cout << "Error while deleting the downloaded files" << std::endl;
    // What is in place now need not be hashed at the next update. A file
    // found up to date is vouched for only with the seal it had when its hash
    // was taken: one rewritten since (the application runs meanwhile) drops
    // out when the index is written. A file just installed was checked by
    // the install, which returned a moment ago.
    IndiceInstalacion indice(RutasLauncher::obtenerDireccionConfig());
    for (int i = 0; i < numFicheros; ++i) {
        const std::string sha256 = instalador->getSha256Fichero(i);
        const std::string ruta = rutaInstalada(instalacion, *instalador, i);
        if (!InstaladorVersion::sha256Valido(sha256))
            continue;
        const SelloFichero sello = yaInstalado[static_cast<size_t>(i)]
                                       ? selloInstalado[static_cast<size_t>(i)]
                                       : SelloFichero::deRuta(ruta);
        indice.registrar(ruta, Glib::ustring(sha256).lowercase(), sello);
    }
    indice.guardar();

    if (DialogoActulizacion* panel = interfazLauncher->getDialogoActualizacion())
        panel->setActiveCerrar();
    else
        interfazLauncher->cerrarActualizador();
}

void NucleoLauncher::abandonarActualizacion()
{
    // A user who closed the window asked for no more; no dialog comes back.
    if (!cancelada)
        DialogoError::mostrar(
            detalleError.empty() ? mensajeError : std::string(mensajeError) + "\n" + detalleError,
            tituloError);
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

bool NucleoLauncher::obtenerDatosDeActualizacion()
{
    InstaladorVersion* instalador = modulosLauncher->getInstaladorVersion();
    DescargaActualizacion* descarga = modulosLauncher->getDescargaActualizacion();
    // The list the last update left says what the parts it left in the cache
    // were; the new list replaces it.
    modulosLauncher->getCacheDescargas()->recordarLista(RutasLauncher::direccionConfig(ficheroXml));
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
        if (!FirmaLista::leerVerificada(RutasLauncher::direccionConfig(ficheroXml),
                                        RutasLauncher::direccionConfig(FirmaLista::nombreFirma),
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
            lector.parse_file(Glib::ustring(RutasLauncher::direccionConfig(ficheroXml)));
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
    CacheDescargas* cache = modulosLauncher->getCacheDescargas();
    const std::string urlBase = instalador->getPathXmlListado();
    DialogoActulizacion* panel = interfazLauncher->getDialogoActualizacion();
    const int numFicheros = instalador->getNumFicheros();

    // What is installed already is left as it is; the cache keeps only what
    // this list can use; then the space for the rest is checked before its
    // first byte is fetched.
    marcarInstalados();
    if (!cache->preparar(*instalador, detalleError) || !comprobarEspacio())
        return false;
    verificados.assign(static_cast<size_t>(numFicheros), SelloFichero());

    int porTraer = 0;
    for (int i = 0; i < numFicheros; ++i)
        porTraer += yaInstalado[static_cast<size_t>(i)] ? 0 : 1;
    int traidos = 0;
    // A close that waited while the file list came counts before the first file.
    RefrescoVentana::actualizarInterfaz();
    for (int i = 0; i < numFicheros; ++i) {
        if (yaInstalado[static_cast<size_t>(i)])
            continue;
        RefrescoVentana::refrescarInterfaz();
        if (cancelada) {
            if (!cache->conservar(std::string(), true))
                std::cout << "Error while deleting the downloaded files" << std::endl;
            return false;
        }
        const std::string nombre = instalador->getNombreFichero(i);
        if (panel) {
            panel->actualizaNumFicheros(++traidos, porTraer);
            panel->actualizaInfoDescarga(0, 0);
        }
        bool abandonar = false;
        if (prepararConParche(i, abandonar))
            continue;
        if (abandonar) {
            if (!cache->conservar(std::string(), true))
                std::cout << "Error while deleting the downloaded files" << std::endl;
            return false;
        }
        // Checked while it arrives, as the file list declares it; a file the
        // cache holds already is only hashed again.
        if (!descarga->descargaDatos(DescargaActualizacion::urlFichero(urlBase, nombre),
                                     cache->ruta(nombre), cache->esperado(nombre),
                                     &verificados[static_cast<size_t>(i)])) {
            // What was verified, and the part of this file, serve the next update.
            if (!cache->conservar(nombre, cancelada))
                std::cout << "Error while deleting the downloaded files" << std::endl;
            return false;
        }
    }
    if (panel)
        panel->FinalizaDescarga();
    return true;
}

void NucleoLauncher::marcarInstalados()
{
    const InstaladorVersion* instalador = modulosLauncher->getInstaladorVersion();
    const std::string instalacion = Plataforma::directorioInstalacion();
    const int numFicheros = instalador->getNumFicheros();
    yaInstalado.assign(static_cast<size_t>(numFicheros), false);
    huellaInstalada.assign(static_cast<size_t>(numFicheros), std::string());
    selloInstalado.assign(static_cast<size_t>(numFicheros), SelloFichero());
    if (instalacion.empty())
        return;
    const IndiceInstalacion indice(RutasLauncher::obtenerDireccionConfig());
    for (int i = 0; i < numFicheros; ++i) {
        long long bytes = -1;
        const std::string sha256 = instalador->getSha256Fichero(i);
        const bool conParches = !instalador->getParchesFichero(i).empty();
        if (!InstaladorVersion::leerBytes(instalador->getBytesFichero(i), bytes)
            || !InstaladorVersion::sha256Valido(sha256))
            continue;
        const std::string ruta = rutaInstalada(instalacion, *instalador, i);
        // Only a regular file is installed content: a FIFO, a device or a
        // link there is replaced whole, never read (it could block, or
        // never end). Sizes first: only a file of the right size can be the
        // release's, and hashing GiBs of maps is not free.
        struct stat datos {};
        if (lstat(ruta.c_str(), &datos) != 0 || !S_ISREG(datos.st_mode))
            continue;
        const bool tamanoJusto = datos.st_size == bytes;
        if (!tamanoJusto && !conParches)
            continue;
        const std::string huella = indice.huella(ruta, selloInstalado[static_cast<size_t>(i)]);
        huellaInstalada[static_cast<size_t>(i)] = huella;
        yaInstalado[static_cast<size_t>(i)] = tamanoJusto && HuellaSha256::iguales(huella, sha256);
        RefrescoVentana::refrescarInterfaz();
    }
}

bool NucleoLauncher::prepararConParche(int i, bool& abandonar)
{
    const InstaladorVersion* instalador = modulosLauncher->getInstaladorVersion();
    DescargaActualizacion* descarga = modulosLauncher->getDescargaActualizacion();
    CacheDescargas* cache = modulosLauncher->getCacheDescargas();
    const std::string& base = huellaInstalada[static_cast<size_t>(i)];
    const std::string nombre = instalador->getNombreFichero(i);
    const DescargaActualizacion::Esperado esperado = cache->esperado(nombre);
    // A whole copy in the cache already (from an earlier attempt) costs nothing.
    if (base.empty() || esperado.bytes < 0 || cache->bytesUtiles(nombre) == esperado.bytes)
        return false;
    for (const InstaladorVersion::Parche& parche : instalador->getParchesFichero(i)) {
        if (!HuellaSha256::iguales(parche.desde, base))
            continue;
        const std::string rutaParche = cache->ruta(parche.archivo);
        if (!descarga->descargaDatos(
                DescargaActualizacion::urlFichero(instalador->getPathXmlListado(), parche.archivo),
                rutaParche, cache->esperado(parche.archivo))) {
            abandonar = cancelada;
        } else if (ParcheBinario::aplicar(
                       rutaInstalada(Plataforma::directorioInstalacion(), *instalador, i),
                       rutaParche, cache->ruta(nombre), esperado.bytes, esperado.sha256,
                       &verificados[static_cast<size_t>(i)])) {
            BorradoFichero::borrar(rutaParche);
            return true;
        } else {
            std::cerr << "The patch " << parche.archivo << " does not give " << nombre
                      << "; fetching the whole file" << std::endl;
        }
        // Whatever went wrong, the whole file is still there to fetch.
        BorradoFichero::borrar(rutaParche);
        return false;
    }
    return false;
}

bool NucleoLauncher::comprobarEspacio()
{
    const InstaladorVersion* instalador = modulosLauncher->getInstaladorVersion();
    const CacheDescargas* cache = modulosLauncher->getCacheDescargas();
    const std::string instalacion = Plataforma::directorioInstalacion();

    // What each disk must take, by device. Sizes that are not declared count
    // nothing here: their transfer keeps a reserve of its own.
    struct Disco {
        Plataforma::SistemaFicheros sistema;
        std::string donde;
        unsigned long long necesita = 0;
    };
    std::map<unsigned long long, Disco> discos;
    auto anadir = [&](const Plataforma::SistemaFicheros& sistema, const std::string& donde,
                      unsigned long long bytes, unsigned long long yaHay) {
        Disco& disco = discos[sistema.dispositivo];
        if (disco.donde.empty()) {
            disco.sistema = sistema;
            disco.donde = donde;
        }
        const unsigned long long total = enBloques(bytes, sistema.bloque);
        const unsigned long long hay = enBloques(yaHay, sistema.bloque);
        disco.necesita += total > hay ? total - hay : 0;
    };
    // Each folder is looked up once: thousands of files share a few folders.
    std::map<std::string, Plataforma::SistemaFicheros> carpetas;
    auto sistemaDe = [&](const std::string& carpeta, Plataforma::SistemaFicheros& sistema) {
        auto vista = carpetas.find(carpeta);
        if (vista == carpetas.end()) {
            Plataforma::SistemaFicheros leido;
            if (!Plataforma::sistemaFicheros(carpeta, leido))
                return false;
            vista = carpetas.emplace(carpeta, leido).first;
        }
        sistema = vista->second;
        return true;
    };

    // Fetching: each name once, less what the cache holds of it.
    Plataforma::SistemaFicheros discoCache;
    const bool conCache = sistemaDe(cache->getCarpeta(), discoCache);
    std::set<std::string> nombres;
    for (int i = 0; conCache && i < instalador->getNumFicheros(); ++i) {
        if (yaInstalado[static_cast<size_t>(i)])
            continue;
        const std::string nombre = instalador->getNombreFichero(i);
        const long long bytes = cache->esperado(nombre).bytes;
        if (bytes >= 0 && nombres.insert(nombre).second)
            anadir(discoCache, cache->getCarpeta(), static_cast<unsigned long long>(bytes),
                   static_cast<unsigned long long>(cache->bytesUtiles(nombre)));
    }
    // Installing: each destination on its own disk. On the cache's disk the
    // cached file is moved there; only a name installed twice is also copied.
    std::set<std::string> destinos;
    std::set<std::string> movidos;
    for (int i = 0; !instalacion.empty() && i < instalador->getNumFicheros(); ++i) {
        if (yaInstalado[static_cast<size_t>(i)])
            continue;
        const std::string nombre = instalador->getNombreFichero(i);
        const long long bytes = cache->esperado(nombre).bytes;
        const std::string destino =
            Glib::build_filename(instalacion, instalador->getRutaFichero(i) + nombre);
        Plataforma::SistemaFicheros sistema;
        if (bytes < 0 || !destinos.insert(destino).second
            || !sistemaDe(Glib::path_get_dirname(destino), sistema))
            continue;
        if (conCache && sistema.dispositivo == discoCache.dispositivo
            && movidos.insert(nombre).second)
            continue;
        anadir(sistema, sistema.carpeta, static_cast<unsigned long long>(bytes), 0);
    }

    for (const auto& entrada : discos) {
        const Disco& disco = entrada.second;
        if (disco.necesita <= disco.sistema.libres)
            continue;
        detalleError = "Needs " + textoBytes(disco.necesita) + " of free space in " + disco.donde
                       + ", where " + textoBytes(disco.sistema.libres) + " are free.";
        std::cerr << detalleError << std::endl;
        return false;
    }
    return true;
}

bool NucleoLauncher::borraCacheDescarga(InstaladorVersion& instalador, int numFicheros)
{
    bool borrados = true;
    for (int i = 0; i < numFicheros; ++i) {
        if (!BorradoFichero::borrar(
                RutasLauncher::direccionCache(instalador.getNombreFichero(i))))
            borrados = false;
        for (const InstaladorVersion::Parche& parche : instalador.getParchesFichero(i)) {
            if (!BorradoFichero::borrar(RutasLauncher::direccionCache(parche.archivo)))
                borrados = false;
        }
    }
    return borrados;
}
