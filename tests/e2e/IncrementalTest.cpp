// Incremental updates with the real launcher under Xvfb against the real
// update server: files already installed are neither fetched nor rewritten,
// changed files come as patches made by `server/publish --patches-from`, and
// any patch that does not give the file falls back to the whole file.
#include "install/IndiceInstalacion.h"
#include "files/SelloFichero.h"
#include "support/ConductorActualizacion.h"
#include "support/EntornoPruebas.h"
#include "support/LauncherEnPruebas.h"
#include "support/LecturasFicheros.h"
#include "support/RegistroAccesos.h"
#include "support/ServidorPruebas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace EntornoPruebas;
namespace fs = std::filesystem;
using Fin = ConductorActualizacion::Fin;

namespace {

// Release number handed to the fixture's ConductorActualizacion, whose nuevaVersion() gives each
// test its own release numbers.
const int primeraVersion = 306100;

// The old map with a few bytes changed in four places.
std::string cambiado(std::string datos)
{
    // Overwrites 8 bytes at each offset with the 8-character marker, so the size stays the same.
    // For the 1 MiB map the offsets are 4096, 349525, 524288 and 1048476.
    for (const std::size_t donde : {std::size_t{4096}, datos.size() / 3, datos.size() / 2,
                                    datos.size() - 100})
        datos.replace(donde, 8, "CHANGED!");
    return datos;
}

// True when some requested path ends in "/" + nombre. "/.../data/same.pak" matches "same.pak", but
// "/.../big.map.from-N.zst" does not match "big.map", which lets a patch request be told apart
// from a whole-file request.
bool pedida(const std::vector<std::string>& rutas, const std::string& nombre)
{
    return std::any_of(rutas.begin(), rutas.end(), [&](const std::string& ruta) {
        // The length check comes first because compare() throws std::out_of_range when its start
        // position passes the end of a shorter path.
        return ruta.size() >= nombre.size() + 1
               && ruta.compare(ruta.size() - nombre.size() - 1, std::string::npos, "/" + nombre) == 0;
    });
}

// The map members are built for each test. mapaNuevo is declared after mapa and is initialized
// from it, so the two must stay in that order.
class IncrementalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ASSERT in SetUp ends the test before its body runs if the server cannot be brought up.
        // Clearing the published versions keeps other tests' releases out of the launcher's view.
        ASSERT_TRUE(ServidorPruebas::asegurarServidor());
        ServidorPruebas::vaciarVersiones();
        // The key is copied into scratch, and publicar() passes it only for signed releases.
        clave = copiarClavePrueba(conductor.scratch().ruta());
    }

    // Publishes `ficheros` as `version` with the update server's tool.
    void publicar(int version, const std::map<std::string, std::string>& ficheros,
                  const std::string& opciones = "", bool firmada = false)
    {
        const std::string origen = conductor.scratch() / ("release-" + std::to_string(version));
        // Clears the source folder so the release holds exactly `ficheros` and nothing left there
        // before.
        fs::remove_all(origen);
        for (const auto& [ruta, datos] : ficheros)
            escribirFichero(origen + "/" + ruta, datos);
        // The publish tool must exit with 0. Its last argument carries extra flags such as
        // "--patches-from N".
        ASSERT_EQ(ServidorPruebas::publicar(origen, version, "Notes", firmada ? clave : "", "win32",
                                            opciones),
                  0);
    }

    // The launcher's installation holds `ficheros`, as a finished update of
    // `version` left it.
    static void instalar(LauncherEnPruebas& launcher, int version,
                         const std::map<std::string, std::string>& ficheros)
    {
        for (const auto& [ruta, datos] : ficheros)
            escribirFichero(launcher.instalacion() + "/" + ruta, datos);
        // Stores `version` as the installed number, so the launcher treats the files written above
        // as that release.
        launcher.escribirAjustes(version);
    }

    static void comprobarInstalados(const LauncherEnPruebas& launcher,
                                    const std::map<std::string, std::string>& ficheros)
    {
        for (const auto& [ruta, datos] : ficheros) {
            SCOPED_TRACE(ruta);
            // Compares hashes rather than contents, so a mismatch prints two short values instead
            // of a megabyte of data.
            EXPECT_EQ(ConductorActualizacion::huella(leerFichero(launcher.instalacion() + "/" + ruta)),
                      ConductorActualizacion::huella(datos));
        }
    }

    ConductorActualizacion conductor{primeraVersion};
    std::string clave;
    // One MiB of generated bytes. The patch cases need a file big enough that a patch differs
    // clearly from the whole file.
    const std::string mapa = bytesAleatorios(1 << 20, 1);
    const std::string mapaNuevo = cambiado(mapa);
};

