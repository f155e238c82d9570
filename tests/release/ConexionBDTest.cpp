/*
 * Exercises ConexionBD, which reads the release table over MySQL and offers the platform's newest
 * row when it is greater than the installed number, against a real test server that other test
 * programs share. Each server test restores the table to the schema read at suite start and
 * empties it, both before and after, so a case that drops or renames a column cannot leak into the
 * next one. The cases cover which row is chosen, what reaches stdout and stderr, failures that
 * leave the caller's row untouched with one error line, and time bounds against silent and
 * trickling servers. The server tests also cover host lists and an account that can only read.
 * Tests without the server check number parsing, host splitting and row choice, with and without a
 * release key, as plain functions.
 */
#include "release/ConexionBD.h"

#include "release/InstallTarsenvik.h"
#include "release/ServidoresBD.h"
#include "support/EntornoPruebas.h"
#include "support/EscuchaGoteo.h"
#include "support/ParClavesPrueba.h"
#include "support/ServidorPruebas.h"

#include <ConfiguracionCompilacion.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mysql++.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace EntornoPruebas;

namespace {

// Every failure line on stderr starts with this text; the tests check the start of the output
// rather than the whole reason, except where a case names the reason.
const char* const prefijoError = "Failed to get item list: ";
const char* const tabla = "tarsenvik_version";
// Where the table missing case moves the table; restaurarTabla moves it back before anything else.
const char* const tablaApartada = "tarsenvik_version_apartada";

// Rows of a statement run as root over the socket; each row as texts ("NULL" for NULL).
std::vector<std::vector<std::string>> consultar(const std::string& sentencia)
{
    // Runs as root over the local socket in the update database, bypassing the launcher's
    // read-only account, so the tests can inspect what the launcher cannot change.
    return ServidorPruebas::comoRoot(ServidorPruebas::socket(), sentencia, "tarsenvik_update");
}

bool existeTabla(const std::string& nombre)
{
    return !consultar("SHOW TABLES LIKE '" + nombre + "'").empty();
}

// The table's definition without its auto-increment counter, which rows move.
std::string definicion()
{
    // An empty string stands for no definition, which SetUpTestSuite treats as no table. Stripping
    // the AUTO_INCREMENT clause makes a table that held rows compare equal to the freshly read
    // schema.
    const auto filas = consultar(std::string("SHOW CREATE TABLE ") + tabla);
    if (filas.empty() || filas[0].size() < 2)
        return std::string();
    return std::regex_replace(filas[0][1], std::regex(" AUTO_INCREMENT=[0-9]+"), "");
}

// A port where nothing listens: taken from the system, then let go.
int puertoLibre()
{
    // Binding to port 0 on loopback lets the system choose a port, getsockname reads which one,
    // and closing the socket leaves that port with no listener, so a connection to it is refused.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in direccion{};
    direccion.sin_family = AF_INET;
    direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t largo = sizeof direccion;
    bind(s, reinterpret_cast<sockaddr*>(&direccion), largo);
    getsockname(s, reinterpret_cast<sockaddr*>(&direccion), &largo);
    close(s);
    return ntohs(direccion.sin_port);
}

// Only the database, the password and the port vary between these connections; the host and the
// account name are fixed.
ConexionBD conexionCon(const std::string& baseDatos, const std::string& clave, int puerto)
{
    return ConexionBD(baseDatos, "127.0.0.1", "tarsenvikUpdate", clave,
                      static_cast<unsigned int>(puerto));
}

// Values no inserted row has, so a summary equal to centinela shows that obtenerDatosBD wrote
// nothing into the row.
void rellenarCentinela(InstallTarsenvik& fila)
{
    fila.setUltimaVersion(-42);
    fila.setPlataforma("centinela");
    fila.setPathXmlListado("http://centinela");
    fila.setDescripcionActualizacion("sin tocar");
}

// Fields in the same order as CasoEleccion::esperado, for example 8, win32, a folder URL and notes
// joined by '|'.
std::string resumen(const InstallTarsenvik& fila)
{
    return std::to_string(fila.getUltimaVersion()) + "|" + fila.getPlataforma() + "|"
           + fila.getPathXmlListado() + "|" + fila.getDescripcionActualizacion();
}

const std::string centinela = "-42|centinela|http://centinela|sin tocar";

struct Llamada {
    bool resultado;
    std::string salida;
    std::string errores;
};

Llamada llamar(ConexionBD& conexion, int instalada, InstallTarsenvik& fila)
{
    // Both streams are captured around the one call, so each test can require an exact stdout and
    // a stderr that is empty or exactly one line.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Llamada llamada;
    llamada.resultado = conexion.obtenerDatosBD("win32", instalada, fila);
    llamada.errores = testing::internal::GetCapturedStderr();
    llamada.salida = testing::internal::GetCapturedStdout();
    return llamada;
}

// Every test starts from, and leaves, an empty table with the real schema:
// the other test programs share this server.
class ConexionBDTest : public testing::Test {
protected:
    // Runs for both suites because ConexionBDEleccionTest derives from this one; the schema is
    // read only while esquemaReal is still empty, so later suites reuse the copy taken first.
    static void SetUpTestSuite()
    {
        // The default ConexionBD connects with the built-in port, so the server under test must
        // listen on that same port.
        ASSERT_EQ(puertoBaseDatos(), static_cast<int>(ConfiguracionCompilacion::puertoBaseDatos))
            << "the launcher under test is built for another database port";
        if (esquemaReal.empty())
            esquemaReal = definicion();
        ASSERT_NE(esquemaReal, "") << "no release table on the test server";
    }

