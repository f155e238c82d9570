#pragma once

#include "support/EntornoPruebas.h"

/// While it lives, programs started by this process run with monotonic
/// clocks `factor` times faster (tests/support/tarsenvik-reloj-rapido.cpp through
/// LD_PRELOAD): a launcher's minute of stall, and its pauses between
/// retries, pass in seconds. Create it around the start of the program only.
class RelojRapido {
public:
    static constexpr int factorPorDefecto = 30;

    explicit RelojRapido(int factor = factorPorDefecto);
    RelojRapido(const RelojRapido&) = delete;
    RelojRapido& operator=(const RelojRapido&) = delete;

    /// Seconds of the fast clock in real seconds.
    static double real(double segundos, int factor = factorPorDefecto)
    {
        return segundos / factor;
    }

private:
    EntornoPruebas::VariableTemporal precarga;
    EntornoPruebas::VariableTemporal factor;
    // An AddressSanitizer build wants its runtime first; the clock comes first here.
    EntornoPruebas::VariableTemporal asan;
};