TEST_F(IncrementalTest, LosFicherosAlDiaNiSePidenNiSeReescriben)
{
    const int vieja = conductor.nuevaVersion();
    const int nueva = conductor.nuevaVersion();
    const std::map<std::string, std::string> antes{
        {"data/same.pak", mapa}, {"bin/same.dll", "a library"}, {"data/x.dat", "old x"},
        {"y.txt", "old y"}};
    // despues keeps same.pak and same.dll byte for byte. Only x.dat and y.txt change, and y.txt
    // also grows.
    std::map<std::string, std::string> despues = antes;
    despues["data/x.dat"] = "new x";
    despues["y.txt"] = "new y, longer";
    publicar(nueva, despues);
    LauncherEnPruebas launcher;
    instalar(launcher, vieja, antes);
    // Seals are taken before the update. Equal contents afterwards could not show whether the file
    // was rewritten with the same bytes, but an unchanged seal can.
    const SelloFichero selloMapa = SelloFichero::deRuta(launcher.instalacion() + "/data/same.pak");
    const SelloFichero selloDll = SelloFichero::deRuta(launcher.instalacion() + "/bin/same.dll");
    // Created only after publishing and installing, right before the update. The checks below read
    // its paths as the update's own requests.
    const RegistroAccesos accesos;

    ASSERT_EQ(ConductorActualizacion::actualizar(launcher, nueva, {}), Fin::Completada)
        << launcher.errores();

    comprobarInstalados(launcher, despues);
    EXPECT_TRUE(SelloFichero::deRuta(launcher.instalacion() + "/data/same.pak") == selloMapa) << "rewritten";
    EXPECT_TRUE(SelloFichero::deRuta(launcher.instalacion() + "/bin/same.dll") == selloDll) << "rewritten";
    const std::vector<std::string> rutas = accesos.rutas();
    EXPECT_FALSE(pedida(rutas, "same.pak"));
    EXPECT_FALSE(pedida(rutas, "same.dll"));
    EXPECT_TRUE(pedida(rutas, "x.dat"));
    EXPECT_TRUE(pedida(rutas, "y.txt"));
    EXPECT_EQ(launcher.versionAjustes(), nueva);
    // The update leaves nothing behind in the launcher's cache folder.
    EXPECT_TRUE(listarFicheros(launcher.carpetaCache()).empty());
}

// After an update the index names every file it installed, with the seal
// the file has now: the next update of a release that lists the same files
// knows them without reading them, which on an installation of GiBs is the
// difference between a second and minutes.
TEST_F(IncrementalTest, AfterAnUpdateTheIndexSparesTheNextOneReadingTheFiles)
{
    const int vieja = conductor.nuevaVersion();
    const int nueva = conductor.nuevaVersion();
    const int siguiente = conductor.nuevaVersion();
    const std::map<std::string, std::string> ficheros{
        {"data/same.pak", mapa}, {"bin/same.dll", "a library"}, {"y.txt", "y"}};
    publicar(nueva, ficheros);
    LauncherEnPruebas launcher;
    // Nothing is installed, so every listed file is fetched, and this update alone fills the
    // index.
    instalar(launcher, vieja, {});

    ASSERT_EQ(ConductorActualizacion::actualizar(launcher, nueva, {}), Fin::Completada)
        << launcher.errores();

    {
        const IndiceInstalacion indice(launcher.carpetaAjustes());
        for (const auto& [ruta, datos] : ficheros) {
            SCOPED_TRACE(ruta);
            // The index keys on the full installed path and holds the SHA-256 hex of the file's
            // contents.
            EXPECT_EQ(indice.huellaRegistrada(launcher.instalacion() + "/" + ruta), sha256Hex(datos));
        }
    }
    // The same files and one more.
    std::map<std::string, std::string> despues = ficheros;
    despues["data/z.dat"] = "new z";
    publicar(siguiente, despues);
    // Watches the three folders the listed files live in. data/z.dat lies in data too, but reads
    // of it are filtered out below.
    LecturasFicheros lecturas({launcher.instalacion(), launcher.instalacion() + "/bin",
                               launcher.instalacion() + "/data"});
    // If the watch were not running, an empty read list would pass without proving anything.
    ASSERT_TRUE(lecturas.vigilando());

    ASSERT_EQ(ConductorActualizacion::actualizar(launcher, siguiente, {}), Fin::Completada)
        << launcher.errores();

    // Before the test reads them itself.
    std::vector<std::string> leidos;
    // Keeps only reads of files already recorded by the first update. The new data/z.dat has to be
    // read and does not count.
    for (const std::string& ruta : lecturas.leidos())
        for (const auto& fichero : ficheros)
            if (ruta == launcher.instalacion() + "/" + fichero.first)
                leidos.push_back(fichero.first);
    // Comparing with an empty vector prints, on failure, the names that were read again.
    EXPECT_EQ(leidos, std::vector<std::string>{}) << "hashed again";
    comprobarInstalados(launcher, despues);
}

