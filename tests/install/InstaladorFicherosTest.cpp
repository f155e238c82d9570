// The installer and its recovery, on real folders, without a display or a
// server. An install is cut after each of its steps as a kill would cut it
// (PasosInstalacion::setCorte), the next start is played by a fresh settings
// record and recuperar(); the installation must then be the old tree or the
// new one exactly, with the settings agreeing and nothing of the install's own
// left behind. The same for a recovery cut after each of its steps.
#include "files/DescriptorFichero.h"
#include "install/DiarioInstalacion.h"
#include "files/FicheroEntero.h"
#include "install/InstaladorFicheros.h"
#include "files/PasosInstalacion.h"
#include "files/SelloFichero.h"
#include "support/ConductorActualizacion.h"
#include "support/EntornoPruebas.h"
#include "files/ConfigLauncher.h"
#include "files/RutasLauncher.h"

#include <fcntl.h>
#include <glibmm/miscutils.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace EntornoPruebas;
using Fichero = InstaladorFicheros::Fichero;

namespace {

const int versionVieja = 305100;
const int versionNueva = 305200;

// GLib reads XDG_CONFIG_HOME once per process: one user configuration folder
// for every test here, emptied before each.
const std::string& configuracionUsuario()
{
    static const CarpetaTemporal carpeta;
    static const std::string ruta = carpeta / "config";
    static const VariableTemporal variable("XDG_CONFIG_HOME", ruta);
    return ruta;
}

mode_t modoPorDefecto()
{
    const mode_t mascara = umask(0);
    umask(mascara);
    return 0666 & ~mascara;
}

using Arbol = std::map<std::string, std::string>;  // relative path to what stands there

// Every entry below `carpeta`, folders, links and modes included, so that a
// folder left behind or a mode lost shows.
Arbol arbolConModos(const std::string& carpeta)
{
    Arbol arbol;
    for (const auto& entrada : fs::recursive_directory_iterator(carpeta)) {
        const std::string relativa = fs::relative(entrada.path(), carpeta).string();
        const fs::file_status estado = entrada.symlink_status();
        if (fs::is_symlink(estado)) {
            arbol[relativa] = "link:" + fs::read_symlink(entrada.path()).string();
        } else if (fs::is_directory(estado)) {
            arbol[relativa] = "folder";
        } else {
            struct stat datos {};
            stat(entrada.path().c_str(), &datos);
            char modo[8];
            std::snprintf(modo, sizeof modo, "%04o", datos.st_mode & 07777);
            arbol[relativa] = std::string("file ") + modo + " " + leerFichero(entrada.path());
        }
    }
    return arbol;
}

std::string describir(const Arbol& arbol)
{
    std::string texto;
    for (const auto& [ruta, contenido] : arbol)
        texto += "  " + ruta + " = " + contenido.substr(0, 40) + "\n";
    return texto;
}

// A file of the release: where the list puts it and what it holds.
struct FicheroVersion {
    std::string nombre;   // also its name in the cache
    std::string destino;  // relative to the installation
    std::string datos;
    bool declarado = true;  // the list gives size and hash
};

class InstaladorFicherosTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::error_code error;
        fs::remove_all(configuracion, error);
        fs::create_directories(configuracion);
        ASSERT_EQ(Glib::get_user_config_dir(), configuracion);
        PasosInstalacion::setCorte(-1);
    }

    void TearDown() override { PasosInstalacion::setCorte(-1); }

    // A fresh installation and settings: `antes` in place (path to content;
    // a mode after a '|' in the path), the release's files in the cache.
    void preparar(const std::map<std::string, std::string>& antes,
                  const std::vector<FicheroVersion>& version)
    {
        instalacion = std::make_unique<CarpetaTemporal>();
        std::error_code error;
        fs::remove_all(configuracion, error);
        fs::create_directories(configuracion);
        for (const auto& [ruta, datos] : antes) {
            const std::size_t barra = ruta.find('|');
            const std::string fichero = (*instalacion) / ruta.substr(0, barra);
            escribirFichero(fichero, datos);
            if (barra != std::string::npos)
                chmod(fichero.c_str(), static_cast<mode_t>(std::stoi(ruta.substr(barra + 1), nullptr, 8)));
        }
        {
            ConfigLauncher ajustes;
            ajustes.setVersion(versionVieja);
            ASSERT_TRUE(ajustes.escribFichConfig(ficheroAjustes(), ajustes));
        }
        ficheros.clear();
        for (const FicheroVersion& f : version) {
            escribirFichero(RutasLauncher::direccionCache(f.nombre), f.datos);
            Fichero fichero;
            fichero.origen = RutasLauncher::direccionCache(f.nombre);
            fichero.destino = f.destino;
            if (f.declarado) {
                fichero.bytes = static_cast<long long>(f.datos.size());
                fichero.sha256 = EntornoPruebas::sha256Hex(f.datos);
            }
            ficheros.push_back(fichero);
        }
        viejo = arbol();
    }

    static std::string ficheroAjustes() { return RutasLauncher::direccionConfig("datosVersion1.dat"); }
    // This installation's journal.
    std::string diario() const
    {
        return RutasLauncher::direccionConfig(DiarioInstalacion::nombrePara(instalacion->ruta()));
    }

    Arbol arbol() const { return arbolConModos(instalacion->ruta()); }

    // The settings as the next start reads them.
    static int versionGuardada()
    {
        ConfigLauncher ajustes;
        return ajustes.getVersion();
    }

    // An install as the launcher runs it, with the settings it loaded at start.
    bool instalar()
    {
        ConfigLauncher ajustes;
        InstaladorFicheros instalador(instalacion->ruta(), ajustes, ficheroAjustes());
        return instalador.instalar(versionNueva, ficheros);
    }

    // The next start's recovery, with the settings as it finds them.
    bool recuperar()
    {
        ConfigLauncher ajustes;
        InstaladorFicheros instalador(instalacion->ruta(), ajustes, ficheroAjustes());
        return instalador.recuperar();
    }

    // Old tree and number, or new tree and number; nothing of the install's own.
    void comprobarEntero(const Arbol& nuevo, bool& fueViejo)
    {
        const Arbol visto = arbol();
        const int numero = versionGuardada();
        fueViejo = visto == viejo;
        if (fueViejo) {
            EXPECT_EQ(numero, versionVieja) << "old tree, new number";
        } else {
            EXPECT_EQ(visto, nuevo) << "neither the old tree nor the new one:\n" << describir(visto);
            EXPECT_EQ(numero, versionNueva) << "new tree, old number";
        }
        EXPECT_FALSE(existe(diario()));
        for (const std::string& nombre : listarFicheros(configuracion + "/tarsenviklauncher"))
            EXPECT_NE(nombre.rfind(FicheroEntero::prefijoTemporal, 0), 0u) << nombre;
    }

