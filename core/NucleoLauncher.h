#pragma once

#include "files/SelloFichero.h"

#include <string>
#include <vector>

typedef struct _GdkEventAny GdkEventAny;

class InterfazLauncher;
class InstaladorVersion;
class ModulosLauncher;

/// The controller: runs the release check, the user's choice and the update
/// run. Owns the launcher window and the module set.
class NucleoLauncher {
public:
    static constexpr int versionMinima = 305062;

    NucleoLauncher();
    ~NucleoLauncher();
    NucleoLauncher(const NucleoLauncher&) = delete;
    NucleoLauncher& operator=(const NucleoLauncher&) = delete;

    InterfazLauncher* getInterfazLaunch() const;
    ModulosLauncher* getModulosLauncher() const;

    /// True when a newer release was found and the window is ready to offer it.
    bool comprobarNuevasActualizaciones();
    void skipVersionActual();
    void remindLaterVersion();

    /// The update run, the update button's handler.
    void iniciarActualizacion();
    bool obtenerDatosDeActualizacion();
    bool descargaDatos();
    bool borraCacheDescarga(InstaladorVersion& instalador, int numFicheros);

private:
    /// True for the user's first choice of this offer, false for any after it.
    bool elegir();
    bool alCerrarOferta(GdkEventAny* evento);
    /// Before the first release file is fetched: whether what is still to
    /// fetch fits the cache folder's disk, and what the install will put on
    /// each disk of the installation fits there. Otherwise detalleError says
    /// how much is needed where.
    bool comprobarEspacio();
    /// Marks the entries whose installed file already has the declared size
    /// and SHA-256: they are neither fetched nor installed again.
    void marcarInstalados();
    /// Builds entry `i` in the cache from a patch against its installed
    /// file, when the list offers one for it. False when none applies or it
    /// failed (the whole file is fetched then); `abandonar` is set when the
    /// user gave the update up meanwhile.
    bool prepararConParche(int i, bool& abandonar);
    void abandonarActualizacion();
    /// A close from the title bar during the run: the run gives up, also in
    /// the middle of a file, instead of keeping the user from the application.
    bool alCerrarVentana(GdkEventAny* evento);

    InterfazLauncher* interfazLauncher;   // owned
    ModulosLauncher* modulosLauncher;     // owned
    bool eleccionHecha;  // skip, remind later, update or a close was chosen
    bool actualizando;
    bool cancelada;  // the window was closed during the run
    // A second line for the error dialog, when the run knows more than
    // "it failed" (not enough space, a cache folder in the wrong place).
    std::string detalleError;
    // Per entry of the release's list: already installed as declared, and
    // the SHA-256 of the installed file (when the entry has patches).
    std::vector<bool> yaInstalado;
    std::vector<std::string> huellaInstalada;
    // Per entry: the installed file's seal when that SHA-256 was taken.
    std::vector<SelloFichero> selloInstalado;
    // Per entry: the cached file as it stood when its hash was checked.
    std::vector<SelloFichero> verificados;
};
