// The installation index: a recorded hash is trusted only while the file is
// the very file the launcher installed, and the index survives only whole.
#include "install/IndiceInstalacion.h"

#include "files/HuellaSha256.h"
#include "files/SelloFichero.h"
#include "support/EntornoPruebas.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <unistd.h>

#include <algorithm>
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
        indice.registrar(fichero, huellaVerdadera, SelloFichero::deRuta(fichero));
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
        // Only the change time tells: size, inode and modification time are
        // what they were (`touch -r` after an edit in place).
        {"edited in place, times put back",
         [](const std::string& f) {
             struct stat antes {};
             stat(f.c_str(), &antes);
             const int fd = open(f.c_str(), O_WRONLY);
             ASSERT_EQ(pwrite(fd, "EDIT", 4, 2), 4);
             close(fd);
             const timespec tiempos[2] = {antes.st_atim, antes.st_mtim};
             utimensat(AT_FDCWD, f.c_str(), tiempos, 0);
         },
         false},
        {"replaced by a FIFO", [](const std::string& f) {
             std::remove(f.c_str());
             mkfifo(f.c_str(), 0600);
         },
         false},
        {"removed", [](const std::string& f) { std::remove(f.c_str()); }, false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.caso);
        SetUp();
        caso.cambiar(fichero);

        const IndiceInstalacion indice(carpeta.ruta());

        EXPECT_EQ(indice.huellaRegistrada(fichero), caso.creido ? huellaVerdadera : "");
        struct stat datos {};
        SelloFichero sello;
        const std::string huella = indice.huella(fichero, sello);
        if (lstat(fichero.c_str(), &datos) == 0 && S_ISREG(datos.st_mode)) {
            EXPECT_EQ(huella, caso.creido ? huellaVerdadera : sha256Hex(leerFichero(fichero)));
            EXPECT_TRUE(sello.identico(SelloFichero::deRuta(fichero)));
        } else {
            EXPECT_EQ(huella, "") << "only a regular file has content";
            EXPECT_FALSE(sello.valido());
        }
        std::remove(fichero.c_str());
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

// An entry is kept only while its file has the seal it was recorded with:
// files rewritten after their hash was taken, and files gone, are dropped
// when the index is written.
TEST_F(IndiceInstalacionTest, AlGuardarseSoloQuedanLasEntradasQueSiguenValiendo)
{
    const std::string reescrito = carpeta / "reescrito.dat";
    const std::string borrado = carpeta / "borrado.dat";
    escribirFichero(reescrito, "as hashed");
    escribirFichero(borrado, "soon gone");
    {
        IndiceInstalacion indice(carpeta.ruta());
        // The seal taken when the hash was; the application rewrites the file after.
        SelloFichero selloReescrito;
        ASSERT_EQ(indice.huella(reescrito, selloReescrito), sha256Hex("as hashed"));
        escribirFichero(reescrito, "AS HASHED");
        indice.registrar(reescrito, sha256Hex("as hashed"), selloReescrito);
        indice.registrar(borrado, sha256Hex("soon gone"), SelloFichero::deRuta(borrado));
        std::remove(borrado.c_str());
        ASSERT_TRUE(indice.guardar());
    }
    const IndiceInstalacion indice(carpeta.ruta());
    EXPECT_EQ(indice.huellaRegistrada(fichero), huellaVerdadera);
    EXPECT_EQ(indice.huellaRegistrada(reescrito), "");
    const std::string guardado = leerFichero(carpeta / IndiceInstalacion::nombreFichero);
    EXPECT_EQ(std::count(guardado.begin(), guardado.end(), '\n'), 2) << guardado;
    EXPECT_EQ(guardado.find(HuellaSha256::hexadecimal(borrado)), std::string::npos);
    EXPECT_EQ(guardado.find(HuellaSha256::hexadecimal(reescrito)), std::string::npos);
}

// An index beyond its bound, or with a line no path can make, is not read:
// everything is hashed again, and the next index written is a small one.
TEST_F(IndiceInstalacionTest, UnIndiceDesmesuradoNoSeLee)
{
    const std::string ruta = carpeta / IndiceInstalacion::nombreFichero;
    const std::string entero = leerFichero(ruta);
    {
        // Sparse: the size counts, not the blocks.
        escribirFichero(ruta, entero);
        ASSERT_EQ(truncate(ruta.c_str(), IndiceInstalacion::limiteBytes + 1), 0);
        EXPECT_EQ(IndiceInstalacion(carpeta.ruta()).huellaRegistrada(fichero), "");
    }
    {
        escribirFichero(ruta, entero + std::string(1 << 20, 'a') + "\n");
        EXPECT_EQ(IndiceInstalacion(carpeta.ruta()).huellaRegistrada(fichero), "");
    }
    escribirFichero(ruta, entero);
    EXPECT_EQ(IndiceInstalacion(carpeta.ruta()).huellaRegistrada(fichero), huellaVerdadera);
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

// Only a regular file is hashed; nothing else is even opened for a blocking
// read: a FIFO without a writer, a link to a FIFO or to an endless device.
TEST(HuellaFicheroTest, SoloDeFicherosRegularesYSinBloquearse)
{
    const CarpetaTemporal carpeta;
    ASSERT_EQ(mkfifo((carpeta / "fifo").c_str(), 0600), 0);
    escribirFichero(carpeta / "real", "content");
    ASSERT_EQ(symlink((carpeta / "fifo").c_str(), (carpeta / "a-fifo").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (carpeta / "a-zero").c_str()), 0);
    ASSERT_EQ(symlink((carpeta / "real").c_str(), (carpeta / "a-real").c_str()), 0);
    for (const char* nombre : {"fifo", "a-fifo", "a-zero", "a-real"}) {
        SCOPED_TRACE(nombre);
        SelloFichero sello;
        EXPECT_EQ(HuellaSha256::deFichero(carpeta / nombre, &sello), "");
    }
    SelloFichero sello;
    EXPECT_EQ(HuellaSha256::deFichero(carpeta / "real", &sello), sha256Hex("content"));
    EXPECT_TRUE(sello.identico(SelloFichero::deRuta(carpeta / "real")));
}

} // namespace
