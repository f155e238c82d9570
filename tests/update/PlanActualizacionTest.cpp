// The update's decisions over tables: what is installed already, whether the
// rest fits the disks, which patch applies. The file systems are a table too
// (ConsultaTabla): no disk, no mount, no window.
#include "release/InstaladorVersion.h"
#include "update/ConsultaFicheros.h"
#include "update/PlanActualizacion.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string hashA(64, 'a');
const std::string hashB(64, 'b');
const std::string hashC(64, 'c');
const char* const instalacion = "/inst";
const char* const cache = "/home/u/cache";

// What a table says the file systems hold.
class ConsultaTabla : public ConsultaFicheros {
public:
    std::map<std::string, long long> tamanos;     // regular files by path
    std::map<std::string, std::string> huellas;   // their SHA-256
    // File systems by the folder they are mounted on; a path belongs to the
    // longest one above it.
    std::map<std::string, Plataforma::SistemaFicheros> sistemas;
    mutable std::vector<std::string> hasheados;

    long long tamanoRegular(const std::string& ruta) const override
    {
        const auto visto = tamanos.find(ruta);
        return visto == tamanos.end() ? -1 : visto->second;
    }
    std::string huella(const std::string& ruta, SelloFichero& sello) const override
    {
        hasheados.push_back(ruta);
        sello.inodo = hasheados.size();
        sello.bytes = tamanoRegular(ruta);
        const auto vista = huellas.find(ruta);
        return vista == huellas.end() ? std::string() : vista->second;
    }
    bool sistema(const std::string& ruta, Plataforma::SistemaFicheros& sistema) const override
    {
        std::size_t largo = 0;
        bool hallado = false;
        for (const auto& [punto, suyo] : sistemas) {
            if (ruta.compare(0, punto.size(), punto) == 0 && punto.size() >= largo) {
                largo = punto.size();
                sistema = suyo;
                hallado = true;
            }
        }
        return hallado;
    }

    void disco(const std::string& punto, unsigned long long dispositivo, unsigned long long libres,
               unsigned long long bloque = 4096)
    {
        sistemas[punto] = {punto, dispositivo, libres, bloque};
    }
};

struct Entrada {
    Entrada(std::string nombre, std::string ruta, std::string bytes, std::string sha256,
            std::vector<InstaladorVersion::TextoParche> parches = {})
        : nombre(std::move(nombre)), ruta(std::move(ruta)), bytes(std::move(bytes)),
          sha256(std::move(sha256)), parches(std::move(parches))
    {
    }
    std::string nombre, ruta, bytes, sha256;
    std::vector<InstaladorVersion::TextoParche> parches;
};

InstaladorVersion lista(const std::vector<Entrada>& entradas)
{
    InstaladorVersion resultado(2, "win32", "http://h/win32/2", "");
    for (const Entrada& e : entradas)
        resultado.anadirFichero(e.nombre, e.ruta, e.bytes, e.sha256, e.parches);
    return resultado;
}

} // namespace

// Only a regular file of the declared size can be the release's, and only
// then (or when a patch could use it) is it hashed: hashing GiBs is not free.
TEST(PlanActualizacionTest, WhatIsInstalledAlready)
{
    const InstaladorVersion::TextoParche parche{hashC, "a.p", "10", hashB};
    const struct {
        const char* caso;
        Entrada entrada;
        long long tamano;        // of the installed file; negative: none there
        std::string huella;      // of the installed file
        bool alDia;
        bool hasheado;
    } casos[] = {
        {"same size and hash", {"a.dat", "d/", "5", hashA}, 5, hashA, true, true},
        {"same size and hash, the list in capitals",
         {"a.dat", "d/", "5", std::string(64, 'A')}, 5, hashA, true, true},
        {"same size, other content", {"a.dat", "d/", "5", hashA}, 5, hashB, false, true},
        {"another size", {"a.dat", "d/", "5", hashA}, 6, hashA, false, false},
        {"another size, but a patch could use it", {"a.dat", "d/", "5", hashA, {parche}}, 6, hashC,
         false, true},
        {"another size with a patch, though the index says the declared hash",
         {"a.dat", "d/", "5", hashA, {parche}}, 6, hashA, false, true},
        {"nothing there, or no regular file", {"a.dat", "d/", "5", hashA}, -1, hashA, false, false},
        {"size not declared", {"a.dat", "d/", "", hashA}, 5, hashA, false, false},
        {"hash not declared", {"a.dat", "d/", "5", ""}, 5, hashA, false, false},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        ConsultaTabla consulta;
        const std::string ruta = "/inst/d/a.dat";
        if (caso.tamano >= 0)
            consulta.tamanos[ruta] = caso.tamano;
        consulta.huellas[ruta] = caso.huella;
        int atendido = 0;
        const auto instalados = PlanActualizacion::instalados(lista({caso.entrada}), instalacion,
                                                              consulta, [&] { ++atendido; });
        ASSERT_EQ(instalados.size(), 1u);
        EXPECT_EQ(instalados[0].alDia, caso.alDia);
        EXPECT_EQ(consulta.hasheados.size(), caso.hasheado ? 1u : 0u);
        EXPECT_EQ(atendido, caso.hasheado ? 1 : 0);
        // The hash and the seal it was taken with go together, for the index.
        EXPECT_EQ(instalados[0].huella, caso.hasheado ? caso.huella : std::string());
        EXPECT_EQ(instalados[0].sello.valido(), caso.hasheado);
    }
    // Without an installation folder nothing is installed.
    ConsultaTabla consulta;
    consulta.tamanos["d/a.dat"] = 5;
    const auto ninguno = PlanActualizacion::instalados(lista({{"a.dat", "d/", "5", hashA}}), "",
                                                       consulta, nullptr);
    EXPECT_FALSE(ninguno[0].alDia);
}

