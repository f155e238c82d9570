// Installs cut short, end to end: the real launcher binary in a scratch
// installation under Xvfb, against the real release database and HTTP server,
// driven by key presses. A library loaded with LD_PRELOAD (CorteLlamadas.cpp)
// counts the calls that change files under the installation and kills the
// launcher before the N-th; the next starts must find the installation old or
// new and whole, the stored number agreeing, and nothing of the install's own
// left. Also: names that look like the install's, file systems apart, modes,
// SIGTERM during a long install, and two launchers of one installation.
#include "install/DiarioInstalacion.h"
#include "support/ConductorActualizacion.h"
#include "support/EntornoPruebas.h"
#include "support/LauncherEnPruebas.h"
#include "support/Montajes.h"
#include "support/ServidorPruebas.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace EntornoPruebas;
using namespace std::chrono_literals;
using Arbol = ConductorActualizacion::Arbol;
using Fin = ConductorActualizacion::Fin;
using Ficheros = std::map<std::string, std::string>;
using Entorno = std::vector<std::pair<std::string, std::string>>;

namespace {

const int versionInstalada = 305100;
// Journals are named after it, one per installation.
const char* const nombreDiario = "diarioInstalacion";

// The installation before, and a release that replaces two of its files,
// adds one beside them and one in a new folder.
const Ficheros antes = {{"leeme.txt", "old readme\n"}, {"datos/viejo.dat", "old data"}};
const Ficheros version = {
    {"leeme.txt", "new readme\n"},
    {"datos/viejo.dat", "new data"},
    {"nuevo.dll", std::string(3000, 'd')},
    {"mundo/mapa.map", "a map in a new folder"},
};

std::string modoDe(const std::string& ruta)
{
    struct stat datos {};
    if (stat(ruta.c_str(), &datos) != 0)
        return "missing";
    char texto[8];
    std::snprintf(texto, sizeof texto, "%04o", datos.st_mode & 07777);
    return texto;
}

mode_t modoPorDefecto()
{
    const mode_t mascara = umask(0);
    umask(mascara);
    return 0666 & ~mascara;
}

// The lines the library wrote: "N operation path".
std::vector<std::string> lineas(const std::string& fichero)
{
    std::vector<std::string> resultado;
    std::istringstream texto(leerFichero(fichero));
    for (std::string linea; std::getline(texto, linea);)
        resultado.push_back(linea);
    return resultado;
}

// A mount that cannot be made fails the test under CI and skips it elsewhere.
#define MONTAR_O_SALIR(montado)                                                            \
    do {                                                                                   \
        if (!(montado)) {                                                                  \
            if (std::getenv("CI") != nullptr)                                              \
                FAIL() << "mounting a tmpfs is not permitted here";                        \
            GTEST_SKIP() << "mounting a tmpfs is not permitted here";                      \
        }                                                                                  \
    } while (0)

} // namespace

class InstalacionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ServidorPruebas::asegurarServidor());
        ServidorPruebas::vaciarVersiones();
    }

    // LD_PRELOAD of the cutting library for a launcher of `launcher`'s
    // installation: signal `senal` before call `en` (0: only count) of those
    // from the first one naming `desde` on (empty: all), every call written
    // to `registro`. By default counting begins with the install's journal.
    static Entorno corte(const LauncherEnPruebas& launcher, long en, int senal,
                         const std::string& registro, const std::string& desde = nombreDiario)
    {
        Entorno entorno = {
            {"LD_PRELOAD", carpetaCompilacion() + "/tests/libtarsenvik-corte.so"},
            // The installation and the settings folder, where the journal lies.
            {"TARSENVIK_CORTE_CARPETA", launcher.instalacion() + ":" + launcher.configuracion()},
            {"TARSENVIK_CORTE_DESDE", desde},
            {"TARSENVIK_CORTE_EN", std::to_string(en)},
            {"TARSENVIK_CORTE_SENAL", std::to_string(senal)},
            {"TARSENVIK_CORTE_REGISTRO", registro},
        };
        // A sanitized launcher must not refuse a library loaded before its runtime.
        const char* asan = std::getenv("ASAN_OPTIONS");
        entorno.emplace_back("ASAN_OPTIONS",
                             std::string(asan ? asan : "") + ":verify_asan_link_order=0");
        return entorno;
    }

    // A fresh installation holding `antes`, at the installed release.
    static std::unique_ptr<LauncherEnPruebas> nuevaInstalacion()
    {
        auto launcher = std::make_unique<LauncherEnPruebas>();
        for (const auto& [ruta, datos] : antes)
            escribirFichero(launcher->instalacion() + "/" + ruta, datos);
        launcher->escribirAjustes(versionInstalada);
        return launcher;
    }

    // A start as a user makes it: Remind later when offered, else the
    // application starts by itself. `entorno` goes to the process. False when
    // the launcher did not end.
    static bool arrancarYDejar(LauncherEnPruebas& launcher, const Entorno& entorno = {})
    {
        launcher.arrancar({}, entorno);
        unsigned long ventana = 0;
        esperar(
            [&] {
                ventana = LauncherEnPruebas::idVentana(ConductorActualizacion::tituloVentana);
                return ventana != 0 || !launcher.enMarcha();
            },
            15s);
        if (ventana != 0)
            LauncherEnPruebas::pulsar(ventana, "alt+l");
        return launcher.esperarFin(15s);
    }

    // The installation as it was or wholly new, the number agreeing, no
    // journal, nothing of the install's own anywhere in the installation.
    void comprobarEntera(const LauncherEnPruebas& launcher, const Arbol& viejo,
                                const Arbol& nuevo, bool* fueNueva = nullptr)
    {
        const Arbol visto = ConductorActualizacion::instalacion(launcher);
        const bool esNueva = visto == nuevo;
        if (!esNueva) {
            EXPECT_TRUE(visto == viejo) << "neither old nor new; against the old:\n"
                                        << ConductorActualizacion::diferencias(viejo, visto)
                                        << "against the new:\n"
                                        << ConductorActualizacion::diferencias(nuevo, visto);
        }
        EXPECT_EQ(launcher.versionAjustes(), esNueva ? nuevaVersionPublicada : versionInstalada);
        // Nor in the settings folder: no journal, no temporary file of a write.
        for (const std::string& nombre : listarFicheros(launcher.carpetaAjustes()))
            EXPECT_TRUE(nombre.rfind(nombreDiario, 0) != 0 && nombre.rfind(".tarsenvik-", 0) != 0)
                << nombre << " left in the settings folder";
        if (fueNueva != nullptr)
            *fueNueva = esNueva;
    }

    // An update taken to its end with every call of the install written to
    // `registro`: Update, then Close once the new number is stored. False
    // (with a failure) when it did not end installed.
    bool actualizarRegistrando(LauncherEnPruebas& launcher, const std::string& registro)
    {
        const unsigned long ventana = ConductorActualizacion::aceptarOferta(
            launcher, {}, corte(launcher, 0, SIGKILL, registro));
        if (ventana == 0)
            return false;
        esperar([&] { return launcher.versionAjustes() == nuevaVersionPublicada; }, 20s);
        for (int intento = 0; intento < 20 && launcher.enMarcha(); ++intento) {
            LauncherEnPruebas::pulsar(ventana, "alt+c");
            esperar([&] { return !launcher.enMarcha(); }, 500ms);
        }
        EXPECT_TRUE(launcher.esperarFin(15s));
        EXPECT_EQ(launcher.versionAjustes(), nuevaVersionPublicada) << leerFichero(registro);
        return launcher.versionAjustes() == nuevaVersionPublicada;
    }

    static Arbol arbolNuevo(const Arbol& viejo, const Ficheros& ficheros)
    {
        Arbol nuevo = viejo;
        for (const auto& [ruta, datos] : ficheros)
            ConductorActualizacion::anadir(nuevo, ruta, datos);
        return nuevo;
    }

    ConductorActualizacion conductor{4401000};
    int nuevaVersionPublicada = 0;
};

// For every call of a real install that changes a file, the launcher is
// killed there and started again, the second start killed in its recovery;
// the third finds the installation whole.
TEST_F(InstalacionTest, KilledAtEveryCallOfAnInstallAndOfItsRecovery)
{
    nuevaVersionPublicada = conductor.nuevaVersion();
    conductor.publicar(nuevaVersionPublicada, version);

    // A run that only counts the calls the install makes, from its journal on.
    long total = 0;
    {
        auto launcher = nuevaInstalacion();
        const std::string registro = conductor.scratch() / "cuenta.txt";
        ASSERT_TRUE(actualizarRegistrando(*launcher, registro));
        total = static_cast<long>(lineas(registro).size());
        // Journal, folder, four files staged, two set aside, four put in
        // place, commit, settings, clean-up, with their writes and syncs.
        ASSERT_GT(total, 12) << leerFichero(registro);
    }

    int nuevas = 0;
    for (long en = 1; en <= total; ++en) {
        SCOPED_TRACE("killed before call " + std::to_string(en) + " of " + std::to_string(total));
        auto launcher = nuevaInstalacion();
        const Arbol viejo = ConductorActualizacion::instalacion(*launcher);
        const Arbol nuevo = arbolNuevo(viejo, version);
        const std::string registro = conductor.scratch() / ("corte-" + std::to_string(en) + ".txt");

        ASSERT_NE(ConductorActualizacion::aceptarOferta(*launcher, {}, corte(*launcher, en, SIGKILL, registro)),
                  0ul);
        ASSERT_TRUE(launcher->esperarFin(30s));
        EXPECT_EQ(launcher->estadoSalida(), 128 + SIGKILL) << leerFichero(registro);

        // The next starts have no display, as over ssh: they recover all the
        // same. The first of them is killed too, at one of its first calls.
        launcher->fijarVariable("DISPLAY", std::nullopt);
        EXPECT_TRUE(arrancarYDejar(*launcher, corte(*launcher, 1 + en % 3, SIGKILL, registro + ".2", "")));
        // And the one after it finds a whole installation.
        EXPECT_TRUE(arrancarYDejar(*launcher));
        bool fueNueva = false;
        comprobarEntera(*launcher, viejo, nuevo, &fueNueva);
        nuevas += fueNueva ? 1 : 0;
        EXPECT_FALSE(launcher->arranquesAplicacion().empty()) << "the application never started";
        if (HasFailure())
            break;
    }
    // Killed after the commit, the install is finished at the next start.
    EXPECT_GT(nuevas, 0);
}

