// The release offer, with the real launcher binary under Xvfb against the real
// release database, answered by real key presses: when it is offered, what
// each choice stores, and that a damaged data folder does not stop the
// application from starting.
#include "support/EntornoPruebas.h"
#include "support/LauncherEnPruebas.h"
#include "support/ServidorPruebas.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace EntornoPruebas;

namespace {

// The title every lookup matches; the offer window and nothing else carries it, so a zero result
// from the lookups means no offer was shown.
const char* const tituloVentana = "Tarsenvik Updater";
// Bounds the wait for the offer window to appear; the launcher's exit is waited for separately
// with finMaximo.
const auto ventanaMaximo = std::chrono::seconds(10);
const auto finMaximo = std::chrono::seconds(15);
// One above the floor that the first test's cases imply: 305063 is offered on a first start and
// 305062 is not, so every later test gets its offer without writing any settings.
const int versionOfrecida = 305063;

// The installation as the launcher could change it: program and data folder.
std::vector<std::pair<std::string, std::string>> instalacion(const LauncherEnPruebas& launcher)
{
    // Paths from bin come first and paths from src after them, so two snapshots compare equal with
    // == only when both folders are unchanged.
    auto contenido = instantanea(launcher.instalacion() + "/bin");
    for (auto& fichero : instantanea(launcher.instalacion() + "/src"))
        contenido.push_back(fichero);
    return contenido;
}

// Replaces only the first occurrence. The ASSERT_NE returns from this helper alone and not from
// the test, so a missing id is reported and the case still runs with the file untouched.
void reemplazarEnFichero(const std::string& ruta, const std::string& de, const std::string& a)
{
    std::string contenido = leerFichero(ruta);
    const size_t donde = contenido.find(de);
    ASSERT_NE(donde, std::string::npos) << de << " not in " << ruta;
    contenido.replace(donde, de.size(), a);
    escribirFichero(ruta, contenido);
}

} // namespace

class OfertaTest : public ::testing::Test {
protected:
    // The table is also emptied at the start of each loop case, so a case sees only the release it
    // publishes itself.
    void SetUp() override { ServidorPruebas::vaciarVersiones(); }

    static void publicar(int version, const std::string& notas = "Release notes\nline two")
    {
        // The row is always for "win32" and points at the test server's base address.
        ServidorPruebas::insertarVersion(version, "win32", notas, ServidorPruebas::urlBase());
    }
};

