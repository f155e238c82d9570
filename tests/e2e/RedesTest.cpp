// Updates over networks and on machines as users have them, with the real
// launcher binary in a scratch installation under Xvfb, driven by key
// presses: connections cut and retried, servers that trickle or fail for a
// while, redirects, names of every kind, small disks, an update stopped half
// way and taken up at the next start, and what the application inherits.
// Releases come from the real HTTP server (published with server/publish)
// or, for the faults it cannot make, from the in-process ServidorDefectuoso.
// Waits of a minute (a stall) run on the launcher's fast clock (RelojRapido).
#include "support/EntornoPruebas.h"
#include "support/LauncherEnPruebas.h"
#include "support/RelojRapido.h"
#include "support/ServidorDefectuoso.h"
#include "support/ServidorPruebas.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace EntornoPruebas;
using namespace std::chrono_literals;
using Respuesta = ServidorDefectuoso::Respuesta;
using Longitud = ServidorDefectuoso::Longitud;
using Final = ServidorDefectuoso::Final;

namespace {

const char* const tituloVentana = "Tarsenvik Updater";
const char* const tituloError = "Update error";
const char* const nombreXml = "XmlInstalacion.xml";
const char* const errorDescarga = "Error while downloading";
const int versionInstalada = 305100;

using Contenido = std::map<std::string, std::string>;  // relative path to content

// One file of a release: its name, destination folder and content, and
// whether the list declares its size and hash.
struct Fichero {
    std::string nombre;
    std::string ruta;
    std::string datos;
    bool declarado = true;
};

std::string listaXml(const std::vector<Fichero>& ficheros, const std::string& relleno = {})
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instalacion>\n" + relleno;
    for (const Fichero& f : ficheros) {
        xml += "  <fichero nombre=\"" + f.nombre + "\" ruta=\"" + f.ruta + "\"";
        if (f.declarado)
            xml += " bytes=\"" + std::to_string(f.datos.size()) + "\" sha256=\""
                   + sha256Hex(f.datos) + "\"";
        xml += "/>\n";
    }
    return xml + "</instalacion>\n";
}

Respuesta redireccion(const std::string& destino)
{
    Respuesta r;
    r.estado = 302;
    r.cabeceras = {{"Location", destino}};
    return r;
}

std::string rutaServida(int version, const std::string& nombre)
{
    return "/win32/" + std::to_string(version) + "/" + nombre;
}

// The installation as the launcher could change it: all but its
// configuration folder and the files of the test harness.
Contenido instalacion(const LauncherEnPruebas& launcher)
{
    Contenido contenido;
    for (auto& [ruta, datos] : instantanea(launcher.instalacion())) {
        if (ruta.rfind("config/", 0) == 0 || ruta == "arranques.txt" || ruta == "stdout.txt"
            || ruta == "stderr.txt")
            continue;
        contenido[ruta] = datos;
    }
    return contenido;
}

// The requests for one path, each by its Range header.
std::vector<std::string> rangosPedidos(const ServidorDefectuoso& servidor, const std::string& ruta)
{
    std::vector<std::string> rangos;
    for (const auto& peticion : servidor.peticiones())
        if (peticion.ruta == ruta)
            rangos.push_back(peticion.rango);
    return rangos;
}

