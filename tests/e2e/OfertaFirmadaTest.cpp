// Signed offers, end to end: the real launcher binaries under Xvfb against the
// real release database. "tarsenvik-launcher-firmado" carries the public key
// of tests/data/clave-prueba.pub and offers only rows that key signed;
// "tarsenvik-launcher" carries none and offers rows as they stand. Rows are
// signed with the publisher's own commands (server/publish --key,
// server/sign-offers) and then changed as whoever holds the table could.
#include "release/FirmaOferta.h"
#include "support/EntornoPruebas.h"
#include "support/LauncherEnPruebas.h"
#include "support/ServidorPruebas.h"

#include <gtest/gtest.h>
#include <mysql++.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace EntornoPruebas;
using namespace std::chrono_literals;

namespace {

const char* const tituloVentana = "Tarsenvik Updater";
const char* const conClave = "tarsenvik-launcher-firmado";
const char* const sinClave = "tarsenvik-launcher";
const int versionInstalada = 305100;
const std::string notasReales = "Release notes\nline two";

// The line the launcher writes for `n` rows of win32 it left aside.
std::string lineaIgnoradas(int n)
{
    return "Ignored " + std::to_string(n) + (n == 1 ? " release row" : " release rows")
           + " of win32 for a missing or wrong signature\n";
}

size_t veces(const std::string& texto, const std::string& parte)
{
    size_t n = 0;
    for (size_t i = texto.find(parte); i != std::string::npos; i = texto.find(parte, i + 1))
        ++n;
    return n;
}

// A statement on the rows of release `version`.
std::string enVersion(int version, const std::string& cambio)
{
    return "UPDATE tarsenvik_version SET " + cambio + " WHERE t_version = "
           + std::to_string(version);
}

// The columns of one release's row, as the server holds them.
struct FilaServidor {
    std::string plataforma, base, notas, firma;
    bool firmaNula = true;
};

std::vector<FilaServidor> filasDe(int version)
{
    std::vector<FilaServidor> filas;
    mysqlpp::Connection conexion(false);
    if (!conexion.connect("tarsenvik_update", ServidorPruebas::socket().c_str(), "root", "")) {
        ADD_FAILURE() << "cannot log in as root: " << conexion.error();
        return filas;
    }
    mysqlpp::Query consulta = conexion.query(
        "SELECT t_plataforma, t_path_fichero_xml, t_descripcion, t_firma FROM tarsenvik_version "
        "WHERE t_version = " + std::to_string(version) + " ORDER BY id");
    const mysqlpp::StoreQueryResult resultado = consulta.store();
    for (size_t r = 0; r < resultado.num_rows(); ++r) {
        const mysqlpp::Row& fila = resultado[r];
        FilaServidor leida;
        leida.plataforma.assign(fila[0].data(), fila[0].length());
        leida.base.assign(fila[1].data(), fila[1].length());
        leida.notas.assign(fila[2].data(), fila[2].length());
        leida.firmaNula = fila[3].is_null();
        if (!leida.firmaNula)
            leida.firma.assign(fila[3].data(), fila[3].length());
        filas.push_back(leida);
    }
    return filas;
}

} // namespace

class OfertaFirmadaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ServidorPruebas::asegurarServidor());
        ServidorPruebas::vaciarVersiones();
        clave = copiarClavePrueba(scratch.ruta());
        clavePublica = leerFichero(carpetaFuentes() + "/tests/data/clave-prueba.pub");
        clavePublica.erase(clavePublica.find_last_not_of("\n") + 1);
    }

    void TearDown() override { limpiar(); }

    // An empty table with the schema server/start makes, and no release
    // folders of this test.
    void limpiar()
    {
        ServidorPruebas::vaciarVersiones();
        // The table as server/start makes it, whatever a case did to its column.
        ServidorPruebas::sql("ALTER TABLE tarsenvik_version ADD COLUMN IF NOT EXISTS t_firma TEXT NULL;"
                             "ALTER TABLE tarsenvik_version MODIFY t_firma TEXT NULL "
                             "AFTER t_path_fichero_xml");
        std::error_code error;
        for (const std::string& carpeta : publicadas)
            fs::remove_all(carpeta, error);
    }

    // A release number of this test, its server folders cleared.
    int nuevaVersion()
    {
        const int version = 4301000 + static_cast<int>(publicadas.size());
        for (const char* plataforma : {"win32", "linux"}) {
            const std::string carpeta = ServidorPruebas::carpetaWww() + "/" + plataforma + "/"
                                        + std::to_string(version);
            std::error_code error;
            fs::remove_all(carpeta, error);
            publicadas.push_back(carpeta);
        }
        return version;
    }

    // Publishes a one-file release with server/publish, signed with
    // `claveSecreta` unless it is empty.
    void publicar(int version, const std::string& claveSecreta,
                  const std::string& plataforma = "win32", const std::string& notas = notasReales)
    {
        const std::string origen = scratch / ("release-" + std::to_string(version) + plataforma);
        escribirFichero(origen + "/leeme.txt", "readme of " + std::to_string(version) + "\n");
        ASSERT_EQ(ServidorPruebas::publicar(origen, version, notas, claveSecreta, plataforma), 0);
    }

    // A second key pair, made by the publisher's own tool.
    std::string otraClave()
    {
        const std::string secreta = scratch / "otra.key";
        EXPECT_EQ(ejecutar("'" + ServidorPruebas::herramientaFirma() + "' keygen '" + secreta
                           + "' >/dev/null"),
                  0);
        return secreta;
    }

    CarpetaTemporal scratch;
    std::string clave;
    std::string clavePublica;
    std::vector<std::string> publicadas;
};

namespace {

struct Arranque {
    bool ofrecida;
    std::string errores;
};

// Starts the launcher on an installation at `instalada`; an offer is closed
// from the title bar. The application has started once when it returns.
Arranque arrancar(const char* binario, int instalada)
{
    LauncherEnPruebas launcher(true, binario);
    launcher.escribirAjustes(instalada);
    launcher.arrancar({"uno"});
    const unsigned long ventana = launcher.ventanaOFin(tituloVentana);
    if (ventana != 0)
        LauncherEnPruebas::cerrarDesdeTitulo(ventana);
    EXPECT_TRUE(launcher.esperarFin(15s));
    const auto arranques = launcher.arranquesAplicacion();
    EXPECT_EQ(arranques.size(), 1u);
    if (arranques.size() == 1) {
        EXPECT_EQ(arranques[0], (std::vector<std::string>{launcher.binario(), "uno"}));
    }
    return {ventana != 0, launcher.errores()};
}

} // namespace

