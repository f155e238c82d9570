// What the launcher must not take on trust, with the real binary under Xvfb
// against the real update server (or an in-process one for answers a real
// server never gives): installed paths that are no regular files, cache
// files that share their inode with a file elsewhere, edits whose times were
// put back, files rewritten during an update, a patch named like a file,
// the cache after Skip, and how much the notes and the release table's
// answer may make the launcher hold.
#include "core/NucleoLauncher.h"
#include "release/ConexionBD.h"
#include "support/ConductorActualizacion.h"
#include "support/EntornoPruebas.h"
#include "support/LauncherEnPruebas.h"
#include "support/RegistroAccesos.h"
#include "support/ServidorDefectuoso.h"
#include "support/ServidorPruebas.h"
#include "ui/DialogoSeleccionAct.h"
#include "ui/InterfazLauncher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtkmm/textview.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace EntornoPruebas;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Fin = ConductorActualizacion::Fin;
using Reloj = std::chrono::steady_clock;
using Respuesta = ServidorDefectuoso::Respuesta;

namespace {

const int primeraVersion = 306700;
const char* const tituloVentana = ConductorActualizacion::tituloVentana;

bool pedida(const std::vector<std::string>& rutas, const std::string& nombre)
{
    return std::any_of(rutas.begin(), rutas.end(), [&](const std::string& ruta) {
        return ruta.size() >= nombre.size() + 1
               && ruta.compare(ruta.size() - nombre.size() - 1, std::string::npos, "/" + nombre) == 0;
    });
}

// A file list entry that declares its file's size and hash.
std::string entrada(const std::string& nombre, const std::string& ruta, const std::string& datos,
                    const std::string& dentro = std::string())
{
    const std::string atributos = "nombre=\"" + nombre + "\" ruta=\"" + ruta + "\" bytes=\""
                                  + std::to_string(datos.size()) + "\" sha256=\""
                                  + sha256Hex(datos) + "\"";
    if (dentro.empty())
        return "  <fichero " + atributos + "/>\n";
    return "  <fichero " + atributos + ">\n" + dentro + "  </fichero>\n";
}

std::string lista(const std::string& entradas)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instalacion>\n" + entradas
           + "</instalacion>\n";
}

unsigned long long inodo(const std::string& ruta)
{
    struct stat datos {};
    return lstat(ruta.c_str(), &datos) == 0 ? datos.st_ino : 0;
}

// Memory bounds hold for the launcher as users run it. A sanitized build's
// shadow memory, redzones and quarantine of freed blocks are the checker's,
// not the launcher's: there the peak is printed, not bounded.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool memoriaComoLaDelUsuario = false;
#else
constexpr bool memoriaComoLaDelUsuario = true;
#endif

// The peak resident memory of process `pid` so far, in KiB (VmHWM); -1 when gone.
long picoResidente(pid_t pid)
{
    std::ifstream estado("/proc/" + std::to_string(pid) + "/status");
    for (std::string linea; std::getline(estado, linea);) {
        if (linea.compare(0, 6, "VmHWM:") == 0)
            return std::stol(linea.substr(6));
    }
    return -1;
}

// Whether process `pid` still runs the launcher's binary (not yet the application).
bool esLauncher(pid_t pid, const LauncherEnPruebas& launcher)
{
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return !error && exe.string() == fs::weakly_canonical(launcher.binario()).string();
}

// For the life of the object, "tarsenvik_version" is a view that makes its
// rows on the fly: GiBs of answer without writing them to the disk first.
// The table comes back afterwards, whatever the test's outcome.
class TablaSustituida {
public:
    explicit TablaSustituida(const std::string& consulta)
    {
        hecha = ServidorPruebas::sql("RENAME TABLE tarsenvik_version TO tarsenvik_version_apartada; "
                                     "CREATE VIEW tarsenvik_version AS "
                                     + consulta);
    }
    ~TablaSustituida()
    {
        ServidorPruebas::sql("DROP VIEW IF EXISTS tarsenvik_version; "
                             "RENAME TABLE tarsenvik_version_apartada TO tarsenvik_version");
    }
    TablaSustituida(const TablaSustituida&) = delete;
    TablaSustituida& operator=(const TablaSustituida&) = delete;
    bool hecha = false;
};

class ConfianzaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ServidorPruebas::asegurarServidor());
        ServidorPruebas::vaciarVersiones();
    }

    // Publishes `ficheros` as `version` with the update server's tool.
    void publicar(int version, const std::map<std::string, std::string>& ficheros,
                  const std::string& opciones = "")
    {
        const std::string origen = conductor.scratch() / ("release-" + std::to_string(version));
        fs::remove_all(origen);
        for (const auto& [ruta, datos] : ficheros)
            escribirFichero(origen + "/" + ruta, datos);
        ASSERT_EQ(ServidorPruebas::publicar(origen, version, "Notes", "", "win32", opciones), 0);
    }

    ConductorActualizacion conductor{primeraVersion};
    const std::string mapa = bytesAleatorios(1 << 20, 1);
    const std::string mapaNuevo = [this] {
        std::string datos = mapa;
        datos.replace(datos.size() / 2, 8, "CHANGED!");
        return datos;
    }();
};

// A patched path that holds a FIFO or a link to an endless device is no
// installed file: the update neither blocks on it nor reads it for ever, and
// fetches the whole file instead of a patch.
TEST_F(ConfianzaTest, UnFifoOUnDispositivoEnUnaRutaParcheadaSeSustituyeEntero)
{
    struct Caso {
        const char* nombre;
        void (*poner)(const std::string& ruta, const std::string& fuera);
    };
    const Caso casos[] = {
        {"a FIFO", [](const std::string& ruta, const std::string&) {
             ASSERT_EQ(mkfifo(ruta.c_str(), 0644), 0);
         }},
        {"a link to /dev/zero", [](const std::string& ruta, const std::string&) {
             ASSERT_EQ(symlink("/dev/zero", ruta.c_str()), 0);
         }},
        {"a link to a FIFO", [](const std::string& ruta, const std::string& fuera) {
             ASSERT_EQ(mkfifo(fuera.c_str(), 0644), 0);
             ASSERT_EQ(symlink(fuera.c_str(), ruta.c_str()), 0);
         }},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ServidorPruebas::vaciarVersiones();
        const int vieja = conductor.nuevaVersion();
        const int nueva = conductor.nuevaVersion();
        publicar(vieja, {{"maps/big.map", mapa}});
        publicar(nueva, {{"maps/big.map", mapaNuevo}}, "--patches-from " + std::to_string(vieja));
        LauncherEnPruebas launcher;
        const std::string ruta = launcher.instalacion() + "/maps/big.map";
        const std::string fuera = conductor.scratch() / ("fifo-" + std::to_string(nueva));
        fs::create_directories(launcher.instalacion() + "/maps");
        caso.poner(ruta, fuera);
        launcher.escribirAjustes(vieja);
        const RegistroAccesos accesos;
        const auto inicio = Reloj::now();

        ASSERT_EQ(ConductorActualizacion::actualizar(launcher, nueva, {}), Fin::Completada)
            << launcher.errores();

        // A bound against a hang, not a speed: the update is a second's work.
        EXPECT_LT(Reloj::now() - inicio, 15s);
        EXPECT_EQ(ConductorActualizacion::huella(leerFichero(ruta)),
                  ConductorActualizacion::huella(mapaNuevo));
        const std::vector<std::string> rutas = accesos.rutas();
        EXPECT_TRUE(pedida(rutas, "big.map"));
        EXPECT_FALSE(pedida(rutas, "big.map.from-" + std::to_string(vieja) + ".zst"));
        EXPECT_EQ(launcher.arranquesAplicacion().size(), 1u);
        if (std::string(caso.nombre) == "a link to a FIFO") {
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fuera))) << "the FIFO outside was replaced";
        }
    }
}