// Each case publishes one release and may store an installed number. Against the floor of 305062,
// both a missing number and -7 are offered 305063 but not 305062. Well above the floor, 305101 is
// offered over 305100, and the same number is not.
TEST_F(OfertaTest, SeOfreceSoloLoMasNuevoQueLoInstaladoYQueElMinimo)
{
    struct Caso {
        const char* nombre;
        std::optional<int> instalada;  // none: first start, the settings default to 2
        int ultima;
        bool ofrecida;
    };
    const Caso casos[] = {
        {"first start, one above the floor", std::nullopt, 305063, true},
        {"first start, the floor itself", std::nullopt, 305062, false},
        {"negative number, one above the floor", -7, 305063, true},
        {"negative number, the floor itself", -7, 305062, false},
        {"well above the floor, one newer", 305100, 305101, true},
        {"well above the floor, the same", 305100, 305100, false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ServidorPruebas::vaciarVersiones();
        publicar(caso.ultima);
        LauncherEnPruebas launcher;
        if (caso.instalada)
            launcher.escribirAjustes(*caso.instalada);
        // The application must receive exactly "q" after the binary, whether or not an offer came
        // in between.
        launcher.arrancar({"q"});

        // A nonzero id is taken as an offer shown and zero as none. An offer that is shown is
        // closed from the title bar so that the launcher goes on.
        const unsigned long ventana = launcher.ventanaOFin(tituloVentana, ventanaMaximo);

        EXPECT_EQ(ventana != 0, caso.ofrecida);
        if (ventana != 0)
            LauncherEnPruebas::cerrarDesdeTitulo(ventana);
        ASSERT_TRUE(launcher.esperarFin(finMaximo));
        EXPECT_EQ(launcher.estadoSalida(), 0);
        const auto arranques = launcher.arranquesAplicacion();
        // Exactly one application start per case, so an offer never starts it twice and never
        // keeps it from starting.
        ASSERT_EQ(arranques.size(), 1u);
        EXPECT_EQ(arranques[0], (std::vector<std::string>{launcher.binario(), "q"}));
    }
}

TEST_F(OfertaTest, CadaEleccionGuardaLoSuyoYArrancaLaAplicacion)
{
    struct Caso {
        const char* nombre;
        std::function<void(unsigned long)> elegir;
        bool saltada;  // the release counts as installed from now on
    };
    const Caso casos[] = {
        {"skip (Alt+S)", [](unsigned long v) { LauncherEnPruebas::pulsar(v, "alt+s"); }, true},
        {"remind later (Alt+L)", [](unsigned long v) { LauncherEnPruebas::pulsar(v, "alt+l"); },
         false},
        {"closed from the title bar",
         [](unsigned long v) { LauncherEnPruebas::cerrarDesdeTitulo(v); }, false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ServidorPruebas::vaciarVersiones();
        publicar(versionOfrecida);
        LauncherEnPruebas launcher;
        const auto instalacionAntes = instalacion(launcher);
        // The expected start drops "--sync" and keeps "q r" as a single argument, so the
        // application gets "p" and "q r" and nothing else.
        launcher.arrancar({"--sync", "p", "q r"});
        const unsigned long ventana = launcher.esperarVentana(tituloVentana, ventanaMaximo);
        ASSERT_NE(ventana, 0ul);
        // Start-up is over once the window shows.
        const std::string ajustesArranque = leerFichero(launcher.ficheroAjustes());
        // The settings file already exists at full size before any choice is made. Each case
        // compares against this copy, not against an empty file.
        ASSERT_EQ(ajustesArranque.size(), 156u);

        caso.elegir(ventana);

        ASSERT_TRUE(launcher.esperarFin(finMaximo)) << "the choice must close the window";
        EXPECT_EQ(launcher.estadoSalida(), 0);
        auto arranques = launcher.arranquesAplicacion();
        ASSERT_EQ(arranques.size(), 1u);
        EXPECT_EQ(arranques[0], (std::vector<std::string>{launcher.binario(), "p", "q r"}));
        const std::string ajustes = leerFichero(launcher.ficheroAjustes());
        if (caso.saltada) {
            ASSERT_EQ(ajustes.size(), 156u);
            EXPECT_EQ(launcher.versionAjustes(), versionOfrecida);
            // Only the first four bytes may differ after a skip; they hold the stored number that
            // versionAjustes reads back.
            EXPECT_EQ(ajustes.substr(4), ajustesArranque.substr(4)) << "the address is kept";
        } else {
            EXPECT_EQ(ajustes, ajustesArranque) << "nothing is stored";
        }
        // Nothing was downloaded or installed.
        EXPECT_TRUE(listarFicheros(launcher.carpetaCache()).empty());
        EXPECT_EQ(instalacion(launcher), instalacionAntes);

        // The next start with the same table.
        launcher.arrancar({"again"});
        const unsigned long otra = launcher.ventanaOFin(tituloVentana, ventanaMaximo);
        // Only a skipped release stays hidden; after "remind later" or a title-bar close it is
        // offered again.
        EXPECT_EQ(otra != 0, !caso.saltada);
        if (otra != 0)
            LauncherEnPruebas::cerrarDesdeTitulo(otra);
        ASSERT_TRUE(launcher.esperarFin(finMaximo));
        arranques = launcher.arranquesAplicacion();
        ASSERT_EQ(arranques.size(), 2u);
        EXPECT_EQ(arranques[1], (std::vector<std::string>{launcher.binario(), "again"}));
    }
}

TEST_F(OfertaTest, UnaCarpetaDeDatosDanadaNoImpideArrancarLaAplicacion)
{
    // A path relative to the installation folder. The damage lambdas append it, and so does the
    // expected loader message.
    const std::string diseno = "/src/Glade/DialogoNotasActualiza.glade";
    struct Caso {
        const char* nombre;
        std::function<void(const std::string&)> danar;  // given the installation folder
        const char* teclas;  // null: closed from the title bar
        bool cargaFallida;   // the loader's own message must reach standard error
        bool ofrecida;       // without its update button the offer is not shown at all
    };
    // The first two cases break loading itself and the next three rename a single id. Losing the
    // root container or the update button hides the offer, while losing the notes view or the logo
    // still shows it.
    const Caso casos[] = {
        {"offer layout missing", [&](const std::string& f) { std::remove((f + diseno).c_str()); },
         nullptr, true, false},
        {"offer layout not a layout",
         [&](const std::string& f) { escribirFichero(f + diseno, "<glade-interface>"); }, nullptr,
         true, false},
        {"root container renamed",
         [&](const std::string& f) {
             reemplazarEnFichero(f + diseno, "id=\"vboxRelease\"", "id=\"vboxOtro\"");
         },
         nullptr, false, false},
        {"update button renamed",
         [&](const std::string& f) {
             reemplazarEnFichero(f + diseno, "id=\"updateBotonT\"", "id=\"updateOtro\"");
         },
         nullptr, false, false},
        {"notes view renamed",
         [&](const std::string& f) {
             reemplazarEnFichero(f + diseno, "id=\"notesVersionT\"", "id=\"notesOtro\"");
         },
         nullptr, false, true},
        // The panel is whole without its logo: its buttons still answer.
        {"logo and window icon missing",
         [](const std::string& f) { std::remove((f + "/src/Iconos/logoTarsenvik.png").c_str()); },
         "alt+l", false, true},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ServidorPruebas::vaciarVersiones();
        publicar(versionOfrecida);
        LauncherEnPruebas launcher;
        // The damage is done before the launcher starts, so it is in place when the offer is
        // built.
        caso.danar(launcher.instalacion());
        launcher.arrancar({"z"});

        const unsigned long ventana = launcher.ventanaOFin(tituloVentana, ventanaMaximo);

        ASSERT_EQ(ventana != 0, caso.ofrecida) << "stderr:\n" << launcher.errores();
        // Read once the offer is settled. No case skips, so the file must end unchanged on every
        // path.
        const std::string ajustesArranque = leerFichero(launcher.ficheroAjustes());
        // A null key string means the window is closed from its title bar instead.
        if (ventana != 0 && caso.teclas != nullptr)
            LauncherEnPruebas::pulsar(ventana, caso.teclas);
        else if (ventana != 0)
            LauncherEnPruebas::cerrarDesdeTitulo(ventana);
        ASSERT_TRUE(launcher.esperarFin(finMaximo));
        EXPECT_EQ(launcher.estadoSalida(), 0) << "stderr:\n" << launcher.errores();
        const auto arranques = launcher.arranquesAplicacion();
        ASSERT_EQ(arranques.size(), 1u);
        EXPECT_EQ(arranques[0], (std::vector<std::string>{launcher.binario(), "z"}));
        EXPECT_EQ(leerFichero(launcher.ficheroAjustes()), ajustesArranque);
        // Only the missing and the unparsable layout expect the loader's message, which names the
        // full path between a backtick and a quote.
        if (caso.cargaFallida) {
            EXPECT_NE(launcher.errores().find("Failed to load glade file `" + launcher.instalacion()
                                              + diseno + "'"),
                      std::string::npos)
                << "stderr:\n" << launcher.errores();
        }
    }
}

// Keys sent in one burst: the first choice counts, the ones queued behind it
// do nothing. An update would fail here (no release folder) with its dialog.
TEST_F(OfertaTest, SoloCuentaLaPrimeraEleccion)
{
    struct Caso {
        const char* teclas;
        bool saltada;
    };
    const Caso casos[] = {
        {"alt+l alt+u", false},
        {"alt+l alt+s", false},
        {"alt+s alt+u", true},
        {"alt+s alt+l alt+u", true},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.teclas);
        ServidorPruebas::vaciarVersiones();
        publicar(versionOfrecida);
        LauncherEnPruebas launcher;
        launcher.arrancar({"b"});
        const unsigned long ventana = launcher.esperarVentana(tituloVentana, ventanaMaximo);
        ASSERT_NE(ventana, 0ul);
        const std::string ajustesArranque = leerFichero(launcher.ficheroAjustes());

        // "--delay 0" sends all the keys without a pause, so the later ones queue behind the
        // first. For "alt+s alt+l alt+u", for example, only the skip counts and the offered number
        // is stored.
        LauncherEnPruebas::pulsar(ventana, std::string("--delay 0 ") + caso.teclas);

        ASSERT_TRUE(launcher.esperarFin(finMaximo)) << "an update ran after the choice";
        // The file list never being requested on standard output shows that no update began after
        // the first choice.
        EXPECT_EQ(launcher.salida().find("XmlInstalacion.xml"), std::string::npos)
            << "the file list was requested:\n" << launcher.salida();
        if (caso.saltada)
            EXPECT_EQ(launcher.versionAjustes(), versionOfrecida);
        else
            EXPECT_EQ(leerFichero(launcher.ficheroAjustes()), ajustesArranque);
        // A single application start, even with three choices queued.
        EXPECT_EQ(launcher.arranquesAplicacion().size(), 1u);
    }
}

// A skipped release stays skipped on an account without ~/.config, and with
// a relative XDG_CONFIG_HOME whatever folder the launcher is started from.
TEST_F(OfertaTest, LaEleccionSeRecuerdaSinCarpetaDeConfiguracion)
{
    struct Caso {
        const char* nombre;
        std::optional<std::string> xdg;  // none: not set
    };
    const Caso casos[] = {
        {"no ~/.config yet", std::nullopt},
        {"relative XDG_CONFIG_HOME", std::string("relative/config")},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ServidorPruebas::vaciarVersiones();
        publicar(versionOfrecida);
        // A private HOME with no .config, plus two working folders to start from.
        const CarpetaTemporal usuario;
        for (const char* carpeta : {"home", "first", "second"})
            std::filesystem::create_directories(usuario / carpeta);
        LauncherEnPruebas launcher;
        launcher.fijarVariable("HOME", usuario / "home");
        // A nullopt leaves XDG_CONFIG_HOME unset for the first case.
        launcher.fijarVariable("XDG_CONFIG_HOME", caso.xdg);
        launcher.fijarCarpetaTrabajo(usuario / "first");

        launcher.arrancar({"1"});
        const unsigned long ventana = launcher.esperarVentana(tituloVentana, ventanaMaximo);
        ASSERT_NE(ventana, 0ul);
        LauncherEnPruebas::pulsar(ventana, "alt+s");
        ASSERT_TRUE(launcher.esperarFin(finMaximo));
        EXPECT_EQ(launcher.salida().find("Error while"), std::string::npos) << launcher.salida();

        // Both cases expect the file under HOME/.config, so the relative value "relative/config"
        // is not used as the settings folder.
        const std::string ajustes =
            leerFichero(usuario / "home/.config/tarsenviklauncher/datosVersion1.dat");
        ASSERT_EQ(ajustes.size(), 156u);
        EXPECT_EQ(ajustes.substr(0, 4), std::string("\xa7\xa7\x04\x00", 4)) << "305063, little-endian";
        // Nothing is created relative to the working folder, which a relative config path would
        // otherwise produce.
        EXPECT_TRUE(listarFicheros(usuario / "first").empty());

        // Starting from a different folder must still find the skip and show no offer, while the
        // application starts a second time.
        launcher.fijarCarpetaTrabajo(usuario / "second");
        launcher.arrancar({"2"});
        EXPECT_EQ(launcher.ventanaOFin(tituloVentana, ventanaMaximo), 0ul)
            << "the skipped release is offered again";
        ASSERT_TRUE(launcher.esperarFin(finMaximo));
        EXPECT_TRUE(listarFicheros(usuario / "second").empty());
        EXPECT_EQ(launcher.arranquesAplicacion().size(), 2u);
    }
}