// A tmpfs mounted by the test, unmounted when it goes.
class Tmpfs {
public:
    Tmpfs(const std::string& carpeta, const std::string& tamano) : carpeta(carpeta)
    {
        fs::create_directories(carpeta);
        montado = ejecutar("mount -t tmpfs -o size=" + tamano + " tmpfs '" + carpeta
                           + "' 2>/dev/null")
                  == 0;
    }
    ~Tmpfs()
    {
        if (montado && ejecutar("umount '" + carpeta + "' 2>/dev/null") != 0)
            ejecutar("umount -l '" + carpeta + "' 2>/dev/null");
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    bool montada() const { return montado; }
    unsigned long long libres() const
    {
        struct statvfs disco {};
        return statvfs(carpeta.c_str(), &disco) == 0
                   ? static_cast<unsigned long long>(disco.f_bavail) * disco.f_frsize
                   : 0;
    }

private:
    std::string carpeta;
    bool montado = false;
};

// What the launcher printed, for a failure's message: its standard output
// and the end of its standard error (libcurl's trace).
std::string consola(const LauncherEnPruebas& launcher)
{
    const std::string errores = launcher.errores();
    return "stdout:\n" + launcher.salida() + "stderr (end):\n"
           + errores.substr(errores.size() > 4000 ? errores.size() - 4000 : 0);
}

enum class Fin { Completada, DialogoError, Cerrada, Ninguno };

std::string texto(Fin fin)
{
    switch (fin) {
    case Fin::Completada: return "completed";
    case Fin::DialogoError: return "error dialog";
    case Fin::Cerrada: return "window closed";
    case Fin::Ninguno: return "nothing";
    }
    return "?";
}

struct Conduccion {
    bool relojRapido = false;
    std::chrono::milliseconds limite = 30s;
    // Checked while the run goes on: once true, the user closes the window.
    std::function<bool()> cerrarCuando;
    // Called at every look while the run goes on, to see what it does meanwhile.
    std::function<void()> observar;
    std::vector<int> heredados;
};

// Starts the launcher, updates with Alt+U and takes the run to its end: the
// close button once the new number is stored, the error dialog's Close, or a
// close from the title bar when `conduccion` asks for it. The launcher has
// ended on return.
Fin actualizar(LauncherEnPruebas& launcher, int version, const Conduccion& conduccion = {})
{
    {
        std::optional<RelojRapido> reloj;
        if (conduccion.relojRapido)
            reloj.emplace();
        launcher.arrancar({"uno"}, {}, conduccion.heredados);
    }
    const unsigned long ventana = launcher.esperarVentana(tituloVentana, 15s);
    if (ventana == 0) {
        ADD_FAILURE() << "the release was not offered\n" << launcher.errores();
        launcher.esperarFin(0ms);
        return Fin::Ninguno;
    }
    LauncherEnPruebas::pulsar(ventana, "alt+u");
    Fin fin = Fin::Ninguno;
    esperar(
        [&] {
            if (conduccion.observar)
                conduccion.observar();
            if (conduccion.cerrarCuando && conduccion.cerrarCuando()) {
                LauncherEnPruebas::cerrarDesdeTitulo(ventana);
                fin = Fin::Cerrada;
            } else if (launcher.versionAjustes() == version) {
                fin = Fin::Completada;
            } else if (LauncherEnPruebas::hayVentana(tituloError)) {
                fin = Fin::DialogoError;
            }
            return fin != Fin::Ninguno || !launcher.enMarcha();
        },
        conduccion.limite);
    if (fin == Fin::Completada) {
        // The close button becomes active just after the number is stored.
        for (int intento = 0; intento < 20 && launcher.enMarcha(); ++intento) {
            LauncherEnPruebas::pulsar(ventana, "alt+c");
            esperar([&] { return !launcher.enMarcha(); }, 500ms);
        }
    } else if (fin == Fin::DialogoError) {
        LauncherEnPruebas::pulsar(launcher.esperarVentana(tituloError, 5s), "alt+c");
    } else if (fin == Fin::Ninguno) {
        ADD_FAILURE() << "the run neither completed nor showed the error dialog\n"
                      << launcher.errores().substr(0, 4000);
    }
    if (!launcher.esperarFin(15s))
        ADD_FAILURE() << "the launcher did not end";
    EXPECT_FALSE(launcher.arranquesAplicacion().empty()) << "the application did not start";
    return fin;
}

} // namespace

class RedesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ServidorPruebas::asegurarServidor());
        ServidorPruebas::vaciarVersiones();
    }

    void TearDown() override
    {
        ServidorPruebas::vaciarVersiones();
        std::error_code error;
        for (int version : versiones)
            fs::remove_all(ServidorPruebas::carpetaWww() + "/win32/" + std::to_string(version), error);
    }

    // A release number of this test, its server folder cleared.
    int nuevaVersion()
    {
        const int version = 4201000 + static_cast<int>(versiones.size());
        versiones.push_back(version);
        std::error_code error;
        fs::remove_all(ServidorPruebas::carpetaWww() + "/win32/" + std::to_string(version), error);
        return version;
    }

    // A launcher at the installed release, with an old file in place.
    std::unique_ptr<LauncherEnPruebas> nuevoLauncher()
    {
        auto launcher = std::make_unique<LauncherEnPruebas>();
        escribirFichero(launcher->instalacion() + "/leeme.txt", "old readme\n");
        fs::create_directories(launcher->instalacion() + "/datos");
        launcher->escribirAjustes(versionInstalada);
        return launcher;
    }

    // The release on the fault server: the list and each file at its path,
    // answered as `especiales` says or else plainly; the row points there.
    static void servir(ServidorDefectuoso& servidor, int version, const std::vector<Fichero>& ficheros,
                       const std::map<std::string, std::vector<Respuesta>>& especiales = {},
                       std::optional<Respuesta> lista = std::nullopt)
    {
        for (const Fichero& f : ficheros) {
            const auto especial = especiales.find(f.nombre);
            servidor.responder(rutaServida(version, f.nombre),
                               especial != especiales.end() ? especial->second
                                                            : std::vector<Respuesta>{Respuesta::con(f.datos)});
        }
        servidor.responder(rutaServida(version, nombreXml), lista ? *lista : Respuesta::con(listaXml(ficheros)));
        ServidorPruebas::insertarVersion(version, "win32", "Notes", servidor.url());
    }

    // The installation a complete update of `ficheros` gives.
    static Contenido con(Contenido antes, const std::vector<Fichero>& ficheros)
    {
        for (const Fichero& f : ficheros)
            antes[f.ruta + f.nombre] = f.datos;
        return antes;
    }

    // Publishes `ficheros` with the update server's own tool.
    void publicar(int version, const std::vector<Fichero>& ficheros)
    {
        const std::string origen = scratch / ("release-" + std::to_string(version));
        for (const Fichero& f : ficheros)
            escribirFichero(origen + "/" + f.ruta + f.nombre, f.datos);
        ASSERT_EQ(ServidorPruebas::publicar(origen, version, "Notes"), 0);
    }

    // An update of `ficheros` as `version`, closed while the last of them
    // arrives, once `parte` bytes of it are in: the files before it wait in
    // the cache, verified, and the part of the last one with them.
    static void interrumpir(LauncherEnPruebas& launcher, ServidorDefectuoso& servidor, int version,
                            const std::vector<Fichero>& ficheros, std::size_t parte)
    {
        const Fichero& ultimo = ficheros.back();
        Respuesta lenta = Respuesta::con(ultimo.datos);
        lenta.trozo = 5000;
        lenta.pausa = 100ms;
        servir(servidor, version, ficheros, {{ultimo.nombre, {lenta}}});
        const std::string camino = launcher.carpetaCache() + "/" + ultimo.nombre;
        Conduccion conduccion;
        conduccion.cerrarCuando = [&] {
            std::error_code error;
            return fs::exists(camino, error) && fs::file_size(camino, error) >= parte;
        };
        ASSERT_EQ(texto(actualizar(launcher, version, conduccion)), texto(Fin::Cerrada))
            << consola(launcher);
        std::vector<std::string> nombres;
        for (const Fichero& f : ficheros)
            nombres.push_back(f.nombre);
        std::sort(nombres.begin(), nombres.end());
        ASSERT_EQ(listarFicheros(launcher.carpetaCache()), nombres);
        ASSERT_LT(fs::file_size(camino), ultimo.datos.size());
    }

    static void apuntarA(int version, const std::string& base)
    {
        ServidorPruebas::sql("UPDATE tarsenvik_version SET t_path_fichero_xml = '" + base
                             + "' WHERE t_version = " + std::to_string(version));
    }

    CarpetaTemporal scratch;
    std::vector<int> versiones;
};