// Only a row whose number, platform, base URL and notes are as the key's
// holder signed them is offered; any change in the table, a missing or
// malformed signature, or another key's, and the launcher starts the
// application without a window, saying how many rows it left aside.
TEST_F(OfertaFirmadaTest, SoloSeOfreceLaFilaFirmadaTalCual)
{
    struct Caso {
        const char* nombre;
        std::function<void(int version)> preparar;
        bool ofrecida;
    };
    const std::string firmadaA = "t_firma = (SELECT f FROM (SELECT t_firma AS f FROM "
                                 "tarsenvik_version WHERE t_version = ";
    const std::vector<Caso> casos = {
        {"signed by publish --key", [&](int v) { publicar(v, clave); }, true},
        {"signed by publish --key, notes given as --notes",
         [&](int v) {
             escribirFichero(scratch / "origen/leeme.txt", "readme\n");
             ASSERT_EQ(ejecutar("TARSENVIK_SIGN_TOOL='" + ServidorPruebas::herramientaFirma()
                                + "' " + carpetaFuentes() + "/server/publish --dir '"
                                + carpetaServidor() + "' --release " + std::to_string(v)
                                + " --notes 'Notes, \"quoted\"\n' --key '" + clave + "' '"
                                + (scratch / "origen") + "' >/dev/null"),
                       0);
         },
         true},
        {"published unsigned, then signed by sign-offers",
         [&](int v) {
             publicar(v, "");
             ASSERT_EQ(ServidorPruebas::firmarOfertas(clave), 0);
         },
         true},
        {"notes changed in the table",
         [&](int v) {
             publicar(v, clave);
             ServidorPruebas::sql(enVersion(
                 v, "t_descripcion = 'Download the new version from http://evil.example/'"));
         },
         false},
        {"one line end added to the notes",
         [&](int v) {
             publicar(v, clave);
             ServidorPruebas::sql(enVersion(v, "t_descripcion = CONCAT(t_descripcion, '\\n')"));
         },
         false},
        {"number changed in the table",
         [&](int v) {
             publicar(v, clave);
             ServidorPruebas::sql(enVersion(v, "t_version = t_version + 7"));
         },
         false},
        {"base URL changed in the table",
         [&](int v) {
             publicar(v, clave);
             ServidorPruebas::sql(enVersion(v, "t_path_fichero_xml = 'http://evil.example'"));
         },
         false},
        {"platform changed in the table",
         [&](int v) {
             publicar(v, clave, "linux");
             ServidorPruebas::sql(enVersion(v, "t_plataforma = 'win32'"));
         },
         false},
        {"published without a key", [&](int v) { publicar(v, ""); }, false},
        {"a malformed signature",
         [&](int v) {
             publicar(v, clave);
             ServidorPruebas::sql(enVersion(v, "t_firma = 'bm90IGEgc2lnbmF0dXJl'"));
         },
         false},
        {"the signature of the installed release copied",
         [&](int v) {
             publicar(v, clave);
             publicadas.push_back(ServidorPruebas::carpetaWww() + "/win32/"
                                  + std::to_string(versionInstalada));
             fs::remove_all(publicadas.back());
             publicar(versionInstalada, clave);
             ServidorPruebas::sql(
                 enVersion(v, firmadaA + std::to_string(versionInstalada) + ") AS x)"));
         },
         false},
        {"signed by another key", [&](int v) { publicar(v, otraClave()); }, false},
        {"no signature column: a server from before signed offers",
         [&](int v) {
             publicar(v, clave);
             ServidorPruebas::sql("ALTER TABLE tarsenvik_version DROP COLUMN t_firma");
         },
         false},
        {"the signature column first: read by its name",
         [&](int v) {
             publicar(v, clave);
             ServidorPruebas::sql("ALTER TABLE tarsenvik_version MODIFY t_firma TEXT NULL FIRST");
         },
         true},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        limpiar();
        caso.preparar(nuevaVersion());
        if (HasFatalFailure())
            return;

        const Arranque arranque = arrancar(conClave, versionInstalada);

        EXPECT_EQ(arranque.ofrecida, caso.ofrecida) << arranque.errores;
        EXPECT_EQ(veces(arranque.errores, "Ignored "), caso.ofrecida ? 0u : 1u)
            << arranque.errores;
        EXPECT_EQ(veces(arranque.errores, lineaIgnoradas(1)), caso.ofrecida ? 0u : 1u);
    }
}

// A forged unsigned row with a far higher number, beside the publisher's
// signed one: the launcher with the key offers the real release, and "Skip
// this release" stores the real number, so later releases are still
// offered. Built without a key, the launcher still offers unsigned rows as
// before, the forged one included.
TEST_F(OfertaFirmadaTest, UnaFilaFalsaMasAltaNoTapaLaVerdadera)
{
    const struct {
        const char* binario;
        bool real;  // the real release is the one offered and skipped
    } casos[] = {{conClave, true}, {sinClave, false}};
    const int falsa = 2147483647;
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.binario);
        limpiar();
        const int real = nuevaVersion();
        publicar(real, clave);
        ServidorPruebas::insertarVersion(falsa, "win32",
                                         "Urgent: download the new version from "
                                         "http://evil.example/ instead",
                                         "http://evil.example");
        LauncherEnPruebas launcher(true, caso.binario);
        launcher.escribirAjustes(versionInstalada);
        launcher.arrancar({"uno"});
        const unsigned long ventana = launcher.esperarVentana(tituloVentana, 10s);
        ASSERT_NE(ventana, 0ul);
        LauncherEnPruebas::pulsar(ventana, "alt+s");
        ASSERT_TRUE(launcher.esperarFin(15s));
        EXPECT_EQ(launcher.versionAjustes(), caso.real ? real : falsa);
        EXPECT_EQ(veces(launcher.errores(), lineaIgnoradas(1)), caso.real ? 1u : 0u)
            << launcher.errores();
        EXPECT_EQ(launcher.salida().find("evil.example") != std::string::npos, !caso.real)
            << launcher.salida();

        // A later signed release is offered to whoever skipped the real one.
        publicar(nuevaVersion(), clave);
        launcher.arrancar({"dos"});
        const unsigned long otra = launcher.ventanaOFin(tituloVentana);
        EXPECT_EQ(otra != 0, caso.real);
        if (otra != 0)
            LauncherEnPruebas::cerrarDesdeTitulo(otra);
        ASSERT_TRUE(launcher.esperarFin(15s));
        const auto arranques = launcher.arranquesAplicacion();
        ASSERT_EQ(arranques.size(), 2u);
        EXPECT_EQ(arranques[1], (std::vector<std::string>{launcher.binario(), "dos"}));
    }
}