    // Restoring on both sides means a test neither depends on nor leaves behind another test's
    // rows or schema changes.
    void SetUp() override { restaurarTabla(); }
    void TearDown() override { restaurarTabla(); }

    // Order matters: a table set aside is renamed back first, any leftover aside copy is dropped,
    // and a definition that differs is recreated from the saved schema. Truncating comes last, so
    // every path ends with an empty table of the real shape.
    static void restaurarTabla()
    {
        if (!existeTabla(tabla) && existeTabla(tablaApartada))
            ServidorPruebas::sql(std::string("RENAME TABLE ") + tablaApartada + " TO " + tabla);
        ServidorPruebas::sql(std::string("DROP TABLE IF EXISTS ") + tablaApartada);
        if (definicion() != esquemaReal) {
            // The account's SELECT grant names the table, so it outlives the drop.
            ServidorPruebas::sql(std::string("DROP TABLE IF EXISTS ") + tabla);
            ServidorPruebas::sql(esquemaReal);
        }
        ServidorPruebas::sql(std::string("TRUNCATE TABLE ") + tabla);
    }

    // Columns that accept text and NULL, as a hand-made table might have.
    static void esquemaPermisivo()
    {
        // Lets the version column hold text such as 'abc', ' 12abc' or '99999999999', and lets
        // every column hold NULL, for the cases marked permisivo.
        ServidorPruebas::sql(std::string("ALTER TABLE ") + tabla
                             + " MODIFY t_version VARCHAR(32) NULL,"
                               " MODIFY t_plataforma VARCHAR(64) NULL,"
                               " MODIFY t_descripcion TEXT NULL,"
                               " MODIFY t_path_fichero_xml VARCHAR(255) NULL");
    }

    // The strings are spliced unchanged into one multi-row INSERT, so each must be a full SQL
    // value list. An empty list returns early because a bare VALUES would not be valid SQL.
    static void insertar(const std::vector<std::string>& filas)
    {
        if (filas.empty())
            return;
        std::string sentencia = std::string("INSERT INTO ") + tabla
                                + " (t_version, t_plataforma, t_descripcion, t_path_fichero_xml)"
                                  " VALUES ";
        for (size_t i = 0; i < filas.size(); ++i)
            sentencia += (i ? ", (" : "(") + filas[i] + ")";
        ServidorPruebas::sql(sentencia);
    }