// A connection dropped at a third of a 3 MiB file, closed or reset by the
// server: the update completes without a dialog; the retry asks for the
// rest, and little more than the file is served.
TEST_F(RedesTest, ACutConnectionIsTakenUpWhereItStopped)
{
    const Fichero grande{"grande.bin", "datos/", bytesAleatorios(3 << 20, 1)};
    const Fichero leeme{"leeme.txt", "", "new readme\n"};
    for (const Final final : {Final::Corte, Final::Reinicio}) {
        SCOPED_TRACE(final == Final::Corte ? "closed" : "reset");
        const int version = nuevaVersion();
        Respuesta cortada = Respuesta::con(grande.datos);
        cortada.corte = static_cast<long long>(grande.datos.size() / 3);
        cortada.final = final;
        ServidorDefectuoso servidor;
        servir(servidor, version, {leeme, grande},
               {{grande.nombre, {cortada, Respuesta::con(grande.datos)}}});
        auto launcher = nuevoLauncher();
        const Contenido esperada = con(instalacion(*launcher), {leeme, grande});

        ASSERT_EQ(texto(actualizar(*launcher, version)), texto(Fin::Completada))
            << consola(*launcher);

        EXPECT_TRUE(instalacion(*launcher) == esperada);
        const std::string ruta = rutaServida(version, grande.nombre);
        EXPECT_EQ(rangosPedidos(servidor, ruta),
                  (std::vector<std::string>{"", "bytes=" + std::to_string(cortada.corte) + "-"}));
        EXPECT_LE(static_cast<double>(servidor.bytesServidos(ruta)), 1.05 * grande.datos.size());
        EXPECT_EQ(listarFicheros(launcher->carpetaCache()), std::vector<std::string>{});
        EXPECT_EQ(launcher->salida().find("Error while"), std::string::npos) << launcher->salida();
    }
}

// What may pass is tried again, what will not is given up at once, and a
// server that only trickles is given up after the bounded attempts. (On the
// launcher's fast clock: a minute of stall passes in two seconds.)
TEST_F(RedesTest, RetriesAreBounded)
{
    // A byte every 5 s of the launcher's clock.
    Respuesta goteo = Respuesta::con(bytesAleatorios(1000, 2));
    goteo.trozo = 1;
    goteo.pausa = std::chrono::milliseconds(5000 / RelojRapido::factorPorDefecto);
    struct Caso {
        const char* nombre;
        std::vector<Respuesta> respuestas;
        std::string datos;
        Fin fin;
        std::size_t peticiones;
    };
    const std::string datos = bytesAleatorios(20000, 3);
    const std::vector<Caso> casos = {
        {"503, then 502, then the file", {Respuesta::deEstado(503), Respuesta::deEstado(502), Respuesta::con(datos)}, datos,
         Fin::Completada, 3},
        {"404", {Respuesta::deEstado(404)}, datos, Fin::DialogoError, 1},
        {"a byte every 5 s", {goteo}, goteo.cuerpo, Fin::DialogoError, 5},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const int version = nuevaVersion();
        const Fichero fichero{"fichero.bin", "", caso.datos};
        ServidorDefectuoso servidor;
        servir(servidor, version, {fichero}, {{fichero.nombre, caso.respuestas}});
        auto launcher = nuevoLauncher();
        const Contenido antes = instalacion(*launcher);
        Conduccion conduccion;
        conduccion.relojRapido = true;
        conduccion.limite = 60s;
        const auto inicio = std::chrono::steady_clock::now();

        EXPECT_EQ(texto(actualizar(*launcher, version, conduccion)), texto(caso.fin))
        << consola(*launcher);

        const double segundos =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        EXPECT_EQ(rangosPedidos(servidor, rutaServida(version, fichero.nombre)).size(),
                  caso.peticiones);
        EXPECT_TRUE(instalacion(*launcher) == (caso.fin == Fin::Completada ? con(antes, {fichero}) : antes));
        if (caso.fin == Fin::DialogoError) {
            EXPECT_NE(launcher->salida().find(errorDescarga), std::string::npos);
            // Five stalls of a minute and the pauses, at most, on the fast clock.
            EXPECT_LT(segundos, 20 + RelojRapido::real(5 * 120 + 15));
        }
    }
}