// Names that look like what an install might use are the release's own.
TEST_F(InstalacionTest, ReleaseFilesNamedLikeTheInstallersAreInstalledAsPublished)
{
    nuevaVersionPublicada = conductor.nuevaVersion();
    const Ficheros publicados = {
        {"x.dat", "new x"},
        {"x.dat.tarsenvik-nuevo", "a release file"},
        {"x.dat.tarsenvik-anterior", "another release file"},
        {"y.dat.tmp", "a temporary-looking release file"},
    };
    conductor.publicar(nuevaVersionPublicada, publicados);
    LauncherEnPruebas launcher;
    escribirFichero(launcher.instalacion() + "/x.dat", "old x");
    escribirFichero(launcher.instalacion() + "/y.dat", "old y");
    launcher.escribirAjustes(versionInstalada);
    const Arbol esperado = arbolNuevo(ConductorActualizacion::instalacion(launcher), publicados);

    ASSERT_EQ(ConductorActualizacion::actualizar(launcher, nuevaVersionPublicada, {}), Fin::Completada);

    const Arbol visto = ConductorActualizacion::instalacion(launcher);
    EXPECT_TRUE(visto == esperado) << ConductorActualizacion::diferencias(esperado, visto);
    EXPECT_EQ(launcher.versionAjustes(), nuevaVersionPublicada);
}

// The cache and the installation (or one of its folders) on different file
// systems: files are copied, not moved, and one name listed in two folders
// is installed in both.
TEST_F(InstalacionTest, InstallsAcrossFileSystems)
{
    struct Caso {
        const char* nombre;
        std::function<std::string(const LauncherEnPruebas&)> montaje;  // folder to put on a tmpfs
    };
    const std::vector<Caso> casos = {
        {"the cache on a tmpfs", [](const LauncherEnPruebas& l) { return l.carpetaCache(); }},
        {"an installation folder on a tmpfs",
         [](const LauncherEnPruebas& l) { return l.instalacion() + "/datos"; }},
    };
    const Ficheros servidos = {{"comun.dat", "in two folders"}, {"leeme.txt", "new readme\n"},
                               {"viejo.dat", "new data"}};
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        nuevaVersionPublicada = conductor.nuevaVersion();
        ConductorActualizacion::publicarLista(
            nuevaVersionPublicada,
            ConductorActualizacion::listaXml({{"comun.dat", ""},
                                              {"leeme.txt", ""},
                                              {"viejo.dat", "datos/"},
                                              {"comun.dat", "datos/"}}),
            servidos);
        LauncherEnPruebas launcher;
        Montajes montajes;
        // Files of undeclared size keep 64 MiB of their disk free.
        MONTAR_O_SALIR(montajes.tmpfs(caso.montaje(launcher), "128m"));
        for (const auto& [ruta, datos] : antes)
            escribirFichero(launcher.instalacion() + "/" + ruta, datos);
        launcher.escribirAjustes(versionInstalada);
        const Arbol esperado =
            arbolNuevo(ConductorActualizacion::instalacion(launcher),
                       {{"comun.dat", "in two folders"}, {"datos/comun.dat", "in two folders"},
                        {"leeme.txt", "new readme\n"}, {"datos/viejo.dat", "new data"}});

        ASSERT_EQ(ConductorActualizacion::actualizar(launcher, nuevaVersionPublicada, {}),
                  Fin::Completada)
            << launcher.errores();

        const Arbol visto = ConductorActualizacion::instalacion(launcher);
        EXPECT_TRUE(visto == esperado) << ConductorActualizacion::diferencias(esperado, visto);
        EXPECT_EQ(listarFicheros(launcher.carpetaCache()), std::vector<std::string>{});
    }
}

// A release that replaces the application and a script keeps both
// executable: the application starts after the update and at the next start.
TEST_F(InstalacionTest, ReplacedExecutablesStayExecutable)
{
    nuevaVersionPublicada = conductor.nuevaVersion();
    LauncherEnPruebas launcher;
    const std::string aplicacion = launcher.instalacion() + "/bin/tarsenvik.exe";
    const std::string guion = launcher.instalacion() + "/bin/lanzar.sh";
    escribirFichero(guion, "#!/bin/sh\necho old\n");
    fs::permissions(guion, fs::perms(0755));
    // The same program with bytes after its end: another file that still runs.
    const std::string nuevaAplicacion = leerFichero(aplicacion) + "release 2";
    conductor.publicar(nuevaVersionPublicada, {{"bin/tarsenvik.exe", nuevaAplicacion},
                                               {"bin/lanzar.sh", "#!/bin/sh\necho new\n"},
                                               {"nuevo.txt", "a new file"}});
    launcher.escribirAjustes(versionInstalada);

    ASSERT_EQ(ConductorActualizacion::actualizar(launcher, nuevaVersionPublicada, {"uno"}),
              Fin::Completada);

    EXPECT_EQ(leerFichero(aplicacion), nuevaAplicacion);
    EXPECT_EQ(modoDe(aplicacion), "0755");
    EXPECT_EQ(modoDe(guion), "0755");
    char modo[8];
    std::snprintf(modo, sizeof modo, "%04o", modoPorDefecto());
    EXPECT_EQ(modoDe(launcher.instalacion() + "/nuevo.txt"), modo);
    std::string salida;
    EXPECT_EQ(ejecutarCapturando(ConductorActualizacion::comillas(guion), salida), 0);
    EXPECT_EQ(salida, "new\n");
    EXPECT_EQ(launcher.arranquesAplicacion().size(), 1u);

    launcher.arrancar({"dos"});
    ASSERT_TRUE(launcher.esperarFin(15s));
    const auto arranques = launcher.arranquesAplicacion();
    ASSERT_EQ(arranques.size(), 2u);
    EXPECT_EQ(arranques[1], (std::vector<std::string>{launcher.binario(), "dos"}));
}

