// Fuzzes the release row choice: rows come as text, one per line, the release
// number, the platform and the offer signature separated by tabs ("\N" is a
// NULL number). Without a key the row chosen is the first one of the platform
// with the greatest number above 0. With a key no such signature verifies: no
// row is chosen, and every row of the platform with a number above 0 is
// counted as left aside.
#include "release/ConexionBD.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// atoi's reading, done by strtoll, for numbers that fit 32 bits; else 0.
int referencia(const std::string& texto)
{
    const std::string sinNul = texto.substr(0, texto.find('\0'));
    errno = 0;
    const long long valor = std::strtoll(sinNul.c_str(), nullptr, 10);
    if (errno == ERANGE || valor > INT_MAX || valor < INT_MIN)
        return 0;
    return static_cast<int>(valor);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* datos, size_t tamano)
{
    const std::string texto(reinterpret_cast<const char*>(datos), tamano);
    std::vector<ConexionBD::FilaVersion> filas;
    size_t inicio = 0;
    while (inicio < texto.size()) {
        size_t fin = texto.find('\n', inicio);
        if (fin == std::string::npos)
            fin = texto.size();
        const std::string linea = texto.substr(inicio, fin - inicio);
        const size_t tab = linea.find('\t');
        ConexionBD::FilaVersion fila;
        fila.version = linea.substr(0, tab);
        fila.versionNula = fila.version == "\\N";
        if (tab != std::string::npos) {
            const size_t otro = linea.find('\t', tab + 1);
            fila.plataforma = linea.substr(tab + 1, otro == std::string::npos ? otro : otro - tab - 1);
            if (otro != std::string::npos)
                fila.firma = linea.substr(otro + 1);
        }
        filas.push_back(fila);
        inicio = fin + 1;
    }

    // The tests' release key: no fuzzed text is the signature of an offer for it.
    static const std::string clave = "keV32Y+Bbd8CRrlPyJ2i+FC5sWGvXfrtVl5Bkl98HL0=";
    const ConexionBD::Eleccion sinClave = ConexionBD::elegirFila(filas, "win32", "");
    const ConexionBD::Eleccion conClave = ConexionBD::elegirFila(filas, "win32", clave);
    int mejor = 0;
    long esperada = -1;
    int candidatas = 0;
    for (size_t i = 0; i < filas.size(); ++i) {
        const int numero = filas[i].versionNula ? 0 : referencia(filas[i].version);
        if (ConexionBD::leerVersion(filas[i].version, filas[i].versionNula) != numero)
            std::abort();
        if (filas[i].plataforma == "win32" && numero > 0)
            ++candidatas;
        if (filas[i].plataforma == "win32" && numero > mejor) {
            mejor = numero;
            esperada = static_cast<long>(i);
        }
    }
    if (sinClave.fila != esperada || sinClave.sinFirma != 0)
        std::abort();
    if (conClave.fila != -1 || conClave.sinFirma != candidatas)
        std::abort();
    return 0;
}