// A release folder behind a mirror that redirects: two redirects are
// followed; six, or one from https down to http, are refused.
TEST_F(RedesTest, ReleaseFoldersBehindRedirects)
{
    const std::string certificado = scratch / "ca.pem";
    const std::string clave = scratch / "clave.pem";
    ASSERT_TRUE(ServidorDefectuoso::crearCertificado(certificado, clave));
    const std::vector<Fichero> ficheros = {{"leeme.txt", "", "new readme\n"},
                                           {"mapa.dat", "datos/", bytesAleatorios(5000, 4)}};
    struct Caso {
        const char* nombre;
        int saltos;
        bool https;
        Fin fin;
    };
    const std::vector<Caso> casos = {
        {"two redirects", 2, false, Fin::Completada},
        {"six redirects", 6, false, Fin::DialogoError},
        {"from https to http", 1, true, Fin::DialogoError},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const int version = nuevaVersion();
        publicar(version, ficheros);
        // The front answers every path of the release with a chain of
        // redirects that ends at the real server.
        std::unique_ptr<ServidorDefectuoso> frente =
            caso.https ? std::make_unique<ServidorDefectuoso>(certificado, clave)
                       : std::make_unique<ServidorDefectuoso>();
        std::vector<std::string> nombres{nombreXml};
        for (const Fichero& f : ficheros)
            nombres.push_back(f.nombre);
        for (const std::string& nombre : nombres) {
            const std::string ruta = rutaServida(version, nombre);
            for (int salto = 0; salto < caso.saltos; ++salto) {
                const std::string desde = salto == 0 ? ruta : "/salto" + std::to_string(salto) + ruta;
                const std::string hacia = salto + 1 == caso.saltos
                                              ? ServidorPruebas::urlBase() + ruta
                                              : "/salto" + std::to_string(salto + 1) + ruta;
                frente->responder(desde, redireccion(hacia));
            }
        }
        apuntarA(version, frente->url());
        auto launcher = nuevoLauncher();
        const Contenido antes = instalacion(*launcher);
        const VariableTemporal ca("SSL_CERT_FILE", certificado);

        EXPECT_EQ(texto(actualizar(*launcher, version)), texto(caso.fin))
        << consola(*launcher);

        EXPECT_TRUE(instalacion(*launcher) == (caso.fin == Fin::Completada ? con(antes, ficheros) : antes));
    }
}