// SIGTERM in the middle of an install of thousands of files is held until
// the install and the settings are done, then honoured: the next start finds
// the new release whole.
TEST_F(InstalacionTest, SigtermDuringALongInstallWaitsForItsEnd)
{
    nuevaVersionPublicada = conductor.nuevaVersion();
    Ficheros viejos;
    Ficheros nuevos;
    for (int i = 0; i < 2000; ++i) {
        const std::string ruta = "datos/d" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".dat";
        viejos[ruta] = "old " + std::to_string(i);
        nuevos[ruta] = "new " + std::to_string(i);
    }
    conductor.publicar(nuevaVersionPublicada, nuevos);
    LauncherEnPruebas launcher;
    for (const auto& [ruta, datos] : viejos)
        escribirFichero(launcher.instalacion() + "/" + ruta, datos);
    launcher.escribirAjustes(versionInstalada);
    const Arbol viejo = ConductorActualizacion::instalacion(launcher);
    const Arbol nuevo = arbolNuevo(viejo, nuevos);

    // Past the journal: among the files being staged.
    const long en = 1000;
    const std::string registro = conductor.scratch() / "senal.txt";
    ASSERT_NE(ConductorActualizacion::aceptarOferta(launcher, {}, corte(launcher, en, SIGTERM, registro)),
              0ul);
    ASSERT_TRUE(launcher.esperarFin(60s));
    EXPECT_EQ(launcher.estadoSalida(), 128 + SIGTERM);
    const std::vector<std::string> llamadas = lineas(registro);
    ASSERT_GE(llamadas.size(), static_cast<std::size_t>(en));
    EXPECT_TRUE(llamadas[en - 1].find(" rename ") != std::string::npos
                && llamadas[en - 1].find(" " + launcher.instalacion() + "/datos/") != std::string::npos)
        << "the signal came outside the install: " << llamadas[en - 1];
    // Honoured once the install was done: whole, stored, nothing left over.
    bool fueNueva = false;
    comprobarEntera(launcher, viejo, nuevo, &fueNueva);
    EXPECT_TRUE(fueNueva);
    EXPECT_TRUE(launcher.arranquesAplicacion().empty());

    EXPECT_TRUE(arrancarYDejar(launcher));
    comprobarEntera(launcher, viejo, nuevo);
    EXPECT_EQ(launcher.arranquesAplicacion().size(), 1u);
}

