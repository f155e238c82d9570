#pragma once

#include <string>

typedef struct _GdkEventAny GdkEventAny;

class ConfigLauncher;
class InterfazLauncher;
class ModulosLauncher;
struct ResultadoActualizacion;

/// The controller: the release check, the user's three choices, and the
/// window around the update run (which is EjecucionActualizacion's). Owns
/// the launcher window and the module set.
class NucleoLauncher {
public:
    static constexpr int versionMinima = 305062;

    NucleoLauncher();
    /// With the settings the start-up loaded.
    explicit NucleoLauncher(const ConfigLauncher& config);
    ~NucleoLauncher();
    NucleoLauncher(const NucleoLauncher&) = delete;
    NucleoLauncher& operator=(const NucleoLauncher&) = delete;

    InterfazLauncher* getInterfazLaunch() const;
    ModulosLauncher* getModulosLauncher() const;

    /// True when a newer release was found and the window is ready to offer it.
    bool comprobarNuevasActualizaciones();
    void skipVersionActual();
    void remindLaterVersion();
    /// The update button's handler: runs the update and shows how it ended.
    void iniciarActualizacion();

private:
    /// True for the user's first choice of this offer, false for any after it.
    bool elegir();
    bool alCerrarOferta(GdkEventAny* evento);
    /// A close from the title bar during the run: the run gives up, also in
    /// the middle of a file, instead of keeping the user from the application.
    bool alCerrarVentana(GdkEventAny* evento);
    /// The end of a run: Close once installed, else the error dialog (unless
    /// the user gave up) and the application.
    void mostrar(const ResultadoActualizacion& resultado);

    InterfazLauncher* interfazLauncher;   // owned
    ModulosLauncher* modulosLauncher;     // owned
    bool eleccionHecha;  // skip, remind later, update or a close was chosen
    bool cancelada;      // the window was closed during the run
};
