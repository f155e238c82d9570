#pragma once

#include "support/EntornoPruebas.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// A scratch installation of the real launcher binary, driven as a user would:
/// F/bin/tarsenvik-launcher with its data folder F/src, a recording
/// "tarsenvik.exe" beside it, and its own configuration folder, outside the
/// installation as a user's is.
class LauncherEnPruebas {
public:
    /// `conAplicacion` false leaves "tarsenvik.exe" out. `ejecutable` names
    /// the launcher binary of the build's bin/ that is installed under F/bin
    /// as "tarsenvik-launcher" (e.g. "tarsenvik-launcher-firmado").
    explicit LauncherEnPruebas(bool conAplicacion = true,
                               const std::string& ejecutable = "tarsenvik-launcher");
    /// Another launcher process of `misma`'s installation and user (a second
    /// start of the same program); its standard output and error are its own.
    struct Segundo {};
    LauncherEnPruebas(Segundo, const LauncherEnPruebas& misma);
    ~LauncherEnPruebas();
    LauncherEnPruebas(const LauncherEnPruebas&) = delete;
    LauncherEnPruebas& operator=(const LauncherEnPruebas&) = delete;

    std::string instalacion() const;          // F
    std::string binario() const;              // F/bin/tarsenvik-launcher
    std::string configuracion() const;        // XDG_CONFIG_HOME of the launcher
    std::string carpetaAjustes() const;       // .../tarsenviklauncher
    std::string carpetaCache() const;         // .../datosTarsenvik
    std::string ficheroAjustes() const;       // .../datosVersion1.dat

    /// Writes a 156-byte settings file with `version` and an address.
    void escribirAjustes(int version, const std::string& direccion = "http://example/ws");
    /// The first four bytes of the settings file, little-endian.
    int versionAjustes() const;

    /// For the next starts: sets `nombre` to `valor` over the test's own
    /// environment (XDG_CONFIG_HOME included), or removes it without a value.
    void fijarVariable(const std::string& nombre, std::optional<std::string> valor);
    /// For the next starts: the launcher runs as `usuario`, an ordinary user
    /// (made once for the tests when missing; a failure when it cannot be),
    /// through setpriv. The installation and the configuration folder become
    /// the user's. Root can write everywhere; a user meets permissions.
    void comoUsuario(const std::string& usuario);
    /// The ordinary user the tests run launchers as.
    static constexpr const char* usuarioPruebas = "tarsenvik-prueba";

    /// For the next starts: the folder the launcher is started from.
    void fijarCarpetaTrabajo(const std::string& ruta) { carpetaTrabajo = ruta; }

    /// Starts the launcher with `argumentos` (argv[0] is the binary's path),
    /// `entorno` set in its environment, and standard input, output and error
    /// and no other descriptor but those of this process listed in
    /// `heredados` (same numbers).
    void arrancar(const std::vector<std::string>& argumentos = {},
                  const std::vector<std::pair<std::string, std::string>>& entorno = {},
                  const std::vector<int>& heredados = {});
    /// Waits for the launcher's process to end; false on timeout (it is killed).
    bool esperarFin(std::chrono::milliseconds limite = std::chrono::seconds(30));
    /// True while the process runs, as the launcher or as the application it became.
    bool enMarcha();
    int estadoSalida() const { return estado; }
    /// The running process, or -1.
    pid_t pid() const { return proceso; }
    std::string salida() const;
    std::string errores() const;

    /// The visible window with this title, or 0 after the time limit.
    unsigned long esperarVentana(const std::string& titulo,
                                 std::chrono::milliseconds limite = std::chrono::seconds(10));
    /// The window with this title once it shows, or 0 when the launcher ends
    /// without one (or the time limit passes).
    unsigned long ventanaOFin(const std::string& titulo,
                              std::chrono::milliseconds limite = std::chrono::seconds(10));
    /// Whether a visible window with this title exists right now.
    static bool hayVentana(const std::string& titulo);
    /// The id of a visible window with this title right now, or 0.
    static unsigned long idVentana(const std::string& titulo);
    /// Sends keys (xdotool syntax, e.g. "alt+u") to a window. A key that makes
    /// the window go away before the keys are released is not a failure.
    static void pulsar(unsigned long ventana, const std::string& teclas);
    /// A close request from the title bar: WM_DELETE_WINDOW, as a window manager sends it.
    static void cerrarDesdeTitulo(unsigned long ventana);

    /// Argument vectors the application was started with, in order.
    std::vector<std::vector<std::string>> arranquesAplicacion() const;
    /// The descriptors the application held when it started, per start.
    std::vector<std::vector<int>> descriptoresAplicacion() const;

    /// Files of the test harness inside the installation folder.
    static const std::vector<std::string>& ficherosArnes();

private:
    // The installation, or for a second launcher of one, its own outputs.
    EntornoPruebas::CarpetaTemporal carpeta;
    std::vector<std::pair<std::string, std::optional<std::string>>> variables;
    std::string carpetaTrabajo;
    std::string usuario;  // empty: the test's own
    // Outside the installation: the configuration folder, and the record of
    // the application's descriptors.
    EntornoPruebas::CarpetaTemporal fuera;
    std::string raiz;  // the installation folder
    std::string rutaConfiguracion;  // shared by a second launcher of the installation
    pid_t proceso;
    int estado;
};