// Two launchers of one installation: whatever the timing, one updates, the
// other offers nothing and starts the application, never in the middle of
// the install; the installation ends whole and the number agrees.
TEST_F(InstalacionTest, TwoLaunchersOfOneInstallation)
{
    enum class Momento { Juntos, DuranteLaOferta, DuranteLaInstalacion };
    const struct {
        const char* nombre;
        Momento momento;
        bool segundoSinPantalla;
    } casos[] = {
        {"started together", Momento::Juntos, false},
        {"the second while the first offers", Momento::DuranteLaOferta, false},
        {"the second while the first installs", Momento::DuranteLaInstalacion, false},
        {"the second, without a display, while the first offers", Momento::DuranteLaOferta, true},
        {"the second, without a display, while the first installs", Momento::DuranteLaInstalacion,
         true},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        nuevaVersionPublicada = conductor.nuevaVersion();
        conductor.publicar(nuevaVersionPublicada, version);
        auto primero = nuevaInstalacion();
        LauncherEnPruebas segundo(LauncherEnPruebas::Segundo{}, *primero);
        if (caso.segundoSinPantalla)
            segundo.fijarVariable("DISPLAY", std::nullopt);
        const Arbol viejo = ConductorActualizacion::instalacion(*primero);
        const Arbol nuevo = arbolNuevo(viejo, version);
        const std::string registro = conductor.scratch() / ("dos-" + std::to_string(nuevaVersionPublicada) + ".txt");

        // The first stops itself in its install (its journal being written,
        // nothing in place yet) and stays stopped until told.
        Entorno entorno;
        if (caso.momento == Momento::DuranteLaInstalacion)
            entorno = corte(*primero, 5, SIGSTOP, registro);
        primero->arrancar({"primero"}, entorno);
        if (caso.momento == Momento::Juntos)
            segundo.arrancar({"segundo"});
        unsigned long ventana = 0;
        esperar(
            [&] {
                ventana = LauncherEnPruebas::idVentana(ConductorActualizacion::tituloVentana);
                return ventana != 0;
            },
            15s);
        ASSERT_NE(ventana, 0ul) << "neither launcher offered the release";
        if (caso.momento == Momento::DuranteLaOferta) {
            segundo.arrancar({"segundo"});
            EXPECT_TRUE(segundo.esperarFin(15s)) << "the second waited for the first's user";
            EXPECT_EQ(primero->arranquesAplicacion().size(), 1u);
        }
        LauncherEnPruebas::pulsar(ventana, "alt+u");

        if (caso.momento == Momento::DuranteLaInstalacion) {
            // Wait until the first has stopped itself inside its install.
            // Its state in /proc: 'T' once stopped.
            const std::string estadoProceso = "/proc/" + std::to_string(primero->pid()) + "/stat";
            const bool parado = esperar(
                [&] {
                    const std::string estado = leerFichero(estadoProceso);
                    const std::size_t cierre = estado.rfind(')');
                    return cierre != std::string::npos && estado.compare(cierre, 4, ") T ") == 0;
                },
                20s);
            ASSERT_TRUE(parado) << leerFichero(registro);
            segundo.arrancar({"segundo"});
            dormirMs(1500);
            EXPECT_TRUE(segundo.enMarcha()) << "the second did not wait for the install";
            EXPECT_TRUE(primero->arranquesAplicacion().empty())
                << "the application started in the middle of an install";
            kill(primero->pid(), SIGCONT);
            EXPECT_TRUE(segundo.esperarFin(20s));
        }

        // The one that offered takes the update to its end.
        esperar([&] { return primero->versionAjustes() == nuevaVersionPublicada; }, 20s);
        for (int intento = 0; intento < 20 && (primero->enMarcha() || segundo.enMarcha()); ++intento) {
            if (LauncherEnPruebas::idVentana(ConductorActualizacion::tituloVentana) == ventana)
                LauncherEnPruebas::pulsar(ventana, "alt+c");
            esperar([&] { return !primero->enMarcha() && !segundo.enMarcha(); }, 500ms);
        }
        EXPECT_TRUE(primero->esperarFin(15s));
        EXPECT_TRUE(segundo.esperarFin(15s));
        comprobarEntera(*primero, viejo, nuevo);
        EXPECT_EQ(primero->versionAjustes(), nuevaVersionPublicada);
        EXPECT_EQ(primero->arranquesAplicacion().size(), 2u);
        EXPECT_TRUE(listarFicheros(primero->carpetaCache()).empty());
    }
}

