#pragma once

#include <string>

/// The launcher's one way to store a file whole: a temporary file beside it,
/// written, synced, renamed over the old one, the folder synced. A reader
/// sees the old content or the new, never a part, also after a power cut.
/// The temporary names are the launcher's own (".tarsenvik-…"): whatever
/// stops a write, the next start finds them by name and removes them.
class FicheroEntero {
public:
    FicheroEntero() = delete;

    /// Names of the launcher's own temporary files begin with this.
    static const char* const prefijoTemporal;

    /// Stores `datos` at `ruta` (mode 0600: the settings folder is the
    /// user's). False when nothing was stored; `motivo`, when given, then
    /// names the path and the error. Each file-changing call is a step of
    /// PasosInstalacion, so that tests can cut a write where a kill would.
    static bool escribir(const std::string& ruta, const std::string& datos,
                         std::string* motivo = nullptr);

    /// Removes what writes cut short left in `carpeta`: the temporary files
    /// of escribir() and the names earlier launchers used for theirs. Only
    /// with the user's lock held: another launcher's write would lose its file.
    static void limpiarTemporales(const std::string& carpeta);
};