// A file of the cache that is a hard link to a file elsewhere is never
// written into: the outside file keeps its content, and the installed file
// is a file of its own.
TEST_F(ConfianzaTest, UnEnlaceDuroEnLaCacheNoSeEscribe)
{
    const std::string contenido = bytesAleatorios(256 << 10, 5);
    struct Caso {
        const char* nombre;
        std::string fuera;     // the outside file's content
        bool listaAnterior;    // the last update's list names the same content: a part to continue
    };
    const Caso casos[] = {
        {"a cached file of the wrong content", bytesAleatorios(contenido.size(), 6), false},
        {"a shorter part", contenido.substr(0, contenido.size() / 2), true},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ServidorPruebas::vaciarVersiones();
        const int nueva = conductor.nuevaVersion();
        publicar(nueva, {{"big.bin", contenido}});
        LauncherEnPruebas launcher;
        launcher.escribirAjustes(nueva - 1);
        const std::string fuera = conductor.scratch() / ("outside-" + std::to_string(nueva));
        escribirFichero(fuera, caso.fuera);
        fs::create_directories(launcher.carpetaCache());
        ASSERT_EQ(link(fuera.c_str(), (launcher.carpetaCache() + "/big.bin").c_str()), 0);
        if (caso.listaAnterior)
            escribirFichero(launcher.carpetaAjustes() + "/" + ConductorActualizacion::nombreXml,
                            leerFichero(ConductorActualizacion::carpetaVersion(nueva) + "/"
                                        + ConductorActualizacion::nombreXml));

        ASSERT_EQ(ConductorActualizacion::actualizar(launcher, nueva, {}), Fin::Completada)
            << launcher.errores();

        const std::string instalado = launcher.instalacion() + "/big.bin";
        EXPECT_EQ(ConductorActualizacion::huella(leerFichero(fuera)),
                  ConductorActualizacion::huella(caso.fuera));
        EXPECT_EQ(ConductorActualizacion::huella(leerFichero(instalado)),
                  ConductorActualizacion::huella(contenido));
        EXPECT_NE(inodo(instalado), inodo(fuera));
        EXPECT_EQ(fs::hard_link_count(fuera), 1u);
    }
}

// An edit in place whose times were put back (`touch -r`) is found: the
// next release that lists the same content repairs the file.
TEST_F(ConfianzaTest, UnaEdicionConSusHorasRepuestasSeRepara)
{
    const int primera = conductor.nuevaVersion();
    const int segunda = conductor.nuevaVersion();
    publicar(primera, {{"data/map.dat", mapa}, {"readme.txt", "first"}});
    LauncherEnPruebas launcher;
    launcher.escribirAjustes(primera - 1);
    ASSERT_EQ(ConductorActualizacion::actualizar(launcher, primera, {}), Fin::Completada)
        << launcher.errores();
    const std::string ruta = launcher.instalacion() + "/data/map.dat";
    ASSERT_EQ(leerFichero(ruta), mapa);

    // 18 bytes written in place, then the times of before put back.
    struct stat antes {};
    ASSERT_EQ(stat(ruta.c_str(), &antes), 0);
    {
        const int fd = open(ruta.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(pwrite(fd, "EDITED IN PLACE!!!", 18, 4096), 18);
        close(fd);
    }
    const timespec tiempos[2] = {antes.st_atim, antes.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, ruta.c_str(), tiempos, 0), 0);
    ServidorPruebas::vaciarVersiones();
    publicar(segunda, {{"data/map.dat", mapa}, {"readme.txt", "second"}});
    const RegistroAccesos accesos;

    ASSERT_EQ(ConductorActualizacion::actualizar(launcher, segunda, {}), Fin::Completada)
        << launcher.errores();

    EXPECT_EQ(ConductorActualizacion::huella(leerFichero(ruta)), ConductorActualizacion::huella(mapa));
    EXPECT_TRUE(pedida(accesos.rutas(), "map.dat"));
}