// A journal is trusted with nothing outside its own installation: whether
// the disk damaged it or another copy of the application left it, the next
// start moves and deletes nothing outside, says so in one line, and starts
// the application. One that names a path outside is kept, and nothing is
// offered while it stays; a release number no install here could have had
// is not stored.
TEST_F(InstalacionTest, RecoveryTouchesNothingOutsideItsInstallation)
{
    nuevaVersionPublicada = conductor.nuevaVersion();
    conductor.publicar(nuevaVersionPublicada, version);
    using Estado = DiarioInstalacion::Estado;
    // The victims: files and an empty folder beside the installation, and
    // another copy of the installation with a file its journal names.
    struct Afuera {
        std::string carpeta;     // holds victima.txt and the empty folder vacia/
        std::string relativa;    // the same folder, from inside the installation
        std::string otra;        // another installation, with datos/viejo.dat
    };
    enum class Fin { Rechazado, Ignorado, NumeroNoGuardado };
    struct Caso {
        const char* nombre;
        Estado estado;
        int version;
        std::function<void(DiarioInstalacion&, const LauncherEnPruebas&, const Afuera&)> preparar;
        Fin fin;
        const char* linea;
    };
    const int siguiente = versionInstalada + 1;
    const std::vector<Caso> casos = {
        {"a destination through ..", Estado::Preparado, siguiente,
         [](DiarioInstalacion& d, const LauncherEnPruebas&, const Afuera& a) {
             d.anadirEntrada({a.relativa + "/victima.txt", ".tarsenvik-a-0.nuevo",
                              ".tarsenvik-a-0.anterior", false});
         },
         Fin::Rechazado, "outside the installation"},
        {"an absolute destination", Estado::Preparado, siguiente,
         [](DiarioInstalacion& d, const LauncherEnPruebas&, const Afuera& a) {
             d.anadirEntrada({a.carpeta + "/victima.txt", ".tarsenvik-a-0.nuevo",
                              ".tarsenvik-a-0.anterior", false});
         },
         Fin::Rechazado, "outside the installation"},
        {"a set-aside name that leaves its folder", Estado::Preparado, siguiente,
         [](DiarioInstalacion& d, const LauncherEnPruebas&, const Afuera& a) {
             d.anadirEntrada({"leeme.txt", ".tarsenvik-a-0.nuevo", "../" + a.relativa + "/victima.txt",
                              true});
         },
         Fin::Rechazado, "outside the installation"},
        {"a created folder through ..", Estado::Preparado, siguiente,
         [](DiarioInstalacion& d, const LauncherEnPruebas&, const Afuera& a) {
             d.anadirCarpeta(a.relativa + "/vacia");
         },
         Fin::Rechazado, "outside the installation"},
        {"a link inside the installation that leads out", Estado::Preparado, siguiente,
         [](DiarioInstalacion& d, const LauncherEnPruebas& l, const Afuera& a) {
             fs::create_directory_symlink(a.carpeta, l.instalacion() + "/enlace");
             d.anadirEntrada({"enlace/victima.txt", ".tarsenvik-a-0.nuevo",
                              ".tarsenvik-a-0.anterior", false});
             d.anadirCarpeta("enlace/vacia");
         },
         Fin::Rechazado, "outside the installation"},
        {"another installation's journal, under the name all once shared", Estado::Preparado,
         siguiente,
         [](DiarioInstalacion& d, const LauncherEnPruebas&, const Afuera& a) {
             d.setInstalacion(a.otra);
             d.anadirEntrada({"datos/viejo.dat", ".tarsenvik-a-0.nuevo",
                              ".tarsenvik-a-0.anterior", false});
         },
         Fin::Ignorado, "names another installation"},
        {"a committed release number beyond any release", Estado::Confirmado, 2147483647,
         [](DiarioInstalacion&, const LauncherEnPruebas&, const Afuera&) {}, Fin::NumeroNoGuardado,
         "not stored"},
        {"a committed number the kept file list does not name", Estado::Confirmado, siguiente,
         [](DiarioInstalacion&, const LauncherEnPruebas& l, const Afuera&) {
             escribirFichero(l.carpetaAjustes() + "/XmlInstalacion.xml",
                             "<instalacion version=\"" + std::to_string(siguiente + 1)
                                 + "\" plataforma=\"win32\"></instalacion>");
         },
         Fin::NumeroNoGuardado, "not stored"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        auto launcher = nuevaInstalacion();
        const std::string instalacion = fs::canonical(launcher->instalacion()).string();
        const CarpetaTemporal victimas;
        const Afuera afuera{victimas.ruta(),
                            "../" + fs::path(victimas.ruta()).filename().string(),
                            victimas.ruta() + "/otra"};
        escribirFichero(afuera.carpeta + "/victima.txt", "a victim");
        fs::create_directories(afuera.carpeta + "/vacia");
        escribirFichero(afuera.otra + "/datos/viejo.dat", "the other copy's");
        const Arbol victimasAntes = ConductorActualizacion::arbol(afuera.carpeta);
        const Arbol viejo = ConductorActualizacion::instalacion(*launcher);

        const bool antiguo = caso.fin == Fin::Ignorado;
        DiarioInstalacion diario = antiguo ? DiarioInstalacion::antiguo(launcher->carpetaAjustes())
                                           : DiarioInstalacion(launcher->carpetaAjustes(), instalacion);
        diario.setInstalacion(instalacion);
        diario.setVersion(caso.version);
        diario.setEstado(caso.estado);
        caso.preparar(diario, *launcher, afuera);
        ASSERT_TRUE(diario.escribir());
        const std::string textoDiario = leerFichero(diario.getRuta());
        const Arbol instalacionAntes = ConductorActualizacion::instalacion(*launcher);

        EXPECT_TRUE(arrancarYDejar(*launcher));
        EXPECT_EQ(ConductorActualizacion::arbol(afuera.carpeta), victimasAntes)
            << ConductorActualizacion::diferencias(victimasAntes,
                                                   ConductorActualizacion::arbol(afuera.carpeta));
        EXPECT_EQ(ConductorActualizacion::instalacion(*launcher), instalacionAntes);
        EXPECT_EQ(launcher->versionAjustes(), versionInstalada);
        EXPECT_EQ(launcher->arranquesAplicacion().size(), 1u) << "the application did not start";
        const std::string errores = launcher->errores();
        EXPECT_NE(errores.find(caso.linea), std::string::npos) << errores;
        const bool ofrecida =
            launcher->salida().find("/" + std::to_string(nuevaVersionPublicada)) != std::string::npos;
        if (caso.fin == Fin::Rechazado) {
            // Kept for a look, and no second install over it.
            EXPECT_EQ(leerFichero(diario.getRuta()), textoDiario);
            EXPECT_FALSE(ofrecida) << launcher->salida();
        } else if (caso.fin == Fin::Ignorado) {
            EXPECT_EQ(leerFichero(diario.getRuta()), textoDiario);
            EXPECT_TRUE(ofrecida) << launcher->salida();
        } else {
            // Finished, but the real release is still offered.
            EXPECT_FALSE(existe(diario.getRuta()));
            EXPECT_TRUE(ofrecida) << launcher->salida();
        }
        if (HasFailure())
            break;
    }
}

// The user's lock never goes away in silence: a settings folder that cannot
// be opened gets a line on standard error from each launcher, and no offer,
// so that two launchers never offer at once.
TEST_F(InstalacionTest, SettingsFolderThatCannotBeLockedOffersNothing)
{
    const struct {
        const char* nombre;
        bool usuarioCorriente;
        std::function<void(const LauncherEnPruebas&)> estropear;
    } casos[] = {
        {"a link to nowhere where it should be", false,
         [](const LauncherEnPruebas& l) {
             fs::remove_all(l.carpetaAjustes());
             fs::create_directory_symlink(l.configuracion() + "/nowhere", l.carpetaAjustes());
         }},
        {"mode 000, for an ordinary user", true,
         [](const LauncherEnPruebas& l) {
             fs::permissions(l.carpetaAjustes(), fs::perms::none);
         }},
    };
    nuevaVersionPublicada = conductor.nuevaVersion();
    conductor.publicar(nuevaVersionPublicada, version);
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        auto primero = nuevaInstalacion();
        LauncherEnPruebas segundo(LauncherEnPruebas::Segundo{}, *primero);
        if (caso.usuarioCorriente) {
            primero->comoUsuario(LauncherEnPruebas::usuarioPruebas);
            segundo.comoUsuario(LauncherEnPruebas::usuarioPruebas);
        }
        caso.estropear(*primero);
        primero->arrancar({"primero"});
        segundo.arrancar({"segundo"});
        EXPECT_TRUE(primero->esperarFin(15s)) << "an offer was made";
        EXPECT_TRUE(segundo.esperarFin(15s)) << "an offer was made";
        EXPECT_EQ(LauncherEnPruebas::idVentana(ConductorActualizacion::tituloVentana), 0ul);
        for (const LauncherEnPruebas* launcher : {primero.get(), &segundo})
            EXPECT_NE(launcher->errores().find("The settings folder cannot be opened"),
                      std::string::npos)
                << launcher->errores();
        EXPECT_EQ(primero->arranquesAplicacion().size(), 2u);
        std::error_code error;  // so that the scratch folder can go
        fs::permissions(primero->carpetaAjustes(), fs::perms::owner_all, fs::perm_options::add,
                        error);
        if (HasFailure())
            break;
    }
}