// The window closed in the middle of the third of four files. The next
// start's update takes the first two from the cache without asking, goes on
// with the third from where it stopped, and installs all four; a cached
// file changed in between is fetched again.
TEST_F(RedesTest, AnUpdateStoppedHalfWayGoesOnAtTheNextStart)
{
    struct Caso {
        const char* nombre;
        bool alterar;  // the second file is changed in the cache between the starts
    };
    for (const Caso caso : {Caso{"cache as left", false}, Caso{"a cached file altered", true}}) {
        SCOPED_TRACE(caso.nombre);
        const int version = nuevaVersion();
        const std::vector<Fichero> ficheros = {{"uno.bin", "", bytesAleatorios(100000, 5)},
                                               {"dos.bin", "datos/", bytesAleatorios(100000, 6)},
                                               {"tres.bin", "", bytesAleatorios(200000, 7)},
                                               {"cuatro.bin", "datos/", bytesAleatorios(100000, 8)}};
        Respuesta lenta = Respuesta::con(ficheros[2].datos);
        lenta.trozo = 5000;
        lenta.pausa = 100ms;  // some 4 s
        ServidorDefectuoso servidor;
        servir(servidor, version, ficheros, {{"tres.bin", {lenta}}});
        auto launcher = nuevoLauncher();
        const Contenido antes = instalacion(*launcher);
        const std::string ajustes = leerFichero(launcher->ficheroAjustes());
        const std::string parte = launcher->carpetaCache() + "/tres.bin";
        Conduccion conduccion;
        conduccion.cerrarCuando = [&] {
            std::error_code error;
            return fs::exists(parte, error) && fs::file_size(parte, error) >= 30000;
        };

        ASSERT_EQ(texto(actualizar(*launcher, version, conduccion)), texto(Fin::Cerrada))
        << consola(*launcher);

        // Nothing installed, nothing stored; the verified files and the part stay.
        EXPECT_TRUE(instalacion(*launcher) == antes);
        EXPECT_EQ(leerFichero(launcher->ficheroAjustes()), ajustes);
        EXPECT_EQ(listarFicheros(launcher->carpetaCache()),
                  (std::vector<std::string>{"dos.bin", "tres.bin", "uno.bin"}));
        const std::string recibido = leerFichero(parte);
        ASSERT_GT(recibido.size(), 0u);
        ASSERT_LT(recibido.size(), ficheros[2].datos.size());
        EXPECT_TRUE(recibido == ficheros[2].datos.substr(0, recibido.size()));
        if (caso.alterar) {
            std::string alterado = ficheros[1].datos;
            alterado[5000] = static_cast<char>(alterado[5000] ^ 1);
            escribirFichero(launcher->carpetaCache() + "/dos.bin", alterado);
        }

        const std::size_t pedidasAntes = servidor.peticiones().size();
        servidor.responder(rutaServida(version, "tres.bin"), Respuesta::con(ficheros[2].datos));
        ASSERT_EQ(texto(actualizar(*launcher, version)), texto(Fin::Completada))
        << consola(*launcher);

        EXPECT_TRUE(instalacion(*launcher) == con(antes, ficheros));
        EXPECT_EQ(listarFicheros(launcher->carpetaCache()), std::vector<std::string>{});
        std::map<std::string, std::vector<std::string>> segunda;
        const auto peticiones = servidor.peticiones();
        for (std::size_t i = pedidasAntes; i < peticiones.size(); ++i)
            segunda[peticiones[i].ruta].push_back(peticiones[i].rango);
        std::map<std::string, std::vector<std::string>> esperadas = {
            {rutaServida(version, nombreXml), {""}},
            {rutaServida(version, "tres.bin"), {"bytes=" + std::to_string(recibido.size()) + "-"}},
            {rutaServida(version, "cuatro.bin"), {""}},
        };
        if (caso.alterar)
            esperadas[rutaServida(version, "dos.bin")] = {""};
        EXPECT_EQ(segunda, esperadas);
    }
}

// A stopped update of one release, then an update of another that lists
// none of its files: what the first left in the cache (verified files and
// the part) is gone before the second fetches its first byte, not left to
// grow the cache with every abandoned release.
TEST_F(RedesTest, WhatAnotherReleaseCannotUseLeavesTheCacheBeforeItsFirstByte)
{
    const int primera = nuevaVersion();
    const std::vector<Fichero> abandonados = {{"uno.bin", "", bytesAleatorios(100000, 11)},
                                              {"dos.bin", "datos/", bytesAleatorios(200000, 12)}};
    ServidorDefectuoso servidor;
    auto launcher = nuevoLauncher();
    ASSERT_NO_FATAL_FAILURE(interrumpir(*launcher, servidor, primera, abandonados, 30000));

    const int segunda = nuevaVersion();
    const Fichero nuevo{"nuevo.bin", "datos/", bytesAleatorios(100000, 13)};
    Respuesta lenta = Respuesta::con(nuevo.datos);
    lenta.trozo = 5000;
    lenta.pausa = 100ms;  // some 2 s, to look at the cache meanwhile
    servir(servidor, segunda, {nuevo}, {{nuevo.nombre, {lenta}}});
    const Contenido antes = instalacion(*launcher);
    const std::string ruta = rutaServida(segunda, nuevo.nombre);
    std::optional<std::vector<std::string>> alPedirlo;
    Conduccion conduccion;
    conduccion.observar = [&] {
        const auto pedidas = servidor.rutasPedidas();
        if (!alPedirlo && std::find(pedidas.begin(), pedidas.end(), ruta) != pedidas.end())
            alPedirlo = listarFicheros(launcher->carpetaCache());
    };

    ASSERT_EQ(texto(actualizar(*launcher, segunda, conduccion)), texto(Fin::Completada))
        << consola(*launcher);

    ASSERT_TRUE(alPedirlo.has_value()) << "the new file was never seen asked for";
    EXPECT_EQ(*alPedirlo, std::vector<std::string>{nuevo.nombre});
    EXPECT_TRUE(instalacion(*launcher) == con(antes, {nuevo}));
    EXPECT_EQ(listarFicheros(launcher->carpetaCache()), std::vector<std::string>{});
}

