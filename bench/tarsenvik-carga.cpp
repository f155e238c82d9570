// Load on the release database: WORKERS threads each make the launcher's own
// release check (ConexionBD::obtenerDatosBD with the hosts this build was
// made for: a new connection, the login, the select, the choice, the close)
// one after another for SECONDS seconds.
//
// usage: tarsenvik-carga WORKERS SECONDS INSTALLED
// INSTALLED below the newest release of win32, so that every check that goes
// through finds it (and prints its URL, as the launcher does: send standard
// output to /dev/null); a check that finds nothing has failed.
// Prints one line on standard error:
//   checks failed checks-per-second p50-ms p99-ms
#include "release/ConexionBD.h"
#include "release/InstallTarsenvik.h"

#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Reloj = std::chrono::steady_clock;

struct Trabajador {
    std::vector<double> latencias;  // ms, of the checks that did not fail
    long fallidas = 0;
};

// The milliseconds below which `fraccion` of the sorted latencies lie.
double percentil(const std::vector<double>& ordenadas, double fraccion)
{
    if (ordenadas.empty())
        return 0;
    const auto indice = static_cast<std::size_t>(fraccion * static_cast<double>(ordenadas.size() - 1) + 0.5);
    return ordenadas[std::min(indice, ordenadas.size() - 1)];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: tarsenvik-carga WORKERS SECONDS INSTALLED\n");
        return 2;
    }
    const int trabajadores = std::atoi(argv[1]);
    const double segundos = std::atof(argv[2]);
    const int instalada = std::atoi(argv[3]);
    if (trabajadores < 1 || segundos <= 0) {
        std::fprintf(stderr, "tarsenvik-carga: WORKERS and SECONDS must be positive\n");
        return 2;
    }
    // The client library's global set-up is not safe to race; the launcher
    // makes one check at a time and never needs this.
    if (mysql_library_init(0, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "tarsenvik-carga: cannot initialise the client library\n");
        return 1;
    }

    std::vector<Trabajador> resultados(static_cast<std::size_t>(trabajadores));
    std::vector<std::thread> hilos;
    const auto inicio = Reloj::now();
    const auto fin = inicio + std::chrono::duration_cast<Reloj::duration>(
                                  std::chrono::duration<double>(segundos));
    for (auto& resultado : resultados) {
        hilos.emplace_back([&resultado, fin, instalada] {
            while (Reloj::now() < fin) {
                const auto antes = Reloj::now();
                ConexionBD conexion;
                InstallTarsenvik fila;
                const bool encontrada = conexion.obtenerDatosBD("win32", instalada, fila);
                const auto despues = Reloj::now();
                if (!encontrada) {
                    ++resultado.fallidas;
                    continue;
                }
                resultado.latencias.push_back(
                    std::chrono::duration<double, std::milli>(despues - antes).count());
            }
        });
    }
    for (auto& hilo : hilos)
        hilo.join();
    const double transcurrido = std::chrono::duration<double>(Reloj::now() - inicio).count();

    std::vector<double> todas;
    long fallidas = 0;
    for (const auto& resultado : resultados) {
        todas.insert(todas.end(), resultado.latencias.begin(), resultado.latencias.end());
        fallidas += resultado.fallidas;
    }
    std::sort(todas.begin(), todas.end());
    std::fprintf(stderr, "%zu %ld %.0f %.2f %.2f\n", todas.size(), fallidas,
                static_cast<double>(todas.size()) / transcurrido, percentil(todas, 0.50),
                percentil(todas, 0.99));
    return 0;
}