// Two releases published with the update server's tool, the second with
// patches from the first: the changed map arrives as a patch, with and
// without a signing key.
TEST_F(IncrementalTest, UnParcheTraeElFicheroCambiadoSinElEntero)
{
    // The same exchange runs unsigned and then signed. Versions are cleared on each pass, so the
    // patch can only come from this pass's vieja.
    for (const bool firmada : {false, true}) {
        SCOPED_TRACE(firmada ? "signed" : "unsigned");
        ServidorPruebas::vaciarVersiones();
        const int vieja = conductor.nuevaVersion();
        const int nueva = conductor.nuevaVersion();
        const std::map<std::string, std::string> antes{{"maps/big.map", mapa},
                                                       {"readme.txt", "old"}};
        const std::map<std::string, std::string> despues{{"maps/big.map", mapaNuevo},
                                                         {"readme.txt", "new"}};
        publicar(vieja, antes, "", firmada);
        publicar(nueva, despues, "--patches-from " + std::to_string(vieja), firmada);
        const std::string lista = leerFichero(ConductorActualizacion::carpetaVersion(nueva)
                                              + "/XmlInstalacion.xml");
        // Without a <parche element in the published list, this test would only exercise a
        // whole-file download.
        ASSERT_NE(lista.find("<parche "), std::string::npos) << lista;
        // The signed pass runs under a different launcher name than the unsigned one.
        LauncherEnPruebas launcher(true, firmada ? "tarsenvik-launcher-firmado" : "tarsenvik-launcher");
        instalar(launcher, vieja, antes);
        const RegistroAccesos accesos;

        ASSERT_EQ(ConductorActualizacion::actualizar(launcher, nueva, {}), Fin::Completada)
            << launcher.errores();

        comprobarInstalados(launcher, despues);
        const std::vector<std::string> rutas = accesos.rutas();
        EXPECT_TRUE(pedida(rutas, "big.map.from-" + std::to_string(vieja) + ".zst"));
        EXPECT_FALSE(pedida(rutas, "big.map")) << "the whole file was fetched";
        EXPECT_TRUE(listarFicheros(launcher.carpetaCache()).empty());
    }
}