// A part left by a stopped update is continued only for the content it was
// fetched as: under a list that declares another size or hash for that name
// it is fetched from its first byte, without a range.
TEST_F(RedesTest, APartOfOtherContentIsFetchedFromTheFirstByte)
{
    const std::string antiguo = bytesAleatorios(200000, 14);
    struct Caso {
        const char* nombre;
        std::string datos;  // what the next release declares and serves for the name
    };
    const std::vector<Caso> casos = {
        {"another hash, the same size", bytesAleatorios(200000, 15)},
        {"another size and hash", bytesAleatorios(300000, 16)},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ServidorPruebas::vaciarVersiones();
        const int primera = nuevaVersion();
        ServidorDefectuoso servidor;
        auto launcher = nuevoLauncher();
        ASSERT_NO_FATAL_FAILURE(
            interrumpir(*launcher, servidor, primera, {{"mapa.bin", "datos/", antiguo}}, 30000));

        const int segunda = nuevaVersion();
        const Fichero cambiado{"mapa.bin", "datos/", caso.datos};
        servir(servidor, segunda, {cambiado});
        const Contenido antes = instalacion(*launcher);

        ASSERT_EQ(texto(actualizar(*launcher, segunda)), texto(Fin::Completada))
            << consola(*launcher);

        EXPECT_TRUE(instalacion(*launcher) == con(antes, {cambiado}));
        EXPECT_EQ(rangosPedidos(servidor, rutaServida(segunda, cambiado.nombre)),
                  std::vector<std::string>{""});
    }
}

// Too little space where the files go: the update does not start. The dialog
// tells how much is needed where; nothing but the list is fetched, nothing
// changes.
TEST_F(RedesTest, TooLittleSpaceIsFoundBeforeTheFirstFile)
{
    struct Caso {
        const char* nombre;
        std::function<std::string(const LauncherEnPruebas&)> carpeta;  // gets the small disk
    };
    const std::vector<Caso> casos = {
        {"the cache folder", [](const LauncherEnPruebas& l) { return l.carpetaCache(); }},
        {"a folder of the installation",
         [](const LauncherEnPruebas& l) { return l.instalacion() + "/datos"; }},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const int version = nuevaVersion();
        const std::vector<Fichero> ficheros = {{"leeme.txt", "", "new readme\n"},
                                               {"grande.bin", "datos/", bytesAleatorios(200 * 1024, 9)}};
        ServidorDefectuoso servidor;
        servir(servidor, version, ficheros);
        auto launcher = nuevoLauncher();
        const std::string carpeta = caso.carpeta(*launcher);
        const Tmpfs disco(carpeta, "64k");
        if (!disco.montada())
            TARSENVIK_OMITIR("mounting a tmpfs is not permitted here");
        const Contenido antes = instalacion(*launcher);
        const std::string ajustes = leerFichero(launcher->ficheroAjustes());

        EXPECT_EQ(texto(actualizar(*launcher, version)), texto(Fin::DialogoError))
        << consola(*launcher);

        EXPECT_EQ(servidor.rutasPedidas(), std::vector<std::string>{rutaServida(version, nombreXml)});
        EXPECT_TRUE(instalacion(*launcher) == antes);
        EXPECT_EQ(leerFichero(launcher->ficheroAjustes()), ajustes);
        EXPECT_EQ(listarFicheros(launcher->carpetaCache()), std::vector<std::string>{});
        // The dialog's second line, also on standard error.
        const std::string errores = launcher->errores();
        const std::size_t linea = errores.find("Needs ");
        EXPECT_TRUE(linea != std::string::npos
                    && errores.find(" KB of free space in " + carpeta + ", where ", linea)
                           != std::string::npos)
            << errores.substr(0, 3000);
    }
}

// A file of unknown size that does not end never fills the disk: on a disk
// of less than 64 MiB it stops at once, and what it took is given back.
// An answer in gzip is installed decoded.
TEST_F(RedesTest, BodiesOfUnknownSizeAndCompressedBodies)
{
    const std::string enorme = bytesAleatorios(32 << 20, 10);
    Respuesta sinFin = Respuesta::con(enorme);
    sinFin.longitud = Longitud::HastaCierre;
    sinFin.trozo = 1 << 20;
    sinFin.final = Final::Estancar;
    const std::string texto1 = std::string(50000, 'a') + "compressed, declared";
    const std::string texto2 = std::string(40000, 'b') + "compressed, undeclared";
    Respuesta comprimida1 = Respuesta::con(gzip(texto1));
    comprimida1.cabeceras = {{"Content-Encoding", "gzip"}};
    Respuesta comprimida2 = Respuesta::con(gzip(texto2));
    comprimida2.cabeceras = {{"Content-Encoding", "gzip"}};
    struct Caso {
        const char* nombre;
        std::vector<Fichero> ficheros;
        std::map<std::string, std::vector<Respuesta>> respuestas;
        bool discoPequeno;
        Fin fin;
    };
    const std::vector<Caso> casos = {
        {"endless, size not declared, on a disk of 4 MiB",
         {{"sinfin.bin", "datos/", enorme, false}, {"leeme.txt", "", "new readme\n", true}},
         {{"sinfin.bin", {sinFin}}},
         true,
         Fin::DialogoError},
        {"gzip",
         {{"uno.txt", "", texto1, true}, {"dos.txt", "datos/", texto2, false}},
         {{"uno.txt", {comprimida1}}, {"dos.txt", {comprimida2}}},
         false,
         Fin::Completada},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const int version = nuevaVersion();
        ServidorDefectuoso servidor;
        servir(servidor, version, caso.ficheros, caso.respuestas);
        auto launcher = nuevoLauncher();
        std::optional<Tmpfs> disco;
        if (caso.discoPequeno) {
            disco.emplace(launcher->carpetaCache(), "4m");
            if (!disco->montada())
                TARSENVIK_OMITIR("mounting a tmpfs is not permitted here");
        }
        const unsigned long long libres = disco ? disco->libres() : 0;
        const Contenido antes = instalacion(*launcher);

        EXPECT_EQ(texto(actualizar(*launcher, version)), texto(caso.fin))
        << consola(*launcher);

        EXPECT_TRUE(instalacion(*launcher)
                    == (caso.fin == Fin::Completada ? con(antes, caso.ficheros) : antes));
        EXPECT_EQ(listarFicheros(launcher->carpetaCache()), std::vector<std::string>{});
        if (disco) {
            EXPECT_EQ(disco->libres(), libres) << "the space is not given back";
            EXPECT_EQ(rangosPedidos(servidor, rutaServida(version, "sinfin.bin")).size(), 1u);
        }
    }
}

