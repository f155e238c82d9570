/*
 * For the object's lifetime, sets three environment variables through VariableTemporal: LD_PRELOAD
 * to the built fast-clock library, the speed factor, and ASAN_OPTIONS with link-order checking
 * turned off.
 */
#include "support/RelojRapido.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string biblioteca()
{
    const std::string ruta =
        EntornoPruebas::carpetaCompilacion() + "/tests/libtarsenvik-reloj-rapido.so";
    // A missing library records a test failure but still returns the path, so the test carries on.
    if (!EntornoPruebas::existe(ruta))
        ADD_FAILURE() << "the fast clock is not built: " << ruta;
    return ruta;
}

std::string opcionesAsan()
{
    const char* actuales = std::getenv("ASAN_OPTIONS");
    const std::string propia = "verify_asan_link_order=0";
    // Keeps existing options. For example, "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0".
    return actuales != nullptr && *actuales != '\0' ? std::string(actuales) + ":" + propia : propia;
}

} // namespace

RelojRapido::RelojRapido(int veces)
    : precarga("LD_PRELOAD", biblioteca()),
      factor("TARSENVIK_RELOJ_FACTOR", std::to_string(veces)),
      asan("ASAN_OPTIONS", opcionesAsan())
{
}