// A file found up to date at the start of an update and rewritten while
// another file arrives is not vouched for by the index: the next update
// hashes it again and repairs it.
TEST_F(ConfianzaTest, UnFicheroReescritoDuranteLaActualizacionNoQuedaEnElIndice)
{
    const std::string mismo = bytesAleatorios(64 << 10, 7);
    const std::string lento = bytesAleatorios(64 << 10, 8);
    ServidorDefectuoso servidor;
    const auto publicarEn = [&](int version, const Respuesta& respuestaLento) {
        const std::string carpeta = "/win32/" + std::to_string(version);
        servidor.responder(carpeta + "/" + ConductorActualizacion::nombreXml,
                           Respuesta::con(lista(entrada("same.dat", "data/", mismo)
                                                + entrada("slow.dat", "data/", lento))));
        servidor.responder(carpeta + "/same.dat", Respuesta::con(mismo));
        servidor.responder(carpeta + "/slow.dat", respuestaLento);
        ConductorActualizacion::publicarLista(version, "", {}, servidor.url());
    };
    const int nueva = conductor.nuevaVersion();
    Respuesta goteo = Respuesta::con(lento);
    goteo.trozo = 4096;
    goteo.pausa = 100ms;
    publicarEn(nueva, goteo);
    LauncherEnPruebas launcher;
    const std::string ruta = launcher.instalacion() + "/data/same.dat";
    escribirFichero(ruta, mismo);
    launcher.escribirAjustes(nueva - 1);

    // The application rewrites the file once the up-to-date check is past.
    bool reescrito = false;
    ASSERT_EQ(ConductorActualizacion::actualizar(launcher, nueva, {},
                                                 [&] {
                                                     if (reescrito || !pedida(servidor.rutasPedidas(), "slow.dat"))
                                                         return;
                                                     const int fd = open(ruta.c_str(), O_WRONLY);
                                                     reescrito = fd >= 0 && pwrite(fd, "REWRITTEN", 9, 0) == 9;
                                                     close(fd);
                                                 }),
              Fin::Completada)
        << launcher.errores();
    ASSERT_TRUE(reescrito) << "the update ended before the file could be rewritten";
    EXPECT_FALSE(pedida(servidor.rutasPedidas(), "same.dat")) << "it was up to date at the start";

    const std::string indice = leerFichero(launcher.carpetaAjustes() + "/indiceInstalacion.dat");
    EXPECT_NE(indice.find(sha256Hex(lento)), std::string::npos) << "the file just installed is indexed";
    EXPECT_EQ(indice.find(sha256Hex(mismo)), std::string::npos)
        << "the index vouches for a hash the file no longer has";

    ServidorPruebas::vaciarVersiones();
    const int siguiente = conductor.nuevaVersion();
    publicarEn(siguiente, Respuesta::con(lento));

    ASSERT_EQ(ConductorActualizacion::actualizar(launcher, siguiente, {}), Fin::Completada)
        << launcher.errores();

    EXPECT_EQ(leerFichero(ruta), mismo);
}

// A patch named like another file of the list (with that file's size and
// hash) is refused before anything is fetched or removed: the other file's
// verified copy in the cache stays for the next update.
TEST_F(ConfianzaTest, UnParcheConElNombreDeOtroFicheroSeRechazaSinBorrarNada)
{
    const int vieja = conductor.nuevaVersion();
    const int nueva = conductor.nuevaVersion();
    const std::string otro = "the other file, verified in the cache";
    const std::string parche = "    <parche desde=\"" + sha256Hex(mapa) + "\" archivo=\"a.dat\" tamano=\""
                               + std::to_string(otro.size()) + "\" huella=\"" + sha256Hex(otro)
                               + "\"/>\n";
    const std::string xml = lista(entrada("a.dat", "", otro) + entrada("big.map", "maps/", mapaNuevo, parche));
    ConductorActualizacion::publicarLista(nueva, xml, {{"a.dat", otro}, {"big.map", mapaNuevo}});
    LauncherEnPruebas launcher;
    escribirFichero(launcher.instalacion() + "/maps/big.map", mapa);
    launcher.escribirAjustes(vieja);
    // What an earlier attempt at this very list left.
    escribirFichero(launcher.carpetaAjustes() + "/" + ConductorActualizacion::nombreXml, xml);
    escribirFichero(launcher.carpetaCache() + "/a.dat", otro);
    const RegistroAccesos accesos;

    EXPECT_EQ(ConductorActualizacion::actualizar(launcher, nueva, {}), Fin::DialogoError);

    EXPECT_NE(launcher.errores().find("The file list names a.dat both as a file and as a patch."),
              std::string::npos)
        << launcher.errores();
    EXPECT_EQ(leerFichero(launcher.carpetaCache() + "/a.dat"), otro);
    EXPECT_EQ(leerFichero(launcher.instalacion() + "/maps/big.map"), mapa);
    EXPECT_EQ(accesos.rutas(), (std::vector<std::string>{"/win32/" + std::to_string(nueva) + "/"
                                                         + ConductorActualizacion::nombreXml}));
    EXPECT_EQ(launcher.versionAjustes(), vieja);
}