// What is still to fetch against the cache's disk, what the install writes
// against each disk of the installation, in whole blocks.
TEST(PlanActualizacionTest, SpaceOnEachDisk)
{
    using EnCache = PlanActualizacion::EnCache;
    const auto mb = [](unsigned long long n) { return n << 20; };
    const struct {
        const char* caso;
        std::vector<Entrada> entradas;
        std::vector<bool> alDia;
        std::map<std::string, EnCache> enCache;
        unsigned long long libresCache, libresInstalacion;
        bool mismoDisco;
        std::string mensaje;  // empty: fits
    } casos[] = {
        {"fits", {{"a", "", "1048576", hashA}}, {false}, {{"a", {mb(1), 0}}}, mb(2), mb(2), false,
         ""},
        {"the cache's disk is short",
         {{"a", "", "3145728", hashA}}, {false}, {{"a", {mb(3), 0}}}, mb(2), mb(8), false,
         "Needs 3.0 MB of free space in /home/u/cache, where 2.0 MB are free."},
        {"what the cache holds already counts",
         {{"a", "", "3145728", hashA}}, {false}, {{"a", {mb(3), mb(2)}}}, mb(2), mb(8), false, ""},
        {"a file installed already counts nothing",
         {{"a", "", "3145728", hashA}}, {true}, {{"a", {mb(3), 0}}}, 0, 0, false, ""},
        {"the installation's disk is short",
         {{"a", "maps/", "3145728", hashA}}, {false}, {{"a", {mb(3), 0}}}, mb(8), mb(2), false,
         "Needs 3.0 MB of free space in /inst, where 2.0 MB are free."},
        {"one disk for both: moved, not copied",
         {{"a", "", "3145728", hashA}}, {false}, {{"a", {mb(3), 0}}}, mb(4), mb(4), true, ""},
        {"one disk, one name installed twice: the second is a copy",
         {{"a", "", "3145728", hashA}, {"a", "otra/", "3145728", hashA}}, {false, false},
         {{"a", {mb(3), 0}}}, mb(5), mb(5), true,
         "Needs 6.0 MB of free space in /home/u/cache, where 5.0 MB are free."},
        {"whole blocks: a byte takes one",
         {{"a", "", "1", hashA}, {"b", "", "1", hashB}}, {false, false},
         {{"a", {1, 0}}, {"b", {1, 0}}}, 4096, mb(1), false,
         "Needs 8.0 KB of free space in /home/u/cache, where 4.0 KB are free."},
        {"sizes not declared count nothing here",
         {{"a", "", "", ""}}, {false}, {{"a", {-1, 0}}}, 0, 0, false, ""},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.caso);
        ConsultaTabla consulta;
        if (caso.mismoDisco) {
            consulta.disco("/", 1, caso.libresCache);
        } else {
            consulta.disco("/home/u", 1, caso.libresCache);
            consulta.disco("/inst", 2, caso.libresInstalacion);
        }
        std::vector<PlanActualizacion::Instalado> instalados(caso.alDia.size());
        for (std::size_t i = 0; i < caso.alDia.size(); ++i)
            instalados[i].alDia = caso.alDia[i];
        EXPECT_EQ(PlanActualizacion::espacio(lista(caso.entradas), instalados, caso.enCache, cache,
                                             instalacion, consulta),
                  caso.mensaje);
    }
}

// A patch applies to the installed file it was made from, whatever the
// letter case of the hashes; none applies to a file whose hash is unknown.
TEST(PlanActualizacionTest, WhichPatchApplies)
{
    const InstaladorVersion oferta =
        lista({{"a", "", "5", hashA, {{hashB, "a.de-b", "3", hashC}, {hashC, "a.de-c", "4", hashB}}},
               {"b", "", "", "", {{hashB, "b.de-b", "3", hashC}}}});
    const InstaladorVersion::Fichero& a = oferta.getFicheros()[0];
    ASSERT_NE(PlanActualizacion::parche(a, hashC), nullptr);
    EXPECT_EQ(PlanActualizacion::parche(a, hashC)->archivo, "a.de-c");
    EXPECT_EQ(PlanActualizacion::parche(a, std::string(64, 'B'))->archivo, "a.de-b");
    EXPECT_EQ(PlanActualizacion::parche(a, hashA), nullptr);
    EXPECT_EQ(PlanActualizacion::parche(a, ""), nullptr);
    // A file of undeclared size cannot be checked once patched.
    EXPECT_EQ(PlanActualizacion::parche(oferta.getFicheros()[1], hashB), nullptr);
}