public:
    // The table of failures changes them.
    const std::string configuracion = configuracionUsuario();
    std::unique_ptr<CarpetaTemporal> instalacion;
    std::vector<Fichero> ficheros;
    Arbol viejo;
};

// An installation with an executable, a file of its own and a data folder;
// a release that replaces two files, adds one beside them, one in an existing
// folder and two in new folders, and installs one cached file in two places.
const std::map<std::string, std::string> instalacionVieja = {
    {"leeme.txt", "old readme\n"},
    {"bin/tarsenvik.exe|0755", "old executable"},
    {"datos/viejo.dat", "kept as it is"},
};
const std::vector<FicheroVersion> versionNormal = {
    {"leeme.txt", "leeme.txt", "new readme\n"},
    {"tarsenvik.exe", "bin/tarsenvik.exe", "new executable"},
    {"nuevo.dll", "nuevo.dll", std::string(5000, 'd')},
    {"mapa.dat", "datos/mapa.dat", "a map"},
    {"hondo.dat", "mundo/norte/hondo.dat", "deep in new folders", false},
    {"comun.dat", "comun.dat", "in two places"},
    {"comun.dat", "mundo/comun.dat", "in two places"},
};

Arbol arbolNuevo(const Arbol& viejo)
{
    Arbol nuevo = viejo;
    char modo[8];
    std::snprintf(modo, sizeof modo, "%04o", modoPorDefecto());
    nuevo["leeme.txt"] = std::string("file ") + modo + " new readme\n";
    nuevo["bin/tarsenvik.exe"] = "file 0755 new executable";
    nuevo["nuevo.dll"] = std::string("file ") + modo + " " + std::string(5000, 'd');
    nuevo["datos/mapa.dat"] = std::string("file ") + modo + " a map";
    nuevo["mundo"] = "folder";
    nuevo["mundo/norte"] = "folder";
    nuevo["mundo/norte/hondo.dat"] = std::string("file ") + modo + " deep in new folders";
    nuevo["comun.dat"] = std::string("file ") + modo + " in two places";
    nuevo["mundo/comun.dat"] = std::string("file ") + modo + " in two places";
    return nuevo;
}

} // namespace