// Skip after a failed update: what that update left in the cache (a
// verified file, the part of another) goes with the release.
TEST_F(ConfianzaTest, SaltarLaVersionVaciaLaCache)
{
    const int nueva = conductor.nuevaVersion();
    const std::string perdido = bytesAleatorios(64 << 10, 9);
    publicar(nueva, {{"a.dat", "verified before the failure"}, {"b.dat", perdido}});
    fs::remove(ConductorActualizacion::carpetaVersion(nueva) + "/b.dat");
    LauncherEnPruebas launcher;
    launcher.escribirAjustes(nueva - 1);
    ASSERT_EQ(ConductorActualizacion::actualizar(launcher, nueva, {}), Fin::DialogoError);
    // A part of the file that failed, as a cut transfer leaves it.
    escribirFichero(launcher.carpetaCache() + "/b.dat", perdido.substr(0, 1000));
    ASSERT_EQ(listarFicheros(launcher.carpetaCache()),
              (std::vector<std::string>{"a.dat", "b.dat"}));

    launcher.arrancar({"after skip"});
    const unsigned long ventana = launcher.esperarVentana(tituloVentana, 10s);
    ASSERT_NE(ventana, 0ul) << launcher.errores();
    LauncherEnPruebas::pulsar(ventana, "alt+s");
    ASSERT_TRUE(launcher.esperarFin(15s));

    EXPECT_TRUE(listarFicheros(launcher.carpetaCache()).empty());
    EXPECT_EQ(launcher.versionAjustes(), nueva);
    EXPECT_EQ(launcher.arranquesAplicacion().size(), 2u);
}

// Notes of 10 MiB in one line: the view holds the first 256 KiB, cut where
// a character begins, and a last line saying how much was left out; the
// real launcher shows its window without taking hundreds of MiB.
TEST_F(ConfianzaTest, DiezMiBDeNotasSeMuestranCortadas)
{
    TARSENVIK_REQUIERE_PANTALLA();
    // 3-byte characters: 256 KiB falls inside one.
    const long caracteres = (10L << 20) / 3;
    const TablaSustituida tabla(
        "SELECT 305063 AS t_version, 'win32' AS t_plataforma, "
        "REPEAT(CONVERT(UNHEX('E282AC') USING utf8mb4), " + std::to_string(caracteres)
        + ") AS t_descripcion, '" + ServidorPruebas::urlBase() + "' AS t_path_fichero_xml");
    ASSERT_TRUE(tabla.hecha);
    const std::size_t total = static_cast<std::size_t>(caracteres) * 3;
    const std::size_t mostrados = (256u << 10) / 3 * 3;
    std::string esperado;
    for (std::size_t i = 0; i < mostrados / 3; ++i)
        esperado += "\xe2\x82\xac";
    esperado += "\n[" + std::to_string(total - mostrados) + " more bytes of the notes are not shown]";
    {
        NucleoLauncher nucleo;
        ASSERT_TRUE(nucleo.comprobarNuevasActualizaciones());
        Gtk::TextView* texto =
            nucleo.getInterfazLaunch()->getDialogoSeleccionAct()->getTextViewDescripcion();
        ASSERT_NE(texto, nullptr);
        const std::string mostrado = texto->get_buffer()->get_text(true);
        EXPECT_EQ(mostrado.size(), esperado.size());
        EXPECT_TRUE(mostrado == esperado) << mostrado.substr(mostrado.size() - 80);
    }

    LauncherEnPruebas launcher;
    launcher.arrancar({"notes"});
    const unsigned long ventana = launcher.esperarVentana(tituloVentana, 20s);
    ASSERT_NE(ventana, 0ul) << launcher.errores();
    const long pico = picoResidente(launcher.pid());
    LauncherEnPruebas::pulsar(ventana, "alt+l");
    ASSERT_TRUE(launcher.esperarFin(15s));
    std::cout << "peak resident memory with 10 MiB of notes: " << pico / 1024 << " MiB" << std::endl;
    EXPECT_GT(pico, 0);
    // The notes themselves pass through a few copies of 10 MiB on their way
    // from the table; laid out whole they took over a GiB.
    if (memoriaComoLaDelUsuario) {
        EXPECT_LT(pico, 150L << 10);
    }
}

