// The update run, with the real launcher binary in a scratch installation
// against the real release database and HTTP server under Xvfb, driven by key
// presses: Alt+U on the offer, then the close button of a completed run or the
// error dialog of a failed one. A failed run leaves the installation as it was.
#include "support/ConductorActualizacion.h"
#include "support/EntornoPruebas.h"
#include "support/LauncherEnPruebas.h"
#include "support/ServidorPruebas.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace EntornoPruebas;
using namespace std::chrono_literals;
using Arbol = ConductorActualizacion::Arbol;
using Fin = ConductorActualizacion::Fin;

namespace {

const int versionInstalada = 305100;

} // namespace

class ActualizacionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ServidorPruebas::asegurarServidor());
        ServidorPruebas::vaciarVersiones();
    }

    ConductorActualizacion conductor{4101000};
};

// A completed run: every file in place, the cache empty, the number stored,
// the application started, and nothing offered at the next start.
TEST_F(ActualizacionTest, CompletedRunInstallsTheReleaseAndStartsTheApplication)
{
    using Ficheros = std::map<std::string, std::string>;
    struct Caso {
        const char* nombre;
        Ficheros antes;    // installation files besides the launcher's own
        Ficheros version;  // the release's files, by installed path; empty: an empty list
    };
    const std::vector<Caso> casos = {
        {"several files, in subfolders, one replacing another",
         {{"leeme.txt", "old readme\n"}, {"datos/viejo.dat", "kept"}, {"datos/mapas/.keep", ""}},
         {{"leeme.txt", "new readme\n"},
          {"tarsenvik.dll", std::string("MZ\0\x01\xff binary", 12)},
          {"datos/ayuda.html", "<p>help</p>\n"},
          {"datos/mapas/norte.map", std::string(3000, 'n')}}},
        {"an empty file list", {{"leeme.txt", "old readme\n"}}, {}},
        {"new folders, one inside another",
         {{"leeme.txt", "old readme\n"}},
         {{"leeme.txt", "new readme\n"}, {"zz/falta.txt", "x"}, {"mundo/norte/mapa.map", "m"}}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const int version = conductor.nuevaVersion();
        if (caso.version.empty())
            ConductorActualizacion::publicarLista(version, ConductorActualizacion::listaXml({}), {});
        else
            conductor.publicar(version, caso.version);
        LauncherEnPruebas launcher;
        for (const auto& [ruta, datos] : caso.antes)
            escribirFichero(launcher.instalacion() + "/" + ruta, datos);
        launcher.escribirAjustes(versionInstalada);
        const std::string ajustesAntes = leerFichero(launcher.ficheroAjustes());
        Arbol esperada = ConductorActualizacion::instalacion(launcher);
        for (const auto& [ruta, datos] : caso.version)
            ConductorActualizacion::anadir(esperada, ruta, datos);

        ASSERT_EQ(ConductorActualizacion::actualizar(launcher, version, {"--sync", "uno", "dos tres"}),
                  Fin::Completada);

        EXPECT_EQ(ConductorActualizacion::instalacion(launcher), esperada);
        EXPECT_EQ(listarFicheros(launcher.carpetaCache()), std::vector<std::string>{});
        EXPECT_EQ(leerFichero(launcher.carpetaAjustes() + "/" + ConductorActualizacion::nombreXml),
                  leerFichero(ConductorActualizacion::carpetaVersion(version) + "/"
                              + ConductorActualizacion::nombreXml));
        EXPECT_EQ(launcher.versionAjustes(), version);
        EXPECT_EQ(leerFichero(launcher.ficheroAjustes()).substr(4), ajustesAntes.substr(4))
            << "only the number changes";
        EXPECT_EQ(launcher.salida().find("Error while"), std::string::npos) << launcher.salida();
        auto arranques = launcher.arranquesAplicacion();
        ASSERT_EQ(arranques.size(), 1u);
        EXPECT_EQ(arranques[0], (std::vector<std::string>{launcher.binario(), "uno", "dos tres"}));

        // Nothing is offered now: the launcher ends by itself.
        launcher.arrancar({"otra"});
        ASSERT_TRUE(launcher.esperarFin(15s)) << "a window waited for the user";
        arranques = launcher.arranquesAplicacion();
        ASSERT_EQ(arranques.size(), 2u);
        EXPECT_EQ(arranques[1], (std::vector<std::string>{launcher.binario(), "otra"}));
    }
}

// Every way a run can fail ends the same: the error dialog, the installation
// byte for byte as it was, the settings untouched, the application started.
TEST_F(ActualizacionTest, FailedRunLeavesTheInstallationAsItWas)
{
    const std::string unico = "tarsenvik-fuera-" + std::to_string(getpid());
    struct Preparacion {
        std::vector<std::string> prohibidos;  // absolute paths that must not appear
    };
    struct Caso {
        const char* nombre;
        // Publishes the release and prepares the installation.
        std::function<void(int version, LauncherEnPruebas&, Preparacion&)> preparar;
        bool fallaDescarga;            // "Error while downloading" on standard output
        std::vector<std::string> cacheTolerada;  // may stay in the cache
    };
    using Ficheros = std::map<std::string, std::string>;
    auto hostil = [&](std::string nombre, std::string ruta,
                      std::function<std::vector<std::string>(const LauncherEnPruebas&)> objetivos,
                      Ficheros servidos) {
        return [=](int version, LauncherEnPruebas& launcher, Preparacion& p) {
            // A good file first: not even that one may be fetched.
            ConductorActualizacion::publicarLista(
                version, ConductorActualizacion::listaXml({{"bueno.txt", ""}, {nombre, ruta}}),
                servidos);
            p.prohibidos = objetivos(launcher);
        };
    };
    const std::string padre = fs::path(conductor.scratch().ruta()).parent_path().string();
    const std::vector<Caso> casos = {
        {"the third of five files answered 404",
         [&](int version, LauncherEnPruebas& launcher, Preparacion&) {
             Ficheros ficheros;
             for (int i = 1; i <= 5; ++i)
                 ficheros["parte" + std::to_string(i) + ".bin"] = std::string(2000 + i, 'a' + i);
             conductor.publicar(version, ficheros);
             fs::remove(ConductorActualizacion::carpetaVersion(version) + "/parte3.bin");
             escribirFichero(launcher.instalacion() + "/parte1.bin", "old part one");
         },
         true,
         {"parte3.bin"}},
        {"a file standing where a new folder goes",
         [&](int version, LauncherEnPruebas& launcher, Preparacion&) {
             conductor.publicar(version, {{"leeme.txt", "new"}, {"nuevo/mas/falta.txt", "x"}});
             escribirFichero(launcher.instalacion() + "/leeme.txt", "old readme");
             escribirFichero(launcher.instalacion() + "/nuevo", "a file");
         },
         false,
         {}},
        {"a destination that is a folder",
         [&](int version, LauncherEnPruebas& launcher, Preparacion&) {
             // The files before it are already in place when this one fails.
             conductor.publicar(version, {{"leeme.txt", "new"}, {"nuevo.txt", "new file"}, {"zcarpeta", "a file"}});
             escribirFichero(launcher.instalacion() + "/leeme.txt", "old readme");
             escribirFichero(launcher.instalacion() + "/zcarpeta/dentro.txt", "inside");
         },
         false,
         {}},
        {"a file list that is not well-formed",
         [&](int version, LauncherEnPruebas&, Preparacion&) {
             ConductorActualizacion::publicarLista(
                 version, "<instalacion><fichero nombre=\"bueno.txt\" ruta=\"\"",
                 {{"bueno.txt", "good"}});
         },
         false,
         {}},
        {"hostile list: a name climbing out",
         hostil("../" + unico, "",
                [&](const LauncherEnPruebas& l) {
                    return std::vector<std::string>{padre + "/" + unico,
                                                    l.configuracion() + "/" + unico};
                },
                // Where the name's URL leads once the client has resolved the "..".
                {{"bueno.txt", "good"}, {"../" + unico, "escaped"}}),
         false,
         {}},
        {"hostile list: a folder climbing out",
         hostil(unico, "../",
                [&](const LauncherEnPruebas&) {
                    return std::vector<std::string>{padre + "/" + unico};
                },
                {{"bueno.txt", "good"}, {unico, "escaped"}}),
         false,
         {}},
        {"hostile list: an absolute folder",
         hostil(unico, "/etc/x",
                [&](const LauncherEnPruebas& l) {
                    // Refused even where it would land inside the installation.
                    fs::create_directories(l.instalacion() + "/etc");
                    return std::vector<std::string>{"/etc/x" + unico,
                                                    l.instalacion() + "/etc/x" + unico};
                },
                {{"bueno.txt", "good"}, {unico, "escaped"}}),
         false,
         {}},
        {"hostile list: a name with a folder in it",
         hostil("a/" + unico, "",
                [&](const LauncherEnPruebas& l) {
                    fs::create_directories(l.instalacion() + "/a");
                    fs::create_directories(l.carpetaCache() + "/a");
                    return std::vector<std::string>{l.instalacion() + "/a/" + unico,
                                                    l.carpetaCache() + "/a/" + unico};
                },
                {{"bueno.txt", "good"}, {"a/" + unico, "escaped"}}),
         false,
         {}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        const int version = conductor.nuevaVersion();
        LauncherEnPruebas launcher;
        Preparacion preparacion;
        caso.preparar(version, launcher, preparacion);
        if (HasFatalFailure())
            return;
        launcher.escribirAjustes(versionInstalada);
        const std::string ajustesAntes = leerFichero(launcher.ficheroAjustes());
        const Arbol antes = ConductorActualizacion::instalacion(launcher);

        EXPECT_EQ(ConductorActualizacion::actualizar(launcher, version, {"uno"}), Fin::DialogoError);

        EXPECT_EQ(ConductorActualizacion::instalacion(launcher), antes);
        EXPECT_EQ(leerFichero(launcher.ficheroAjustes()), ajustesAntes);
        // Files verified for this release stay for the next update, as published.
        for (const std::string& fichero : listarFicheros(launcher.carpetaCache())) {
            const std::string servido = ConductorActualizacion::carpetaVersion(version) + "/" + fichero;
            const bool verificado =
                existe(servido)
                && leerFichero(launcher.carpetaCache() + "/" + fichero) == leerFichero(servido);
            EXPECT_TRUE(verificado
                        || std::find(caso.cacheTolerada.begin(), caso.cacheTolerada.end(), fichero)
                               != caso.cacheTolerada.end())
                << fichero << " left in the cache";
        }
        // The launcher writes nowhere in its configuration but its two folders.
        for (const std::string& fichero : listarFicheros(launcher.configuracion())) {
            EXPECT_TRUE(fichero.rfind("tarsenviklauncher/", 0) == 0
                        || fichero.rfind("datosTarsenvik/", 0) == 0)
                << fichero;
        }
        for (const std::string& prohibido : preparacion.prohibidos) {
            EXPECT_FALSE(existe(prohibido)) << prohibido;
            std::error_code error;
            fs::remove_all(prohibido, error);
        }
        const std::string salida = launcher.salida();
        EXPECT_EQ(salida.find("Error while downloading") != std::string::npos, caso.fallaDescarga)
            << salida;
        const auto arranques = launcher.arranquesAplicacion();
        ASSERT_EQ(arranques.size(), 1u);
        EXPECT_EQ(arranques[0], (std::vector<std::string>{launcher.binario(), "uno"}));
    }
    std::error_code error;
    fs::remove(ServidorPruebas::carpetaWww() + "/win32/" + unico, error);
}
