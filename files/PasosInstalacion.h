#pragma once

/// Counts the steps of an install or a recovery that change a file or a
/// folder. Tests stop the work after a given step, as a kill would there:
/// every later step is refused and nothing is undone.
class PasosInstalacion {
public:
    PasosInstalacion() = delete;

    /// True when the next step may be taken; false once the cut is reached.
    static bool avanzar();
    /// True once a cut has stopped the work.
    static bool cortado();

    /// Tests only: allows `pasos` more steps, then cuts (negative: never).
    static void setCorte(int pasos);
};