// A cache folder and an installation inside one another, through a link:
// clearing the cache would delete installed files (or, with the cache
// holding the installation, whatever lies beside it). The update is refused
// before anything is fetched, and nothing changes.
TEST_F(RedesTest, ACacheFolderAndAnInstallationInsideOneAnotherAreRefused)
{
    const std::vector<Fichero> ficheros = {{"leeme.txt", "", "new readme\n"},
                                           {"otro.dat", "", "another"}};
    struct Caso {
        const char* nombre;
        bool cacheDentro;  // the cache inside the installation; else the other way round
        const char* motivo;
    };
    const std::vector<Caso> casos = {
        {"the cache folder inside the installation", true, "lies inside the installation"},
        {"the installation inside the cache folder", false, "lies inside the cache folder"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const int version = nuevaVersion();
        ServidorDefectuoso servidor;
        servir(servidor, version, ficheros);
        // The launcher's folders inside one of the test's own, which the
        // cache folder may then be.
        const CarpetaTemporal exterior;
        std::unique_ptr<LauncherEnPruebas> launcher;
        {
            const VariableTemporal temporal("TMPDIR", exterior.ruta());
            launcher = nuevoLauncher();
        }
        // The files an update would clear from the cache are installed files.
        escribirFichero(launcher->instalacion() + "/datos/otro.dat", "installed, not cached");
        escribirFichero(launcher->instalacion() + "/datos/viejo.dat", "installed, not cached");
        escribirFichero(exterior / "junto.dat", "beside the installation");
        fs::create_directories(launcher->configuracion());
        fs::create_directory_symlink(
            caso.cacheDentro ? launcher->instalacion() + "/datos" : exterior.ruta(),
            launcher->carpetaCache());
        const Contenido antes = instalacion(*launcher);
        const std::string ajustes = leerFichero(launcher->ficheroAjustes());

        EXPECT_EQ(texto(actualizar(*launcher, version)), texto(Fin::DialogoError))
            << consola(*launcher);

        EXPECT_TRUE(instalacion(*launcher) == antes);
        EXPECT_EQ(leerFichero(launcher->ficheroAjustes()), ajustes);
        EXPECT_EQ(leerFichero(exterior / "junto.dat"), "beside the installation");
        EXPECT_EQ(servidor.rutasPedidas(), std::vector<std::string>{}) << "something was fetched";
        EXPECT_NE(launcher->errores().find(caso.motivo), std::string::npos)
            << launcher->errores().substr(0, 3000);
    }
}

// One name listed with two different contents cannot be served by its one
// URL: the update fails before fetching, and installs nothing.
TEST_F(RedesTest, ANameListedWithTwoContentsInstallsNothing)
{
    const int version = nuevaVersion();
    const Fichero primero{"x.dat", "", "first content"};
    const Fichero segundo{"x.dat", "datos/", "second, other content"};
    ServidorDefectuoso servidor;
    servir(servidor, version, {primero}, {}, Respuesta::con(listaXml({primero, segundo})));
    auto launcher = nuevoLauncher();
    const Contenido antes = instalacion(*launcher);

    EXPECT_EQ(texto(actualizar(*launcher, version)), texto(Fin::DialogoError))
        << consola(*launcher);

    EXPECT_TRUE(instalacion(*launcher) == antes);
    EXPECT_EQ(servidor.rutasPedidas(), std::vector<std::string>{rutaServida(version, nombreXml)});
}

// The release table may name only http or https folders.
TEST_F(RedesTest, AFileUrlInTheTableIsRefused)
{
    const int version = nuevaVersion();
    publicar(version, {{"leeme.txt", "", "new readme\n"}});
    apuntarA(version, "file://" + ServidorPruebas::carpetaWww());
    auto launcher = nuevoLauncher();
    const Contenido antes = instalacion(*launcher);

    EXPECT_EQ(texto(actualizar(*launcher, version)), texto(Fin::DialogoError))
        << consola(*launcher);

    EXPECT_TRUE(instalacion(*launcher) == antes);
    EXPECT_FALSE(existe(launcher->carpetaAjustes() + "/" + nombreXml)) << "the list was read";
}

// File names of every kind are fetched from their own paths, published with
// the server's own tool, and installed under their own names.
TEST_F(RedesTest, NamesOfEveryKind)
{
    const int version = nuevaVersion();
    const std::vector<Fichero> ficheros = {
        {"Map Pack 1.pak", "", "a map pack"},
        {"mapa_\xc3\xb1" "and\xc3\xba.dat", "datos/", "a map of the south"},
        {"score#1.txt", "", "scores"},
        {"100%.txt", "", "all of it"},
        {"why?.txt", "", "a question"},
        {"a+b.txt", "datos/", "a sum"},
        {"norte oeste.map", "Mis mapas/", "north west"},
    };
    publicar(version, ficheros);
    auto launcher = nuevoLauncher();
    fs::create_directories(launcher->instalacion() + "/Mis mapas");
    const Contenido antes = instalacion(*launcher);
    const std::string registro = carpetaServidor() + "/lighttpd.access.log";
    const std::size_t registroAntes = leerFichero(registro).size();

    ASSERT_EQ(texto(actualizar(*launcher, version)), texto(Fin::Completada))
        << consola(*launcher);

    EXPECT_TRUE(instalacion(*launcher) == con(antes, ficheros));
    const std::string carpeta = "/win32/" + std::to_string(version) + "/";
    const std::vector<std::string> segmentos = {
        "Map%20Pack%201.pak", "mapa_%C3%B1and%C3%BA.dat", "score%231.txt", "100%25.txt",
        "why%3F.txt",         "a%2Bb.txt",                "norte%20oeste.map"};
    // The server writes its log a moment later.
    std::string pedidas;
    esperar(
        [&] {
            pedidas = leerFichero(registro).substr(registroAntes);
            return std::all_of(segmentos.begin(), segmentos.end(), [&](const std::string& s) {
                return pedidas.find("GET " + carpeta + s + " ") != std::string::npos;
            });
        },
        5s);
    for (const std::string& segmento : segmentos) {
        EXPECT_NE(pedidas.find("GET " + carpeta + segmento + " "), std::string::npos)
            << segmento << " not asked for by its own path:\n"
            << pedidas;
    }
}

// A list of 363 KiB on a line of 128 KiB/s arrives: the list has no total
// time limit, only the stall rule.
TEST_F(RedesTest, ALargeListOnASlowLineArrives)
{
    const int version = nuevaVersion();
    const std::vector<Fichero> ficheros = {{"leeme.txt", "", "new readme\n"}};
    std::string relleno = "  <!--";
    while (relleno.size() < 363 * 1024)
        relleno += " padding";
    relleno += " -->\n";
    Respuesta lista = Respuesta::con(listaXml(ficheros, relleno));
    lista.trozo = 128 * 1024 / 10;
    lista.pausa = 100ms;
    ServidorDefectuoso servidor;
    servir(servidor, version, ficheros, {}, lista);
    auto launcher = nuevoLauncher();
    const Contenido antes = instalacion(*launcher);

    EXPECT_EQ(texto(actualizar(*launcher, version)), texto(Fin::Completada))
        << consola(*launcher);

    EXPECT_TRUE(instalacion(*launcher) == con(antes, ficheros));
}

// The application inherits only what the launcher itself was given: not the
// connections to the update server or the database, not the X connection.
TEST_F(RedesTest, TheApplicationInheritsOnlyWhatTheLauncherWasGiven)
{
    const int version = nuevaVersion();
    publicar(version, {{"leeme.txt", "", "new readme\n"}, {"mapa.dat", "datos/", "a map"}});
    const int extra = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(extra, 3);
    struct Caso {
        const char* nombre;
        bool actualizar;
        std::vector<int> dados;
    };
    const std::vector<Caso> casos = {
        {"after an update", true, {}},
        {"nothing offered", false, {}},
        {"nothing offered, one more descriptor given", false, {extra}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        auto launcher = nuevoLauncher();
        if (caso.actualizar) {
            Conduccion conduccion;
            conduccion.heredados = caso.dados;
            ASSERT_EQ(texto(actualizar(*launcher, version, conduccion)), texto(Fin::Completada))
        << consola(*launcher);
        } else {
            launcher->escribirAjustes(version);
            launcher->arrancar({}, {}, caso.dados);
            ASSERT_TRUE(launcher->esperarFin(15s));
        }
        std::vector<int> esperados{0, 1, 2};
        esperados.insert(esperados.end(), caso.dados.begin(), caso.dados.end());
        const auto descriptores = launcher->descriptoresAplicacion();
        ASSERT_EQ(descriptores.size(), 1u);
        EXPECT_EQ(descriptores[0], esperados);
    }
    close(extra);
}