TEST_F(InstaladorFicherosTest, CompleteInstallPutsEveryFileInPlaceAndStoresTheNumber)
{
    preparar(instalacionVieja, versionNormal);
    // A cached file whose mode the download left odd: installed with the default.
    chmod(RutasLauncher::direccionCache("nuevo.dll").c_str(), 0600);
    ASSERT_TRUE(instalar());
    EXPECT_EQ(arbol(), arbolNuevo(viejo)) << describir(arbol());
    EXPECT_EQ(versionGuardada(), versionNueva);
    EXPECT_FALSE(existe(diario()));
    EXPECT_EQ(listarFicheros(configuracion + "/tarsenviklauncher"),
              std::vector<std::string>{"datosVersion1.dat"});
    // Nothing to recover afterwards.
    EXPECT_TRUE(recuperar());
    EXPECT_EQ(arbol(), arbolNuevo(viejo));
}

// The heart of it: a kill after any step, then the next start.
TEST_F(InstaladorFicherosTest, InstallCutAfterAnyStepIsRecoveredWhole)
{
    int viejos = 0;
    int nuevos = 0;
    int paso = 0;
    for (;; ++paso) {
        SCOPED_TRACE("install cut after step " + std::to_string(paso));
        preparar(instalacionVieja, versionNormal);
        const Arbol nuevo = arbolNuevo(viejo);
        PasosInstalacion::setCorte(paso);
        const bool instalada = instalar();
        const bool cortada = PasosInstalacion::cortado();
        PasosInstalacion::setCorte(-1);
        if (!cortada) {
            EXPECT_TRUE(instalada);
            break;
        }
        EXPECT_TRUE(recuperar());
        bool fueViejo = false;
        comprobarEntero(nuevo, fueViejo);
        (fueViejo ? viejos : nuevos) += 1;
        if (HasFailure() || paso > 500)
            break;
    }
    // Cut before the commit the install is undone, after it finished.
    EXPECT_GT(viejos, 10);
    EXPECT_GT(nuevos, 2);
    EXPECT_EQ(viejos + nuevos, paso);
}

// A kill during the recovery itself is recovered at the start after it.
TEST_F(InstaladorFicherosTest, RecoveryCutAfterAnyStepIsRecoveredAtTheNextStart)
{
    const CarpetaTemporal copia;
    // What a cut install left, installation and configuration, to start each
    // recovery cut from again.
    auto guardar = [&] {
        fs::remove_all(copia / "i");
        fs::remove_all(copia / "c");
        fs::copy(instalacion->ruta(), copia / "i", fs::copy_options::recursive);
        fs::copy(configuracion, copia / "c", fs::copy_options::recursive);
    };
    auto restaurar = [&] {
        fs::remove_all(instalacion->ruta());
        fs::remove_all(configuracion);
        fs::copy(copia / "i", instalacion->ruta(), fs::copy_options::recursive);
        fs::copy(copia / "c", configuracion, fs::copy_options::recursive);
    };
    for (int pasoInstalacion = 0;; ++pasoInstalacion) {
        preparar(instalacionVieja, versionNormal);
        const Arbol nuevo = arbolNuevo(viejo);
        PasosInstalacion::setCorte(pasoInstalacion);
        instalar();
        if (!PasosInstalacion::cortado())
            break;
        guardar();
        for (int pasoRecuperacion = 0;; ++pasoRecuperacion) {
            SCOPED_TRACE("install cut after step " + std::to_string(pasoInstalacion)
                         + ", recovery after step " + std::to_string(pasoRecuperacion));
            restaurar();
            PasosInstalacion::setCorte(pasoRecuperacion);
            recuperar();
            const bool cortada = PasosInstalacion::cortado();
            PasosInstalacion::setCorte(-1);
            EXPECT_TRUE(recuperar());
            bool fueViejo = false;
            comprobarEntero(nuevo, fueViejo);
            if (!cortada || HasFailure() || pasoRecuperacion > 200)
                break;
        }
        if (HasFailure() || pasoInstalacion > 500)
            break;
    }
}

