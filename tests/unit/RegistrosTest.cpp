/*
 * Unit tests for two release records. InstallTarsenvik holds a release number, a platform, a
 * listing path and update notes behind setters and getters. InstaladorVersion is built from those
 * four values, is passed wherever an InstallTarsenvik is expected, and adds an ordered list of
 * file entries. The tests check the starting values, that copies and assignments share no state,
 * and that entries are stored exactly as added. They also check the static name and folder checks,
 * and that one rejected entry makes entradasSeguras fail for the whole list.
 */
#include "release/InstaladorVersion.h"
#include "release/InstallTarsenvik.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Entradas = std::vector<std::pair<std::string, std::string>>;

// Flattens the file list into (nombre, ruta) pairs in getFicheros order, so a whole list is
// compared with one EXPECT_EQ and a mismatch prints every pair.
Entradas entradas(const InstaladorVersion& instalador)
{
    Entradas lista;
    for (const InstaladorVersion::Fichero& f : instalador.getFicheros())
        lista.emplace_back(f.nombre, f.ruta);
    return lista;
}

// What the release check reads: works on an installer through its base.
std::string resumen(const InstallTarsenvik& fila)
{
    // Joins the four fields with '|' so that one string comparison checks them all. A default
    // record gives "0|||": the number prints as 0 and the three strings are empty.
    return std::to_string(fila.getUltimaVersion()) + "|" + fila.getPlataforma() + "|"
           + fila.getPathXmlListado() + "|" + fila.getDescripcionActualizacion();
}

TEST(RegistrosTest, ValoresIniciales)
{
    const InstallTarsenvik fila;
    EXPECT_EQ(resumen(fila), "0|||");

    // The notes hold multi-byte characters and a line break, and these must come back byte for
    // byte.
    const InstaladorVersion instalador(305070, "win32", "http://h/r/win32/305070",
                                       "Notas \xc3\xb1 \n l\xc3\xadnea 2");
    EXPECT_EQ(resumen(instalador), "305070|win32|http://h/r/win32/305070|Notas \xc3\xb1 \n l\xc3\xadnea 2");
    EXPECT_EQ(instalador.getNumFicheros(), 0);
    // With no file at all, entradasSeguras holds, because an empty list has no entry to reject.
    EXPECT_TRUE(instalador.entradasSeguras());
}

TEST(RegistrosTest, FicherosEnOrdenConDuplicadosYVacios)
{
    InstaladorVersion instalador(8, "win32", "u", "d");
    // Adding a file does no filtering or deduplication. The repeated A.dll and the empty name both
    // stay, in insertion order, and rejection happens only when entradasSeguras is asked.
    instalador.anadirFichero("A.dll", "X/");
    instalador.anadirFichero("B.dat", "Y/z/");
    instalador.anadirFichero("A.dll", "X/");
    instalador.anadirFichero("", "");
    instalador.anadirFichero("sinRuta.txt", "");
    EXPECT_EQ(entradas(instalador), (Entradas{{"A.dll", "X/"},
                                              {"B.dat", "Y/z/"},
                                              {"A.dll", "X/"},
                                              {"", ""},
                                              {"sinRuta.txt", ""}}));
}

TEST(RegistrosTest, LasCopiasSonIndependientes)
{
    InstallTarsenvik origen;
    origen.setUltimaVersion(305062);
    origen.setPlataforma("win32");
    origen.setPathXmlListado("http://h/r//win32/305062 ");
    // Built with an explicit length of 3, so the embedded NUL stays. A plain char literal would
    // end the string at it.
    origen.setDescripcionActualizacion(std::string("a\0b", 3));

    InstallTarsenvik copia = origen;
    // Each change made to the copy must leave origen as it was, which the next two checks show
    // field by field.
    copia.setUltimaVersion(1);
    copia.setPlataforma("linux");
    copia.setPathXmlListado("");
    copia.setDescripcionActualizacion("otra");
    // Setters keep values exactly: trailing blanks, doubled slashes, NUL bytes.
    EXPECT_EQ(resumen(origen),
              "305062|win32|http://h/r//win32/305062 |" + std::string("a\0b", 3));
    EXPECT_EQ(resumen(copia), "1|linux||otra");

    InstallTarsenvik asignada;
    // The same check for copy assignment: a later change to origen does not reach asignada.
    asignada = origen;
    origen.setUltimaVersion(2);
    EXPECT_EQ(asignada.getUltimaVersion(), 305062);

    InstaladorVersion instalador(9, "win32", "u", "d");
    instalador.anadirFichero("a", "r/");
    InstaladorVersion otro = instalador;
    // The file list is copied as well, so adding to otro leaves instalador with its single entry
    // while otro ends with two.
    otro.anadirFichero("b", "");
    otro.setDescripcionActualizacion("cambiada");
    EXPECT_EQ(entradas(instalador), (Entradas{{"a", "r/"}}));
    EXPECT_EQ(instalador.getDescripcionActualizacion(), "d");
    EXPECT_EQ(otro.getNumFicheros(), 2);
}