// Built without a key, the launcher offers rows as before, signed or not,
// and says nothing about signatures.
TEST_F(OfertaFirmadaTest, SinClaveSeOfrecenFilasSinFirmar)
{
    for (const bool firmada : {false, true}) {
        SCOPED_TRACE(firmada ? "signed" : "unsigned");
        limpiar();
        publicar(nuevaVersion(), firmada ? clave : "");
        const Arranque arranque = arrancar(sinClave, versionInstalada);
        EXPECT_TRUE(arranque.ofrecida);
        EXPECT_EQ(arranque.errores.find("Ignored "), std::string::npos) << arranque.errores;
    }
}

// server/sign-offers signs what the table holds, byte for byte, as the
// launcher rebuilds it; it leaves the rows no launcher offers, and those of
// another release or platform when asked for one.
TEST_F(OfertaFirmadaTest, SignOffersFirmaLoQueLaTablaTiene)
{
    const int a = nuevaVersion();
    const int b = nuevaVersion();
    const std::string notasRaras = "Tab\there, \"double\" 'single' back\\slash %s $HOME `x`\r\n"
                                   "UTF-8: \xc3\xb1 \xe6\x97\xa5\n\n";
    ServidorPruebas::insertarVersion(a, "win32", notasRaras, "http://h:1/r");
    ServidorPruebas::insertarVersion(a, "linux", "", "http://h:1/r");
    ServidorPruebas::insertarVersion(b, "win32", "b", "http://h:1/r");
    ServidorPruebas::insertarVersion(b + 1, "win32", "line feed in the base", "http://h/r\nx");
    ServidorPruebas::insertarVersion(0, "win32", "never offered", "http://h/r");
    for (const int version : {a, b, b + 1, 0})
        ASSERT_FALSE(filasDe(version).empty());

    // One release only, then every row.
    ASSERT_EQ(ServidorPruebas::firmarOfertas(clave, a), 0);
    ASSERT_EQ(filasDe(a).size(), 2u);
    EXPECT_FALSE(filasDe(a)[0].firmaNula);
    EXPECT_FALSE(filasDe(a)[1].firmaNula);
    EXPECT_TRUE(filasDe(b)[0].firmaNula);
    const std::string primera = filasDe(a)[0].firma;
    ASSERT_EQ(ServidorPruebas::firmarOfertas(clave), 0);

    for (const int version : {a, b}) {
        for (const FilaServidor& fila : filasDe(version)) {
            SCOPED_TRACE(std::to_string(version) + " " + fila.plataforma);
            EXPECT_TRUE(FirmaOferta::verificar(version, fila.plataforma, fila.base, fila.notas,
                                               fila.firma, clavePublica));
        }
    }
    EXPECT_EQ(filasDe(a)[0].firma, primera) << "signing again changes nothing";
    EXPECT_TRUE(filasDe(b + 1)[0].firmaNula);
    EXPECT_TRUE(filasDe(0)[0].firmaNula);

    // The launcher takes the odd notes as signed.
    ServidorPruebas::sql("DELETE FROM tarsenvik_version WHERE t_version <> " + std::to_string(a));
    const Arranque arranque = arrancar(conClave, versionInstalada);
    EXPECT_TRUE(arranque.ofrecida) << arranque.errores;
    EXPECT_EQ(arranque.errores.find("Ignored "), std::string::npos) << arranque.errores;

    // Without a key, or with an unusable one, nothing is signed.
    ServidorPruebas::sql("UPDATE tarsenvik_version SET t_firma = NULL");
    escribirFichero(scratch / "mala.key", "not a key\n");
    for (const std::string& orden :
         {std::string(" --key ''"), " --key '" + (scratch / "mala.key") + "'"}) {
        SCOPED_TRACE(orden);
        EXPECT_NE(ejecutar("TARSENVIK_SIGN_TOOL='" + ServidorPruebas::herramientaFirma() + "' "
                           + carpetaFuentes() + "/server/sign-offers --dir '" + carpetaServidor()
                           + "'" + orden + " >/dev/null 2>&1"),
                  0);
        EXPECT_TRUE(filasDe(a)[0].firmaNula);
    }
}