// Whatever stops an install, the installation is as it was, the number
// unchanged, and every cached file the install took is back in the cache.
TEST_F(InstaladorFicherosTest, FailedInstallLeavesEverythingAsItWas)
{
    struct Caso {
        const char* nombre;
        std::function<void(InstaladorFicherosTest&)> estropear;
        std::vector<std::string> perdidos;  // cached files that may be gone (found wrong)
    };
    const std::vector<Caso> casos = {
        {"the last file changed in the cache since its check",
         [](InstaladorFicherosTest&) {
             escribirFichero(RutasLauncher::direccionCache("comun.dat"), "in two placez");
         },
         {"comun.dat"}},
        {"a file one byte short",
         [](InstaladorFicherosTest& t) { t.ficheros[3].bytes += 1; }, {"mapa.dat"}},
        {"a folder where a file goes",
         [](InstaladorFicherosTest& t) {
             fs::create_directories(t.instalacion->ruta() + "/nuevo.dll/dentro");
         },
         {}},
        {"a file where a folder goes",
         [](InstaladorFicherosTest& t) { escribirFichero(t.instalacion->ruta() + "/mundo", "a file"); },
         {}},
        {"one path both a file and a folder of the release",
         [](InstaladorFicherosTest& t) {
             Fichero otro = t.ficheros[0];
             otro.destino = "mundo/norte";
             t.ficheros.push_back(otro);
         },
         {}},
        {"a cached file missing",
         [](InstaladorFicherosTest&) { fs::remove(RutasLauncher::direccionCache("mapa.dat")); },
         {"mapa.dat"}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        preparar(instalacionVieja, versionNormal);
        caso.estropear(*this);
        viejo = arbol();
        const std::string ajustes = leerFichero(ficheroAjustes());
        std::vector<std::string> cache = listarFicheros(configuracion + "/datosTarsenvik");
        for (const std::string& perdido : caso.perdidos)
            cache.erase(std::remove(cache.begin(), cache.end(), perdido), cache.end());

        EXPECT_FALSE(instalar());

        EXPECT_EQ(arbol(), viejo) << describir(arbol());
        EXPECT_EQ(leerFichero(ficheroAjustes()), ajustes);
        EXPECT_EQ(listarFicheros(configuracion + "/tarsenviklauncher"),
                  std::vector<std::string>{"datosVersion1.dat"});
        std::vector<std::string> quedan = listarFicheros(configuracion + "/datosTarsenvik");
        for (const std::string& perdido : caso.perdidos)
            quedan.erase(std::remove(quedan.begin(), quedan.end(), perdido), quedan.end());
        EXPECT_EQ(quedan, cache);
    }
}

// A file checked while it arrived is not hashed again while it keeps the
// seal it had at its check; one written or replaced since is. The declared
// hash here is on purpose not the content's: only an install that takes the
// seal's word puts the file in place.
TEST_F(InstaladorFicherosTest, FileKeepingItsSealSinceItsCheckIsNotHashedAgain)
{
    struct Caso {
        const char* nombre;
        std::function<void(const std::string& cache, const SelloFichero& sello)> despues;
        bool instalado;
    };
    // A write moves the time at a granularity of milliseconds: set it apart.
    const auto ponerHora = [](const std::string& ruta, long long segundos, long nanosegundos) {
        const struct timespec horas[2] = {{0, UTIME_OMIT}, {segundos, nanosegundos}};
        ASSERT_EQ(utimensat(AT_FDCWD, ruta.c_str(), horas, 0), 0);
    };
    const std::vector<Caso> casos = {
        {"left alone", [](const std::string&, const SelloFichero&) {}, true},
        {"written again",
         [&](const std::string& cache, const SelloFichero& sello) {
             escribirFichero(cache, "checked content");
             ponerHora(cache, sello.segundos + 1, 0);
         },
         false},
        {"edited in place, its time put back",
         [&](const std::string& cache, const SelloFichero& sello) {
             const DescriptorFichero fd(open(cache.c_str(), O_WRONLY | O_CLOEXEC));
             ASSERT_TRUE(fd.escribirTodo("CHECKED", 7));
             ponerHora(cache, sello.segundos, sello.nanosegundos);
         },
         false},
        {"replaced by another file with its time",
         [&](const std::string& cache, const SelloFichero& sello) {
             escribirFichero(cache + ".otro", "checked content");
             ponerHora(cache + ".otro", sello.segundos, sello.nanosegundos);
             fs::rename(cache + ".otro", cache);
         },
         false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nombre);
        preparar({{"mapa.dat", "old map"}}, {{"mapa.dat", "mapa.dat", "checked content"}});
        const std::string cache = ficheros[0].origen;
        ficheros[0].sha256 = EntornoPruebas::sha256Hex("other content!!");
        ficheros[0].verificado = SelloFichero::deRuta(cache);
        caso.despues(cache, ficheros[0].verificado);

        EXPECT_EQ(instalar(), caso.instalado);
        EXPECT_EQ(leerFichero(instalacion->ruta() + "/mapa.dat"),
                  caso.instalado ? "checked content" : "old map");
    }
}

// The install's own names never take a release file's: names that look like
// what an install might use are installed exactly as published, and the
// files beside them are left alone.
TEST_F(InstaladorFicherosTest, ReleaseNamesThatLookLikeTheInstallersAreInstalledAsPublished)
{
    const std::vector<FicheroVersion> version = {
        {"x.dat", "x.dat", "new x"},
        {"x.dat.tarsenvik-nuevo", "x.dat.tarsenvik-nuevo", "a release file"},
        {"x.dat.tarsenvik-anterior", "x.dat.tarsenvik-anterior", "another release file"},
        {"y.dat.tmp", "y.dat.tmp", "a temporary-looking file"},
        {".tarsenvik-0-0.nuevo", ".tarsenvik-0-0.nuevo", "dotted"},
        {"con espacio\ny salto %41", "raro/con espacio\ny salto %41", "odd name"},
    };
    preparar({{"x.dat", "old x"}, {"y.dat", "old y"}, {".tarsenvik-0-1.anterior", "the user's"}},
             version);
    ASSERT_TRUE(instalar());
    const Arbol visto = arbol();
    Arbol esperado = viejo;
    char modo[8];
    std::snprintf(modo, sizeof modo, "%04o", modoPorDefecto());
    for (const FicheroVersion& f : version)
        esperado[f.destino] = std::string("file ") + modo + " " + f.datos;
    esperado["raro"] = "folder";
    EXPECT_EQ(visto, esperado) << describir(visto);
    EXPECT_EQ(versionGuardada(), versionNueva);
}

// Later entries for one destination win, however the destination is spelled.
TEST_F(InstaladorFicherosTest, LaterEntryForOneDestinationWins)
{
    preparar({{"datos/a.dat", "old"}},
             {{"primero.dat", "datos/a.dat", "first"}, {"segundo.dat", "datos//./a.dat", "second"}});
    ASSERT_TRUE(instalar());
    EXPECT_EQ(leerFichero(instalacion->ruta() + "/datos/a.dat"), "second");
    EXPECT_EQ(arbol().size(), viejo.size());
}

// A journal that cannot be read is reported in one line and left alone;
// the installation is not touched and the launcher goes on.
TEST_F(InstaladorFicherosTest, UnreadableJournalIsReportedAndLeftAlone)
{
    preparar(instalacionVieja, versionNormal);
    const std::string rutaDiario = diario();
    escribirFichero(rutaDiario, "tarsenvik-diario 1\nversion 305200\nestado confirmado\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(recuperar());
    const std::string errores = testing::internal::GetCapturedStderr();
    EXPECT_NE(errores.find(rutaDiario), std::string::npos) << errores;
    EXPECT_EQ(std::count(errores.begin(), errores.end(), '\n'), 1) << errores;
    EXPECT_EQ(arbol(), viejo);
    EXPECT_EQ(versionGuardada(), versionVieja);
    EXPECT_EQ(leerFichero(rutaDiario), "tarsenvik-diario 1\nversion 305200\nestado confirmado\n");
}