TEST(RegistrosTest, NombresSeguros)
{
    // In this table a name is rejected when it is empty, is exactly "." or "..", holds a slash or
    // backslash anywhere, or holds a NUL byte, even a trailing one. Leading or inner dots in a
    // longer name, blanks and multi-byte characters all pass.
    const struct {
        std::string nombre;
        bool seguro;
    } casos[] = {
        {"ok.txt", true},
        {"..hidden", true},
        {"a..b", true},
        {"...", true},
        {"con espacios.dll", true},
        {"caf\xc3\xa9.txt", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"../x", false},
        {"..\\x", false},
        {"/etc", false},
        {"x/", false},
        {std::string("a\0b", 3), false},
        {std::string("ok.txt\0", 7), false},
        {std::string("\0", 1), false},
    };
    for (const auto& caso : casos) {
        // The byte count in the trace tells apart names that print alike, such as "ok.txt" with
        // and without its trailing NUL.
        SCOPED_TRACE("name \"" + caso.nombre + "\" (" + std::to_string(caso.nombre.size())
                     + " bytes)");
        EXPECT_EQ(InstaladorVersion::nombreSeguro(caso.nombre), caso.seguro);
    }
}

TEST(RegistrosTest, RutasSeguras)
{
    // In this table a folder is rejected when it starts with a slash or backslash, starts with a
    // letter and a colon, holds a NUL, or has ".." as a whole component under either separator,
    // mixed ones included. The empty folder, "./", "..." and doubled slashes pass.
    const struct {
        std::string ruta;
        bool segura;
    } casos[] = {
        {"", true},
        {"plugins/", true},
        {"data/maps/", true},
        {"data\\maps\\", true},
        {"..hidden/", true},
        {"a/.../", true},
        {"./", true},
        {"a//b/", true},
        {"/etc/", false},
        {"/", false},
        {"\\x", false},
        {"C:/x", false},
        {"c:\\x\\", false},
        {"C:", false},
        {"..", false},
        {"../", false},
        {"..\\x", false},
        {"a/../", false},
        {"a/..", false},
        {"a\\..\\b\\", false},
        {"a/..\\", false},
        {"x/../../", false},
        {std::string("a\0/", 3), false},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE("folder \"" + caso.ruta + "\" (" + std::to_string(caso.ruta.size())
                     + " bytes)");
        EXPECT_EQ(InstaladorVersion::rutaSegura(caso.ruta), caso.segura);
    }
}

TEST(RegistrosTest, UnaEntradaInseguraBastaParaRechazarLaLista)
{
    const struct {
        const char* caso;
        Entradas lista;
        bool seguras;
    } casos[] = {
        {"all fine", {{"a.dll", ""}, {"b.dat", "data/"}, {"c.png", "src/Iconos/"}}, true},
        {"bad name last", {{"a.dll", ""}, {"b.dat", "data/"}, {"..", ""}}, false},
        {"bad folder first", {{"a.dll", "../"}, {"b.dat", "data/"}}, false},
        {"empty name", {{"a.dll", ""}, {"", "data/"}}, false},
        {"absolute folder", {{"a.dll", "/usr/bin/"}}, false},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        // A fresh installer for each case, so entries from one case never reach the next.
        InstaladorVersion instalador(1, "win32", "u", "d");
        for (const auto& entrada : caso.lista)
            instalador.anadirFichero(entrada.first, entrada.second);
        // Placement does not matter: a bad name last or a bad folder first rejects the list just
        // the same.
        EXPECT_EQ(instalador.entradasSeguras(), caso.seguras);
        // Checking changes nothing in the list.
        EXPECT_EQ(entradas(instalador), caso.lista);
    }
}

} // namespace