    static std::string esquemaReal;
};

std::string ConexionBDTest::esquemaReal;

// esperado is the summary after a successful call; it is left empty where nueva is false, since
// the row must then equal centinela.
struct CasoEleccion {
    const char* nombre;
    bool permisivo;
    std::vector<std::string> filas;   // SQL values: version, platform, notes, base URL
    int instalada;
    bool nueva;
    std::string esperado;             // number|platform|folder URL|notes
};

const std::vector<std::string> ejemplo = {
    "7, 'win32', 'siete', 'http://s/r'",   "9, 'linux', 'nueve', 'http://s/r'",
    "8, 'win32', 'notas A', 'http://a/r'", "8, 'win32', 'notas B', 'http://b/r'",
    "0, 'win32', 'cero', 'http://s/r'",
};

const CasoEleccion casosEleccion[] = {
    {"EjemploInstalada6", false, ejemplo, 6, true, "8|win32|http://a/r/win32/8|notas A"},
    {"EjemploInstalada8", false, ejemplo, 8, false, ""},
    {"EjemploInstalada9", false, ejemplo, 9, false, ""},
    {"TablaVacia", false, {}, 0, false, ""},
    {"SoloOtrasPlataformas", false,
     {"9, 'linux', 'n', 'b'", "9, 'WIN32', 'n', 'b'", "9, 'win32 ', 'n', 'b'", "9, 'win3', 'n', 'b'"},
     1, false, ""},
    {"IgualALaInstalada", false, {"10, 'win32', 'n', 'http://h'"}, 10, false, ""},
    {"UnaMasQueLaInstalada", false, {"11, 'win32', 'n', 'http://h'"}, 10, true,
     "11|win32|http://h/win32/11|n"},
    {"EmpateGanaLaPrimera", false,
     {"5, 'win32', 'primera', 'http://a'", "5, 'win32', 'segunda', 'http://b'",
      "4, 'win32', 'vieja', 'http://c'"},
     1, true, "5|win32|http://a/win32/5|primera"},
    {"LaMayorAunqueVengaDespues", false,
     {"3, 'win32', 'tres', 'http://a'", "12, 'win32', 'doce', 'http://b'",
      "4, 'win32', 'cuatro', 'http://c'"},
     1, true, "12|win32|http://b/win32/12|doce"},
    {"CeroNuncaSeElige", false, {"0, 'win32', 'n', 'http://h'"}, -1, false, ""},
    {"NegativoNuncaSeElige", false, {"-5, 'win32', 'n', 'http://h'"}, -10, false, ""},
    {"NegativoJuntoAUnaValida", false,
     {"-5, 'win32', 'menos', 'http://h'", "3, 'win32', 'tres', 'http://h'"}, 1, true,
     "3|win32|http://h/win32/3|tres"},
    {"NumeroMaximo", false, {"2147483647, 'win32', 'max', 'http://h'"}, 305062, true,
     "2147483647|win32|http://h/win32/2147483647|max"},
    {"TextoNoNumerico", true, {"'abc', 'win32', 'n', 'http://h'"}, -1, false, ""},
    {"TextoNoNumericoJuntoAUnaValida", true,
     {"'abc', 'win32', 'letras', 'http://h'", "'4', 'win32', 'cuatro', 'http://h'"}, 1, true,
     "4|win32|http://h/win32/4|cuatro"},
    {"TextoConCifrasDelante", true, {"' 12abc', 'win32', 'n', 'http://h'"}, 1, true,
     "12|win32|http://h/win32/12|n"},
    {"FueraDelRangoDe32Bits", true,
     {"'99999999999', 'win32', 'enorme', 'http://h'", "'7', 'win32', 'siete', 'http://h'"}, 1,
     true, "7|win32|http://h/win32/7|siete"},
    {"SoloFueraDelRango", true, {"'2147483648', 'win32', 'n', 'http://h'"}, 1, false, ""},
    {"VersionNula", true,
     {"NULL, 'win32', 'nula', 'http://h'", "3, 'win32', 'tres', 'http://h'"}, 1, true,
     "3|win32|http://h/win32/3|tres"},
    {"SoloVersionNula", true, {"NULL, 'win32', 'n', 'http://h'"}, -1, false, ""},
    {"NotasNulas", true, {"8, 'win32', NULL, 'http://h'"}, 1, true, "8|win32|http://h/win32/8|"},
    {"BaseNula", true, {"8, 'win32', 'n', NULL"}, 1, true, "8|win32|/win32/8|n"},
    {"PlataformaNula", true, {"8, NULL, 'n', 'http://h'"}, 1, false, ""},
};

// Test names and failure reports show the case's name, not its bytes.
void PrintTo(const CasoEleccion& caso, std::ostream* salida)
{
    *salida << caso.nombre;
}

// Each parameter runs with a table that the base fixture restored and emptied.
class ConexionBDEleccionTest : public ConexionBDTest,
                     public testing::WithParamInterface<CasoEleccion> {};

TEST_P(ConexionBDEleccionTest, FilaElegidaPorLaBaseReal)
{
    const CasoEleccion& caso = GetParam();
    if (caso.permisivo)
        esquemaPermisivo();
    insertar(caso.filas);
    // The choice depends on the server's row order: for this plain select it is insert order.
    const auto filas = consultar(std::string("select * from ") + tabla);
    ASSERT_EQ(filas.size(), caso.filas.size());
    for (size_t i = 1; i < filas.size(); ++i)
        ASSERT_LT(std::stoul(filas[i - 1][0]), std::stoul(filas[i][0])) << "rows out of insert order";

    // A default-constructed connection, unlike conexionCon, takes no settings from the test.
    ConexionBD conexion;
    InstallTarsenvik fila;
    rellenarCentinela(fila);
    const Llamada llamada = llamar(conexion, caso.instalada, fila);
    EXPECT_EQ(llamada.resultado, caso.nueva);
    EXPECT_EQ(llamada.errores, "");
    if (caso.nueva) {
        EXPECT_EQ(resumen(fila), caso.esperado);
        // On success stdout carries exactly the folder URL and a line break; on every other path
        // nothing is printed and the row keeps its sentinel values.
        EXPECT_EQ(llamada.salida, fila.getPathXmlListado() + "\n");
    } else {
        EXPECT_EQ(resumen(fila), centinela);
        EXPECT_EQ(llamada.salida, "");
    }
}

// Names come from the case so that gtest shows a readable test name and each case can be run
// alone.
INSTANTIATE_TEST_SUITE_P(Casos, ConexionBDEleccionTest, testing::ValuesIn(casosEleccion),
                         [](const testing::TestParamInfo<CasoEleccion>& info) {
                             return std::string(info.param.nombre);
                         });

// A single row numbered 8 is offered whenever the installed number is below 8. Control characters
// are percent-encoded (CR to %0D, LF to %0A, tab to %09, DEL to %7F) in both the console line and
// the stored URL. A password is masked only on the console, and a trailing slash in the base is
// kept, which gives a double slash.
TEST_F(ConexionBDTest, SalidaDeConsola)
{
    const struct {
        const char* caso;
        const char* base;
        int instalada;
        const char* salida;
        const char* ruta;  // the release folder URL the requests use
    } casos[] = {
        {"new release", "http://h/r", 1, "http://h/r/win32/8\n", "http://h/r/win32/8"},
        {"base URL ending in a slash", "http://h/r/", 1, "http://h/r//win32/8\n",
         "http://h/r//win32/8"},
        {"nothing newer", "http://h/r", 8, "", "sentinel"},
        // A line break in the table must not forge a console or request line.
        {"line break", "http://h/r\r\nInjected line", 1,
         "http://h/r%0D%0AInjected line/win32/8\n", "http://h/r%0D%0AInjected line/win32/8"},
        {"tab and DEL", "http://h/\tr\x7f", 1, "http://h/%09r%7F/win32/8\n",
         "http://h/%09r%7F/win32/8"},
        // The requests need the password; the console never shows it.
        {"user and password", "https://user:s3cret@h/r", 1, "https://user:***@h/r/win32/8\n",
         "https://user:s3cret@h/r/win32/8"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        // All the cases share one test, so each one resets the table itself.
        restaurarTabla();
        ServidorPruebas::insertarVersion(8, "win32", "notas", caso.base);
        ConexionBD conexion;
        InstallTarsenvik fila;
        // Any other starting value would do; it is only there so the nothing newer case shows that
        // the URL was left alone.
        fila.setPathXmlListado("sentinel");
        const Llamada llamada = llamar(conexion, caso.instalada, fila);
        EXPECT_EQ(llamada.salida, caso.salida);
        EXPECT_EQ(llamada.errores, "");
        EXPECT_EQ(fila.getPathXmlListado(), caso.ruta);
    }
}

// Three cases fail at connecting, through a closed port, a bad password or a missing database. The
// other three connect with the defaults but find the table or a column gone.
TEST_F(ConexionBDTest, LosFallosDejanLaFilaIntacta)
{
    const int puerto = puertoBaseDatos();
    struct {
        const char* caso;
        std::string preparar;
        ConexionBD conexion;
    } casos[] = {
        {"server down", "", conexionCon("tarsenvik_update", "quarbelNightfox", puertoLibre())},
        {"wrong password", "", conexionCon("tarsenvik_update", "otraClave", puerto)},
        {"database missing", "", conexionCon("no_existe", "quarbelNightfox", puerto)},
        {"table missing", std::string("RENAME TABLE ") + tabla + " TO " + tablaApartada,
         ConexionBD()},
        {"notes column missing", std::string("ALTER TABLE ") + tabla + " DROP COLUMN t_descripcion",
         ConexionBD()},
        {"version column renamed",
         std::string("ALTER TABLE ") + tabla + " CHANGE t_version t_numero INT NOT NULL",
         ConexionBD()},
    };
    // Iterated by mutable reference because llamar needs a non-const ConexionBD.
    for (auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        restaurarTabla();
        // A row that would be offered if the query went through.
        ServidorPruebas::insertarVersion(9, "win32", "nueve", "http://h");
        // An empty preparar leaves the table intact, so only the connection settings make the case
        // fail.
        if (!caso.preparar.empty())
            ServidorPruebas::sql(caso.preparar);

        InstallTarsenvik fila;
        rellenarCentinela(fila);
        const Llamada llamada = llamar(caso.conexion, 1, fila);
        EXPECT_FALSE(llamada.resultado);
        EXPECT_EQ(resumen(fila), centinela);
        EXPECT_EQ(llamada.salida, "");
        // Together these require exactly one line: the prefix first, at least one character of
        // reason after it, and a single line break at the very end.
        EXPECT_EQ(llamada.errores.rfind(prefijoError, 0), 0u) << llamada.errores;
        EXPECT_GT(llamada.errores.size(), std::string(prefijoError).size() + 1);
        EXPECT_EQ(std::count(llamada.errores.begin(), llamada.errores.end(), '\n'), 1);
        EXPECT_EQ(llamada.errores.back(), '\n');
    }
}

// Built without a release key, the launcher reads a table from before signed
// offers as before, and pays no heed to what the signature column holds.
TEST_F(ConexionBDTest, SinClaveLaColumnaDeFirmaNoCuenta)
{
    // A default ConexionBD checks no signature here, so the row is offered with or without a
    // t_firma column.
    const struct {
        const char* caso;
        std::string preparar;
    } casos[] = {
        {"no signature column", std::string("ALTER TABLE ") + tabla + " DROP COLUMN t_firma"},
        {"a signature that signs nothing",
         std::string("UPDATE ") + tabla + " SET t_firma = 'not a signature'"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        restaurarTabla();
        ServidorPruebas::insertarVersion(9, "win32", "nueve", "http://h");
        ServidorPruebas::sql(caso.preparar);
        ConexionBD conexion;
        InstallTarsenvik fila;
        const Llamada llamada = llamar(conexion, 1, fila);
        EXPECT_TRUE(llamada.resultado);
        EXPECT_EQ(resumen(fila), "9|win32|http://h/win32/9|nueve");
        EXPECT_EQ(llamada.errores, "");
    }
}

// Accepts connections and never writes a byte: a server hung after the handshake.
class ServidorMudo {
public:
    // Listens on a port the system picks; a failure to bind or listen is recorded as a test
    // failure, and construction still goes on.
    ServidorMudo()
    {
        escucha = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in direccion{};
        direccion.sin_family = AF_INET;
        direccion.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t largo = sizeof direccion;
        if (bind(escucha, reinterpret_cast<sockaddr*>(&direccion), largo) != 0
            || listen(escucha, 8) != 0
            || getsockname(escucha, reinterpret_cast<sockaddr*>(&direccion), &largo) != 0)
            ADD_FAILURE() << "cannot listen on loopback";
        puerto = ntohs(direccion.sin_port);
        // Accepted sockets are kept open and never written to, so the client connects and then
        // waits for a greeting that never comes. The loop ends once accept fails.
        hilo = std::thread([this] {
            for (int cliente; (cliente = accept(escucha, nullptr, nullptr)) >= 0;) {
                ++aceptadas;
                clientes.push_back(cliente);
            }
        });
    }
    // Shutting down the listening socket makes the blocked accept fail, which ends the thread's
    // loop. Clients are closed only after the join, because the thread adds to clientes until
    // then.
    ~ServidorMudo()
    {
        shutdown(escucha, SHUT_RDWR);
        hilo.join();
        close(escucha);
        for (const int cliente : clientes)
            close(cliente);
    }
    int getPuerto() const { return puerto; }
    int getAceptadas() const { return aceptadas; }

private:
    int escucha;
    int puerto;
    // Atomic because the accepting thread increments it while the test thread reads it.
    std::atomic<int> aceptadas{0};
    std::vector<int> clientes;   // touched by the thread only until the join
    std::thread hilo;
};

TEST_F(ConexionBDTest, UnServidorQueNoContestaNoRetieneAlLauncher)
{
    const ServidorMudo mudo;
    ConexionBD conexion = conexionCon("tarsenvik_update", "quarbelNightfox", mudo.getPuerto());
    InstallTarsenvik fila;
    rellenarCentinela(fila);

    const auto inicio = std::chrono::steady_clock::now();
    const Llamada llamada = llamar(conexion, 1, fila);
    const auto duracion = std::chrono::steady_clock::now() - inicio;

    // Exactly one accepted connection: a silent server is tried once, not reconnected to in a
    // loop.
    EXPECT_EQ(mudo.getAceptadas(), 1);
    EXPECT_FALSE(llamada.resultado);
    EXPECT_EQ(resumen(fila), centinela);
    EXPECT_EQ(llamada.salida, "");
    EXPECT_EQ(llamada.errores.rfind(prefijoError, 0), 0u) << llamada.errores;
    // The bound allows for the handshake wait plus some slack, but not for an unbounded hang.
    EXPECT_LT(duracion, std::chrono::seconds(3 * ConexionBD::segundosEspera));
}

// Every byte arrives within the per-read limit, so only a bound on the whole
// exchange keeps such a server from holding the application back.
TEST_F(ConexionBDTest, UnServidorQueGoteaNoRetieneAlLauncherMasDelLimite)
{
    // A listener that keeps sending bytes one at a time, each within the per-read limit, for
    // longer than the whole check may last.
    const EscuchaGoteo goteo(0, std::string(100, 'x'), std::chrono::seconds(3));
    ASSERT_TRUE(goteo.escuchando());
    ConexionBD conexion = conexionCon("tarsenvik_update", "quarbelNightfox", goteo.getPuerto());
    InstallTarsenvik fila;
    rellenarCentinela(fila);

    const auto inicio = std::chrono::steady_clock::now();
    const Llamada llamada = llamar(conexion, 1, fila);
    const auto duracion = std::chrono::steady_clock::now() - inicio;

    EXPECT_GE(goteo.getEnviados(), 1u) << "the server never got to trickle";
    EXPECT_FALSE(llamada.resultado);
    EXPECT_EQ(resumen(fila), centinela);
    EXPECT_EQ(llamada.salida, "");
    // The expected reason is the whole-exchange timeout, not a read error, and it is reported
    // once.
    EXPECT_EQ(llamada.errores,
              std::string(prefijoError) + "no answer from the release database within 5 s\n");
    // The call must end soon after segundosEspera: two seconds of slack, against a trickle that
    // would otherwise go on.
    EXPECT_LT(duracion, std::chrono::seconds(ConexionBD::segundosEspera + 2));
}

// Several hosts: whatever the first ones do, the first that answers gives the
// rows, within the one budget of the check.
TEST_F(ConexionBDTest, ElPrimeroQueContestaDaLasFilas)
{
    // Each broken host sits in front of the real one, so a case passes only if the launcher moves
    // on to the next host within one shared time budget.
    ServidorPruebas::insertarVersion(9, "win32", "nueve", "http://h");
    const EscuchaGoteo mudo(0, "", std::chrono::seconds(1));
    const EscuchaGoteo otroMudo(0, "", std::chrono::seconds(1));
    const EscuchaGoteo goteo(0, std::string(100, 'x'), std::chrono::milliseconds(900));
    ASSERT_TRUE(mudo.escuchando() && otroMudo.escuchando() && goteo.escuchando());
    const std::string real = "127.0.0.1:" + std::to_string(puertoBaseDatos());
    const std::string cerrado = "127.0.0.1:" + std::to_string(puertoLibre());
    const std::string callado = "127.0.0.1:" + std::to_string(mudo.getPuerto());
    const std::string callado2 = "127.0.0.1:" + std::to_string(otroMudo.getPuerto());
    const std::string gotea = "127.0.0.1:" + std::to_string(goteo.getPuerto());
    const struct {
        const char* caso;
        std::string lista;
    } casos[] = {
        {"one host, as before", real},
        {"a refusing host first", cerrado + "," + real},
        {"a silent host first", callado + ", " + real},
        {"a trickling host first", gotea + "," + real},
        {"three silent hosts first", callado + "," + callado2 + "," + gotea + "," + real},
        {"a name that does not resolve first", "tarsenvik-no-such-host.invalid," + real},
        {"an IPv6 address that refuses first", "[::1]:" + std::to_string(puertoLibre()) + "," + real},
        {"empty entries", " , ," + real + ",,"},
        {"the default port for an entry without one",
         cerrado + ",127.0.0.1"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        // The last argument is the port used for a list entry that names none; the last case
        // relies on it to reach the real server at plain 127.0.0.1.
        ConexionBD conexion("tarsenvik_update", caso.lista, "tarsenvikUpdate", "quarbelNightfox",
                            static_cast<unsigned int>(puertoBaseDatos()));
        InstallTarsenvik fila;
        const auto inicio = std::chrono::steady_clock::now();
        const Llamada llamada = llamar(conexion, 1, fila);
        const auto duracion = std::chrono::steady_clock::now() - inicio;
        EXPECT_TRUE(llamada.resultado);
        EXPECT_EQ(resumen(fila), "9|win32|http://h/win32/9|nueve");
        EXPECT_EQ(llamada.errores, "");
        // The bound on the whole check, with room for a loaded machine.
        EXPECT_LT(duracion, std::chrono::milliseconds(ConexionBD::segundosEspera * 1000 + 500));
    }
    // The silent host appears in two cases and the trickling host in two, so each must have been
    // connected to at least twice.
    EXPECT_GE(mudo.getAceptadas(), 2) << "the silent host was never tried";
    EXPECT_GE(goteo.getAceptadas(), 2) << "the trickling host was never tried";
}

// When none answers, the reason of the last attempt, once, within the budget.
TEST_F(ConexionBDTest, SiNingunoContestaLaRazonDelUltimo)
{
    // The row exists, but no host in these lists reaches the real server, so every case must fail.
    ServidorPruebas::insertarVersion(9, "win32", "nueve", "http://h");
    const EscuchaGoteo mudo(0, "", std::chrono::seconds(1));
    ASSERT_TRUE(mudo.escuchando());
    const std::string callado = "127.0.0.1:" + std::to_string(mudo.getPuerto());
    const std::string cerrado = "127.0.0.1:" + std::to_string(puertoLibre());
    const struct {
        const char* caso;
        std::string lista;
        std::string razon;  // a regular expression
    } casos[] = {
        {"silent, then refusing", callado + "," + cerrado, "Can't connect to .*127\\.0\\.0\\.1.*"},
        {"refusing, then silent", cerrado + "," + callado,
         "no answer from the release database within 5 s"},
        {"refusing, then a name that does not resolve", cerrado + ",tarsenvik-no-such-host.invalid",
         "cannot resolve tarsenvik-no-such-host\\.invalid: .*"},
        {"no host at all", " , ", "no release database host"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        // A default port of 0 is never used here: every entry names its own port, or the list is
        // empty.
        ConexionBD conexion("tarsenvik_update", caso.lista, "tarsenvikUpdate", "quarbelNightfox", 0);
        InstallTarsenvik fila;
        rellenarCentinela(fila);
        const auto inicio = std::chrono::steady_clock::now();
        const Llamada llamada = llamar(conexion, 1, fila);
        const auto duracion = std::chrono::steady_clock::now() - inicio;
        EXPECT_FALSE(llamada.resultado);
        EXPECT_EQ(resumen(fila), centinela);
        EXPECT_EQ(llamada.salida, "");
        // regex_match must cover the whole output, so the reason of the last host tried is the
        // only one printed, on exactly one line.
        EXPECT_TRUE(std::regex_match(llamada.errores,
                                     std::regex(prefijoError + caso.razon + "\n")))
            << llamada.errores;
        EXPECT_LT(duracion, std::chrono::milliseconds(ConexionBD::segundosEspera * 1000 + 500));
    }
}

// The second argument of separar is the default port, 7 here. Spaces are trimmed and empty entries
// dropped. An IPv6 address takes a port only in brackets, so a bare ::1 is a name on the default
// port, while an explicit 0 is kept as given.
TEST(ConexionBDSinServidorTest, ListaDeServidores)
{
    const auto texto = [](const std::vector<ServidoresBD::Servidor>& servidores) {
        std::string resultado;
        for (const auto& s : servidores)
            resultado += "<" + s.nombre + "|" + std::to_string(s.puerto) + ">";
        return resultado;
    };
    const struct {
        std::string lista;
        std::string servidores;
    } casos[] = {
        {"db.example.org", "<db.example.org|7>"},
        {"a,b", "<a|7><b|7>"},
        {" a , b:3306 ,, ", "<a|7><b|3306>"},
        {"127.0.0.2:33084,127.0.0.1", "<127.0.0.2|33084><127.0.0.1|7>"},
        {"::1", "<::1|7>"},
        {"[::1]:3307,[fd00::2]", "<::1|3307><fd00::2|7>"},
        {"a:0", "<a|0>"},
        {"", ""},
        {" , ", ""},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.lista);
        EXPECT_EQ(texto(ServidoresBD::separar(caso.lista, 7)), caso.servidores);
    }
}

TEST_F(ConexionBDTest, LaCuentaDelLauncherSoloLee)
{
    ServidorPruebas::insertarVersion(9, "win32", "nueve", "http://h");
    // With the argument false, mysql++ reports failures through return values instead of
    // exceptions, so each refused statement can be checked with EXPECT.
    mysqlpp::Connection conexion(false);
    ASSERT_TRUE(conexion.connect("tarsenvik_update", "127.0.0.1", "tarsenvikUpdate",
                                 "quarbelNightfox", static_cast<unsigned int>(puertoBaseDatos())))
        << conexion.error();
    {
        // Confirms that the account can read the table before checking that every kind of write is
        // refused.
        mysqlpp::Query lectura = conexion.query("select * from tarsenvik_version");
        EXPECT_EQ(lectura.store().num_rows(), 1u) << lectura.error();
    }
    const char* const sentencias[] = {
        "INSERT INTO tarsenvik_version (t_version, t_plataforma, t_descripcion, "
        "t_path_fichero_xml) VALUES (99, 'win32', 'x', 'http://x')",
        "UPDATE tarsenvik_version SET t_version = 99",
        "DELETE FROM tarsenvik_version",
        "REPLACE INTO tarsenvik_version (id, t_version, t_plataforma, t_descripcion, "
        "t_path_fichero_xml) VALUES (1, 99, 'win32', 'x', 'http://x')",
        "TRUNCATE TABLE tarsenvik_version",
        "DROP TABLE tarsenvik_version",
        "ALTER TABLE tarsenvik_version ADD COLUMN x INT",
        "CREATE TABLE otra (x INT)",
    };
    for (const char* sentencia : sentencias) {
        SCOPED_TRACE(sentencia);
        mysqlpp::Query consulta = conexion.query(sentencia);
        EXPECT_FALSE(consulta.exec());
    }
    // Read back as root: the one row is unchanged, and no table was created despite the refused
    // CREATE.
    EXPECT_EQ(consultar("select t_version, t_plataforma, t_descripcion, t_path_fichero_xml "
                        "from tarsenvik_version"),
              (std::vector<std::vector<std::string>>{{"9", "win32", "nueve", "http://h"}}));
    EXPECT_FALSE(existeTabla("otra"));
}

// Leading white space is skipped, one sign is taken, then digits up to the first non-digit: 12abc
// reads 12, 1e3 reads 1, 0x10 reads 0. No digits gives 0, a value outside int gives 0 rather than
// a clamped value, and the NULL flag gives 0 whatever the text.
TEST(ConexionBDSinServidorTest, LecturaDelNumero)
{
    const struct {
        std::string texto;
        bool nulo;
        int numero;
    } casos[] = {
        {"305062", false, 305062},
        {"0", false, 0},
        {"", false, 0},
        {"  42", false, 42},
        {"\t\n 7", false, 7},
        {"+5", false, 5},
        {"-3", false, -3},
        {"12abc", false, 12},
        {"abc", false, 0},
        {"- 5", false, 0},
        {"--5", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 1},
        {"007", false, 7},
        {"2147483647", false, INT_MAX},
        {"-2147483648", false, INT_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999", false, 0},
        {"99999999999999999999999999", false, 0},
        {"5", true, 0},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE("\"" + caso.texto + "\"" + (caso.nulo ? " NULL" : ""));
        EXPECT_EQ(ConexionBD::leerVersion(caso.texto, caso.nulo), caso.numero);
    }
}

// elegirFila returns the index of the platform's row with the greatest number above zero that is
// neither NULL nor out of range; the first of equal rows wins, and -1 means none. In the worked
// example the win32 rows read 7, 8, 8 and 0, so index 2 is chosen.
TEST(ConexionBDSinServidorTest, EleccionDeFila)
{
    using Filas = std::vector<ConexionBD::FilaVersion>;
    const auto fila = [](const std::string& version, const std::string& plataforma,
                         bool nula = false) {
        ConexionBD::FilaVersion f;
        f.version = version;
        f.versionNula = nula;
        f.plataforma = plataforma;
        return f;
    };
    const struct {
        const char* caso;
        Filas filas;
        long elegida;
    } casos[] = {
        {"worked example",
         {fila("7", "win32"), fila("9", "x"), fila("8", "win32"), fila("8", "win32"),
          fila("0", "win32")},
         2},
        {"empty", {}, -1},
        {"other platforms only", {fila("9", "linux"), fila("9", "WIN32"), fila("9", "win32 ")}, -1},
        {"tie: first wins", {fila("5", "win32"), fila("5", "win32")}, 0},
        {"greatest comes last", {fila("3", "win32"), fila("4", "win32"), fila("10", "win32")}, 2},
        {"zero and negative never", {fila("0", "win32"), fila("-3", "win32")}, -1},
        {"text reads as 0", {fila("abc", "win32"), fila(" 2x", "win32")}, 1},
        {"out of range never", {fila("2147483648", "win32"), fila("1", "win32")}, 1},
        {"NULL never", {fila("9", "win32", true), fila("1", "win32")}, 1},
        {"largest int", {fila("2147483646", "win32"), fila("2147483647", "win32")}, 1},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        const ConexionBD::Eleccion eleccion = ConexionBD::elegirFila(caso.filas, "win32", "");
        EXPECT_EQ(eleccion.fila, caso.elegida);
        // With an empty key no signature is checked, so no row is ever counted as unsigned.
        EXPECT_EQ(eleccion.sinFirma, 0);
    }
}

// With a release key only rows whose offer signature verifies count; the
// others of the platform are left aside and counted.
TEST(ConexionBDSinServidorTest, EleccionConFirma)
{
    using Fila = ConexionBD::FilaVersion;
    // claves signs the genuine offers; otras makes signatures that are well formed but from the
    // wrong key.
    const ParClavesPrueba claves;
    const ParClavesPrueba otras;
    const auto sinFirmar = [](const std::string& version, const std::string& notas = "n",
                              const std::string& plataforma = "win32") {
        Fila f;
        f.version = version;
        f.plataforma = plataforma;
        f.descripcion = notas;
        f.base = "http://h/r";
        return f;
    };
    // Signed (by `con`, else the release key) for `numero`, the number the
    // launcher reads from `version`.
    const auto firmada = [&](int numero, const std::string& notas = "n",
                             const ParClavesPrueba* con = nullptr, std::string version = "",
                             const std::string& plataforma = "win32") {
        Fila f = sinFirmar(version.empty() ? std::to_string(numero) : version, notas, plataforma);
        f.firma = (con ? *con : claves).firmarOferta(numero, f.plataforma, f.base, notas);
        return f;
    };
    // Takes the row by value and changes it after signing, so the signature still covers the old
    // field and no longer verifies.
    const auto cambiada = [](Fila f, const std::function<void(Fila&)>& cambio) {
        cambio(f);
        return f;
    };
    const std::string clave = claves.publica();
    // sinFirma counts only rows that would be offered, meaning the right platform and a number
    // above zero in range, whose signature fails. The row signed for linux and relabelled win32
    // counts as 1, while the genuine linux rows are ignored. A row of number 0, a negative number
    // or text is never counted.
    const struct {
        const char* caso;
        std::vector<Fila> filas;
        std::string clave;
        long elegida;
        int sinFirma;
    } casos[] = {
        {"the newest signed row", {firmada(5), firmada(7), firmada(6)}, clave, 1, 0},
        {"a forged newer row beside a signed one", {firmada(5), sinFirmar("99")}, clave, 0, 1},
        {"the same rows without a key", {firmada(5), sinFirmar("99")}, "", 1, 0},
        {"notes changed after signing",
         {firmada(5), cambiada(firmada(7), [](Fila& f) { f.descripcion = "get it elsewhere"; })},
         clave, 0, 1},
        {"number changed after signing",
         {firmada(5), cambiada(firmada(7), [](Fila& f) { f.version = "8"; })}, clave, 0, 1},
        {"base URL changed after signing",
         {firmada(5), cambiada(firmada(7), [](Fila& f) { f.base = "http://evil/r"; })}, clave, 0,
         1},
        {"platform changed after signing",
         {cambiada(firmada(7, "n", nullptr, "", "linux"), [](Fila& f) { f.plataforma = "win32"; }),
          firmada(8, "n", nullptr, "", "linux"), sinFirmar("9", "n", "linux")},
         clave, -1, 1},
        {"malformed signatures", {cambiada(firmada(7), [](Fila& f) { f.firma = "xyz"; }),
                                  cambiada(firmada(8), [](Fila& f) { f.firma.pop_back(); })},
         clave, -1, 2},
        {"signed by another key", {firmada(7, "n", &otras)}, clave, -1, 1},
        {"the number as the launcher reads it", {firmada(7, "n", nullptr, " 007x")}, clave, 0, 0},
        {"rows never offered are not counted",
         {sinFirmar("0"), sinFirmar("-4"), sinFirmar("abc"), sinFirmar("9", "n", "linux")}, clave,
         -1, 0},
        {"a tie of signed rows: the first", {firmada(5, "a"), firmada(5, "b")}, clave, 0, 0},
        {"a forged row of the same number first", {sinFirmar("5", "forged"), firmada(5, "real")},
         clave, 1, 1},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        // The installed number plays no part here; elegirFila only chooses, and the comparison
        // with the installed release is left to the caller.
        const ConexionBD::Eleccion eleccion =
            ConexionBD::elegirFila(caso.filas, "win32", caso.clave);
        EXPECT_EQ(eleccion.fila, caso.elegida);
        EXPECT_EQ(eleccion.sinFirma, caso.sinFirma);
    }
}

} // namespace
