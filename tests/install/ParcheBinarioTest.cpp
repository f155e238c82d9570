// Patches made by the real zstd tool (`zstd --patch-from`), applied to files
// on disk: byte-exact results, and every way a patch can be wrong refused
// with nothing left behind.
#include "install/ParcheBinario.h"

#include "files/SelloFichero.h"
#include "support/EntornoPruebas.h"

#include <gtest/gtest.h>

#include <string>

using namespace EntornoPruebas;

namespace {

// The old file with a few bytes changed in four places and a tail added.
std::string modificado(std::string texto)
{
    for (const std::size_t donde : {std::size_t{100}, texto.size() / 3, texto.size() / 2,
                                    texto.size() - 10})
        texto.replace(donde, 5, "PATCH");
    return texto + "new tail";
}

class ParcheBinarioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        escribirFichero(viejo, contenidoViejo);
        escribirFichero(nuevo, contenidoNuevo);
        ASSERT_EQ(hacerParche(viejo, nuevo, parche), 0);
    }

    static int hacerParche(const std::string& desde, const std::string& hasta,
                           const std::string& salida)
    {
        return ejecutar("zstd -q -f --patch-from='" + desde + "' '" + hasta + "' -o '"
                        + salida + "'");
    }

    bool aplicar(const std::string& base, const std::string& conParche,
                 long long bytes = -2, const std::string& sha256 = std::string())
    {
        sello = SelloFichero();
        return ParcheBinario::aplicar(
            base, conParche, resultado,
            bytes == -2 ? static_cast<long long>(contenidoNuevo.size()) : bytes,
            sha256.empty() ? sha256Hex(contenidoNuevo) : sha256, &sello);
    }

    const CarpetaTemporal carpeta;
    const std::string viejo = carpeta / "mapa.dat";
    const std::string nuevo = carpeta / "mapa.dat.new";
    const std::string parche = carpeta / "mapa.dat.patch";
    const std::string resultado = carpeta / "staged";
    const std::string contenidoViejo = bytesAleatorios(1 << 20, 7);
    const std::string contenidoNuevo = modificado(contenidoViejo);
    SelloFichero sello;  // of the last result
};

TEST_F(ParcheBinarioTest, ElResultadoEsElFicheroNuevoByteAByte)
{
    ASSERT_LT(leerFichero(parche).size(), contenidoNuevo.size() / 100) << "not a delta";

    ASSERT_TRUE(aplicar(viejo, parche));

    EXPECT_EQ(leerFichero(resultado), contenidoNuevo);
    EXPECT_EQ(leerFichero(viejo), contenidoViejo) << "the installed file is only read";
    EXPECT_TRUE(sello == SelloFichero::deRuta(resultado)) << "the checked result's seal";
}

TEST_F(ParcheBinarioTest, UnParcheEquivocadoNoDejaNada)
{
    const std::string otroViejo = carpeta / "otro.dat";
    escribirFichero(otroViejo, bytesAleatorios(contenidoViejo.size(), 8));
    const std::string parcheDanado = carpeta / "danado.patch";
    std::string danado = leerFichero(parche);
    danado[danado.size() / 2] ^= 0x55;
    escribirFichero(parcheDanado, danado);
    const std::string parcheCortado = carpeta / "cortado.patch";
    escribirFichero(parcheCortado, leerFichero(parche).substr(0, leerFichero(parche).size() - 7));
    const std::string dosTramas = carpeta / "dos.patch";
    escribirFichero(dosTramas, leerFichero(parche) + leerFichero(parche));
    const std::string noEsZstd = carpeta / "texto.patch";
    escribirFichero(noEsZstd, "not a zstd frame at all");

    const long long tamano = static_cast<long long>(contenidoNuevo.size());
    const struct {
        const char* caso;
        std::string base;
        std::string conParche;
        long long bytes;
        std::string sha256;
    } casos[] = {
        {"applied to another file", otroViejo, parche, tamano, ""},
        {"damaged in the middle", viejo, parcheDanado, tamano, ""},
        {"cut short", viejo, parcheCortado, tamano, ""},
        {"two frames", viejo, dosTramas, tamano, ""},
        {"not a patch", viejo, noEsZstd, tamano, ""},
        {"declared one byte shorter", viejo, parche, tamano - 1, ""},
        {"declared one byte longer", viejo, parche, tamano + 1, ""},
        {"declared another hash", viejo, parche, tamano, sha256Hex("something else")},
        {"installed file missing", carpeta / "missing.dat", parche, tamano, ""},
        {"patch missing", viejo, carpeta / "missing.patch", tamano, ""},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        escribirFichero(resultado, "left over from before");

        EXPECT_FALSE(aplicar(caso.base, caso.conParche, caso.bytes, caso.sha256));
        EXPECT_FALSE(sello.valido());

        EXPECT_FALSE(existe(resultado));
        EXPECT_EQ(leerFichero(viejo), contenidoViejo);
    }
}

// An installed file that is empty gives the decoder no prefix at all.
TEST_F(ParcheBinarioTest, DesdeUnFicheroVacio)
{
    const std::string vacio = carpeta / "vacio.dat";
    escribirFichero(vacio, "");
    const std::string desdeVacio = carpeta / "desde-vacio.patch";
    ASSERT_EQ(hacerParche(vacio, nuevo, desdeVacio), 0);

    EXPECT_TRUE(aplicar(vacio, desdeVacio));

    EXPECT_EQ(leerFichero(resultado), contenidoNuevo);
}

} // namespace
