// The installation index: a recorded hash is trusted only while the file is
// the very file the launcher installed, and the index survives only whole.
#include "install/IndiceInstalacion.h"

#include "install/HuellaSha256.h"
#include "support/EntornoPruebas.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <string>

using namespace EntornoPruebas;

namespace {

class IndiceInstalacionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        escribirFichero(fichero, "installed content");
        IndiceInstalacion indice(carpeta.ruta());
        indice.registrar(fichero, huellaVerdadera);
        ASSERT_TRUE(indice.guardar());
    }

    const CarpetaTemporal carpeta;
    const std::string fichero = carpeta / "mapa.dat";
    // Not the content's hash: only a recorded hash can give this one back.
    const std::string huellaVerdadera = std::string(64, 'a');
};

TEST_F(IndiceInstalacionTest, SoloSeCreeMientrasElFicheroEsElInstalado)
{
    struct Caso {
        const char* caso;
        void (*cambiar)(const std::string&);
        bool creido;
    };
    const Caso casos[] = {
        {"untouched", [](const std::string&) {}, true},
        {"rewritten, same size",
         [](const std::string& f) { escribirFichero(f, "INSTALLED CONTENT"); }, false},
        {"same content and size, time put back by hand",
         [](const std::string& f) {
             struct stat antes {};
             stat(f.c_str(), &antes);
             const std::string temporal = f + ".other";
             escribirFichero(temporal, "installed content");
             const timespec tiempos[2] = {antes.st_atim, antes.st_mtim};
             utimensat(AT_FDCWD, temporal.c_str(), tiempos, 0);
             std::rename(temporal.c_str(), f.c_str());  // another inode
         },
         false},
        {"touched", [](const std::string& f) { utimensat(AT_FDCWD, f.c_str(), nullptr, 0); },
         false},
        {"removed", [](const std::string& f) { std::remove(f.c_str()); }, false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.caso);
        SetUp();
        caso.cambiar(fichero);

        const IndiceInstalacion indice(carpeta.ruta());

        EXPECT_EQ(indice.huellaRegistrada(fichero), caso.creido ? huellaVerdadera : "");
        if (!caso.creido && existe(fichero)) {
            EXPECT_EQ(indice.huella(fichero), sha256Hex(leerFichero(fichero)));
        }
    }
}

TEST_F(IndiceInstalacionTest, UnIndiceDanadoNoSeCree)
{
    const std::string ruta = carpeta / IndiceInstalacion::nombreFichero;
    const std::string entero = leerFichero(ruta);
    for (const std::string& danado :
         {entero.substr(0, entero.size() / 2), std::string("other-format\n") + entero.substr(19),
          std::string()}) {
        SCOPED_TRACE(danado);
        escribirFichero(ruta, danado);
        EXPECT_EQ(IndiceInstalacion(carpeta.ruta()).huellaRegistrada(fichero), "");
    }
}

TEST(HuellaFicheroTest, DelContenidoEntero)
{
    const CarpetaTemporal carpeta;
    const std::string grande(3 << 20, 'x');
    escribirFichero(carpeta / "g", grande);
    escribirFichero(carpeta / "v", "");
    EXPECT_EQ(HuellaSha256::deFichero(carpeta / "g"), sha256Hex(grande));
    EXPECT_EQ(HuellaSha256::deFichero(carpeta / "v"), sha256Hex(""));
    EXPECT_EQ(HuellaSha256::deFichero(carpeta / "missing"), "");
}

} // namespace