// The order of a real install's calls, as the cutting library records them:
// each round of renames lasts on the disk before the next begins, and the
// journal's commit before the number is stored. A kill keeps the page cache
// and cannot show a sync left out; a power cut would.
TEST_F(InstalacionTest, EachRoundIsSyncedBeforeTheNext)
{
    nuevaVersionPublicada = conductor.nuevaVersion();
    conductor.publicar(nuevaVersionPublicada, version);
    auto launcher = nuevaInstalacion();
    const std::string registro = conductor.scratch() / "orden.txt";
    ASSERT_TRUE(actualizarRegistrando(*launcher, registro));

    struct Llamada {
        std::string operacion, ruta, otra;
    };
    std::vector<Llamada> llamadas;
    for (const std::string& linea : lineas(registro)) {
        std::istringstream campos(linea);
        std::string numero;
        Llamada llamada;
        campos >> numero >> llamada.operacion >> llamada.ruta >> llamada.otra;
        llamadas.push_back(llamada);
    }
    const auto nombre = [](const std::string& ruta) { return fs::path(ruta).filename().string(); };
    const auto carpeta = [](const std::string& ruta) { return fs::path(ruta).parent_path().string(); };
    const auto propio = [&](const std::string& ruta) { return nombre(ruta).rfind(".tarsenvik-", 0) == 0; };
    const std::string ajustes = fs::canonical(launcher->carpetaAjustes()).string();
    const std::string instalacion = fs::canonical(launcher->instalacion()).string() + "/";
    const auto dentro = [&](const std::string& ruta) { return ruta.rfind(instalacion, 0) == 0; };
    // Whether `ruta` (a file or a folder) is synced between calls desde and hasta.
    const auto sincronizada = [&](const std::string& ruta, std::size_t desde, std::size_t hasta) {
        for (std::size_t i = desde; i < hasta && i < llamadas.size(); ++i) {
            if ((llamadas[i].operacion == "fsync" && llamadas[i].ruta == ruta)
                || llamadas[i].operacion == "syncfs")
                return true;
        }
        return false;
    };

    // The rounds: staged files put beside their destinations, replaced files
    // set aside, staged files put in place; then the journal's commit and the
    // settings.
    std::vector<std::size_t> apartados, colocados, diarios, numero;
    std::map<std::string, std::size_t> modos;  // staged file: its last fchmod
    for (std::size_t i = 0; i < llamadas.size(); ++i) {
        const Llamada& l = llamadas[i];
        if (l.operacion == "fchmod")
            modos[l.ruta] = i;
        if (l.operacion != "rename")
            continue;
        if (dentro(l.ruta) && !propio(l.ruta) && propio(l.otra))
            apartados.push_back(i);
        else if (dentro(l.otra) && propio(l.ruta) && !propio(l.otra))
            colocados.push_back(i);
        else if (nombre(l.otra).rfind(nombreDiario, 0) == 0)
            diarios.push_back(i);
        else if (nombre(l.otra) == "datosVersion1.dat")
            numero.push_back(i);
    }
    const std::string todo = leerFichero(registro);
    ASSERT_EQ(apartados.size(), 2u) << todo;
    ASSERT_EQ(colocados.size(), 4u) << todo;
    ASSERT_EQ(diarios.size(), 2u) << "the journal, then its commit\n" << todo;
    ASSERT_EQ(numero.size(), 1u) << todo;
    ASSERT_LT(colocados.back(), diarios.back());

    // Each staged file lasts with its mode: synced after its mode was set,
    // before it is put in place.
    for (const std::size_t i : colocados) {
        const std::string& preparado = llamadas[i].ruta;
        ASSERT_EQ(modos.count(preparado), 1u) << preparado << "\n" << todo;
        EXPECT_TRUE(sincronizada(preparado, modos[preparado] + 1, apartados.front()))
            << preparado << " not synced after its mode was set\n" << todo;
    }
    // Every folder a round renamed in is synced before the next round's first rename.
    const auto rondaSincronizada = [&](const std::vector<std::size_t>& ronda, std::size_t siguiente,
                                       const char* antes) {
        for (const std::size_t i : ronda) {
            const std::string folder = carpeta(llamadas[i].ruta);
            bool hay = false;
            for (std::size_t j = ronda.back() + 1; j < siguiente && !hay; ++j)
                hay = llamadas[j].operacion == "fsync" && llamadas[j].ruta == folder;
            EXPECT_TRUE(hay) << folder << " not synced before " << antes << "\n" << todo;
        }
    };
    rondaSincronizada(apartados, colocados.front(), "the files were put in place");
    rondaSincronizada(colocados, diarios.back(), "the journal's commit");
    // The commit's rename lasts before the number is stored.
    EXPECT_TRUE(sincronizada(ajustes, diarios.back() + 1, numero.front()))
        << "the commit not synced before the number was stored\n" << todo;
}