// A release table whose answer is 200 rows of 10 MiB: the check stops
// reading past 16 MiB, says so in its one line, and the application starts;
// the launcher never holds more than 100 MiB.
TEST_F(ConfianzaTest, UnaRespuestaDeLaBaseDeDatosDesmesuradaSeCorta)
{
    const TablaSustituida tabla(
        "SELECT 305062 + seq AS t_version, 'win32' AS t_plataforma, REPEAT('n', 10485760) "
        "AS t_descripcion, '" + ServidorPruebas::urlBase() + "' AS t_path_fichero_xml "
        "FROM seq_1_to_200");
    ASSERT_TRUE(tabla.hecha);
    LauncherEnPruebas launcher;

    launcher.arrancar({"t"});
    // VmHWM only grows, from the launcher's exec until the exec that starts
    // the application afresh: the last reading while the launcher runs is
    // its peak. Before, the process is still a copy of this one.
    long pico = -1;
    const pid_t pid = launcher.pid();
    // Read every millisecond: the launcher's whole life may be a tenth of a second.
    const auto fin = Reloj::now() + 30s;
    while (!esLauncher(pid, launcher) && Reloj::now() < fin)
        std::this_thread::sleep_for(1ms);
    for (;;) {
        const long leido = picoResidente(pid);
        if (!esLauncher(pid, launcher) || Reloj::now() >= fin)
            break;
        pico = std::max(pico, leido);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(launcher.esperarFin(30s));

    std::cout << "peak resident memory with 200 rows of 10 MiB: " << pico / 1024 << " MiB"
              << std::endl;
    EXPECT_NE(launcher.errores().find("Failed to get item list: the release table's answer is "
                                      "larger than 16 MiB\n"),
              std::string::npos)
        << launcher.errores().substr(0, 2000);
    EXPECT_EQ(launcher.arranquesAplicacion().size(), 1u);
    EXPECT_GT(pico, 0);
    if (memoriaComoLaDelUsuario) {
        EXPECT_LT(pico, 100L << 10);
    }
}

// Asked for "bytes=N-", a server may answer with less than the rest; each
// such answer is taken and the rest asked for at once, more times than the
// retries would allow, and the update succeeds.
TEST_F(ConfianzaTest, UnaRespuesta206CortaSeTomaYSePideElResto)
{
    const std::string datos = bytesAleatorios(1 << 20, 10);
    const int nueva = conductor.nuevaVersion();
    ServidorDefectuoso servidor;
    const std::string carpeta = "/win32/" + std::to_string(nueva);
    servidor.responder(carpeta + "/" + ConductorActualizacion::nombreXml,
                       Respuesta::con(lista(entrada("big.bin", "", datos))));
    std::vector<Respuesta> respuestas;
    Respuesta cortada = Respuesta::con(datos);
    cortada.corte = 512 << 10;
    respuestas.push_back(cortada);
    const long long corto = 10000;
    std::vector<std::string> rangosEsperados;
    for (long long desde = 512 << 10, i = 0; i < 6; ++i, desde += corto) {
        Respuesta parcial;
        parcial.estado = 206;
        parcial.rangos = false;
        parcial.cuerpo = datos.substr(static_cast<std::size_t>(desde), corto);
        parcial.cabeceras.emplace_back("Content-Range",
                                       "bytes " + std::to_string(desde) + "-"
                                           + std::to_string(desde + corto - 1) + "/"
                                           + std::to_string(datos.size()));
        respuestas.push_back(parcial);
        rangosEsperados.push_back("bytes=" + std::to_string(desde) + "-");
    }
    rangosEsperados.push_back("bytes=" + std::to_string((512 << 10) + 6 * corto) + "-");
    respuestas.push_back(Respuesta::con(datos));
    servidor.responder(carpeta + "/big.bin", respuestas);
    ConductorActualizacion::publicarLista(nueva, "", {}, servidor.url());
    LauncherEnPruebas launcher;
    launcher.escribirAjustes(nueva - 1);

    ASSERT_EQ(ConductorActualizacion::actualizar(launcher, nueva, {}), Fin::Completada)
        << launcher.errores();

    EXPECT_EQ(ConductorActualizacion::huella(leerFichero(launcher.instalacion() + "/big.bin")),
              ConductorActualizacion::huella(datos));
    std::vector<std::string> rangos;
    for (const ServidorDefectuoso::Peticion& peticion : servidor.peticiones()) {
        if (pedida({peticion.ruta}, "big.bin") && !peticion.rango.empty())
            rangos.push_back(peticion.rango);
    }
    EXPECT_EQ(rangos, rangosEsperados);
}

} // namespace