// Whatever is wrong with a patch, the whole file is fetched instead, without
// a dialog, and the installed file is the release's.
TEST_F(IncrementalTest, UnParcheQueNoDaElFicheroTraeElEntero)
{
    // estropear gets the release folder and the patch's file name. parchePedido says whether the
    // launcher is expected to request the patch before falling back.
    struct Caso {
        const char* nombre;
        void (*estropear)(const std::string& carpeta, const std::string& parche);
        bool parchePedido;
    };
    const Caso casos[] = {
        {"damaged on the server: fails its own hash",
         [](const std::string& carpeta, const std::string& parche) {
             std::string datos = leerFichero(carpeta + "/" + parche);
             // Flips one bit in the middle byte. The size stays right, so only the hash check can
             // catch it.
             datos[datos.size() / 2] ^= 0x20;
             escribirFichero(carpeta + "/" + parche, datos);
         },
         true},
        {"missing on the server",
         [](const std::string& carpeta, const std::string& parche) {
             // The launcher still requests the patch, which is why parchePedido is true, and then
             // gets nothing usable.
             fs::remove(carpeta + "/" + parche);
         },
         true},
        // Made against the new map, not the installed one.
        {"decodes to something else, with its hash declared right",
         [](const std::string& carpeta, const std::string& parche) {
             const std::string ruta = carpeta + "/" + parche;
             const std::string otro = carpeta + "/other.new";
             escribirFichero(otro, bytesAleatorios(1 << 20, 9));
             // Produces a valid zstd patch whose output, applied to the installed old map, is not
             // the release's map. Only the final file check can reject it.
             ASSERT_EQ(ejecutar("zstd -q -f --patch-from=" + carpeta + "/big.map " + otro + " -o "
                                + ruta),
                       0);
             fs::remove(otro);
             // The list then declares this patch's own size and hash.
             std::string lista = leerFichero(carpeta + "/XmlInstalacion.xml");
             const std::string datos = leerFichero(ruta);
             const std::size_t tamano = lista.find("tamano=\"");
             const std::size_t huella = lista.find("huella=\"");
             // The hash is replaced first and keeps its 64-character length, so the offset found
             // for the size still holds. The size, whose digit count can change, is replaced last.
             // Both edits assume the first tamano and huella attributes belong to the patch.
             lista.replace(huella + 8, 64, sha256Hex(datos));
             lista.replace(tamano + 8, lista.find('"', tamano + 8) - tamano - 8,
                           std::to_string(datos.size()));
             escribirFichero(carpeta + "/XmlInstalacion.xml", lista);
         },
         true},
        {"made from another installed file",
         [](const std::string& carpeta, const std::string&) {
             std::string lista = leerFichero(carpeta + "/XmlInstalacion.xml");
             const std::size_t desde = lista.find("desde=\"");
             // desde names the hash of the file the patch applies to. Sixty-four 'e's match no
             // installed file, so the patch is never requested.
             lista.replace(desde + 7, 64, std::string(64, 'e'));
             escribirFichero(carpeta + "/XmlInstalacion.xml", lista);
         },
         false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        ServidorPruebas::vaciarVersiones();
        const int vieja = conductor.nuevaVersion();
        const int nueva = conductor.nuevaVersion();
        publicar(vieja, {{"maps/big.map", mapa}});
        publicar(nueva, {{"maps/big.map", mapaNuevo}}, "--patches-from " + std::to_string(vieja));
        const std::string parche = "big.map.from-" + std::to_string(vieja) + ".zst";
        // The patch is spoiled in the server's copy after publication and before the launcher
        // runs.
        caso.estropear(ConductorActualizacion::carpetaVersion(nueva), parche);
        LauncherEnPruebas launcher;
        instalar(launcher, vieja, {{"maps/big.map", mapa}});
        const RegistroAccesos accesos;

        ASSERT_EQ(ConductorActualizacion::actualizar(launcher, nueva, {}), Fin::Completada)
            << launcher.errores();

        comprobarInstalados(launcher, {{"maps/big.map", mapaNuevo}});
        const std::vector<std::string> rutas = accesos.rutas();
        EXPECT_EQ(pedida(rutas, parche), caso.parchePedido);
        // Every case ends by fetching the whole big.map. The patch request alone varies from case
        // to case.
        EXPECT_TRUE(pedida(rutas, "big.map"));
        EXPECT_TRUE(listarFicheros(launcher.carpetaCache()).empty());
    }
}

// A patch name that climbs out of the release folder is refused like a file
// name that does: nothing is fetched, nothing installed.
TEST_F(IncrementalTest, UnNombreDeParcheHostilSeRechaza)
{
    const int vieja = conductor.nuevaVersion();
    const int nueva = conductor.nuevaVersion();
    // A list written by hand whose patch archivo climbs two folders up. Its tamano and huella are
    // arbitrary because nothing is meant to be fetched.
    const std::string lista =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<instalacion>\n"
        "  <fichero nombre=\"big.map\" ruta=\"maps/\" bytes=\""
        + std::to_string(mapaNuevo.size()) + "\" sha256=\"" + sha256Hex(mapaNuevo) + "\">\n"
        "    <parche desde=\"" + sha256Hex(mapa) + "\" archivo=\"../../secret\" tamano=\"10\""
        " huella=\"" + std::string(64, 'a') + "\"/>\n  </fichero>\n</instalacion>\n";
    ConductorActualizacion::publicarLista(nueva, lista, {{"big.map", mapaNuevo}});
    LauncherEnPruebas launcher;
    instalar(launcher, vieja, {{"maps/big.map", mapa}});
    const RegistroAccesos accesos;

    // A refused name ends in the error dialog, not in a silent whole-file fallback.
    EXPECT_EQ(ConductorActualizacion::actualizar(launcher, nueva, {}), Fin::DialogoError);

    comprobarInstalados(launcher, {{"maps/big.map", mapa}});
    // Only the list itself was requested: neither the patch nor big.map.
    EXPECT_EQ(accesos.rutas(), (std::vector<std::string>{"/win32/" + std::to_string(nueva)
                                                         + "/XmlInstalacion.xml"}));
    // The stored number stays at the old release, matching the untouched big.map checked above.
    EXPECT_EQ(launcher.versionAjustes(), vieja);
}

} // namespace