// A cut install whose recovery cannot be done (the installation is
// read-only now): the journal stays for a later start, nothing is offered,
// so no second install can begin over the first, and the application starts.
TEST_F(InstalacionTest, RecoveryThatCannotFinishOffersNothing)
{
    nuevaVersionPublicada = conductor.nuevaVersion();
    conductor.publicar(nuevaVersionPublicada, version);
    auto launcher = nuevaInstalacion();
    // What a kill among the staged files leaves.
    const std::string instalacion = fs::canonical(launcher->instalacion()).string();
    escribirFichero(instalacion + "/.tarsenvik-a-0.nuevo", "new readme\n");
    DiarioInstalacion diario(launcher->carpetaAjustes(), instalacion);
    diario.setVersion(nuevaVersionPublicada);
    diario.anadirEntrada({"leeme.txt", ".tarsenvik-a-0.nuevo", ".tarsenvik-a-0.anterior", true});
    ASSERT_TRUE(diario.escribir());
    const std::string texto = leerFichero(diario.getRuta());

    std::vector<std::string> huecos;
    for (const std::string& arnes : LauncherEnPruebas::ficherosArnes()) {
        escribirFichero(launcher->instalacion() + "/" + arnes, "");
        huecos.push_back(arnes);
    }
    Montajes montajes;
    MONTAR_O_SALIR(montajes.soloLectura(launcher->instalacion(), conductor.scratch() / "vista", huecos));
    EXPECT_TRUE(arrancarYDejar(*launcher));
    EXPECT_EQ(launcher->salida().find("/" + std::to_string(nuevaVersionPublicada)), std::string::npos)
        << "offered over an unfinished install:\n" << launcher->salida();
    EXPECT_EQ(launcher->arranquesAplicacion().size(), 1u);
    EXPECT_NE(launcher->errores().find("could not be finished"), std::string::npos)
        << launcher->errores();
    EXPECT_EQ(leerFichero(diario.getRuta()), texto);
    EXPECT_EQ(launcher->versionAjustes(), versionInstalada);
}

// A folder where the journal goes: the update fails before it changes
// anything, and says why rather than only that it failed.
TEST_F(InstalacionTest, FolderWhereTheJournalGoesIsNamed)
{
    nuevaVersionPublicada = conductor.nuevaVersion();
    conductor.publicar(nuevaVersionPublicada, version);
    auto launcher = nuevaInstalacion();
    const std::string instalacion = fs::canonical(launcher->instalacion()).string();
    const std::string diario =
        launcher->carpetaAjustes() + "/" + DiarioInstalacion::nombrePara(instalacion);
    fs::create_directories(diario + "/dentro");
    const Arbol viejo = ConductorActualizacion::instalacion(*launcher);

    EXPECT_EQ(ConductorActualizacion::actualizar(*launcher, nuevaVersionPublicada, {}),
              Fin::DialogoError);
    EXPECT_NE(launcher->errores().find(diario + " is not a regular file"), std::string::npos)
        << launcher->errores();
    EXPECT_TRUE(ConductorActualizacion::instalacion(*launcher) == viejo);
    EXPECT_EQ(launcher->versionAjustes(), versionInstalada);
    EXPECT_TRUE(fs::is_directory(diario + "/dentro"));
}

// What a power cut could once leave of the kept file list, an empty or a
// damaged one, stops no update.
TEST_F(InstalacionTest, AnEmptyOrDamagedKeptFileListStopsNoUpdate)
{
    for (const std::string& lista : {std::string(), std::string("<instalacion><fich")}) {
        SCOPED_TRACE(lista.empty() ? "empty" : "damaged");
        nuevaVersionPublicada = conductor.nuevaVersion();
        conductor.publicar(nuevaVersionPublicada, version);
        auto launcher = nuevaInstalacion();
        escribirFichero(launcher->carpetaAjustes() + "/XmlInstalacion.xml", lista);
        const Arbol nuevo = arbolNuevo(ConductorActualizacion::instalacion(*launcher), version);
        EXPECT_EQ(ConductorActualizacion::actualizar(*launcher, nuevaVersionPublicada, {}),
                  Fin::Completada)
            << launcher->errores();
        EXPECT_TRUE(ConductorActualizacion::instalacion(*launcher) == nuevo);
        EXPECT_EQ(launcher->versionAjustes(), nuevaVersionPublicada);
    }
}
