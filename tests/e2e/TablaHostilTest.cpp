// Whatever the release database and its table hold, the application starts
// and nothing of it reaches the console or the window unsafely: the real
// launcher binary under Xvfb against a trickling database, notes that are
// not text, and base URLs with line breaks or credentials in them.
#include "support/EntornoPruebas.h"
#include "support/EscuchaGoteo.h"
#include "support/LauncherEnPruebas.h"
#include "support/NotasBinarias.h"
#include "support/ServidorPruebas.h"

#include "release/ConexionBD.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

using namespace EntornoPruebas;
using namespace std::chrono_literals;

namespace {

const char* const tituloVentana = "Tarsenvik Updater";
const char* const tituloError = "Update error";
const int versionOfrecida = 305063;

std::vector<std::string> lineas(const std::string& texto)
{
    std::vector<std::string> todas;
    std::istringstream flujo(texto);
    for (std::string linea; std::getline(flujo, linea);)
        todas.push_back(linea);
    return todas;
}

// Offers, accepts with Alt+U and answers the error dialog that the failing
// update shows; the launcher has ended afterwards.
void actualizarHastaElError(LauncherEnPruebas& launcher)
{
    const unsigned long ventana = launcher.esperarVentana(tituloVentana, 10s);
    ASSERT_NE(ventana, 0ul) << "not offered; stderr:\n" << launcher.errores();
    LauncherEnPruebas::pulsar(ventana, "alt+u");
    const unsigned long dialogo = launcher.esperarVentana(tituloError, 20s);
    ASSERT_NE(dialogo, 0ul) << "no error dialog; stdout:\n" << launcher.salida();
    LauncherEnPruebas::pulsar(dialogo, "alt+c");
    ASSERT_TRUE(launcher.esperarFin(15s));
}

// The test run's database server stands aside for a test and comes back for
// the tests after it, whatever the test's outcome.
class ServidorApartado {
public:
    ServidorApartado() { detenido = ServidorPruebas::detener(); }
    ~ServidorApartado() { ServidorPruebas::reanudar(); }
    ServidorApartado(const ServidorApartado&) = delete;
    ServidorApartado& operator=(const ServidorApartado&) = delete;
    bool detenido = false;
};

} // namespace

class TablaHostilTest : public ::testing::Test {
protected:
    void SetUp() override { ServidorPruebas::vaciarVersiones(); }
};

// Each byte comes within the per-read limit; the whole check must still end
// within its bound, with the application started.
TEST_F(TablaHostilTest, UnaBaseDeDatosQueGoteaNoRetieneLaAplicacion)
{
    LauncherEnPruebas launcher;
    const ServidorApartado apartado;
    ASSERT_TRUE(apartado.detenido);
    const EscuchaGoteo goteo(puertoBaseDatos(), std::string(100, '\x0a'), 3s);
    ASSERT_TRUE(goteo.escuchando());

    launcher.arrancar({"t"});

    ASSERT_TRUE(launcher.esperarFin(std::chrono::seconds(ConexionBD::segundosEspera) + 5s))
        << "the launcher is still waiting for the database";
    EXPECT_EQ(goteo.getAceptadas(), 1);
    EXPECT_GE(goteo.getEnviados(), 1u) << "the listener never got to trickle";
    EXPECT_FALSE(LauncherEnPruebas::hayVentana(tituloVentana));
    EXPECT_NE(launcher.errores().find("Failed to get item list: no answer from the release "
                                      "database within 5 s\n"),
              std::string::npos)
        << launcher.errores();
    const auto arranques = launcher.arranquesAplicacion();
    ASSERT_EQ(arranques.size(), 1u);
    EXPECT_EQ(arranques[0], (std::vector<std::string>{launcher.binario(), "t"}));
}

