// The journal's own format: whatever names it carries come back as written,
// and anything but a whole journal reads as unreadable.
#include "install/DiarioInstalacion.h"
#include "support/EntornoPruebas.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace EntornoPruebas;

namespace {

// The install path mixes a space with a literal "%20", so the journal's escaping must keep a real
// percent sign apart from an escaped character. The journal's file name is derived from this path.
const char* const instalacion = "/opt/tarsenvik con espacio/%20";

// Builds the same journal on every call, so the one written and the one expected can be compared
// field by field. The negative version and the names with spaces, newline, tab, CR, DEL and
// non-ASCII bytes must all survive a round trip.
DiarioInstalacion ejemplo(const std::string& carpeta)
{
    DiarioInstalacion diario(carpeta, instalacion);
    diario.setVersion(-7);
    diario.setEstado(DiarioInstalacion::Estado::Confirmado);
    diario.anadirCarpeta("mundo");
    diario.anadirCarpeta("mundo/a b\nc");
    diario.anadirEntrada({"leeme.txt", ".tarsenvik-1-0.nuevo", ".tarsenvik-1-0.anterior", true});
    diario.anadirEntrada({"mundo/a b\nc/\t%ñ\x7f", "p q", "r\rs", false});
    return diario;
}

} // namespace

TEST(DiarioInstalacionTest, WhatIsWrittenIsReadBack)
{
    const CarpetaTemporal carpeta;
    // Writing leaves exactly one file in the folder, under the name `nombrePara` gives.
    ASSERT_TRUE(ejemplo(carpeta.ruta()).escribir());
    EXPECT_EQ(listarFicheros(carpeta.ruta()),
              std::vector<std::string>{DiarioInstalacion::nombrePara(instalacion)});

    DiarioInstalacion leido(carpeta.ruta(), instalacion);
    ASSERT_EQ(leido.leer(), DiarioInstalacion::Lectura::Leido);
    const DiarioInstalacion esperado = ejemplo(carpeta.ruta());
    EXPECT_EQ(leido.getVersion(), -7);
    EXPECT_EQ(leido.getEstado(), DiarioInstalacion::Estado::Confirmado);
    EXPECT_EQ(leido.getInstalacion(), esperado.getInstalacion());
    EXPECT_EQ(leido.getCarpetas(), esperado.getCarpetas());
    ASSERT_EQ(leido.getEntradas().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(leido.getEntradas()[i].destino, esperado.getEntradas()[i].destino);
        EXPECT_EQ(leido.getEntradas()[i].preparado, esperado.getEntradas()[i].preparado);
        EXPECT_EQ(leido.getEntradas()[i].apartado, esperado.getEntradas()[i].apartado);
        EXPECT_EQ(leido.getEntradas()[i].existia, esperado.getEntradas()[i].existia);
    }

    // After `borrar`, reading reports no journal at all (`Ninguno`), which is distinct from an
    // unreadable one.
    EXPECT_TRUE(leido.borrar());
    EXPECT_EQ(leido.leer(), DiarioInstalacion::Lectura::Ninguno);
    EXPECT_TRUE(listarFicheros(carpeta.ruta()).empty());
}

TEST(DiarioInstalacionTest, AnythingButAWholeJournalIsUnreadable)
{
    const CarpetaTemporal carpeta;
    ASSERT_TRUE(ejemplo(carpeta.ruta()).escribir());
    const std::string ruta = carpeta / DiarioInstalacion::nombrePara(instalacion);
    const std::string entero = leerFichero(ruta);
    // Position of the closing "fin" line, used to cut the journal just before it.
    const std::size_t antesDelFin = entero.rfind("fin\n");
    // A minimal valid header that the later rows extend with one bad line each.
    const std::string inicio = "tarsenvik-diario 1\nversion 1\nestado preparado\ninstalacion /x\n";
    const struct {
        const char* caso;
        std::string contenido;
    } casos[] = {
        {"empty", ""},
        {"cut before its last line", entero.substr(0, antesDelFin)},
        {"cut inside a line", entero.substr(0, entero.size() / 2)},
        {"something after the last line", entero + "fichero 0 a b c\n"},
        {"another format", "tarsenvik-diario 2" + entero.substr(entero.find('\n'))},
        {"a number out of range",
         "tarsenvik-diario 1\nversion 99999999999\nestado preparado\ninstalacion /x\nfin\n"},
        {"an unknown state", "tarsenvik-diario 1\nversion 1\nestado listo\ninstalacion /x\nfin\n"},
        {"a broken escape", inicio + "carpeta a%4\nfin\n"},
        {"an entry without its names", inicio + "fichero 1 a b\nfin\n"},
        {"an empty name", inicio + "fichero 1 a  c\nfin\n"},
    };
    // What the rows below each spoil one thing of.
    escribirFichero(ruta, inicio + "carpeta a%41\nfichero 1 a b c\nfin\n");
    // The base journal must read, and "a%41" must decode to "aA". This shows that the "a%4" row
    // fails only because an escape digit is missing.
    DiarioInstalacion valido(carpeta.ruta(), instalacion);
    ASSERT_EQ(valido.leer(), DiarioInstalacion::Lectura::Leido);
    EXPECT_EQ(valido.getCarpetas(), std::vector<std::string>{"aA"});
    // Each row overwrites the same file, and a fresh object reads it.
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        escribirFichero(ruta, caso.contenido);
        DiarioInstalacion diario(carpeta.ruta(), instalacion);
        EXPECT_EQ(diario.leer(), DiarioInstalacion::Lectura::Ilegible);
    }
    fs::remove(ruta);
    // A folder at the journal's path counts as unreadable, not as absent.
    fs::create_directories(ruta);
    DiarioInstalacion diario(carpeta.ruta(), instalacion);
    EXPECT_EQ(diario.leer(), DiarioInstalacion::Lectura::Ilegible);
    // A journal cannot be stored over a folder: the write says so.
    EXPECT_FALSE(ejemplo(carpeta.ruta()).escribir());
}