// Notes that are not UTF-8, or hold a NUL, are shown without a word from GTK:
// a user who runs with GTK's fatal warnings still gets the application.
TEST_F(TablaHostilTest, NotasQueNoSonTextoNoHacenHablarAGtk)
{
    const NotasBinarias binarias;
    const char notas[] = "Caf\xe9 \xff\xfe\n\0 after the NUL \xe2\x82";
    NotasBinarias::publicar(versionOfrecida, std::string(notas, sizeof notas - 1),
                            ServidorPruebas::urlBase());
    LauncherEnPruebas launcher;
    launcher.arrancar({"--g-fatal-warnings", "n"});

    const unsigned long ventana = launcher.esperarVentana(tituloVentana, 10s);
    ASSERT_NE(ventana, 0ul) << "not offered; stderr:\n" << launcher.errores();
    LauncherEnPruebas::pulsar(ventana, "alt+l");

    ASSERT_TRUE(launcher.esperarFin(15s));
    EXPECT_EQ(launcher.estadoSalida(), 0);
    const std::string errores = launcher.errores();
    for (const char* aviso : {"-CRITICAL", "-WARNING", "Trace/breakpoint"})
        EXPECT_EQ(errores.find(aviso), std::string::npos) << errores;
    const auto arranques = launcher.arranquesAplicacion();
    ASSERT_EQ(arranques.size(), 1u);
    // GTK takes its own option out; the rest goes on unchanged.
    EXPECT_EQ(arranques[0], (std::vector<std::string>{launcher.binario(), "n"}));
}

// A line break in the base URL forges no console line and goes into the
// request encoded, as part of one path.
TEST_F(TablaHostilTest, UnSaltoDeLineaEnLaBaseNoInventaLineas)
{
    ServidorPruebas::insertarVersion(versionOfrecida, "win32", "Notes",
                                     ServidorPruebas::urlBase() + "/rel\r\nInjected-line");
    LauncherEnPruebas launcher;
    launcher.arrancar();

    actualizarHastaElError(launcher);

    const std::string carpeta = ServidorPruebas::urlBase() + "/rel%0D%0AInjected-line/win32/305063";
    EXPECT_EQ(lineas(launcher.salida()),
              (std::vector<std::string>{carpeta, carpeta + "/XmlInstalacion.xml"}));
    const std::string errores = launcher.errores();
    for (const std::string& linea : lineas(errores))
        EXPECT_NE(linea.rfind("Injected-line", 0), 0u) << "a forged line on standard error";
    EXPECT_NE(errores.find("> GET /rel%0D%0AInjected-line/win32/305063/XmlInstalacion.xml "
                           "HTTP/1.1\n"),
              std::string::npos)
        << errores;
    EXPECT_EQ(launcher.arranquesAplicacion().size(), 1u);
}

// The requests carry the credentials of the base URL; the console never does.
TEST_F(TablaHostilTest, LasCredencialesDeLaBaseNoSeImprimen)
{
    const std::string usuario = "tarsenvik";
    const std::string clave = "s3cret-Pa55";
    const std::string servidor = ServidorPruebas::urlBase().substr(std::string("http://").size());
    ServidorPruebas::insertarVersion(versionOfrecida, "win32", "Notes",
                                     "http://" + usuario + ":" + clave + "@" + servidor + "/priv");
    LauncherEnPruebas launcher;
    launcher.arrancar();

    actualizarHastaElError(launcher);

    const std::string carpeta = "http://" + usuario + ":***@" + servidor + "/priv/win32/305063";
    EXPECT_EQ(lineas(launcher.salida()),
              (std::vector<std::string>{carpeta, carpeta + "/XmlInstalacion.xml"}));
    const std::string errores = launcher.errores();
    // Base64 of "tarsenvik:s3cret-Pa55", as the Authorization header carries it.
    for (const std::string& secreto : {clave, std::string("dGFyc2VudmlrOnMzY3JldC1QYTU1")}) {
        EXPECT_EQ(launcher.salida().find(secreto), std::string::npos);
        EXPECT_EQ(errores.find(secreto), std::string::npos) << errores;
    }
    // The header went out, hidden in the trace; the rest of the trace is kept.
    EXPECT_NE(errores.find("> Authorization: ***\n"), std::string::npos) << errores;
    EXPECT_NE(errores.find("> GET /priv/win32/305063/XmlInstalacion.xml HTTP/1.1\n"),
              std::string::npos)
        << errores;
    EXPECT_NE(errores.find("< HTTP/1.1 404"), std::string::npos) << errores;
}
